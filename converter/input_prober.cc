/*
 * Probes inputs through one long-lived prober child joined by a Unix socket pair. probe starts the
 * child on demand, ask passes it the input's descriptor through sendProbe and reads its answer up
 * to a NUL byte, and any lost connection or timeout stops the child so the next probe starts a
 * fresh one. Without a usable prober, probeInput runs ffprobe instead.
 */
#include "converter/input_prober.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "host/log.h"
#include "platform/core/error.h"
#include "platform/core/missing_library.h"

namespace host {
namespace {

// The prober's end of the connection, in the prober.
constexpr int kProberConnection = 3;

// Sends the single byte 'p' with `descriptor` attached as SCM_RIGHTS, so the prober receives its
// own descriptor for the same open file. MSG_NOSIGNAL turns a closed connection into an error
// return instead of SIGPIPE.
bool sendProbe(int connection, int descriptor) {
  char byte = 'p';
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &descriptor, sizeof descriptor);
  for (;;) {
    const ssize_t sent = ::sendmsg(connection, &message, MSG_NOSIGNAL);
    if (sent == 1) return true;
    if (sent < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

InputProber::InputProber(std::filesystem::path program, std::chrono::milliseconds timeLimit)
    : program_(std::move(program)), timeLimit_(timeLimit) {}

bool InputProber::startProber() {
  int ends[2] = {-1, -1};
  // SOCK_CLOEXEC keeps both ends out of programs started by exec; the prober receives its end as
  // descriptor 3 through options.passed.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  platform::Descriptor ours(ends[0]);
  // This process's copy of the prober's end closes on return, so reads see end of file once the
  // prober exits.
  const platform::Descriptor theirs(ends[1]);
  try {
    platform::SpawnOptions options;
    options.arguments = {program_.string()};
    options.passed = {{kProberConnection, theirs.get()}};
    options.errors = platform::StreamTarget::inheritedStream();
    options.endsWithThisProcess = true;
    prober_ = platform::ChildProcess::spawn(options);
  } catch (const platform::Error&) {
    return false;
  }
  // Set only after the spawn succeeds, so a valid connection_ means a prober was started.
  connection_ = std::move(ours);
  return true;
}

void InputProber::stopProber() {
  connection_.reset();
  prober_ = platform::ChildProcess();  // killed and reaped
}

InputProber::Answer InputProber::ask(int descriptor, std::string& text) {
  text.clear();
  if (!sendProbe(connection_.get(), descriptor)) return Answer::proberLost;
  // The time limit counts from the send and covers the whole answer, however many reads it takes.
  const auto deadline = std::chrono::steady_clock::now() + timeLimit_;
  char buffer[16384];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Answer::abandoned;
    pollfd readable{connection_.get(), POLLIN, 0};
    // Waits only for the time left, so a slow trickle of output still ends at the deadline.
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Answer::proberLost;
    if (ready == 0) return Answer::abandoned;
    const ssize_t count = ::read(connection_.get(), buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero bytes read means end of file: the prober has exited.
    if (count <= 0) return Answer::proberLost;
    text.append(buffer, static_cast<std::size_t>(count));
    // Over the limit counts as abandoned; probe then reports tooLong as false.
    if (text.size() > kProbeTextLimit) return Answer::abandoned;
    // Only the last byte of each read is checked. The NUL ends the answer and is dropped, so an
    // answer of a lone NUL gives empty text and no facts.
    if (text.back() == '\0') {
      text.pop_back();
      return Answer::given;
    }
  }
}

InputProber::Probe InputProber::probe(const platform::RegularFile& source) {
  if (program_.empty()) return {probeInput(source)};
  if (!connection_.valid() && !startProber()) return {probeInput(source)};
  std::string text;
  switch (ask(source.descriptor(), text)) {
    case Answer::given:
      // Empty text means the prober found nothing to tell.
      return {text.empty() ? std::nullopt : factsOfProbe(text)};
    case Answer::proberLost:
      stopProber();
      // A prober that never started for want of a library (a package on the wrong release)
      // would be given up on silently at every request: the log names the library.
      if (auto missing = platform::missingLibrary(program_)) {
        host::logEvent(program_.filename().string() + ": " + *missing + "; probing with ffprobe");
      }
      return {probeInput(source)};
    case Answer::abandoned:
      stopProber();
      // tooLong is true only when the deadline passed: a 2 MiB answer gives no facts with tooLong
      // false.
      return {std::nullopt, text.size() <= kProbeTextLimit};
  }
  // Reached only for a value outside the enum; no facts.
  return {};
}

}  // namespace host
