// platform::missingLibrary with the real loader: a copy of needs-gone-library away from its
// library (a package on a release without one of its libraries), and programs that start.
#include "platform/core/missing_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/spawn.h"
#include "support/test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using test_support::readText;
using test_support::TempDirectory;
using test_support::writeText;

constexpr const char* kGoneLine =
    "error while loading shared libraries: libtonebrook-gone.so: cannot open shared object "
    "file: No such file or directory";

TEST(MissingLibrary, NamesTheLibraryAsTheLoaderDoesWhenItStartsTheProgram) {
  TempDirectory directory;
  const fs::path copy = directory.path() / "needs-gone-library";
  fs::copy_file(NEEDS_GONE_LIBRARY, copy);
  EXPECT_EQ(missingLibrary(copy), std::optional<std::string>(kGoneLine));

  // The loader's own words when the copy is started, which nobody sees where the standard
  // error is /dev/null.
  SpawnOptions options;
  options.arguments = {copy.native()};
  options.errors = StreamTarget::toFile(directory.path() / "errors");
  EXPECT_EQ(ChildProcess::spawn(options).wait(), 127);
  EXPECT_EQ(readText(directory.path() / "errors"), copy.native() + ": " + kGoneLine + "\n");
}

TEST(MissingLibrary, NothingForWhatStartsOrIsNoDynamicallyLinkedProgram) {
  TempDirectory directory;
  writeText(directory.path() / "script", "#!/bin/sh\necho ran >\"$0.ran\"\n");
  fs::permissions(directory.path() / "script", fs::perms::owner_all);
  writeText(directory.path() / "empty", "");
  writeText(directory.path() / "short",
            "\x7f"
            "ELF");
  const fs::path cases[] = {
      NEEDS_GONE_LIBRARY,  // beside its library
      "/bin/sh",
      directory.path() / "script",
      directory.path() / "empty",
      directory.path() / "short",
      directory.path() / "missing",
      directory.path(),
  };
  for (const fs::path& program : cases) {
    SCOPED_TRACE(program);
    EXPECT_EQ(missingLibrary(program), std::nullopt);
  }
  // Only listed, never run.
  EXPECT_FALSE(fs::exists(directory.path() / "script.ran"));
}

}  // namespace
}  // namespace platform
