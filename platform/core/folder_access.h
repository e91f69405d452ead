#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// whyNotWritable: why this process cannot create files in the folder `path`, or in its nearest
// existing parent when it does not exist yet: "read-only" (a read-only file system) or
// "permission denied"; nullopt when it can, or for any other answer.
std::optional<std::string> whyNotWritable(const std::filesystem::path& path);

}  // namespace platform
