#include "prober/probe_facts.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/pixfmt.h>
}

#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "prober/picture_check.h"

namespace prober {
namespace {

using Json = nlohmann::json;

struct InputClosing {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using OpenedInput = std::unique_ptr<AVFormatContext, InputClosing>;

Json tagsOf(const AVDictionary* metadata) {
  Json tags = Json::object();
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    tags[entry->key] = entry->value;
  }
  return tags;
}

// seconds: a duration in AV_TIME_BASE units as ffprobe prints it ("60.000000").
std::string seconds(std::int64_t duration) {
  char text[64];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, static_cast<double>(duration) / AV_TIME_BASE,
                    std::chars_format::fixed, 6);
  return error == std::errc() ? std::string(text, end) : std::string("N/A");
}

bool attachedPicture(const AVStream& stream) {
  return (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

// coverIndex: the picture a conversion keeps, as the converter chooses it: the front cover,
// else the first attached PNG or JPEG; -1 when there is none.
int coverIndex(const AVFormatContext& input) {
  int chosen = -1;
  for (unsigned index = 0; index < input.nb_streams; ++index) {
    const AVStream& stream = *input.streams[index];
    const AVCodecID codec = stream.codecpar->codec_id;
    if (!attachedPicture(stream) || (codec != AV_CODEC_ID_PNG && codec != AV_CODEC_ID_MJPEG)) {
      continue;
    }
    const AVDictionaryEntry* comment = av_dict_get(stream.metadata, "comment", nullptr, 0);
    if (comment != nullptr && std::string_view(comment->value) == "Cover (front)") {
      return static_cast<int>(index);
    }
    if (chosen < 0) chosen = static_cast<int>(index);
  }
  return chosen;
}

// PicturesLeftUndecoded makes avformat_find_stream_info take every attached picture as
// already known (a size and a pixel format), so that it opens no decoder for any of them; what
// the container stated is put back when it goes. (Decoder options such as a codec whitelist do
// not hold: the first failed open consumes them, and the next attempt decodes.)
class PicturesLeftUndecoded {
 public:
  explicit PicturesLeftUndecoded(AVFormatContext& input) : input_(input) {
    for (unsigned index = 0; index < input.nb_streams; ++index) {
      AVCodecParameters& stated = *input.streams[index]->codecpar;
      if (!attachedPicture(*input.streams[index])) continue;
      held_.push_back({index, stated.width, stated.height, stated.format});
      stated.width = 1;
      stated.height = 1;
      stated.format = AV_PIX_FMT_RGB24;
    }
  }
  ~PicturesLeftUndecoded() {
    for (const Held& picture : held_) {
      if (picture.index >= input_.nb_streams) continue;
      AVCodecParameters& stated = *input_.streams[picture.index]->codecpar;
      stated.width = picture.width;
      stated.height = picture.height;
      stated.format = picture.format;
    }
  }
  PicturesLeftUndecoded(const PicturesLeftUndecoded&) = delete;
  PicturesLeftUndecoded& operator=(const PicturesLeftUndecoded&) = delete;

 private:
  struct Held {
    unsigned index;
    int width;
    int height;
    int format;
  };
  AVFormatContext& input_;
  std::vector<Held> held_;
};

Json streamOf(const AVStream& stream) {
  const AVCodecParameters& codec = *stream.codecpar;
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec.codec_id);
  const char* type = av_get_media_type_string(codec.codec_type);
  Json facts = {{"index", stream.index}, {"codec_type", type != nullptr ? type : "unknown"}};
  if (descriptor != nullptr) facts["codec_name"] = descriptor->name;
  if (codec.codec_type == AVMEDIA_TYPE_VIDEO) {
    facts["width"] = codec.width;
    facts["height"] = codec.height;
  }
  if (codec.codec_type == AVMEDIA_TYPE_AUDIO) {
    facts["bits_per_sample"] = av_get_bits_per_sample(codec.codec_id);
  }
  // ffprobe writes this one as text, and only where it is known.
  if (codec.bits_per_raw_sample > 0) {
    facts["bits_per_raw_sample"] = std::to_string(codec.bits_per_raw_sample);
  }
  facts["disposition"] = {
      {"attached_pic", (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0 ? 1 : 0}};
  facts["tags"] = tagsOf(stream.metadata);
  return facts;
}

}  // namespace

std::optional<std::string> probedFacts(int descriptor) {
  const std::string url = "file:/proc/self/fd/" + std::to_string(descriptor);
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, url.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  const OpenedInput input(opened);
  // Pictures are not decoded to learn the streams: a file may hold any number, each claiming
  // any size (ten of 16000 by 16000 pixels took 7 GB and two minutes). The one kept is checked
  // alone, bounded.
  {
    const PicturesLeftUndecoded undecoded(*input);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return std::nullopt;
  }
  Json format = {{"format_name", input->iformat->name}, {"tags", tagsOf(input->metadata)}};
  if (input->duration != AV_NOPTS_VALUE) format["duration"] = seconds(input->duration);
  Json streams = Json::array();
  for (unsigned index = 0; index < input->nb_streams; ++index) {
    streams.push_back(streamOf(*input->streams[index]));
  }
  if (const int cover = coverIndex(*input); cover >= 0) {
    const PictureCheck check = checkPicture(*input->streams[cover]);
    Json& facts = streams[static_cast<std::size_t>(cover)];
    facts["width"] = check.width;
    facts["height"] = check.height;
    if (!check.fault.empty()) facts["picture_fault"] = check.fault;
  }
  // Tags are whatever bytes the file holds (a Latin-1 ID3v1 or RIFF INFO tag): each byte that is
  // not UTF-8 is shown as U+FFFD rather than the file going without facts.
  return Json{{"streams", std::move(streams)}, {"format", std::move(format)}}.dump(
      -1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace prober
