#!/usr/bin/env bash
# Times converting N one-minute stereo 44.1 kHz WAVs to MP3 through the installed client and
# converter, next to ffmpeg on the same files in the same run: one file after another, and on
# every core at once (xargs -P $(nproc)). Ours is timed from the call of
# `tonebrook-services --wait mp3 FILE...` to its return, which comes once every output is final.
# ffmpeg gets the converter's own MP3 encoder arguments, read from exchange/formats.h. Like
# bench/table.sh it installs the add-on into a private home under the build tree and starts a
# private session bus; it builds the release preset when a binary is missing. Goal (not a
# test): ours within 1.15 times the all-cores figure.
#
#   bench/conversion_vs_ffmpeg.sh [--files "8 16"] [--seconds 60] [--runs 1] [--brief] [BUILD-DIR]
#     --files   the values of N, one row each
#     --seconds the length of each WAV
#     --runs    rounds of the three, taken in turn; each cell is the median of its rounds, the
#               ratio the median of the rounds' own ratios (a load that comes and goes moves
#               both figures of a round alike)
#     --brief   N = 2, two-second WAVs, one round: checks that the script still works (CI)
#     BUILD-DIR default build/release
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/private-bus.sh
source scripts/private-bus.sh

counts="8 16"
seconds=60
runs=1
build=build/release
while (($#)); do
  case "$1" in
    --files) counts="$2"; shift ;;
    --seconds) seconds="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --brief) counts=2; seconds=2; runs=1 ;;
    -*) echo "usage: bench/conversion_vs_ffmpeg.sh [--files \"N...\"] [--seconds S] [--runs R]" \
          "[--brief] [BUILD-DIR]" >&2; exit 2 ;;
    *) build="$1" ;;
  esac
  shift
done

fail() {
  echo "conversion_vs_ffmpeg: $*" >&2
  exit 1
}

# The converter's MP3 arguments at the default setting, so that ffmpeg does the same work.
read -r -a encoder < <(sed -n 's/.*kMp3 = {\(.*\)};.*/\1/p' exchange/formats.h | tr -d '",')
[[ "${encoder[*]}" == *libmp3lame* ]] || fail "no MP3 encoder arguments in exchange/formats.h"

host_rel="Tonebrook.app/Contents/MacOS/Tonebrook"
provider_rel="Tonebrook Quick Conversion.service/Contents/MacOS/TonebrookQuickConversion"
if [[ ! -x "$build/$host_rel" || ! -x "$build/$provider_rel" ]]; then
  cmake --preset release >/dev/null
  cmake --build "$build" -j "$(nproc)"
fi
build=$(cd "$build" && pwd)
host="$build/$host_rel"

work="$build/conversion-bench"
rm -rf "$work"
mkdir -p "$work/home" "$work/music" "$work/ffmpeg" "$work/bus"
export HOME="$work/home"
unset XDG_DATA_HOME
"$host" --install-addon "$build/Tonebrook Quick Conversion.service" >/dev/null
client="$HOME/.local/bin/tonebrook-services"

start_private_bus "$work/bus"
finish() {
  "$host" --retire-provider >/dev/null 2>&1 || true
  kill "$bus_pid" 2>/dev/null || true
  rm -rf "$work/music" "$work/ffmpeg"
}
trap finish EXIT

now() { date +%s%N; }
seconds_since() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.2f", (e - s) / 1e9 }'; }
median() { tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
load() { cut -d' ' -f1 /proc/loadavg; }

# ours FILE...: the installed client, waiting for the outcome; then checks and removes the
# outputs, so the next round writes the same names.
ours() {
  local start
  start=$(now)
  "$client" --wait mp3 "$@" >"$work/ours.out" 2>"$work/ours.err" ||
    fail "tonebrook-services failed: $(cat "$work/ours.err")"
  seconds_since "$start"
  local outputs
  outputs=$(wc -l <"$work/ours.out")
  ((outputs == $#)) || fail "$outputs outputs for $# files: $(cat "$work/ours.out")"
  while IFS= read -r output; do
    [[ -s "$output" ]] || fail "empty or missing output $output"
    rm -f "$output"
  done <"$work/ours.out"
}

# ffmpeg_on JOBS FILE...: ffmpeg on each file, JOBS at a time, writing to $work/ffmpeg.
ffmpeg_on() {
  local jobs=$1 start
  shift
  rm -f "$work/ffmpeg"/*.mp3
  start=$(now)
  # xargs hands each file to the little script as $0; the encoder arguments hold no spaces.
  # shellcheck disable=SC2016
  printf '%s\0' "$@" | OUT="$work/ffmpeg" ENCODER="${encoder[*]}" xargs -0 -n 1 -P "$jobs" sh -c \
    'ffmpeg -nostdin -hide_banner -loglevel error -y -i "$0" $ENCODER "$OUT/$(basename "$0" .wav).mp3"' ||
    fail "ffmpeg failed"
  seconds_since "$start"
  (($(find "$work/ffmpeg" -name '*.mp3' -size +0 | wc -l) == $#)) || fail "ffmpeg left out outputs"
}

cores=$(nproc)
largest=$(tr ' ' '\n' <<<"$counts" | sort -n | tail -n 1)
# A different tone in each channel, so that the encoder meets two channels, not one twice.
for i in $(seq -w 1 "$largest"); do
  ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=$((200 + 10 * 10#$i)):duration=$seconds" \
    -f lavfi -i "sine=frequency=$((300 + 10 * 10#$i)):duration=$seconds" \
    -filter_complex amerge=inputs=2 -ar 44100 -c:a pcm_s16le -y "$work/music/tone $i.wav"
done

echo "Machine: $cores cores (nproc), $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "ffmpeg:  $(ffmpeg -version | head -n 1 | cut -d' ' -f1-3), encoder arguments: ${encoder[*]}"
echo "Date:    $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Files:   ${seconds}-second stereo 44.1 kHz WAVs; each figure the median of $runs round(s)"
echo "         (a round: ours, sequential, all cores, one after another); the ratio the median"
echo "         of the rounds' own ratios"
echo
echo "| N | ours | sequential | all cores (-P $cores) | ours / all cores | load average (1 min) |"
echo "|---|---|---|---|---|---|"
rounds=()
for n in $counts; do
  files=()
  for i in $(seq -w 1 "$largest" | head -n "$n"); do files+=("$work/music/tone $i.wav"); done
  mine=() sequential=() parallel=() ratios=() loads=()
  for _ in $(seq "$runs"); do
    loads+=("$(load)")
    mine+=("$(ours "${files[@]}")")
    sequential+=("$(ffmpeg_on 1 "${files[@]}")")
    parallel+=("$(ffmpeg_on "$cores" "${files[@]}")")
    ratios+=("$(awk -v m="${mine[-1]}" -v p="${parallel[-1]}" 'BEGIN { print m / p }')")
  done
  loads+=("$(load)")
  rounds+=("N=$n, each round in seconds: ours ${mine[*]}; sequential ${sequential[*]}; all cores ${parallel[*]}")
  printf '| %d | %.2f s | %.2f s | %.2f s | %.2f | %s |\n' "$n" "$(median <<<"${mine[*]}")" \
    "$(median <<<"${sequential[*]}")" "$(median <<<"${parallel[*]}")" "$(median <<<"${ratios[*]}")" \
    "$(tr ' ' '\n' <<<"${loads[*]}" | sort -g | sed -n '1p;$p' | paste -sd- | sed 's/-/ to /')"
done
echo
printf '%s\n' "${rounds[@]}"
echo "Goal: ours within 1.15 times the all-cores figure."
