#include "converter/metadata_arguments.h"

#include <algorithm>
#include <array>

#include "converter/flac_picture.h"
#include "platform/core/base64.h"
#include "platform/core/error.h"

namespace host {
namespace {

constexpr std::string_view kPictureCommentsUrl = "file:/dev/fd/4";

// The tags people mean by "the song's tags", as ffmpeg names them in every container.
constexpr std::array<std::string_view, 9> kSongTagKeys = {
    "title", "artist", "album", "album_artist", "track", "disc", "date", "genre", "comment"};
// What ffmpeg shows as tags of an MP4 file but are facts of that file alone.
constexpr std::array<std::string_view, 3> kContainerKeys = {"major_brand", "minor_version",
                                                            "compatible_brands"};

// Numbering: a number and its total, which ID3, MP4 and RIFF INFO keep in one tag ("3/12")
// and Vorbis comments in two (TRACKNUMBER=3, TRACKTOTAL=12; ffmpeg calls the first "track").
struct Numbering {
  std::string_view key;
  std::string_view totalKey;
  std::array<std::string_view, 2> totalKeys;  // the names a total is found under (lower case)
};
constexpr std::array<Numbering, 2> kNumberings = {{
    {"track", "TRACKTOTAL", {"tracktotal", "totaltracks"}},
    {"disc", "DISCTOTAL", {"disctotal", "totaldiscs"}},
}};

bool holdsSongTags(const Tags& tags) {
  return std::ranges::any_of(kSongTagKeys,
                             [&](std::string_view key) { return tags.contains(std::string(key)); });
}

bool writesVorbisComments(std::string_view extension) {
  return extension == "flac" || extension == "ogg" || extension == "opus";
}

bool embedsPictureStream(std::string_view extension) {
  return extension == "mp3" || extension == "m4a" || extension == "flac";
}

// coverOf: the picture to keep: the front cover, else the first attached picture, of a kind
// every container here takes; nullptr when there is none.
const ProbedStream* coverOf(const InputFacts& facts) {
  const ProbedStream* chosen = nullptr;
  for (const ProbedStream& stream : facts.streams) {
    if (!stream.attachedPicture || pictureMimeType(stream.codec).empty()) continue;
    const auto comment = stream.tags.find("comment");
    if (comment != stream.tags.end() && comment->second == "Cover (front)") return &stream;
    if (chosen == nullptr) chosen = &stream;
  }
  return chosen;
}

void append(std::vector<std::string>& arguments, std::initializer_list<std::string> more) {
  arguments.insert(arguments.end(), more);
}

void setTag(std::vector<std::string>& arguments, std::string_view key, std::string_view value) {
  std::string assignment(key);
  assignment += '=';
  assignment += value;
  append(arguments, {"-metadata", std::move(assignment)});
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// keepNumbering writes the number and its total the output's way, where the input's way differs.
void keepNumbering(const Tags& tags, const Numbering& numbering, bool vorbisComments,
                   std::vector<std::string>& arguments) {
  const auto number = tags.find(std::string(numbering.key));
  if (number == tags.end()) return;
  const std::size_t slash = number->second.find('/');
  const auto total = std::ranges::find_if(
      numbering.totalKeys, [&](std::string_view key) { return tags.contains(std::string(key)); });
  const bool totalTagged = total != numbering.totalKeys.end();
  if (vorbisComments && slash != std::string::npos) {
    setTag(arguments, numbering.key, trimmed(number->second.substr(0, slash)));
    const std::string count = trimmed(number->second.substr(slash + 1));
    if (!totalTagged && !count.empty()) setTag(arguments, numbering.totalKey, count);
  } else if (!vorbisComments && slash == std::string::npos && totalTagged) {
    setTag(arguments, numbering.key,
           trimmed(number->second) + "/" + trimmed(tags.at(std::string(*total))));
    for (std::string_view key : numbering.totalKeys) {
      if (tags.contains(std::string(key))) setTag(arguments, key, "");  // now in the number
    }
  }
}

// ffmetadataEscaped: `text` as a value of ffmpeg's metadata file, whose syntax characters are
// escaped with a backslash.
std::string ffmetadataEscaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size() + 4);
  for (const char c : text) {
    if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// pictureCommentsFor: ffmpeg's metadata file giving the Ogg output's audio stream the picture
// as a METADATA_BLOCK_PICTURE comment (ffmpeg 5.1 cannot put a picture stream into Ogg);
// nullopt when the picture cannot be read.
std::optional<platform::RegularFile> pictureCommentsFor(const platform::RegularFile& source,
                                                        const ProbedStream& picture) {
  std::optional<std::vector<std::uint8_t>> data = pictureBytes(source, picture.index);
  if (!data) return std::nullopt;
  FlacPicture block;
  const auto comment = picture.tags.find("comment");
  block.type = pictureTypeNamed(comment == picture.tags.end() ? "" : comment->second);
  block.mimeType = pictureMimeType(picture.codec);
  const auto title = picture.tags.find("title");  // where ffmpeg keeps a picture's description
  if (title != picture.tags.end()) block.description = title->second;
  block.width = static_cast<std::uint32_t>(std::max(picture.width, 0));
  block.height = static_cast<std::uint32_t>(std::max(picture.height, 0));
  block.data = *std::move(data);
  const std::string encoded = platform::base64Encode(flacPictureBlock(block));
  try {
    return platform::RegularFile::holding(
        ";FFMETADATA1\nMETADATA_BLOCK_PICTURE=" + ffmetadataEscaped(encoded) + "\n");
  } catch (const platform::Error&) {
    return std::nullopt;
  }
}

}  // namespace

std::map<int, int> MetadataArguments::passed() const {
  if (!pictureComments) return {};
  return {{kPictureCommentsDescriptor, pictureComments->descriptor()}};
}

MetadataArguments metadataArguments(const platform::RegularFile& source,
                                    const std::optional<InputFacts>& facts,
                                    std::string_view extension) {
  MetadataArguments result;
  std::vector<std::string>& arguments = result.arguments;
  const ProbedStream* audio = facts ? facts->firstAudio() : nullptr;
  if (audio == nullptr) {
    arguments.emplace_back("-vn");
  } else {
    const ProbedStream* cover = extension == "wav" ? nullptr : coverOf(*facts);
    if (cover != nullptr && !cover->pictureFault.empty()) {
      result.note = "cover not kept: " + cover->pictureFault;
      cover = nullptr;
    }
    if (cover != nullptr && (extension == "ogg" || extension == "opus")) {
      result.pictureComments = pictureCommentsFor(source, *cover);
    }
    if (result.pictureComments) {
      append(arguments, {"-f", "ffmetadata", "-i", std::string(kPictureCommentsUrl)});
    }
    append(arguments, {"-map", "0:" + std::to_string(audio->index)});
    if (cover != nullptr && embedsPictureStream(extension)) {
      // Its type and description are its own tags, which the stream mapping below would drop.
      append(arguments,
             {"-map", "0:" + std::to_string(cover->index), "-c:v", "copy", "-disposition:v:0",
              "attached_pic", "-map_metadata:s:v:0", "0:s:" + std::to_string(cover->index)});
      // Players look for the front cover; a picture of no stated type is taken as one.
      if (!cover->tags.contains("comment") && extension != "m4a") {
        append(arguments, {"-metadata:s:v:0", "comment=Cover (front)"});
      }
    }
    const bool fileTagged = holdsSongTags(facts->tags);
    const Tags& tags = fileTagged ? facts->tags : audio->tags;
    append(arguments, {"-map_metadata", fileTagged ? "0" : "0:s:" + std::to_string(audio->index)});
    // The stream's own tags are container facts (an MP4's handler), except the picture comment.
    append(arguments, {"-map_metadata:s:a:0", result.pictureComments ? "1" : "-1"});
    for (std::string_view key : kContainerKeys) {
      if (tags.contains(std::string(key))) setTag(arguments, key, "");
    }
    for (const Numbering& numbering : kNumberings) {
      keepNumbering(tags, numbering, writesVorbisComments(extension), arguments);
    }
  }
  if (extension == "mp3") append(arguments, {"-id3v2_version", "3"});
  return result;
}

MetadataArguments metadataArguments(const platform::RegularFile& source,
                                    std::string_view extension) {
  return metadataArguments(source, probeInput(source), extension);
}

}  // namespace host
