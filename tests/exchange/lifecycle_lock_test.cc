// The lifecycle lock with real flock, a second process and a launched child.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "exchange/record_files.h"
#include "platform/core/spawn.h"
#include "support/test_support.h"

namespace test_support {
namespace {

using namespace FinderConversion;

// The sentence that every refusal caused by contention carries; kUnopenable is the one for a lock
// file that cannot be opened.
const std::string kHeld = "Another Tonebrook is changing the add-on. Try again shortly.";
const std::string kUnopenable = "The add-on lock cannot be opened.";

// SpawnOptions with only the arguments set; every other field keeps its default.
platform::SpawnOptions program(std::vector<std::string> arguments) {
  platform::SpawnOptions options;
  options.arguments = std::move(arguments);
  return options;
}

TEST(WithLockTest, CreatesTheRootAndAnEmptyPrivateLockFile) {
  TempDirectory dir;
  const std::filesystem::path root = dir / "a" / "state";
  // withLock returns whatever the body returns.
  EXPECT_EQ(withLock(root, [] { return 42; }), 42);
  // The missing parent and the root are both created owner-only, and the lock file is owner
  // read-write and empty.
  EXPECT_EQ(permissions(dir / "a"), std::filesystem::perms::owner_all);
  EXPECT_EQ(permissions(root), std::filesystem::perms::owner_all);
  EXPECT_EQ(permissions(root / "lifecycle.lock"),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::file_size(root / "lifecycle.lock"), 0u);
  // Nothing but the lock file is left in the root after the body ends.
  EXPECT_EQ(names(root), std::set<std::string>{"lifecycle.lock"});
}

TEST(LifecycleLockTest, HeldWhileTheObjectLivesAndPassedOnByAMove) {
  TempDirectory dir;
  std::optional<LifecycleLock> moved;
  {
    LifecycleLock first = LifecycleLock::acquire(dir.path());
    // A second acquire on the same root from the same process is refused while the first lives.
    EXPECT_FAILURE_SENTENCE(static_cast<void>(LifecycleLock::acquire(dir.path())), kHeld);
    // The move hands over the hold: destroying the moved-from object at the closing brace must not
    // release the lock.
    moved.emplace(std::move(first));
  }  // the moved-from lock goes and gives nothing back
  EXPECT_FAILURE_SENTENCE(static_cast<void>(LifecycleLock::acquire(dir.path())), kHeld);
  EXPECT_FAILURE_SENTENCE(withLock(dir.path(), [] {}), kHeld);
  // Destroying the holder releases the lock; after that, both acquire and withLock succeed.
  moved.reset();
  EXPECT_NO_THROW(static_cast<void>(LifecycleLock::acquire(dir.path())));
  EXPECT_NO_THROW(withLock(dir.path(), [] {}));
}

// Contention is a kind of its own (LockHeld) with the sentence's domain, code and description;
// a lock that cannot be opened or a root that cannot be prepared is not contention.
TEST(LifecycleLockTest, ContentionAloneIsLockHeld) {
  TempDirectory dir;
  const LifecycleLock held = LifecycleLock::acquire(dir / "held");
  writeText(dir / "file", "x");
  // A directory named lifecycle.lock makes the lock file impossible to open.
  std::filesystem::create_directories(dir / "unopenable" / "lifecycle.lock");
  const struct {
    const char* name;
    std::filesystem::path root;
    bool contention;
  } cases[] = {
      {"held by another lock object", dir / "held", true},
      {"lock file a directory", dir / "unopenable", false},
      {"root below a file", dir / "file" / "state", false},
  };
  // Every case must throw; LockHeld is caught first because it is also a platform::Error, so only
  // contention reaches that handler.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      static_cast<void>(LifecycleLock::acquire(c.root));
      ADD_FAILURE() << "acquired";
    } catch (const LockHeld& error) {
      EXPECT_TRUE(c.contention);
      // LockHeld compares equal to failure(kHeld) as a platform::Error, and its what() gives the
      // same sentence.
      EXPECT_EQ(static_cast<const platform::Error&>(error), failure(kHeld));
      EXPECT_STREQ(error.what(), kHeld.c_str());
    } catch (const platform::Error& error) {
      EXPECT_FALSE(c.contention) << error.description();
      // Errors other than contention must carry a different description.
      EXPECT_NE(error.description(), kHeld);
    }
  }
}

