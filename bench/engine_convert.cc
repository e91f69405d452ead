// engine_convert: converts files as the converter's engine does for one request (host::Engine:
// its slots, its job starts, its conversions, an encode in parts where it chooses one), with the
// format's default setting, each output beside its input; for bench/long_file_vs_ffmpeg.sh.
// Prints each output's location; status 1 when a job did not end done.
//
//   engine_convert FORMAT SLOTS INPUT...
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "converter/engine.h"
#include "converter/request_choices.h"
#include "platform/linux/run_loop.h"
#include "settings/settings.h"

int main(int argc, char** argv) {
  std::size_t slots = 0;
  const std::string_view slotsText = argc > 2 ? argv[2] : "";
  const auto [end, error] =
      std::from_chars(slotsText.data(), slotsText.data() + slotsText.size(), slots);
  const std::optional<host::OutputFormat> format =
      argc > 3 ? host::outputFormatFor(argv[1], settings::Settings{}) : std::nullopt;
  if (!format || error != std::errc{} || end != slotsText.data() + slotsText.size() || slots == 0) {
    std::fputs("usage: engine_convert FORMAT SLOTS INPUT...\n", stderr);
    return 2;
  }
  platform::RunLoop loop;
  std::vector<host::JobEnd> ends;
  const auto inputs = static_cast<std::size_t>(argc - 3);
  host::Engine engine(loop, slots, std::chrono::seconds(60), [&](const host::JobEnd& ended) {
    ends.push_back(ended);
    if (ends.size() == inputs) loop.stop();
  });
  const platform::Uuid request = platform::Uuid::random();
  std::vector<host::JobOrder> orders;
  for (int index = 3; index < argc; ++index) {
    orders.push_back({request, platform::Uuid::random(), argv[index], *format});
  }
  engine.submit(std::move(orders), slots);
  while (ends.size() < inputs) loop.runUntil(platform::MonotonicTime::max());
  int status = 0;
  for (const host::JobEnd& ended : ends) {
    if (ended.state != host::JobState::done || !ended.output) {
      std::fprintf(stderr, "engine_convert: %s: %s\n", ended.order.source.c_str(),
                   ended.failure.c_str());
      status = 1;
      continue;
    }
    host::dropHiddenName(ended.order.source, format->extension, ended.order.job.text());
    std::printf("%s\n", ended.output->c_str());
  }
  return status;
}
