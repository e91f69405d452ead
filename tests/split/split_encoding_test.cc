#include "converter/split/split_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "converter/split/decoded_audio.h"
#include "converter/split/mp3_parts.h"
#include "support/temp_directory.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

int run(const std::string& command) {
  return std::system((command + " 2>/dev/null").c_str());
}

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

struct Input {
  const char* name;
  // The ffmpeg input arguments of the signal: lavfi sources, mixed into the channels wanted.
  const char* source;
  int rate;
  const char* codec;  // pcm_s16le, pcm_s24le
  // A WAV whose data size field claims more than the file holds, as a cut-off recording has.
  bool lyingSize = false;
};

// makeInput: the input `input` describes, a few seconds long, as a WAV in `folder`.
fs::path makeInput(const fs::path& folder, const Input& input) {
  const fs::path path = folder / (std::string(input.name) + ".wav");
  const std::string command = std::string("ffmpeg -nostdin -y ") + input.source + " -ar " +
                              std::to_string(input.rate) + " -c:a " + input.codec + " -bitexact " +
                              quoted(path);
  EXPECT_EQ(run(command), 0) << command;
  if (input.lyingSize) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), {});
    const std::size_t data = bytes.find("data");
    EXPECT_NE(data, std::string::npos);
    file.seekp(static_cast<std::streamoff>(data + 4));
    file.write("\x00\xff\xff\x7f", 4);  // 2 GiB of samples, of a few hundred KiB
  }
  return path;
}

// decoded: `path` decoded by ffmpeg (gapless, as players decode an MP3 with its LAME tag) to
// interleaved 32-bit samples.
std::vector<std::int32_t> decoded(const fs::path& path) {
  const fs::path raw = path.string() + ".raw";
  const std::string command =
      "ffmpeg -nostdin -y -i " + quoted(path) + " -map 0:a -f s32le -c:a pcm_s32le " + quoted(raw);
  EXPECT_EQ(run(command), 0) << command;
  std::ifstream file(raw, std::ios::binary);
  std::vector<std::int32_t> samples(fs::file_size(raw) / 4);
  file.read(reinterpret_cast<char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * 4));
  fs::remove(raw);
  return samples;
}

// WindowDifferences: the root-mean-square difference of `output` from `input` in each 50 ms
// window, as a share of full scale.
std::vector<double> windowDifferences(const std::vector<std::int32_t>& input,
                                      const std::vector<std::int32_t>& output, int channels,
                                      int rate) {
  const std::size_t window = static_cast<std::size_t>(rate / 20 * channels);
  std::vector<double> differences;
  for (std::size_t start = 0; start + window <= input.size(); start += window) {
    double sum = 0;
    for (std::size_t index = start; index < start + window; ++index) {
      const double difference = (static_cast<double>(output[index]) - input[index]) / 2147483648.0;
      sum += difference * difference;
    }
    differences.push_back(std::sqrt(sum / static_cast<double>(window)));
  }
  return differences;
}

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                   values.end());
  return values[values.size() / 2];
}

split::SplitOutcome encode(const fs::path& input, const fs::path& output, split::SplitFormat format,
                           const std::string& setting, int parts) {
  split::SplitProgress progress;
  const split::SplitOutcome outcome =
      split::encodeInParts({input, output, format, setting, parts}, {}, progress);
  EXPECT_EQ(progress.encoded.load(), progress.total.load());
  return outcome;
}

const Input kInputs[] = {
    {"stereo 44.1 kHz 16-bit tone and noise",
     "-f lavfi -i sine=frequency=440:duration=5 -f lavfi -i "
     "anoisesrc=duration=5:amplitude=0.3:seed=7 "
     "-filter_complex amerge=inputs=2",
     44100, "pcm_s16le"},
    {"stereo 48 kHz 24-bit chirp and tone",
     "-f lavfi -i 'aevalsrc=sin(2*PI*(200+300*t)*t):d=4.3' -f lavfi -i "
     "sine=frequency=1000:duration=4.3 "
     "-filter_complex amerge=inputs=2",
     48000, "pcm_s24le"},
    {"mono 44.1 kHz 16-bit noise", "-f lavfi -i anoisesrc=duration=3.7:color=pink:seed=3", 44100,
     "pcm_s16le"},
    // Clicks, each one a transient that switches the encoder to short blocks, near every join.
    {"stereo 44.1 kHz 16-bit clicks",
     "-f lavfi -i "
     "'aevalsrc=if(lt(mod(t\\,0.0937)\\,0.004)\\,sin(2*PI*3000*t)*0.8\\,0.01*sin(2*PI*200*t))|"
     "if(lt(mod(t+0.03\\,0.0937)\\,0.004)\\,sin(2*PI*2500*t)*0.7\\,0):d=4.2'",
     44100, "pcm_s16le"},
    {"stereo 44.1 kHz 16-bit with a lying size field",
     "-f lavfi -i sine=frequency=300:duration=4.1 -f lavfi -i sine=frequency=500:duration=4.1 "
     "-filter_complex amerge=inputs=2",
     44100, "pcm_s16le", true},
};

