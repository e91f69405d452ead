#!/usr/bin/env bash
# The CPU cost of `[loudness] tags = track`: converts one stereo 44.1 kHz WAV of S seconds to
# each format given, with and without the loudness measurement and tags, in turn, in the same
# run (bench/loudness_cost.cc), and prints the medians of R rounds. Goal (not a test): at most
# 10 % more CPU than the same conversion without it.
#
#   bench/loudness_cost.sh [--formats "mp3 aac ogg opus flac"] [--seconds 120] [--runs 5] [--brief]
#                          [BUILD-DIR]
#     BUILD-DIR default build/normal
set -euo pipefail
cd "$(dirname "$0")/.."

formats="mp3 aac ogg opus flac"
seconds=120
runs=5
build=build/normal
while (($#)); do
  case "$1" in
    --formats) formats="$2"; shift ;;
    --seconds) seconds="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --brief) formats=mp3; seconds=2; runs=1 ;;
    -*) echo "usage: bench/loudness_cost.sh [--formats \"F...\"] [--seconds S] [--runs R]" \
          "[--brief] [BUILD-DIR]" >&2; exit 2 ;;
    *) build="$1" ;;
  esac
  shift
done
build=$(cd "$build" && pwd)
work="$build/loudness-bench"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
# Music-like: pink noise with a beat of a tone over it, its loudness moving.
ffmpeg -nostdin -v error -f lavfi -i "anoisesrc=d=$seconds:c=pink:r=44100:seed=3" \
  -f lavfi -i "sine=f=220:d=$seconds:r=44100" \
  -filter_complex "[0][1]amix=inputs=2,volume='0.5+0.4*sin(t)':eval=frame" -ac 2 \
  -c:a pcm_s16le "$work/input.wav"
echo "loudness_cost: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), ffmpeg $(ffmpeg -version | sed -n '1s/ffmpeg version \([^ ]*\).*/\1/p')"
for format in $formats; do
  "$build/bench/loudness_cost" "$build/Tonebrook.app/Contents/Helpers/tonebrook-probe" \
    "$format" "$work/input.wav" "$runs"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
