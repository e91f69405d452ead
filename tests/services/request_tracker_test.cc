// Finding the request a Convert call queued, on a real state root.
#include "services/request_tracker.h"

#include <gtest/gtest.h>

#include <functional>

#include "exchange/constants.h"
#include "exchange/record_files.h"
#include "exchange/records.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using FinderConversion::Request;

TEST(RequestIdentifier, ReadFromQueuedAndTakenNamesOnly) {
  const std::string id = "0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9";
  const struct {
    const char* name;
    std::string entry;
    bool found;
  } cases[] = {
      {"queued", id + ".json", true},
      {"taken", ".taken-4242-" + id + ".json", true},
      {"temporary", "." + id + ".json.tmp-AbC123", false},
      {"taken without a pid", ".taken--" + id + ".json", false},
      {"taken with a word for a pid", ".taken-x-" + id + ".json", false},
      {"another extension", id + ".txt", false},
      {"not an identifier", "0A1B2C3D.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = services::requestIdentifierOf(c.entry);
    EXPECT_EQ(found.has_value(), c.found);
    if (found) {
      EXPECT_EQ(found->text(), id);
    }
  }
}

class Tracker : public ::testing::Test {
 protected:
  Tracker() { fs::create_directories(queue()); }
  fs::path root() const { return dir_.path(); }
  fs::path queue() const { return root() / FinderConversion::names::kRequests; }
  static std::vector<platform::Url> files(std::initializer_list<const char*> paths) {
    std::vector<platform::Url> urls;
    for (const char* path : paths) urls.push_back(platform::Url::fromFilePath(path));
    return urls;
  }
  // queueRequest writes a request for `inputs` under `name(id)` as the provider or host would.
  Request queueRequest(const std::vector<platform::Url>& inputs,
                       const std::function<std::string(const std::string&)>& name) {
    Request request;
    request.format = "mp3";
    for (const auto& url : inputs) request.inputs.push_back({url, std::nullopt});
    FinderConversion::write(request, queue() / name(request.id.text()));
    return request;
  }
  static std::string queued(const std::string& id) { return id + ".json"; }
  static std::string taken(const std::string& id) { return ".taken-1-" + id + ".json"; }

 private:
  test_support::TempDirectory dir_;
};

// A request there before the calls began is another's, even with the same files; each request
// is found once, so two calls with the same files find two requests.
TEST_F(Tracker, FindsEachNewRequestByItsFilesOnce) {
  const auto ab = files({"/m/a.wav", "/m/b.wav"});
  queueRequest(ab, taken);  // an earlier run's, still converting
  services::RequestTracker tracker(root());

  const Request first = queueRequest(ab, queued);
  const Request other = queueRequest(files({"/m/c.wav"}), taken);
  fs::rename(queue() / queued(first.id.text()), queue() / taken(first.id.text()));
  EXPECT_EQ(tracker.identify(ab), first.id);

  const Request second = queueRequest(ab, taken);
  EXPECT_EQ(tracker.identify(ab), second.id);

  EXPECT_EQ(tracker.identify(ab), std::nullopt) << "each request found once";
  EXPECT_EQ(tracker.identify(files({"/m/a.wav"})), std::nullopt) << "only the same files";
  EXPECT_EQ(tracker.identify(files({"/m/c.wav"})), other.id);
}

}  // namespace
