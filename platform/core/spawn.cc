/*
 * Starts child programs through posix_spawn and owns them until they are reaped.
 * ChildProcess::spawn either rewrites the options to run the program under setpriv and calls
 * itself again, or lets a SpawnRequest turn SpawnOptions into spawn attributes and file actions
 * and then call posix_spawn or posix_spawnp. The pid it gets is reaped through reap, by wait,
 * waitFor, or killAndReap on destruction and move-assignment; a set status_ marks a reaped child,
 * a pid_ of -1 one that is not owned. startDetached runs the program under setsid --fork,
 * findOnPath and resolvedProgram find programs the way the child would, and replaceProcess
 * executes one in place of this program.
 */
#include "platform/core/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <utility>

#include "platform/core/descriptor.h"
#include "platform/core/error.h"

extern char** environ;  // NOLINT: the process environment, passed on to the child

namespace platform {
namespace {

// Descriptors 0 to 2 are the standard streams, handled by addStream; passed numbers must start
// here.
constexpr int kFirstInherited = 3;

// SpawnRequest owns the posix_spawn attributes, file actions and the copies of passed
// descriptors of one spawn, and the argument and environment arrays they point into.
class SpawnRequest {
 public:
  // options_ is a reference: the SpawnOptions must outlive the request, since spawn reads them
  // again after prepare.
  explicit SpawnRequest(const SpawnOptions& options) : options_(options) {
    ::posix_spawnattr_init(&attributes_);
    ::posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnRequest() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnRequest(const SpawnRequest&) = delete;
  SpawnRequest& operator=(const SpawnRequest&) = delete;
  SpawnRequest(SpawnRequest&&) = delete;
  SpawnRequest& operator=(SpawnRequest&&) = delete;

  // prepare fills in attributes and actions; an errno value when the options make no sense.
  int prepare() {
    // spawn takes argv.front() as the program, so an empty list must stop here.
    if (options_.arguments.empty()) return EINVAL;
    // sameAsOutput is accepted only for standard error.
    if (options_.input.kind == StreamTarget::Kind::sameAsOutput ||
        options_.output.kind == StreamTarget::Kind::sameAsOutput) {
      return EINVAL;
    }
    // An empty mask and every signal at default: what this process blocks or ignores does not
    // carry over to the child.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setsigdefault(&attributes_, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // POSIX_SPAWN_SETSID has the child call setsid before exec, so it leads a new session and
    // process group.
    if (options_.newSession) flags |= POSIX_SPAWN_SETSID;
    ::posix_spawnattr_setflags(&attributes_, flags);

    // File actions run in the child in the order added: 0, 1, 2, then passed descriptors. So a
    // sameAsOutput for standard error copies descriptor 1 after it already points where output
    // should go.
    int result = addStream(0, options_.input, O_RDONLY);
    if (result == 0) result = addStream(1, options_.output, O_WRONLY | O_CREAT | O_TRUNC);
    if (result == 0) result = addStream(2, options_.errors, O_WRONLY | O_CREAT | O_TRUNC);
    if (result == 0) result = addPassed();
    // The directory change is the last action, so relative stream files were opened from this
    // process's working directory, as SpawnOptions promises.
    if (result == 0 && !options_.workingDirectory.empty()) {
      result = ::posix_spawn_file_actions_addchdir_np(&actions_, options_.workingDirectory.c_str());
    }
    return result;
  }

  int spawn(pid_t& pid) {
    // argv points into options_.arguments, which must stay unchanged until posix_spawn returns.
    std::vector<char*> argv = pointersTo(options_.arguments);
    char** envp = environ;
    std::vector<std::string> environment;
    std::vector<char*> envPointers;
    // A new environment is built only when something is set or unset; otherwise the child gets
    // environ as it is.
    if (!options_.environment.empty() || !options_.unset.empty()) {
      environment = childEnvironment();
      envPointers = pointersTo(environment);
      envp = envPointers.data();
    }
    const char* program = argv.front();
    return options_.searchPath
               ? ::posix_spawnp(&pid, program, &actions_, &attributes_, argv.data(), envp)
               : ::posix_spawn(&pid, program, &actions_, &attributes_, argv.data(), envp);
  }

 private:
  // `flags` matter only for file targets; /dev/null opens read-only for 0 and write-only
  // otherwise. A descriptor target left at its default -1 gives EINVAL.
  int addStream(int stream, const StreamTarget& target, int flags) {
    switch (target.kind) {
      case StreamTarget::Kind::nullDevice:
        return ::posix_spawn_file_actions_addopen(&actions_, stream, "/dev/null",
                                                  stream == 0 ? O_RDONLY : O_WRONLY, 0);
      case StreamTarget::Kind::file:
        return ::posix_spawn_file_actions_addopen(&actions_, stream, target.file.c_str(), flags,
                                                  0600);
      case StreamTarget::Kind::sameAsOutput:
        return ::posix_spawn_file_actions_adddup2(&actions_, 1, stream);
      case StreamTarget::Kind::descriptor:
        if (target.descriptor < 0) return EINVAL;
        return ::posix_spawn_file_actions_adddup2(&actions_, target.descriptor, stream);
      case StreamTarget::Kind::inherited:
        // No action: the child keeps what it inherits under the same number.
        return 0;
    }
    // Reached only for a value outside the enum's named kinds.
    return EINVAL;
  }

  // addPassed gives the child its passed descriptors, then closes the rest from 3 up. Each is
  // first copied above every target number here, so that no dup2 in the child overwrites a
  // descriptor another one still has to be copied from.
  int addPassed() {
    // Starts at 2 so that, with nothing passed, the copies and closefrom begin at 3.
    int highest = kFirstInherited - 1;
    for (const auto& [number, descriptor] : options_.passed) {
      if (number < kFirstInherited || descriptor < 0) return EINVAL;
      highest = std::max(highest, number);
    }
    for (const auto& [number, descriptor] : options_.passed) {
      // E.g. passed {3: 7, 4: 3}: highest is 4, so 7 and 3 are copied to 5 or above, and the
      // child's dup2 onto 3 cannot destroy the 3 still needed for 4. The copies carry
      // close-on-exec, so they do not reach the child past exec even when nothing is closed.
      Descriptor copy(::fcntl(descriptor, F_DUPFD_CLOEXEC, highest + 1));
      if (!copy.valid()) return errno;
      const int result = ::posix_spawn_file_actions_adddup2(&actions_, copy.get(), number);
      if (result != 0) return result;
      // copies_ keeps each copy open until the request is destroyed, after posix_spawn has run the
      // actions.
      copies_.push_back(std::move(copy));
    }
    if (!options_.closeInheritedDescriptors) return 0;
    // Numbers 3 to highest that are no target are closed one by one; closefrom then clears
    // everything above, the copies included, after the dup2 actions have used them.
    for (int number = kFirstInherited; number <= highest; ++number) {
      if (options_.passed.contains(number)) continue;
      // glibc ignores descriptors that are not open.
      const int result = ::posix_spawn_file_actions_addclose(&actions_, number);
      if (result != 0) return result;
    }
    return ::posix_spawn_file_actions_addclosefrom_np(&actions_, highest + 1);
  }

  // Entries without '=' are dropped; for a name that appears twice in environ the later value
  // wins. unset is applied last, so it beats `environment`. The map leaves the result sorted by
  // name, one entry each.
  std::vector<std::string> childEnvironment() const {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      const std::size_t equals = text.find('=');
      if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : options_.environment) variables[name] = value;
    for (const std::string& name : options_.unset) variables.erase(name);
    std::vector<std::string> result;
    result.reserve(variables.size());
    for (const auto& [name, value] : variables) {
      std::string& entry = result.emplace_back(name);
      entry += '=';
      entry += value;
    }
    return result;
  }