class SplitEncoding : public ::testing::Test {
 protected:
  test_support::TempDirectory folder_{"tonebrook-split"};
};

// FLAC: the joined stream decodes to the input's very samples and passes `flac -t` (frame
// numbers, both CRCs, STREAMINFO's MD5 of the whole); level 0's 1152-sample frames number past
// 127, where the coded frame number grows a byte.
TEST_F(SplitEncoding, FlacDecodesToTheInputsVerySamples) {
  for (const Input& input : kInputs) {
    for (const char* level : {"5", "0"}) {
      SCOPED_TRACE(std::string(input.name) + ", level " + level);
      const fs::path source = makeInput(folder_.path(), input);
      const fs::path output = folder_ / "joined.flac";
      const split::SplitOutcome outcome =
          encode(source, output, split::SplitFormat::flac, level, 3);
      ASSERT_TRUE(outcome.completed);
      EXPECT_EQ(outcome.parts, 3);
      EXPECT_EQ(run("flac -t -s " + quoted(output)), 0);
      const std::vector<std::int32_t> expected = decoded(source);
      EXPECT_EQ(outcome.samples * (std::string(input.name).starts_with("mono") ? 1 : 2),
                static_cast<std::int64_t>(expected.size()));
      EXPECT_TRUE(decoded(output) == expected);
      fs::remove(output);
    }
  }
}

// MP3: the joined stream decodes (gapless) to exactly the input's number of samples, and no
// 50 ms window at a join differs from the input more than 8 times the median window does;
// its median difference is that of one ffmpeg encoding the whole file with the same settings.
TEST_F(SplitEncoding, Mp3IsGaplessAndItsJoinsCannotBeFound) {
  for (const Input& input : kInputs) {
    for (const char* quality : {"vbr-2", "cbr-128"}) {
      SCOPED_TRACE(std::string(input.name) + ", " + quality);
      const fs::path source = makeInput(folder_.path(), input);
      const fs::path output = folder_ / "joined.mp3";
      const split::SplitOutcome outcome =
          encode(source, output, split::SplitFormat::mp3, quality, 3);
      ASSERT_TRUE(outcome.completed);
      ASSERT_EQ(outcome.parts, 3);

      const split::DecodedAudio audio = split::decodeAudio(source);
      const std::vector<std::int32_t> expected = decoded(source);
      const std::vector<std::int32_t> joined = decoded(output);
      ASSERT_EQ(joined.size(), expected.size());
      const auto differences =
          windowDifferences(expected, joined, audio.channels, audio.sampleRate);
      const double typical = median(differences);
      const std::int64_t window = audio.sampleRate / 20;
      const auto parts = split::mp3Parts(audio, 3);
      double worst = 0;
      for (std::size_t part = 1; part < parts.size(); ++part) {
        const std::int64_t join = parts[part].begin;
        // The windows on either side of the join and the one holding it.
        for (std::int64_t at = join / window - 1; at <= join / window + 1; ++at) {
          ASSERT_LT(static_cast<std::size_t>(at), differences.size());
          EXPECT_LE(differences[static_cast<std::size_t>(at)], 8 * typical)
              << "join at sample " << join << ", window " << at;
          worst = std::max(worst, differences[static_cast<std::size_t>(at)] / typical);
        }
      }

      const fs::path whole = folder_ / "whole.mp3";
      const std::string arguments = std::string(quality) == "vbr-2" ? "-q:a 2" : "-b:a 128k";
      ASSERT_EQ(run("ffmpeg -nostdin -y -i " + quoted(source) + " -c:a libmp3lame " + arguments +
                    " " + quoted(whole)),
                0);
      const double wholeTypical =
          median(windowDifferences(expected, decoded(whole), audio.channels, audio.sampleRate));
      EXPECT_LE(typical, 1.25 * wholeTypical);
      // The figures docs/performance.md quotes.
      std::printf(
          "%s, %s: worst window at a join %.2f x the median; median %.3g, whole-file %.3g\n",
          input.name, quality, worst, typical, wholeTypical);
      fs::remove(output);
      fs::remove(whole);
    }
  }
}

// A VBR MP3 without its Xing frame: its header's bit rate gives a wrong length (the probe's
// estimate), so only decoding tells where its samples end. The parts hold each decoded sample
// once: the FLAC holds as many as ffmpeg decodes, each the same to the 24-bit step.
TEST_F(SplitEncoding, AnMp3WithoutItsLengthIsSplitByItsDecodedSamples) {
  const fs::path wav = makeInput(folder_.path(), kInputs[0]);
  const fs::path source = folder_ / "no header.mp3";
  ASSERT_EQ(run("ffmpeg -nostdin -y -i " + quoted(wav) + " -c:a libmp3lame -q:a 7 -write_xing 0 " +
                quoted(source)),
            0);
  const fs::path output = folder_ / "joined.flac";
  const split::SplitOutcome outcome = encode(source, output, split::SplitFormat::flac, "5", 3);
  ASSERT_TRUE(outcome.completed);
  EXPECT_EQ(outcome.parts, 3);
  EXPECT_EQ(run("flac -t -s " + quoted(output)), 0);
  const std::vector<std::int32_t> expected = decoded(source);
  const std::vector<std::int32_t> joined = decoded(output);
  ASSERT_EQ(joined.size(), expected.size());
  std::int64_t largest = 0;
  for (std::size_t index = 0; index < joined.size(); ++index) {
    largest = std::max(largest, std::abs(std::int64_t{joined[index]} - expected[index]));
  }
  EXPECT_LE(largest, 256);
}

