#include "prober/probe_facts.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
}

#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>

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
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return std::nullopt;
  Json format = {{"format_name", input->iformat->name}, {"tags", tagsOf(input->metadata)}};
  if (input->duration != AV_NOPTS_VALUE) format["duration"] = seconds(input->duration);
  Json streams = Json::array();
  for (unsigned index = 0; index < input->nb_streams; ++index) {
    streams.push_back(streamOf(*input->streams[index]));
  }
  try {
    return Json{{"streams", std::move(streams)}, {"format", std::move(format)}}.dump();
  } catch (const Json::type_error&) {  // a tag's bytes are not UTF-8
    return std::nullopt;
  }
}

}  // namespace prober
