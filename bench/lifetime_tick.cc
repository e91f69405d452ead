// The provider's idle tick: every 0.2 s its timer rewrites the heartbeat and asks shouldRetire,
// which reads and hashes the whole executable. This measures one tick, and both halves alone,
// for an executable stand-in of a given size, or for a real file:
//
//   lifetime_tick_bench [--executable=PATH] [benchmark flags]
//
// Without --executable, the stand-ins are random files of 2 MiB and 5 MiB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lifetime/finder_provider_lifetime.h"
#include "platform/core/uuid.h"

namespace {

// A state root and an executable in a fresh temporary directory, removed afterwards.
class TickWorld {
 public:
  // Builds the directory under the system temp path with a random UUID in its name, so each world
  // gets its own directory. With an empty source it writes `size` random bytes; otherwise it
  // copies the real file and ignores `size` (registerAll passes 0 then). The lifetime is built
  // last, once the executable exists, with its state root "root" inside the directory.
  explicit TickWorld(const std::filesystem::path& source, std::int64_t size)
      : directory_(std::filesystem::temp_directory_path() /
                   ("lifetime-bench-" + platform::Uuid::random().text())) {
    std::filesystem::create_directories(directory_);
    std::filesystem::path executable = directory_ / "TonebrookQuickConversion";
    if (source.empty()) {
      writeRandomFile(executable, size);
    } else {
      std::filesystem::copy_file(source, executable);
    }
    lifetime_.emplace(directory_ / "root", executable, "bench");
  }
  TickWorld(const TickWorld&) = delete;
  TickWorld& operator=(const TickWorld&) = delete;
  ~TickWorld() {
    // The lifetime is reset first, so it ends before its state root and executable are deleted
    // beneath it. remove_all reports its error code instead of throwing, so the destructor never
    // throws.
    lifetime_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  FinderProviderLifetime& lifetime() { return *lifetime_; }
  std::int64_t executableSize() const {
    return static_cast<std::int64_t>(std::filesystem::file_size(lifetime_->executable()));
  }

 private:
  // Writes size / 8 words from a generator seeded with 42, so the contents are the same on every
  // run. A size that is not a multiple of 8 is rounded down; 2 << 20 = 2097152 bytes gives exactly
  // 262144 words.
  static void writeRandomFile(const std::filesystem::path& path, std::int64_t size) {
    std::mt19937_64 generator(42);
    std::vector<std::uint64_t> words(static_cast<std::size_t>(size) / sizeof(std::uint64_t));
    for (auto& word : words) word = generator();
    std::ofstream stream(path, std::ios::binary);
    stream.write(reinterpret_cast<const char*>(words.data()),
                 static_cast<std::streamsize>(words.size() * sizeof(std::uint64_t)));
  }

  std::filesystem::path directory_;
  std::optional<FinderProviderLifetime> lifetime_;
};

enum class Part { tick, heartbeat, shouldRetire };

// One body serves all three parts. Tick runs heartbeat and then shouldRetire, as the timer does;
// the other two parts run one half alone. state.range(0) is the size argument from registerAll.
void runTick(benchmark::State& state, const std::filesystem::path& source, Part part) {
  TickWorld world(source, state.range(0));
  FinderProviderLifetime& lifetime = world.lifetime();
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the benchmark library's loop
  for (auto _ : state) {
    if (part != Part::shouldRetire) lifetime.heartbeat();
    // DoNotOptimize keeps the result in use, so the compiler cannot drop the call.
    if (part != Part::heartbeat) benchmark::DoNotOptimize(lifetime.shouldRetire());
  }
  // The size is read from the file on disk after the loop, so a --executable run reports the real
  // size rather than its argument 0.
  state.counters["executable_bytes"] = static_cast<double>(world.executableSize());
  // Bytes processed are reported only when shouldRetire runs, since only that half reads the
  // executable.
  if (part != Part::heartbeat) {
    state.SetBytesProcessed(state.iterations() * world.executableSize());
  }
}

void registerAll(const std::filesystem::path& source) {
  const std::vector<std::int64_t> sizes =
      source.empty() ? std::vector<std::int64_t>{2 << 20, 5 << 20} : std::vector<std::int64_t>{0};
  const std::pair<const char*, Part> parts[] = {{"IdleTick", Part::tick},
                                                {"Heartbeat", Part::heartbeat},
                                                {"ShouldRetire", Part::shouldRetire}};
  for (const auto& [name, part] : parts) {
    auto* bench = benchmark::RegisterBenchmark(
        name, [source, part = part](benchmark::State& state) { runTick(state, source, part); });
    for (std::int64_t size : sizes) bench->Arg(size);
    // Timed by wall clock, which counts time spent waiting on file reads as well as CPU time.
    bench->UseRealTime()->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kFlag = "--executable=";
  std::filesystem::path source;
  std::vector<char*> arguments;
  for (int index = 0; index < argc; ++index) {
    std::string_view argument = argv[index];
    // The --executable= flag is kept out of the list passed to benchmark::Initialize, so only the
    // library's own flags reach it. If the flag is given more than once, the last one wins.
    if (argument.substr(0, kFlag.size()) == kFlag) {
      source = std::filesystem::path(argument.substr(kFlag.size()));
    } else {
      arguments.push_back(argv[index]);
    }
  }
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  registerAll(source);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
