#pragma once

#include <optional>
#include <string>

namespace prober {

// probedFacts: what libavformat reads of the file open as `descriptor` (headers, and as much
// of the start as it needs to know its streams), as the JSON document ffprobe writes for
// "-show_entries format=format_name,duration:format_tags:stream=index,codec_type,codec_name,
// width,height,bits_per_sample,bits_per_raw_sample:stream_disposition=attached_pic:stream_tags":
// the converter reads both alike. The file is opened again through /proc/self/fd, as ffmpeg
// opens the input it is given, so the descriptor's own offset is never moved. Attached pictures
// are not decoded, except the cover a conversion keeps (the front cover, else the first PNG or
// JPEG), once and bounded (prober/picture_check.h): its decoded width and height, or 0 and
// "picture_fault" ("too large", "cannot be read") when it cannot be kept. Tag bytes that are not
// UTF-8 are given as U+FFFD. nullopt only when the file is not media libavformat knows.
std::optional<std::string> probedFacts(int descriptor);

}  // namespace prober
