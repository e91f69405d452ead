#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "converter/input_facts.h"
#include "platform/core/descriptor.h"
#include "platform/core/files.h"
#include "platform/core/spawn.h"

namespace host {

// InputProber tells what inputs hold (InputFacts) through the host's prober program
// (Contents/Helpers/tonebrook-probe), one process started on the first probe and kept: a
// program linked with every codec costs far more to start than a header costs to read, and a
// converter probes every input once. The prober answers in ffprobe's form, so both give the
// same facts. Where the prober cannot be started, or ended while it read a file (it runs the
// demuxers apart from the converter for that), that file is probed with ffprobe, as
// probeInput does; a prober that takes longer than `timeLimit`, or says more than
// kProbeTextLimit, is stopped and the file has no facts (one that took too long says so). The
// next probe starts a new prober. Not for use from two threads at once (converter/job_starter.h
// gives each thread its own).
class InputProber {
 public:
  // An empty `program`: every probe runs ffprobe.
  explicit InputProber(std::filesystem::path program,
                       std::chrono::milliseconds timeLimit = std::chrono::seconds(10));

  // Probe: the facts of an input (none: it is converted without them), or that reading it took
  // longer than the time limit, which its job reports as its reason.
  struct Probe {
    std::optional<InputFacts> facts;
    bool tooLong = false;
  };

  Probe probe(const platform::RegularFile& source);

 private:
  enum class Answer { given, proberLost, abandoned };

  bool startProber();
  void stopProber();
  // ask sends one probe and reads its answer (empty: no facts) into `text`.
  Answer ask(int descriptor, std::string& text);

  std::filesystem::path program_;
  std::chrono::milliseconds timeLimit_;
  platform::ChildProcess prober_;
  platform::Descriptor connection_;
};

}  // namespace host