  // The trailing nullptr ends the array as exec expects; the pointers stay valid only while
  // `texts` is unchanged.
  static std::vector<char*> pointersTo(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): exec's signature
    for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
  }

  const SpawnOptions& options_;
  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
  std::vector<Descriptor> copies_;
};

// Where util-linux installs setpriv and setsid (an essential package on Debian).
constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr const char* kSetsid = "/usr/bin/setsid";

// S_ISREG keeps out directories, which can pass access(X_OK); access checks with the real user and
// group ids.
bool isExecutableFile(const std::string& path) {
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// resolvedProgram: the program as the child would find it; PATH is the child's (set in the
// options, else this process's). Throws ENOENT or EACCES when there is nothing to execute.
std::string resolvedProgram(const SpawnOptions& options) {
  const std::string& program = options.arguments.front();
  // Without PATH search, or for a name holding '/', the name itself must be an executable regular
  // file.
  if (!options.searchPath || program.find('/') != std::string::npos) {
    if (!isExecutableFile(program))
      throw errnoError(::access(program.c_str(), F_OK) == 0 ? EACCES : ENOENT, program);
    return program;
  }
  std::optional<std::string> found;
  // A PATH set in the options is the one searched, matching the child's environment.
  if (auto set = options.environment.find("PATH"); set != options.environment.end()) {
    found = findOnPath(program, set->second);
  } else {
    found = findOnPath(program);
  }
  if (!found) throw errnoError(ENOENT, program);
  return *std::move(found);
}

}  // namespace

std::optional<std::string> findOnPath(const std::string& program,
                                      std::optional<std::string> directories) {
  // No list given: this process's PATH, or kDefaultPath when it is unset.
  if (!directories) {
    const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): nobody sets it
    directories = path != nullptr ? path : kDefaultPath;
  }
  std::size_t start = 0;
  // "<=" lets a trailing ':' give a last empty item: "/bin:" tries "/bin" then "."; "" tries just
  // ".".
  while (start <= directories->size()) {
    std::size_t end = directories->find(':', start);
    if (end == std::string::npos) end = directories->size();
    // An empty item is the current directory, as for execvp.
    const std::string directory = end > start ? directories->substr(start, end - start) : ".";
    std::string candidate = directory;
    candidate += '/';
    candidate += program;
    if (isExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

namespace {

// withParentDeathSignal: the options that start the same program under setpriv, which sets
// the parent-death signal and then executes it.
SpawnOptions withParentDeathSignal(const SpawnOptions& options) {
  // endsWithThisProcess is cleared so the recursive spawn does not wrap again; searchPath is off
  // since the program is already resolved, and resolving here throws for a missing program before
  // setpriv runs. E.g. {"ls", "-l"} becomes {setpriv, "--pdeathsig", "KILL", "--", <resolved ls>,
  // "-l"}.
  SpawnOptions wrapped = options;
  wrapped.endsWithThisProcess = false;
  wrapped.searchPath = false;
  wrapped.arguments = {kSetpriv, "--pdeathsig", "KILL", "--", resolvedProgram(options)};
  wrapped.arguments.insert(wrapped.arguments.end(), options.arguments.begin() + 1,
                           options.arguments.end());
  return wrapped;
}

// E.g. a child ended by SIGKILL (9) gives 137, exit(3) gives 3.
int statusOf(int waitStatus) {
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return WEXITSTATUS(waitStatus);
}

std::string describeProcess(int pid) {
  return "process " + std::to_string(pid);
}

}  // namespace

ChildProcess ChildProcess::spawn(const SpawnOptions& options) {
  const std::string program = options.arguments.empty() ? "" : options.arguments.front();
  // With no arguments the wrap is skipped, so that prepare reports EINVAL.
  if (options.endsWithThisProcess && !options.arguments.empty()) {
    return spawn(withParentDeathSignal(options));
  }
  SpawnRequest request(options);
  int result = request.prepare();
  pid_t pid = -1;
  if (result == 0) result = request.spawn(pid);
  // Errors from prepare and posix_spawn alike throw here; the request's destructor still frees
  // attributes, actions and copies.
  if (result != 0) throw errnoError(result, program);
  return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      end_(std::move(other.end_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child owned so far is killed and reaped before the other one is taken over.
    killAndReap();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    end_ = std::move(other.end_);
  }
  return *this;
}

// The pidfd is opened on first call and kept in end_; when pidfd_open fails end_ stays invalid,
// and the next call tries again.
int ChildProcess::endDescriptor() {
  if (pid_ < 0 || status_) return -1;
  if (!end_.valid()) {
    // Only ever for an unreaped child of ours, so the id cannot name another process.
    end_ = Descriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  }
  return end_.get();
}

ChildProcess::~ChildProcess() {
  killAndReap();
}

// SIGKILL cannot be caught, so the blocking wait ends promptly; a wait error is swallowed to keep
// this noexcept.
void ChildProcess::killAndReap() noexcept {
  if (pid_ < 0 || status_) return;
  ::kill(pid_, SIGKILL);
  try {
    wait();
  } catch (const Error&) {  // NOLINT(bugprone-empty-catch): somebody else reaped it
  }
}

// waitpid returning 0 (only with WNOHANG) means still running, EINTR retries, and any other error
// drops ownership (pid_ -1) before throwing, so later calls throw ECHILD and killAndReap does
// nothing.
bool ChildProcess::reap(int options) {
  if (pid_ < 0) throw errnoError(ECHILD, describeProcess(pid_));
  if (status_) return true;
  for (;;) {
    int waitStatus = 0;
    const pid_t ended = ::waitpid(pid_, &waitStatus, options);
    if (ended == pid_) {
      status_ = statusOf(waitStatus);
      return true;
    }
    if (ended == 0) return false;
    if (errno == EINTR) continue;
    const int error = errno;
    const std::string process = describeProcess(pid_);
    pid_ = -1;
    throw errnoError(error, process);
  }
}

// Polls with WNOHANG, sleeping 1, 2, 4, 8, then 10 ms between tries, never past the deadline; a
// timeout of zero or less checks once.
std::optional<int> ChildProcess::waitFor(std::chrono::duration<double> timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  // Short pauses at first: most children a caller waits for are about to end.
  Clock::duration pause = std::chrono::milliseconds(1);
  while (!reap(WNOHANG)) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min(pause, deadline - now));
    pause = std::min<Clock::duration>(pause * 2, std::chrono::milliseconds(10));
  }
  return status_;
}

int ChildProcess::wait() {
  // reap(0) returns only once the child is reaped, or throws, so status_ is set below.
  reap(0);
  return *status_;
}

void ChildProcess::kill() {
  sendSignal(SIGKILL);
}

void ChildProcess::sendSignal(int signal) {
  // Only while unreaped: once reaped, the id may already belong to another process.
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

// newSession is off because setsid makes the session itself; endsWithThisProcess is off because
// the program must outlive this process. Only setsid's own status is waited for; a nonzero one
// becomes a kLaunchDomain error with that status as its code.
void startDetached(const SpawnOptions& options) {
  if (options.arguments.empty()) throw errnoError(EINVAL, "");
  SpawnOptions starter = options;
  starter.newSession = false;
  starter.endsWithThisProcess = false;
  starter.searchPath = false;
  // setsid --fork: the program runs in a grandchild that the system adopts once setsid is gone.
  starter.arguments = {kSetsid, "--fork", "--", resolvedProgram(options)};
  starter.arguments.insert(starter.arguments.end(), options.arguments.begin() + 1,
                           options.arguments.end());
  const int status = ChildProcess::spawn(starter).wait();
  if (status != 0) {
    throw Error(std::string(kLaunchDomain), status,
                options.arguments.front() + ": setsid ended with status " + std::to_string(status));
  }
}

// execv returns only when it fails, so reaching the throw means the program could not be executed;
// errno still holds its reason there.
void replaceProcess(const std::vector<std::string>& arguments) {
  if (arguments.empty()) throw errnoError(EINVAL, "");
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): exec's signature
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  throw errnoError(errno, arguments[0]);
}

}  // namespace platform
