#pragma once

#include "platform/core/descriptor.h"

namespace platform {

// DescriptorSet is one descriptor that is readable whenever one of the descriptors added to it
// is (an epoll set): a run-loop source that watches many descriptors gives the loop this one.
class DescriptorSet {
 public:
  // Throws platform::Error when the kernel gives no set.
  DescriptorSet();

  // descriptor: the set's own, to be watched for readableEvents().
  int descriptor() const noexcept { return set_.get(); }
  static short readableEvents() noexcept;

  // add watches `descriptor` for input; false when it cannot be watched.
  bool add(int descriptor);
  // remove stops watching `descriptor` (one that was not added is ignored).
  void remove(int descriptor);

 private:
  Descriptor set_;
};

}  // namespace platform
