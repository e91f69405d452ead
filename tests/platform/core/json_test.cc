// The strict JSON rules where they go beyond the records' own tests (tests/exchange): the
// unsigned integer range and the writer's member order.
#include "platform/core/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "platform/core/error.h"
#include "support/test_support.h"

namespace test_support {
namespace {

using platform::Json;

// Every record nests a few levels at most; a deeper document is refused without being parsed
// whole (a 200 KB file of nested arrays would otherwise cost a parse each time it is read).
TEST(JsonTest, NestingBeyondTheLimitIsRefused) {
  const auto nested = [](std::size_t depth, const std::string& open, const std::string& close) {
    std::string document;
    for (std::size_t level = 0; level < depth; ++level) document += open;
    document += "1";
    for (std::size_t level = 0; level < depth; ++level) document += close;
    return document;
  };
  const struct {
    const char* name;
    std::string document;
    bool accepted;
  } cases[] = {
      {"arrays at the limit", nested(platform::kJsonDepthLimit, "[", "]"), true},
      {"objects at the limit", nested(platform::kJsonDepthLimit, "{\"a\":", "}"), true},
      {"arrays one deeper", nested(platform::kJsonDepthLimit + 1, "[", "]"), false},
      {"objects one deeper", nested(platform::kJsonDepthLimit + 1, "{\"a\":", "}"), false},
      {"100,000 arrays", nested(100'000, "[", "]"), false},
      {"100,000 arrays, never closed", std::string(100'000, '['), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.accepted) {
      EXPECT_NO_THROW(platform::parseStrictJson(c.document));
    } else {
      try {
        platform::parseStrictJson(c.document);
        ADD_FAILURE() << "accepted";
      } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), platform::kJsonDomain);
      }
    }
  }
}

TEST(JsonTest, UnsignedReading) {
  struct Case {
    const char* document;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"1", 1},
      {"1.0", 1},  // a zero fraction is still the integer
      {"18446744073709551615", UINT64_MAX},
      {"9223372036854775808", 9223372036854775808u},
      {"1e19", 10000000000000000000u},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"1e20", std::nullopt},
      {"\"1\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(platform::strictUnsigned(platform::parseStrictJson(c.document)), c.value);
  }
}

// Any number with an integral value, unlike the records' 64-bit integers; each case is also
// checked against strictInteger, which must never accept what integralNumber refuses.
TEST(JsonTest, IntegralNumbersOfAnySize) {
  const std::pair<const char*, bool> cases[] = {
      {"0", true},
      {"-0", true},
      {"2.0", true},
      {"1e0", true},
      {"12.5e1", true},
      {"1e30", true},
      {"-1e300", true},
      {"18446744073709551615", true},
      {"18446744073709551616", true},
      {"-9223372036854775809", true},
      {"123456789012345678901234567890", true},
      {"1.5", false},
      {"-0.5", false},
      {"1e-1", false},
      {"1.0000000001", false},
      {"true", false},
      {"null", false},
      {"\"1\"", false},
      {"[1]", false},
      {"{}", false},
  };
  for (const auto& [document, integral] : cases) {
    SCOPED_TRACE(document);
    const Json value = platform::parseStrictJson(document);
    EXPECT_EQ(platform::integralNumber(value), integral);
    if (!integral) {
      EXPECT_EQ(platform::strictInteger(value), std::nullopt);
    }
  }
  // Values no reader produces: not a finite number, so no integral value.
  EXPECT_FALSE(platform::integralNumber(Json(std::numeric_limits<double>::infinity())));
  EXPECT_FALSE(platform::integralNumber(Json(std::numeric_limits<double>::quiet_NaN())));
}

TEST(JsonTest, OrderedDocumentsKeepTheirMemberOrder) {
  const platform::OrderedJson ordered = {{"z", "a/b"}, {"a", 1}};
  EXPECT_EQ(platform::encodeJson(ordered), R"({"z":"a\/b","a":1})");
  const Json sorted = {{"z", "a/b"}, {"a", 1}};
  EXPECT_EQ(platform::encodeJson(sorted), R"({"a":1,"z":"a\/b"})");
  EXPECT_ERROR_DOMAIN(platform::encodeJson(platform::OrderedJson("bad\xff")),
                      platform::kJsonEncodingDomain);
}

}  // namespace
}  // namespace test_support
