#pragma once

// Real audio files for the converter's tests, made and read back by ffmpeg and ffprobe
// themselves (never by the code under test).
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/core/run_tool.h"
#include "platform/core/spawn.h"
#include "support/test_support.h"

namespace host_test {

// mediaToolsAvailable: ffmpeg and ffprobe both run.
inline bool mediaToolsAvailable() {
  return platform::runTool({"ffmpeg", "-version"}, {0}) &&
         platform::runTool({"ffprobe", "-version"}, {0});
}

// makeMedia runs ffmpeg quietly with `arguments` (inputs, options, output); true when it
// succeeded.
inline bool makeMedia(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{"ffmpeg", "-nostdin", "-v", "error", "-y"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return platform::runTool(command, {0});
}

// outputOf: what `command` (found on PATH) writes to its standard output, through a file in
// `scratch`; empty when it fails.
inline std::string outputOf(const std::vector<std::string>& command,
                            const std::filesystem::path& scratch) {
  const std::filesystem::path captured = scratch / "captured.out";
  platform::SpawnOptions options;
  options.arguments = command;
  options.searchPath = true;
  options.output = platform::StreamTarget::toFile(captured);
  const int status = platform::ChildProcess::spawn(options).wait();
  std::string text = status == 0 ? test_support::readText(captured) : std::string();
  std::filesystem::remove(captured);
  return text;
}

// probed: ffprobe's account of `file`: its format, every stream, dispositions and tags.
inline nlohmann::json probed(const std::filesystem::path& file) {
  const std::string text = outputOf(
      {"ffprobe", "-v", "error", "-of", "json", "-show_format", "-show_streams", file.string()},
      file.parent_path());
  return nlohmann::json::parse(text, nullptr, false);
}

// songTags: the file's tags and its first audio stream's (where Ogg keeps them), keys in lower
// case, as a player reading it would see them.
inline std::map<std::string, std::string> songTags(const nlohmann::json& probe) {
  std::map<std::string, std::string> tags;
  auto take = [&](const nlohmann::json& holder) {
    const nlohmann::json held = holder.value("tags", nlohmann::json::object());
    for (const auto& [key, value] : held.items()) {
      std::string lower = key;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      tags[lower] = value.get<std::string>();
    }
  };
  take(probe["format"]);
  for (const auto& stream : probe["streams"]) {
    if (stream["codec_type"] == "audio") {
      take(stream);
      break;
    }
  }
  return tags;
}

// videoStreams: the file's video streams (pictures included) as ffprobe describes them.
inline std::vector<nlohmann::json> videoStreams(const nlohmann::json& probe) {
  std::vector<nlohmann::json> found;
  for (const auto& stream : probe["streams"]) {
    if (stream["codec_type"] == "video") found.push_back(stream);
  }
  return found;
}

// embeddedPicture: the bytes of the file's first picture as ffmpeg reads them out of it.
inline std::string embeddedPicture(const std::filesystem::path& file) {
  return outputOf({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map", "0:v:0", "-c",
                   "copy", "-frames:v", "1", "-f", "image2pipe", "pipe:1"},
                  file.parent_path());
}

}  // namespace host_test
