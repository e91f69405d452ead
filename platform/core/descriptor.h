#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>

namespace platform {

// Descriptor owns one open file descriptor and closes it on every way out. Internal to
// platform/: other layers never see raw descriptors.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // release gives up ownership without closing.
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// appendUpTo reads from `fd` until end of file, but never more than `limit` bytes in all;
// returns false when more bytes than that remain. A read error throws errnoError naming `path`.
bool appendUpTo(int fd, std::string& out, std::uintmax_t limit, const std::string& path);

}  // namespace platform
