/*
 * Answers probes on a stream socket one at a time until the peer closes it. receiveProbe reads a
 * one-byte message and takes any descriptor passed with it. serveProbes runs probedFacts on that
 * descriptor and closes it. sendAll then writes the answer.
 */
#include "prober/probe_serving.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "prober/probe_facts.h"

namespace prober {
namespace {

enum class Received { probe, closed, failed };

// receiveProbe waits for the next probe and gives its descriptor (-1 when it carried none).
Received receiveProbe(int connection, int& descriptor) {
  char byte = 0;
  iovec data{&byte, 1};
  // Room for exactly one passed descriptor.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  for (;;) {
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // The received descriptor is close-on-exec, so no program this process starts inherits it.
    const ssize_t received = ::recvmsg(connection, &message, MSG_CMSG_CLOEXEC);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return received == 0 ? Received::closed : Received::failed;
    descriptor = -1;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    // A message without exactly one descriptor still counts as a probe and is answered with the
    // NUL byte alone.
    if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
        header->cmsg_len != CMSG_LEN(sizeof(int))) {
      return Received::probe;
    }
    std::memcpy(&descriptor, CMSG_DATA(header), sizeof descriptor);
    return Received::probe;
  }
}

bool sendAll(int connection, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return rather than SIGPIPE.
    const ssize_t count = ::send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    sent += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

int serveProbes(int connection) {
  for (;;) {
    int descriptor = -1;
    const Received received = receiveProbe(connection, descriptor);
    if (received != Received::probe) return received == Received::closed ? 0 : 1;
    std::string answer;
    if (descriptor >= 0) {
      answer = probedFacts(descriptor).value_or("");
      ::close(descriptor);
    }
    answer.push_back('\0');
    if (!sendAll(connection, answer)) return 1;
  }
}

}  // namespace prober
