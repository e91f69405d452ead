/*
 * Finds which Qt major version a Dolphin executable links against by reading its ELF section
 * headers, finding the SHT_DYNAMIC section and the string table it links to, and collecting the
 * DT_NEEDED names; the Qt core library among them gives 5 or 6. dolphinLoadsPlugin uses that
 * answer, or the package's own Qt when Dolphin is absent or unreadable, to choose the kf5 or kf6
 * plugin path and checks that it exists. Only files in this machine's byte order are parsed,
 * because the records are copied directly into native ELF structs.
 */
#include "installer/dolphin_plugin.h"

#include <elf.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/core/spawn.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// The sections a program's dynamic linking lives in are small; a larger one is not a program's.
constexpr std::uint64_t kLargestSection = std::uint64_t{16} * 1024 * 1024;

// readAt: `size` bytes of `file` at `offset`, or nullopt past its end.
std::optional<std::string> readAt(std::ifstream& file, std::uint64_t offset, std::uint64_t size) {
  // The size comes from the file's own headers, so the cap is checked before the buffer is
  // allocated.
  if (size > kLargestSection) return std::nullopt;
  std::string bytes(size, '\0');
  // clear() resets the eof and fail flags from an earlier short read; without it the seek and read
  // would fail.
  file.clear();
  file.seekg(static_cast<std::streamoff>(offset));
  // A read that comes up short of `size` bytes gives nullopt.
  if (!file.read(bytes.data(), static_cast<std::streamsize>(size))) return std::nullopt;
  return bytes;
}

template <typename Record>
Record recordAt(std::string_view bytes, std::size_t offset) {
  Record record{};
  // memcpy avoids unaligned access into the string; the caller must ensure offset + sizeof(Record)
  // fits in `bytes`, which the buffers sized by readAt guarantee here.
  std::memcpy(&record, bytes.data() + offset, sizeof record);
  return record;
}

// neededLibraries: the DT_NEEDED names of the ELF file, from its section headers (the dynamic
// section and the string table it links to), in the layout of one ELF class.
template <typename Header, typename SectionHeader, typename Dynamic>
std::optional<std::vector<std::string>> neededLibraries(std::ifstream& file) {
  const auto headerBytes = readAt(file, 0, sizeof(Header));
  if (!headerBytes) return std::nullopt;
  const auto header = recordAt<Header>(*headerBytes, 0);
  // A section entry size other than the struct's means another layout, and zero sections means
  // nothing to search.
  if (header.e_shentsize != sizeof(SectionHeader) || header.e_shnum == 0) return std::nullopt;
  const auto tableBytes =
      readAt(file, header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(SectionHeader));
  if (!tableBytes) return std::nullopt;
  std::vector<SectionHeader> sections(header.e_shnum);
  for (std::size_t index = 0; index < sections.size(); ++index) {
    sections[index] = recordAt<SectionHeader>(*tableBytes, index * sizeof(SectionHeader));
  }
  for (const SectionHeader& section : sections) {
    // An sh_link outside the table would index past `sections`, so that section is skipped.
    if (section.sh_type != SHT_DYNAMIC || section.sh_link >= sections.size()) continue;
    const SectionHeader& names = sections[section.sh_link];
    const auto entries = readAt(file, section.sh_offset, section.sh_size);
    const auto text = readAt(file, names.sh_offset, names.sh_size);
    // If either section cannot be read, the whole result is nullopt rather than a partial list.
    if (!entries || !text) return std::nullopt;
    std::vector<std::string> needed;
    // The loop steps through whole records, ignores a trailing partial one, and stops at DT_NULL.
    for (std::size_t at = 0; at + sizeof(Dynamic) <= entries->size(); at += sizeof(Dynamic)) {
      const auto entry = recordAt<Dynamic>(*entries, at);
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag != DT_NEEDED || entry.d_un.d_val >= text->size()) continue;
      // Offsets outside the table were skipped above; std::string's own terminating NUL bounds the
      // name even when the table lacks one.
      needed.emplace_back(text->c_str() + entry.d_un.d_val);  // NUL-terminated in the table
    }
    // Only the first dynamic section with a valid link is used.
    return needed;
  }
  // A file without a dynamic section gives an empty list, and qtMajorVersion turns that into
  // nullopt.
  return std::vector<std::string>{};
}

}  // namespace

std::optional<int> qtMajorVersion(const fs::path& program) {
  // If the file cannot be opened, the first readAt fails and the answer is nullopt.
  std::ifstream file(program, std::ios::binary);
  const auto identity = readAt(file, 0, EI_NIDENT);
  if (!identity || identity->compare(0, SELFMAG, ELFMAG) != 0) return std::nullopt;
  const bool littleEndian = std::endian::native == std::endian::little;
  if ((*identity)[EI_DATA] != (littleEndian ? ELFDATA2LSB : ELFDATA2MSB)) return std::nullopt;
  std::optional<std::vector<std::string>> needed;
  // ELF classes other than 32 and 64 bits leave `needed` empty, which gives nullopt.
  if ((*identity)[EI_CLASS] == ELFCLASS64) {
    needed = neededLibraries<Elf64_Ehdr, Elf64_Shdr, Elf64_Dyn>(file);
  } else if ((*identity)[EI_CLASS] == ELFCLASS32) {
    needed = neededLibraries<Elf32_Ehdr, Elf32_Shdr, Elf32_Dyn>(file);
  }
  if (!needed) return std::nullopt;
  // The first Qt core library in DT_NEEDED order decides.
  for (const std::string& library : *needed) {
    if (library == "libQt6Core.so.6") return 6;
    if (library == "libQt5Core.so.5") return 5;
  }
  return std::nullopt;
}

DolphinPlugins dolphinPlugins() {
  // A missing dolphin leaves an empty path, which dolphinLoadsPlugin reads as not installed.
  return {.dolphin = platform::findOnPath("dolphin").value_or(std::string()),
          .kf5Plugin = TONEBROOK_DOLPHIN_KF5_PLUGIN,
          .kf6Plugin = TONEBROOK_DOLPHIN_KF6_PLUGIN,
          .packagedQtMajor = TONEBROOK_DOLPHIN_QT_MAJOR};
}

bool dolphinLoadsPlugin(const DolphinPlugins& plugins) {
  const std::optional<int> major =
      plugins.dolphin.empty() ? std::nullopt : qtMajorVersion(plugins.dolphin);
  // Any major other than 6 picks the kf5 plugin. Example: dolphin not on PATH with packagedQtMajor
  // 6 picks kf6Plugin.
  const fs::path& plugin =
      major.value_or(plugins.packagedQtMajor) == 6 ? plugins.kf6Plugin : plugins.kf5Plugin;
  std::error_code error;
  // An empty path or an error from exists counts as not loaded.
  return !plugin.empty() && fs::exists(plugin, error);
}

}  // namespace host
