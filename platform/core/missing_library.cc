// The loader's answer for a program whose shared libraries are not all installed: a package
// built for another release, or one whose library was removed, stops every program at start
// with a line only its standard error would show.
#include "platform/core/missing_library.h"

#include <elf.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/output_capture.h"
#include "platform/core/spawn.h"

namespace platform {
namespace {

constexpr std::size_t kListingLimit = std::size_t{64} * 1024;
constexpr std::chrono::seconds kListingTimeout{10};

// interpreterOf: the dynamic loader a 64-bit ELF program names (PT_INTERP); nullopt for
// anything else.
std::optional<std::string> interpreterOf(const std::filesystem::path& program) {
  std::ifstream in(program, std::ios::binary);
  Elf64_Ehdr header{};
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_phentsize != sizeof(Elf64_Phdr)) {
    return std::nullopt;
  }
  for (unsigned index = 0; index < header.e_phnum; ++index) {
    Elf64_Phdr segment{};
    in.seekg(static_cast<std::streamoff>(header.e_phoff + index * sizeof segment));
    if (!in.read(reinterpret_cast<char*>(&segment), sizeof segment)) return std::nullopt;
    if (segment.p_type != PT_INTERP) continue;
    if (segment.p_filesz == 0 || segment.p_filesz > 4096) return std::nullopt;
    std::string path(segment.p_filesz, '\0');
    in.seekg(static_cast<std::streamoff>(segment.p_offset));
    if (!in.read(path.data(), static_cast<std::streamsize>(path.size()))) return std::nullopt;
    path.resize(std::strlen(path.c_str()));
    return path;
  }
  return std::nullopt;
}

// loaderComplaint: what the loader's listing says about a library it cannot load. glibc's loader
// stops at the first one with "PROGRAM: error while loading shared libraries: LIBRARY: cannot
// open shared object file: ..." on its standard error; older ones, and ldd, list each as
// "LIBRARY => not found"; one too old for the program says "PROGRAM: LIBRARY: version `V' not
// found (required by PROGRAM)".
std::optional<std::string> loaderComplaint(const std::string& listing) {
  constexpr std::string_view kLoading = "error while loading shared libraries: ";
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (const auto at = line.find(kLoading); at != std::string::npos) return line.substr(at);
    if (const auto arrow = line.find(" => not found"); arrow != std::string::npos) {
      const auto start = line.find_first_not_of(" \t");
      return std::string(kLoading) + line.substr(start, arrow - start) +
             ": cannot open shared object file: No such file or directory";
    }
    if (line.find("' not found (required by ") != std::string::npos) {
      // Without the leading "PROGRAM: ", as in the first form.
      const auto colon = line.find(": ");
      return std::string(kLoading) + (colon == std::string::npos ? line : line.substr(colon + 2));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> missingLibrary(const std::filesystem::path& program) {
  const std::optional<std::string> loader = interpreterOf(program);
  if (!loader) return std::nullopt;
  try {
    OutputCapture listing(kListingLimit);
    SpawnOptions options;
    options.arguments = {*loader, "--list", program.native()};
    options.output = listing.target();
    options.errors = StreamTarget::sameAsOutput();
    options.unset = {"LD_PRELOAD", "LD_AUDIT"};
    ChildProcess child = ChildProcess::spawn(options);
    listing.closeWriteEnd();
    const auto deadline = std::chrono::steady_clock::now() + kListingTimeout;
    while (!child.waitFor(std::chrono::milliseconds(20))) {
      listing.collect();
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;  // killed on return
    }
    listing.collect();
    return loaderComplaint(listing.text());
  } catch (const Error&) {
    // A loader that cannot be started says nothing either way.
  }
  return std::nullopt;
}

}  // namespace platform
