/*
 * Wraps an epoll set so that a run loop polls one descriptor for many, each added descriptor being
 * watched for input only.
 */
#include "platform/linux/descriptor_set.h"

#include <poll.h>
#include <sys/epoll.h>

#include <cerrno>

#include "platform/core/error.h"

namespace platform {

DescriptorSet::DescriptorSet() : set_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (!set_.valid()) throw errnoError(errno, "epoll");
}

short DescriptorSet::readableEvents() noexcept {
  // The epoll descriptor reports input whenever a watched descriptor is readable, so poll watches
  // it for POLLIN.
  return POLLIN;
}

bool DescriptorSet::add(int descriptor) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = descriptor;
  return ::epoll_ctl(set_.get(), EPOLL_CTL_ADD, descriptor, &event) == 0;
}

void DescriptorSet::remove(int descriptor) {
  ::epoll_ctl(set_.get(), EPOLL_CTL_DEL, descriptor, nullptr);
}

}  // namespace platform
