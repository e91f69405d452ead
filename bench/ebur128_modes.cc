// What each libebur128 measurement costs on one minute of stereo 44.1 kHz float samples, in CPU
// seconds: integrated loudness alone (the reference), with the sample peak, with the true peak
// (4x oversampled) that the converter's loudness tags use (converter/loudness_meter.cc).
#include <ebur128.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

int main() {
  constexpr unsigned kRate = 44100;
  constexpr std::size_t kChunk = 4096;
  std::vector<float> samples(2 * kChunk);
  std::mt19937 noise(7);
  std::uniform_real_distribution<float> level(-0.25F, 0.25F);
  for (float& sample : samples) sample = level(noise);
  const struct {
    const char* name;
    int modes;
  } kinds[] = {
      {"integrated loudness", EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM},
      {"+ sample peak", EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM | EBUR128_MODE_SAMPLE_PEAK},
      {"+ true peak", EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM | EBUR128_MODE_TRUE_PEAK},
  };
  for (const auto& kind : kinds) {
    const std::clock_t start = std::clock();
    ebur128_state* state = ebur128_init(2, kRate, kind.modes);
    for (std::size_t done = 0; done < std::size_t{kRate} * 60; done += kChunk) {
      ebur128_add_frames_float(state, samples.data(), kChunk);
    }
    double loudness = 0;
    ebur128_loudness_global(state, &loudness);
    ebur128_destroy(&state);
    std::printf("%-20s %.3f s CPU per minute of stereo 44.1 kHz\n", kind.name,
                static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
  }
  return 0;
}
