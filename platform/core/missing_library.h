#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// missingLibrary: when the dynamic loader cannot start `program` because a shared library it
// needs is not on this system, the loader's own words for the first such library ("error while
// loading shared libraries: libplist-2.0.so.3: cannot open shared object file: No such file or
// directory"); nullopt when every library is found, or when `program` is no dynamically linked
// ELF program. A library too old for the program (a symbol version it lacks) is told the same
// way. The program itself never runs: its loader (the ELF interpreter it names) only lists what
// it would load (`--list`).
std::optional<std::string> missingLibrary(const std::filesystem::path& program);

}  // namespace platform
