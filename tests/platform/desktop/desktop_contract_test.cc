// The non-clock part of the Desktop contract, run against the real desktop and the double:
// bundles, pasteboards, bookmarks and security-scoped access, all on real files.
#include <gtest/gtest.h>

#include "platform/desktop/desktop.h"
#include "support/temp_directory.h"
#include "test_bundles.h"
#include "tests/doubles/fake_desktop.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// RealDesktop and DoubleDesktop are the two factories this typed suite is instantiated with. Every
// test below runs once with each factory, so the real desktop and the double must pass the same
// assertions.
struct RealDesktop {
  static std::unique_ptr<Desktop> make() { return makeDesktop(0, nullptr); }
};
struct DoubleDesktop {
  static std::unique_ptr<Desktop> make() { return std::make_unique<testing::FakeDesktop>(); }
};

// Each test gets a fresh temporary directory and a new desktop from the factory. Members
// initialise in declaration order, so `file` can be built from `directory` before the constructor
// body writes it.
template <typename Factory>
class DesktopContract : public ::testing::Test {
 protected:
  // The regular file "file", holding the text "file", exists before any test body runs. The tests
  // use it as the item that does exist.
  DesktopContract() { testing::writeText(file, "file"); }

  test_support::TempDirectory directory;
  fs::path file = directory.path() / "file";
  std::unique_ptr<Desktop> desktop = Factory::make();
};

using Desktops = ::testing::Types<RealDesktop, DoubleDesktop>;
TYPED_TEST_SUITE(DesktopContract, Desktops);

TYPED_TEST(DesktopContract, BundlesAreRead) {
  const auto root = testing::makeBundle(this->directory.path() / "T.app", "app.tonebrook.T");
  const auto bundle = this->desktop->openBundle(root);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->identifier(), "app.tonebrook.T");
  // A plain file is not a bundle, so openBundle gives an empty result for it rather than throwing.
  EXPECT_FALSE(this->desktop->openBundle(this->file));
}

TYPED_TEST(DesktopContract, PasteboardsAreNamedAndShared) {
  Pasteboard& first = this->desktop->pasteboard("Tonebrook.FinderVerification.A");
  first.writeURLs({Url::fromFilePath(this->file)});
  // Asking twice for one name yields the very same object, and another name yields a different
  // one. The URLs written through `first` are then read back through a fresh lookup by name.
  EXPECT_EQ(&this->desktop->pasteboard("Tonebrook.FinderVerification.A"), &first);
  EXPECT_NE(&this->desktop->pasteboard("Tonebrook.FinderVerification.B"), &first);
  EXPECT_EQ(this->desktop->pasteboard("Tonebrook.FinderVerification.A").readFileURLs(),
            (std::vector<Url>{Url::fromFilePath(this->file)}));
}

TYPED_TEST(DesktopContract, BookmarksForExistingItemsOnly) {
  const Bookmarks& bookmarks = this->desktop->bookmarks();
  const auto data = bookmarks.make(Url::fromFilePath(this->file));
  EXPECT_EQ(bookmarks.resolve(data), Url::fromFilePath(this->file));
  // A bookmark can only be made for an item that exists. For a missing path, make throws Error
  // instead of returning data.
  EXPECT_THROW(bookmarks.make(Url::fromFilePath(this->directory.path() / "missing")), Error);
}

TYPED_TEST(DesktopContract, SecurityScopedAccessIsNotGranted) {
  const auto url = Url::fromFilePath(this->file);
  // Neither desktop grants access here. Calling stop after a refused start must still be accepted.
  EXPECT_FALSE(this->desktop->startAccessingSecurityScopedResource(url));
  this->desktop->stopAccessingSecurityScopedResource(url);
}

}  // namespace
}  // namespace platform
