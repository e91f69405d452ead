/*
 * Makes arbitrary bytes one printable log line: the text is turned into valid UTF-8, every control
 * character is escaped, and logLine adds the request id.
 */
#include "platform/core/log.h"

#include "platform/core/unicode.h"

namespace platform {
namespace {

// Only the low byte of `code` is written, as two lowercase hex digits: ESC, 27, becomes \x1b.
void appendEscaped(std::string& line, unsigned code) {
  static constexpr char kHex[] = "0123456789abcdef";
  line += "\\x";
  line += kHex[(code >> 4) & 0x0f];
  line += kHex[code & 0x0f];
}

}  // namespace

std::string shownText(std::string_view text) {
  const std::string valid = validUtf8(text);
  std::string line;
  line.reserve(valid.size() + 16);
  for (std::size_t at = 0; at < valid.size(); ++at) {
    const auto c = static_cast<unsigned char>(valid[at]);
    // A C1 control is U+0080 to U+009F, in UTF-8 the lead byte C2 and a byte from 80 to 9F.
    const auto next = at + 1 < valid.size() ? static_cast<unsigned char>(valid[at + 1]) : 0U;
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\t') {
      line += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      appendEscaped(line, c);
    } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
      // A C1 control is shown by its code point, which equals its second byte: C2 9B becomes \x9b,
      // and `at` skips that byte.
      appendEscaped(line, next);
      ++at;
    } else {
      line += valid[at];
    }
  }
  return line;
}

std::string logLine(std::string_view message, const std::optional<Uuid>& request) {
  std::string line = shownText(message);
  if (request) line += " (request " + request->text() + ")";
  return line;
}

}  // namespace platform
