/*
 * Implements the stress fixture: replayable settings read from the environment, tallies of
 * outcomes, and the Stress helpers the kill and race tests call. SetUp installs the built package,
 * starts the private bus and opens the request ledger on the state root. beginRun seeds random_ so
 * that moment and chance repeat for a given seed. prepareAudio must run before input, since input
 * copies tone_ and the output checks compare against reference_. convert adds served stems to
 * converted_, and audit and settleAndCheck weigh inputs_, converted_ and the ledger against the
 * state root.
 */
#include "tests/stress/stress_fixture.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "converter/conversion.h"
#include "converter/engine.h"
#include "converter/request_choices.h"
#include "exchange/constants.h"
#include "platform/core/run_tool.h"
#include "tests/doubles/processes.h"

namespace stress {
namespace {

// POSIX SIGKILL, which a process can neither catch nor delay, so the kill can land mid-write.
constexpr int kSignalKill = 9;

// Gives nullopt when the variable is unset, empty or has trailing non-digits: "150" gives 150,
// while "12x" is ignored and the default is used.
std::optional<std::uint64_t> numberFromEnvironment(const char* name) {
  const char* text = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before threads
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0') return std::nullopt;
  return value;
}

// Puts each line after a newline and two spaces, so {"a", "b"} becomes "\n  a\n  b" for a failure
// message; an empty list gives "".
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

}  // namespace

Settings settingsFor(const std::string& test, int defaultRounds) {
  Settings settings;
  settings.rounds =
      static_cast<int>(numberFromEnvironment("TONEBROOK_SOAK_ROUNDS").value_or(defaultRounds));
  // An unset seed draws a fresh one, but the printed line makes any run replayable by exporting
  // both values.
  settings.seed = numberFromEnvironment("TONEBROOK_SOAK_SEED").value_or(std::random_device{}());
  std::cout << test << ": " << settings.rounds << " rounds, seed " << settings.seed
            << " (replay: TONEBROOK_SOAK_SEED=" << settings.seed
            << " TONEBROOK_SOAK_ROUNDS=" << settings.rounds << ")" << std::endl;
  return settings;
}

// Sums the counts over every kind, for the heading print writes.
int Tally::total() const {
  int sum = 0;
  for (const auto& [kind, count] : counts_) sum += count;
  return sum;
}

void Tally::print(const std::string& title) const {
  std::cout << title << " (" << total() << "):\n";
  for (const auto& [kind, count] : counts_) std::cout << "  " << count << "  " << kind << "\n";
  std::cout << std::flush;
}

void Stress::SetUp() {
  EndToEnd::SetUp();
  install(builtPackage());
  startBus();
  ledger_ = std::make_unique<e2e::RequestLedger>(stateRoot());
  // Music must exist before input copies tones into it.
  fs::create_directories(music());
}

void Stress::beginRun(const std::string& test, int defaultRounds) {
  settings_ = settingsFor(test, defaultRounds);
  // Reseeding here makes the same seed yield the same sequence of moment and chance draws,
  // provided the test makes its calls in the same order.
  random_.seed(settings_.seed);
}

int Stress::moment(int from, int to) {
  return std::uniform_int_distribution<int>(from, to)(random_);
}

bool Stress::chance(double probability) {
  return std::bernoulli_distribution(probability)(random_);
}

void Stress::prepareAudio(double seconds) {
  tone_ = directory() / "tone.wav";
  const fs::path reference = directory() / "reference.mp3";
  ASSERT_TRUE(platform::runTool({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                 "sine=frequency=440:duration=" + std::to_string(seconds), "-ac",
                                 "2", "-ar", "44100", "-c:a", "pcm_s16le", tone_.string()},
                                {0}));
  // The reference is made the way the converter makes every output (the same arguments, tags
  // and all), beside a copy of the tone named after it.
  const fs::path source = directory() / "reference.wav";
  fs::copy_file(tone_, source);
  // Converting reference.wav makes reference.mp3 beside it; the assertion also checks that naming
  // rule.
  const std::optional<fs::path> made = host::convertFile(source, *host::outputFormatFor("mp3", {}));
  ASSERT_TRUE(made);
  ASSERT_EQ(*made, reference);
  reference_ = e2e::readBytes(reference);
  ASSERT_FALSE(reference_.empty());
}

fs::path Stress::input(const std::string& stem) {
  const fs::path path = music() / (stem + ".wav");
  // copy_file throws when the target exists, so each stem can serve as an input only once in a
  // test.
  fs::copy_file(tone_, path);
  inputs_.insert(stem);
  return path;
}

Stress::RunResult Stress::convert(const std::vector<fs::path>& files) {
  std::vector<std::string> arguments{client().string(), "mp3"};
  for (const fs::path& file : files) arguments.push_back(file.string());
  RunResult result = run(arguments, 40);
  if (result.status == 0) {
    // Only a served call guarantees a queued request, so only then must its outputs appear.
    for (const fs::path& file : files) mustConvert(file.stem().string());
  }
  return result;
}

void Stress::convertUntilServed(const std::vector<fs::path>& files,
                                const std::set<std::string>& allowed, Tally& tally) {
  std::string first;  // the sentence the first attempt met
  // At most five attempts with 300 ms between them. For example, a lock sentence first and success
  // second tallies "served after" that sentence. Five allowed refusals add a failure but no tally
  // entry.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const RunResult result = convert(files);
    if (result.status == 0) {
      tally.add(attempt == 0 ? "served at once" : "served after \"" + first + "\"");
      return;
    }
    const std::string sentence = result.errors.substr(0, result.errors.find('\n'));
    if (attempt == 0) first = sentence;
    if (!allowed.contains(sentence)) {
      ADD_FAILURE() << "the next call was answered: " << result.errors;
      tally.add("refused: " + sentence);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ADD_FAILURE() << "the next call was never served";
}

int Stress::killEach(const fs::path& executable) {
  // The pid list is taken once, so a process started after this snapshot is neither killed nor
  // counted.
  const std::vector<int> pids = platform::testing::processesRunning(executable);
  for (int pid : pids) platform::testing::sendSignal(pid, kSignalKill);
  EXPECT_TRUE(waitFor(
      [&] { return std::none_of(pids.begin(), pids.end(), platform::testing::processAlive); }, 5));
  // The count is returned even when the five-second wait failed; that case is reported only
  // through EXPECT.
  return static_cast<int>(pids.size());
}

void Stress::audit(const std::string& when, bool providerGone) {
  namespace names = FinderConversion::names;
  SCOPED_TRACE(when);
  EXPECT_EQ(e2e::recordProblems(stateRoot()), std::vector<std::string>{});
  // A host that decided to leave keeps the lifecycle lock for the moment it takes to exit.
  EXPECT_TRUE(waitFor([&] { return e2e::lockFree(stateRoot(), names::kLifecycleLock); }, 2))
      << "the lifecycle lock is still held";
  // A live provider holds the provider lock, so it is checked only when the caller knows none
  // runs.
  if (providerGone) {
    EXPECT_TRUE(e2e::lockFree(stateRoot(), names::kProviderLock))
        << "the provider lock is still held";
  }
  const std::vector<std::string> lost = ledger_->lost();
  EXPECT_TRUE(lost.empty()) << "requests lost:" << joined(lost);
  const std::vector<std::string> outputs =
      e2e::outputProblems(music(), inputs_, converted_, "mp3", reference_, false);
  EXPECT_TRUE(outputs.empty()) << joined(outputs);
}

void Stress::settleAndCheck(double seconds) {
  EXPECT_TRUE(waitFor([&] { return e2e::settled(stateRoot()); }, seconds))
      << "requests still unfinished";
  audit("settled", false);
  const std::vector<std::string> outputs =
      e2e::outputProblems(music(), inputs_, converted_, "mp3", reference_, true);
  EXPECT_TRUE(outputs.empty()) << joined(outputs);
  // Only accepted acknowledgements are checked. For example, jobs 5 with done 4 and cancelled 1
  // passes if exactly 4 outputs are listed.
  for (const auto& [id, ack] : e2e::acknowledgements(stateRoot())) {
    if (!ack.accepted) continue;
    EXPECT_EQ(ack.done + ack.cancelled, ack.jobs) << id << ": every job converted or cancelled";
    EXPECT_EQ(ack.outputs.size(), ack.done) << id << ": one output per converted input";
  }
}

}  // namespace stress