TEST(WithLockTest, NestedUseIsRefusedAndTheLockIsReleasedOnEveryWayOut) {
  TempDirectory dir;
  bool innerRan = false;
  // A nested withLock on the same root inside the body is refused with kHeld, and its body never
  // runs.
  withLock(dir.path(),
           [&] { EXPECT_FAILURE_SENTENCE(withLock(dir.path(), [&] { innerRan = true; }), kHeld); });
  EXPECT_FALSE(innerRan);

  // A foreign exception from the body passes through unchanged, and so does a platform failure
  // with its own sentence.
  EXPECT_THROW(withLock(dir.path(), []() -> int { throw std::runtime_error("inner"); }),
               std::runtime_error);
  EXPECT_FAILURE_SENTENCE(withLock(dir.path(), [] { throw failure("Own sentence."); }),
                          "Own sentence.");
  EXPECT_NO_THROW(withLock(dir.path(), [] {}));  // released after both failures
}

TEST(WithLockTest, AnotherProcessHoldingTheLockRefusesAtOnce) {
  TempDirectory dir;
  // The helper gets the directory; the test treats a "holding" file as the sign that the helper
  // holds the lock, writes "release" to let it go, and expects exit status 0.
  platform::ChildProcess holder =
      platform::ChildProcess::spawn(program({EXCHANGE_LOCK_HOLDER, dir.path().string()}));
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(dir / "holding"); }));

  bool ran = false;
  const auto start = std::chrono::steady_clock::now();
  // The refusal must come within 500 ms, so withLock does not wait for the lock.
  EXPECT_FAILURE_SENTENCE(withLock(dir.path(), [&] { ran = true; }), kHeld);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_FALSE(ran);

  writeText(dir / "release", "");
  // Retried until it succeeds, because the holder lets go on its own schedule.
  EXPECT_TRUE(waitUntil([&] {
    try {
      withLock(dir.path(), [&] { ran = true; });
      return true;
    } catch (const platform::Error&) {
      return false;
    }
  }));
  EXPECT_TRUE(ran);
  EXPECT_EQ(holder.waitFor(std::chrono::seconds(10)), 0) << "it held the lock";
}

TEST(WithLockTest, AProgramStartedUnderTheLockDoesNotInheritItsDescriptor) {
  // The host is launched during a delivery; an inherited descriptor would carry the flock into
  // it. The shell lists its own open descriptors, all inherited from this process: only
  // close-on-exec may keep the lock out, so this child keeps what it inherits.
  TempDirectory dir;
  const std::filesystem::path listing = dir / "descriptors.txt";
  withLock(dir / "state", [&] {
    // The shell lists /proc/$$/fd, which exists on Linux.
    platform::SpawnOptions options = program({"/bin/sh", "-c", "ls -l /proc/$$/fd"});
    options.output = platform::StreamTarget::toFile(listing);
    // Otherwise the spawn would close inherited descriptors itself, which would hide whether
    // close-on-exec is set on the lock.
    options.closeInheritedDescriptors = false;
    ASSERT_EQ(platform::ChildProcess::spawn(options).wait(), 0);
  });
  const std::string descriptors = readText(listing);
  // The redirected output file must appear in the listing, which shows that inherited descriptors
  // are visible; the lock file must not appear.
  EXPECT_NE(descriptors.find("descriptors.txt"), std::string::npos) << descriptors;
  EXPECT_EQ(descriptors.find("lifecycle.lock"), std::string::npos) << descriptors;
}

TEST(WithLockTest, ALockFileThatIsNotARegularFileCannotBeOpened) {
  struct Case {
    const char* name;
    void (*make)(const std::filesystem::path& lock);
  };
  // Symbolic links are refused even when they lead to a valid lock file.
  const Case cases[] = {
      {"link to a valid lock file",
       [](const std::filesystem::path& lock) {
         writeText(lock.parent_path() / "real.lock", "");
         std::filesystem::create_symlink(lock.parent_path() / "real.lock", lock);
       }},
      {"dangling link",
       [](const std::filesystem::path& lock) {
         std::filesystem::create_symlink(lock.parent_path() / "nowhere", lock);
       }},
      {"directory",
       [](const std::filesystem::path& lock) { std::filesystem::create_directory(lock); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirectory dir;
    c.make(dir / "lifecycle.lock");
    bool ran = false;
    EXPECT_FAILURE_SENTENCE(withLock(dir.path(), [&] { ran = true; }), kUnopenable);
    EXPECT_FALSE(ran);
    // Opening the lock must not create the target of the dangling link.
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));  // nothing created through a link
  }
}

TEST(WithLockTest, RootThatCannotBePreparedPassesTheFileSystemError) {
  TempDirectory dir;
  writeText(dir / "file", "x");
  // Failing to prepare the root gives an errno error, not kUnopenable or kHeld.
  EXPECT_ERRNO(withLock(dir / "file" / "state", [] {}), ENOTDIR);
}

}  // namespace
}  // namespace test_support
