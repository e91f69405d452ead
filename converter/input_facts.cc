#include "converter/input_facts.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>
#include <ranges>
#include <string>
#include <system_error>
#include <thread>

#include "platform/core/error.h"
#include "platform/core/output_capture.h"
#include "platform/core/spawn.h"
#include "prober/picture_limits.h"

namespace host {
namespace {

using Json = nlohmann::json;

// The input reaches the tools as the converter passes it to ffmpeg: as descriptor 3.
constexpr int kSourceDescriptor = 3;
constexpr std::string_view kSourceUrl = "file:/dev/fd/3";
// Cover art is a few hundred KiB at most in practice.
constexpr std::size_t kPictureLimit = std::size_t{8} << 20;
// What the probe asks for: the container, its duration and tags; each stream's kind, codec,
// picture size, sample depth, cover disposition and tags.
constexpr std::string_view kProbedEntries =
    "format=format_name,duration:format_tags:stream=index,codec_type,codec_name,width,height,"
    "bits_per_sample,bits_per_raw_sample:stream_disposition=attached_pic:stream_tags";
// Reading headers takes milliseconds; a tool that takes this long is stuck on a strange file.
constexpr std::chrono::seconds kToolTimeLimit{10};

// standardOutputOf runs a tool on `source` and gives what it wrote to its standard output when
// it ended with status 0 within the time limit, having written less than `limit` bytes.
std::optional<std::string> standardOutputOf(std::vector<std::string> arguments,
                                            const platform::RegularFile& source,
                                            std::size_t limit) {
  try {
    platform::OutputCapture output(limit);
    platform::SpawnOptions options;
    options.arguments = std::move(arguments);
    options.searchPath = true;
    options.passed = {{kSourceDescriptor, source.descriptor()}};
    options.output = output.target();
    options.endsWithThisProcess = true;
    platform::ChildProcess tool = platform::ChildProcess::spawn(options);
    output.closeWriteEnd();
    const auto deadline = std::chrono::steady_clock::now() + kToolTimeLimit;
    std::optional<int> status;
    // The pipe is emptied between short waits, so a tool with much to say never waits on it.
    while (!(status = tool.waitFor(std::chrono::milliseconds(2)))) {
      output.collect();
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;  // killed on return
    }
    output.collect();
    if (*status != 0 || output.text().size() >= limit) return std::nullopt;
    return output.text();
  } catch (const platform::Error&) {
    return std::nullopt;
  }
}

// lowerCase: ASCII letters only; tag keys are ASCII, and ffmpeg compares them that way.
std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

Tags tagsOf(const Json& holder) {
  Tags tags;
  const auto found = holder.find("tags");
  if (found == holder.end() || !found->is_object()) return tags;
  for (const auto& [key, value] : found->items()) {
    if (value.is_string()) tags[lowerCase(key)] = value.get<std::string>();
  }
  return tags;
}

// wholeNumberOf: a positive count ffprobe gives as a number or as text ("24"); 0 otherwise.
int wholeNumberOf(const Json& holder, const char* key) {
  const auto found = holder.find(key);
  if (found == holder.end()) return 0;
  if (found->is_number_integer()) return std::max(0, found->get<int>());
  if (!found->is_string()) return 0;
  const std::string& text = found->get_ref<const std::string&>();
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value > 0 ? value : 0;
}

// secondsOf: a duration ffprobe gives as text ("12.345000"); 0 when there is none.
double secondsOf(const Json& holder) {
  const auto found = holder.find("duration");
  if (found == holder.end() || !found->is_string()) return 0;
  const std::string& text = found->get_ref<const std::string&>();
  double seconds = 0;  // from_chars: the C locale's form whatever the process's locale is
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  return error == std::errc() && end == text.data() + text.size() && seconds > 0 ? seconds : 0;
}

ProbedStream streamOf(const Json& stream) {
  ProbedStream facts;
  facts.index = stream.value("index", -1);
  facts.type = stream.value("codec_type", "");
  facts.codec = stream.value("codec_name", "");
  facts.width = stream.value("width", 0);
  facts.height = stream.value("height", 0);
  const auto disposition = stream.find("disposition");
  facts.attachedPicture = disposition != stream.end() && disposition->is_object() &&
                          disposition->value("attached_pic", 0) == 1;
  facts.bitsPerSample = wholeNumberOf(stream, "bits_per_raw_sample");
  if (facts.bitsPerSample == 0) facts.bitsPerSample = wholeNumberOf(stream, "bits_per_sample");
  facts.tags = tagsOf(stream);
  facts.pictureFault = stream.value("picture_fault", "");
  return facts;
}

}  // namespace

std::optional<InputFacts> factsOfProbe(const std::string& text) {
  const Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;
  try {
    InputFacts facts;
    const Json& format = document.at("format");
    const std::string names = format.value("format_name", "");
    // "mov,mp4,m4a": each name between commas; none for an empty text.
    for (std::size_t start = 0; !names.empty() && start <= names.size();) {
      const std::size_t comma = std::min(names.find(',', start), names.size());
      facts.containerNames.push_back(names.substr(start, comma - start));
      start = comma + 1;
    }
    facts.tags = tagsOf(format);
    facts.duration = secondsOf(format);
    for (const Json& stream : document.value("streams", Json::array())) {
      facts.streams.push_back(streamOf(stream));
    }
    return facts;
  } catch (const Json::exception&) {  // a field of an unexpected type
    return std::nullopt;
  }
}

namespace {

bool holds(const InputFacts& facts, std::string_view container) {
  return std::ranges::find(facts.containerNames, container) != facts.containerNames.end();
}

}  // namespace

const ProbedStream* InputFacts::firstAudio() const {
  const auto found =
      std::ranges::find_if(streams, [](const ProbedStream& s) { return s.type == "audio"; });
  return found == streams.end() ? nullptr : &*found;
}

std::optional<InputFacts> probeInput(const platform::RegularFile& source) {
  // Pictures ffprobe decodes to learn their size are bounded as the prober's are; one past the
  // bound is never decoded, and tells no size.
  std::optional<std::string> text =
      standardOutputOf({"ffprobe", "-v", "error", "-hide_banner", "-max_pixels",
                        std::to_string(prober::kLargestPicturePixels), "-of", "json",
                        "-show_entries", std::string(kProbedEntries), std::string(kSourceUrl)},
                       source, kProbeTextLimit);
  if (!text) return std::nullopt;
  std::optional<InputFacts> facts = factsOfProbe(*text);
  if (!facts) return facts;
  // A picture that tells no size within the bound is not kept, as the prober would not keep it.
  for (ProbedStream& stream : facts->streams) {
    if (!stream.attachedPicture || !stream.pictureFault.empty()) continue;
    if (stream.width <= 0 || stream.height <= 0) {
      stream.pictureFault = "cannot be read";
    } else if (static_cast<long long>(stream.width) * stream.height >
               prober::kLargestPicturePixels) {
      stream.pictureFault = "too large";
    }
  }
  return facts;
}

std::optional<std::vector<std::uint8_t>> pictureBytes(const platform::RegularFile& source,
                                                      int streamIndex) {
  std::optional<std::string> bytes =
      standardOutputOf({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-max_pixels",
                        std::to_string(prober::kLargestPicturePixels), "-i",
                        std::string(kSourceUrl), "-map", "0:" + std::to_string(streamIndex), "-c",
                        "copy", "-frames:v", "1", "-f", "image2pipe", "pipe:1"},
                       source, kPictureLimit);
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

bool showsWithoutSound(const InputFacts& facts) {
  const bool video = std::any_of(
      facts.streams.begin(), facts.streams.end(),
      [](const auto& stream) { return stream.type == "video" && !stream.attachedPicture; });
  return video && facts.firstAudio() == nullptr;
}

bool alreadyInFormat(const InputFacts& facts, std::string_view formatName) {
  const ProbedStream* audio = facts.firstAudio();
  if (audio == nullptr) return false;
  const std::string& codec = audio->codec;
  if (formatName == "mp3") return holds(facts, "mp3") && codec == "mp3";
  if (formatName == "aac") return holds(facts, "mp4") && codec == "aac";
  if (formatName == "flac") return holds(facts, "flac") && codec == "flac";
  if (formatName == "ogg") return holds(facts, "ogg") && codec == "vorbis";
  if (formatName == "opus") return holds(facts, "ogg") && codec == "opus";
  if (formatName == "wav") return holds(facts, "wav") && codec.starts_with("pcm_");
  return false;
}

}  // namespace host