// The input's tags and cover go into the joined FLAC once, before the frames of every part.
TEST_F(SplitEncoding, TagsAndCoverAreWrittenOnce) {
  const fs::path wav = makeInput(folder_.path(), kInputs[0]);
  const fs::path cover = folder_ / "cover.png";
  ASSERT_EQ(run("ffmpeg -nostdin -y -f lavfi -i color=c=red:s=32x24 -frames:v 1 " + quoted(cover)),
            0);
  const fs::path source = folder_ / "tagged.mp3";
  ASSERT_EQ(run("ffmpeg -nostdin -y -i " + quoted(wav) + " -i " + quoted(cover) +
                " -map 0:a -map 1:v -c:a libmp3lame -c:v copy -disposition:v attached_pic"
                " -metadata title='Rain on Glass' -metadata artist='Ana Ruiz' " +
                quoted(source)),
            0);
  const fs::path output = folder_ / "joined.flac";
  ASSERT_TRUE(encode(source, output, split::SplitFormat::flac, "5", 2).completed);
  EXPECT_EQ(run("flac -t -s " + quoted(output)), 0);
  const fs::path listing = folder_ / "listing.txt";
  ASSERT_EQ(run("metaflac --list " + quoted(output) + " > " + quoted(listing)), 0);
  const std::string blocks = test_support::readText(listing);
  EXPECT_NE(blocks.find("comment[0]: ARTIST=Ana Ruiz"), std::string::npos) << blocks;
  EXPECT_NE(blocks.find("TITLE=Rain on Glass"), std::string::npos) << blocks;
  EXPECT_NE(blocks.find("MIME type: image/png"), std::string::npos) << blocks;
  EXPECT_NE(blocks.find("width: 32"), std::string::npos) << blocks;
  const auto count = [&](const std::string& text) {
    std::size_t found = 0;
    for (std::size_t at = blocks.find(text); at != std::string::npos;
         at = blocks.find(text, at + 1)) {
      ++found;
    }
    return found;
  };
  EXPECT_EQ(count("type: 4 (VORBIS_COMMENT)"), 1U);
  EXPECT_EQ(count("type: 6 (PICTURE)"), 1U);
  EXPECT_EQ(count("type: 0 (STREAMINFO)"), 1U);
}

// A part that fails fails the whole file: the error is told and nothing is left beside the
// input, neither the output nor a hidden part of it.
TEST_F(SplitEncoding, AFailedPartLeavesNothing) {
  const fs::path source = folder_ / "three channels.wav";
  ASSERT_EQ(run("ffmpeg -nostdin -y -f lavfi -i anoisesrc=duration=3 -filter_complex "
                "\"[0:a]asplit=3[a][b][c];[a][b][c]amerge=inputs=3\" -c:a pcm_s16le " +
                quoted(source)),
            0);
  split::SplitProgress progress;
  EXPECT_THROW(
      split::encodeInParts({source, folder_ / "out.mp3", split::SplitFormat::mp3, "vbr-2", 2}, {},
                           progress),
      std::runtime_error);
  EXPECT_EQ(test_support::names(folder_.path()), std::set<std::string>{"three channels.wav"});
}

// Cancel stops every part and leaves nothing; an output that is there already is never replaced.
TEST_F(SplitEncoding, StoppingLeavesNothingAndAnOutputIsNeverReplaced) {
  const fs::path source = makeInput(
      folder_.path(),
      {"long", "-f lavfi -i anoisesrc=duration=30:amplitude=0.3 -ac 2", 44100, "pcm_s16le"});
  for (const split::SplitFormat format : {split::SplitFormat::flac, split::SplitFormat::mp3}) {
    std::stop_source stop;
    split::SplitProgress progress;
    std::jthread canceller([&] {
      while (progress.encoded.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      stop.request_stop();
    });
    const split::SplitOutcome outcome = split::encodeInParts(
        {source, folder_ / "out", format, format == split::SplitFormat::mp3 ? "vbr-2" : "5", 2},
        stop.get_token(), progress);
    EXPECT_FALSE(outcome.completed);
    EXPECT_LT(progress.encoded.load(), progress.total.load());
    EXPECT_EQ(test_support::names(folder_.path()), std::set<std::string>{"long.wav"});
  }

  test_support::writeText(folder_ / "taken.flac", "mine");
  split::SplitProgress progress;
  EXPECT_THROW(
      split::encodeInParts({source, folder_ / "taken.flac", split::SplitFormat::flac, "5", 2}, {},
                           progress),
      std::runtime_error);
  EXPECT_EQ(test_support::readText(folder_ / "taken.flac"), "mine");
}

}  // namespace
