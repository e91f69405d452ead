// split_encode: one file encoded in parts on as many threads and joined, through the same code
// the converter runs (converter/split/), for bench/split_vs_ffmpeg.sh and by hand.
//
//   split_encode flac|mp3 SETTING PARTS INPUT OUTPUT
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "converter/split/split_encoding.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: split_encode flac|mp3 SETTING PARTS INPUT OUTPUT\n", stderr);
    return 2;
  }
  const std::string_view format = argv[1];
  const std::string_view partsText = argv[3];
  split::SplitRequest request;
  request.format = format == "mp3" ? split::SplitFormat::mp3 : split::SplitFormat::flac;
  request.setting = argv[2];
  request.input = argv[4];
  request.output = argv[5];
  const auto [end, error] =
      std::from_chars(partsText.data(), partsText.data() + partsText.size(), request.parts);
  if ((format != "mp3" && format != "flac") || error != std::errc{} ||
      end != partsText.data() + partsText.size()) {
    std::fputs("usage: split_encode flac|mp3 SETTING PARTS INPUT OUTPUT\n", stderr);
    return 2;
  }
  try {
    split::SplitProgress progress;
    const split::SplitOutcome outcome = split::encodeInParts(request, {}, progress);
    // The processor time of each stage, on its own threads' clocks: decoding and joining run on
    // one core, the parts on all of them.
    const auto seconds = [](std::chrono::nanoseconds time) {
      return std::chrono::duration<double>(time).count();
    };
    std::printf(
        "%d parts, %lld samples; CPU seconds: decoding %.3f, parts %.3f (longest %.3f), "
        "joining %.3f\n",
        outcome.parts, static_cast<long long>(outcome.samples), seconds(outcome.times.decoding),
        seconds(outcome.times.parts), seconds(outcome.times.longestPart),
        seconds(outcome.times.joining));
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "split_encode: %s\n", failure.what());
    return 1;
  }
}
