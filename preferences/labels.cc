/*
 * Turns dotted setting keys into the words the preferences window shows: a row title, an optional
 * subtitle, and a label for each value. Three fixed tables hold the words and are searched in
 * order by key. A key missing from a table falls back to the key or value itself for titles and
 * labels, and to an empty subtitle. MP3 quality values have no table entries; their labels are
 * built from the value's own text.
 */
#include "preferences/labels.h"

#include <array>
#include <utility>

#include "exchange/formats.h"

namespace preferences {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// The words of each key whose values are words, as the window shows them.
constexpr std::array<std::pair<std::string_view, Pair>, 15> kValueLabels = {{
    {"wav.bits", {"16", "16 bits"}},
    {"wav.bits", {"24", "24 bits"}},
    {"wav.bits", {"source", "As the original"}},
    {"output.location", {"beside", "Beside the original"}},
    {"output.location", {"subfolder", "In a subfolder"}},
    {"output.location", {"folder", "In one folder"}},
    {"output.existing", {"skip", "Leave it"}},
    {"output.existing", {"number", "Convert again, numbered"}},
    {"originals.after", {"keep", "Keep them"}},
    {"originals.after", {"trash", "Move to the Trash"}},
    {"ogg.codec", {"vorbis", "Vorbis"}},
    {"ogg.codec", {"opus", "Opus"}},
    {"loudness.tags", {"off", "None"}},
    {"loudness.tags", {"track", "Track gain"}},
    {"loudness.tags", {"album", "Track and album gain"}},
}};

// A key missing here is shown by rowTitle as the dotted key itself.
constexpr std::array<Pair, 14> kTitles = {{
    {"output.location", "Save converted files"},
    {"output.subfolder", "Subfolder name"},
    {"output.folder", "Folder"},
    {"output.existing", "Already converted"},
    {"originals.after", "After a conversion"},
    {"jobs.parallel", "Files converted at once"},
    {"mp3.quality", "MP3 quality"},
    {"aac.bitrate", "AAC bit rate"},
    {"ogg.quality", "Ogg Vorbis quality"},
    {"ogg.codec", "OGG codec"},
    {"ogg.opus-bitrate", "Ogg Opus bit rate"},
    {"loudness.tags", "Loudness tags"},
    {"flac.compression", "FLAC compression"},
    {"wav.bits", "WAV bits per sample"},
}};

// A key missing here gives rowSubtitle an empty line.
constexpr std::array<Pair, 12> kSubtitles = {{
    {"aac.bitrate", "kbit/s, 96 to 320"},
    {"ogg.quality", "0 to 10; higher is better and larger"},
    {"ogg.codec", "Opus files end in .opus"},
    {"ogg.opus-bitrate", "kbit/s, 64 to 256"},
    {"loudness.tags",
     "ReplayGain 2.0, for players that level loudness; an album is the files of one folder"},
    {"flac.compression", "0 to 12; higher is smaller and slower, the sound is the same"},
    {"mp3.quality", "Variable bit rate keeps quality steady; 0 is best"},
    {"output.subfolder", "Made beside each original"},
    {"output.folder", "Made when missing"},
    {"output.existing", "When the converted file is there and newer than the original"},
    {"originals.after",
     "An original goes to the Trash only once its converted file is complete and checked"},
    {"jobs.parallel", "0 means one per processor core"},
}};

// Gives the text of the first entry whose name equals `key`, else an empty view, so an entry with
// empty text reads the same as no entry.
std::string_view find(const auto& table, std::string_view key) {
  for (const auto& [name, text] : table) {
    if (name == key) return text;
  }
  return {};
}

}  // namespace

std::string rowTitle(std::string_view dotted) {
  const std::string_view title = find(kTitles, dotted);
  // For example, "jobs.unknown" has no entry and is shown as "jobs.unknown".
  return title.empty() ? std::string(dotted) : std::string(title);
}

std::string rowSubtitle(std::string_view dotted) {
  return std::string(find(kSubtitles, dotted));
}

std::string valueLabel(std::string_view dotted, std::string_view value) {
  // Needs at least one character after a four-character prefix; "vbr-" alone falls through to the
  // table, which has no mp3.quality rows, so it is shown raw.
  if (dotted == "mp3.quality" && value.size() > 4) {
    // The first four characters are dropped whatever they are: "vbr-0" becomes "Variable, quality
    // 0 (best)", and "cbr-320" (or any other prefix) becomes "Constant, 320 kbit/s".
    const std::string number(value.substr(4));
    if (value.starts_with("vbr-")) {
      return "Variable, quality " + number + (value == "vbr-0" ? " (best)" : "");
    }
    return "Constant, " + number + " kbit/s";
  }
  // Both key and value must match, because one value word can stand under several keys; an
  // unmatched value is shown as it is.
  for (const auto& [key, pair] : kValueLabels) {
    if (key == dotted && pair.first == value) return std::string(pair.second);
  }
  return std::string(value);
}

}  // namespace preferences
