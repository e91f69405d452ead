// The CPU a conversion costs with `[loudness] tags = track` beside the same conversion without
// it, in the same run: each round converts one file both ways, in turn, through the
// converter's own engine (ffmpeg child, prober, meter thread, tag writing), and counts the CPU
// of this process and its children (user + system). The figures are the medians of the rounds.
//
//   loudness_cost PROBER FORMAT INPUT [ROUNDS]
//     PROBER  the built tonebrook-probe
//     FORMAT  mp3, aac, flac, ogg or opus (Ogg with ogg.codec = opus)
//     INPUT   the file to convert (bench/loudness_cost.sh makes one)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "converter/engine.h"
#include "converter/request_choices.h"
#include "platform/core/uuid.h"
#include "platform/linux/run_loop.h"

namespace {

namespace fs = std::filesystem;

double cpuSeconds() {
  double total = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

// convertOnce: the CPU seconds of converting `input` as `chosen` says; the output is removed.
double convertOnce(const fs::path& prober, const fs::path& input, const std::string& format,
                   const settings::Settings& chosen) {
  const double before = cpuSeconds();
  platform::RunLoop loop;
  std::optional<host::JobEnd> end;
  {
    host::Engine engine(
        loop, 1, std::chrono::seconds(60),
        [&](const host::JobEnd& ended) {
          end = ended;
          loop.stop();
        },
        prober);
    host::JobOrder order{platform::Uuid::random(), platform::Uuid::random(), input,
                         *host::outputFormatFor(format, chosen)};
    engine.submit(order);
    while (!end) loop.runUntil(platform::MonotonicTime::max());
  }
  const double spent = cpuSeconds() - before;
  if (!end->output) {
    std::fprintf(stderr, "loudness_cost: %s did not convert: %s\n", input.c_str(),
                 end->failure.c_str());
    std::exit(1);
  }
  fs::remove(*end->output);
  return spent;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: loudness_cost PROBER FORMAT INPUT [ROUNDS]\n");
    return 2;
  }
  const fs::path prober = argv[1];
  std::string format = argv[2];
  const fs::path input = argv[3];
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  settings::Settings without;
  if (format == "opus") {
    format = "ogg";
    without.assign("ogg.codec", "opus");
  }
  settings::Settings with = without;
  with.assign("loudness.tags", "track");
  std::vector<double> plain;
  std::vector<double> measured;
  for (int round = 0; round < rounds; ++round) {
    plain.push_back(convertOnce(prober, input, format, without));
    measured.push_back(convertOnce(prober, input, format, with));
    std::printf("round %d: without %.3f s, with %.3f s\n", round + 1, plain.back(),
                measured.back());
  }
  const double a = median(plain);
  const double b = median(measured);
  std::printf("%s: CPU without loudness %.3f s, with %.3f s: +%.1f %%\n", argv[2], a, b,
              (b / a - 1) * 100);
  return 0;
}
