#!/usr/bin/env bash
# Times one long stereo 44.1 kHz WAV converted to FLAC and to MP3 through the converter's engine
# (engine_convert: the product's job start, conversion and, for one file on free slots, its encode
# in parts), next to one ffmpeg with the converter's own arguments for the default setting, and
# next to ffmpeg on the same parts at once (`xargs -P $(nproc)`, the parts cut beforehand: the
# most splitting can give), all in the same round, the three taken in turn. Rounds alternate
# which of ours and one ffmpeg goes first. Each cell is the median of its rounds, each ratio the
# median of the rounds' own ratios; the load average is printed beside them, since on a shared
# machine the wall times of both sides wait for cores alike. Then checks what ours wrote:
# `flac -t` and the FLAC's decoded samples against the input's, the MP3's decoded length against
# the input's. Goal (not a test): ours at most 0.65 of one ffmpeg on 2 cores.
#
#   bench/long_file_vs_ffmpeg.sh [--minutes "20"] [--formats "flac mp3"] [--runs 3] [--brief] [BUILD-DIR]
#     --brief   a 70-second WAV, one round: checks that the script still works
#     BUILD-DIR default build/normal (engine_convert is built there when missing)
set -euo pipefail
cd "$(dirname "$0")/.."

minutes_list="20"
formats="flac mp3"
runs=3
seconds_override=""
build=build/normal
while (($#)); do
  case "$1" in
    --minutes) minutes_list="$2"; shift ;;
    --formats) formats="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --brief) seconds_override=70; runs=1 ;;
    -*) echo "usage: bench/long_file_vs_ffmpeg.sh [--minutes \"M...\"] [--formats \"F...\"]" \
          "[--runs R] [--brief] [BUILD-DIR]" >&2
        exit 2 ;;
    *) build="$1" ;;
  esac
  shift
done

fail() {
  echo "long_file_vs_ffmpeg: $*" >&2
  exit 1
}

converter="$build/bench/engine_convert"
[[ -x "$converter" ]] || cmake --build "$build" -j "$(nproc)" --target engine_convert
cores=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/long-file-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
seconds_since() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.2f", (e - s) / 1e9 }'; }
median() { tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
load() { cut -d' ' -f1 /proc/loadavg; }
# The converter's arguments at each format's default setting (exchange/formats.h).
ffmpeg_arguments() {
  case "$1" in
    flac) echo "-c:a flac -compression_level 5" ;;
    mp3) echo "-c:a libmp3lame -q:a 2" ;;
  esac
}

echo "Machine: $cores cores (nproc), $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "ffmpeg:  $(ffmpeg -version | head -n 1 | cut -d' ' -f1-3); ours: $converter $cores slots"
echo "Date:    $(date -u '+%Y-%m-%d %H:%M UTC'), $runs round(s)"
echo
echo "| WAV | format | ours (engine, $cores slots) | one ffmpeg | ffmpeg on the parts (-P $cores) | ours / one ffmpeg | parts / one ffmpeg | load average (1 min) |"
echo "|---|---|---|---|---|---|---|---|"
rounds=()
for minutes in $minutes_list; do
  seconds=$((minutes * 60))
  [[ -n "$seconds_override" ]] && seconds=$seconds_override
  input="$work/long.wav"
  ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=440:duration=$seconds" \
    -f lavfi -i "anoisesrc=duration=$seconds:color=pink:amplitude=0.2" \
    -filter_complex amerge=inputs=2 -ar 44100 -c:a pcm_s16le -y "$input"
  mkdir -p "$work/parts"
  rm -f "$work/parts"/*
  part_seconds=$(awk -v s="$seconds" -v n="$cores" 'BEGIN { printf "%.3f", s / n }')
  for ((part = 0; part < cores; part++)); do
    ffmpeg -nostdin -loglevel error -ss "$(awk -v p="$part" -v l="$part_seconds" 'BEGIN { print p * l }')" \
      -t "$part_seconds" -i "$input" -c copy -y "$work/parts/part$part.wav"
  done
  for format in $formats; do
    read -r -a arguments <<<"$(ffmpeg_arguments "$format")"
    ours=() whole=() parts=() ratios=() part_ratios=() loads=()
    run_ours() {
      rm -f "$work/long.$format"
      local start
      start=$(now)
      "$converter" "$format" "$cores" "$input" >/dev/null || fail "the engine failed"
      ours+=("$(seconds_since "$start")")
    }
    run_whole() {
      local start
      start=$(now)
      ffmpeg -nostdin -loglevel error -y -i "$input" "${arguments[@]}" "$work/whole.$format" ||
        fail "ffmpeg failed"
      whole+=("$(seconds_since "$start")")
    }
    for round in $(seq "$runs"); do
      loads+=("$(load)")
      if ((round % 2)); then run_ours; run_whole; else run_whole; run_ours; fi
      start=$(now)
      # shellcheck disable=SC2016
      printf '%s\0' "$work/parts"/*.wav | ARGS="${arguments[*]}" EXT="$format" xargs -0 -n 1 -P "$cores" sh -c \
        'ffmpeg -nostdin -loglevel error -y -i "$0" $ARGS "${0%.wav}.$EXT"' || fail "ffmpeg on the parts failed"
      parts+=("$(seconds_since "$start")")
      ratios+=("$(awk -v a="${ours[-1]}" -v b="${whole[-1]}" 'BEGIN { print a / b }')")
      part_ratios+=("$(awk -v a="${parts[-1]}" -v b="${whole[-1]}" 'BEGIN { print a / b }')")
    done
    loads+=("$(load)")
    expected=$(ffmpeg -nostdin -loglevel error -i "$input" -f s16le - | wc -c)
    if [[ "$format" == flac ]]; then
      flac -t -s "$work/long.flac" || fail "flac -t fails on our FLAC"
      [[ "$(ffmpeg -nostdin -loglevel error -i "$input" -f s16le - | md5sum)" == \
        "$(ffmpeg -nostdin -loglevel error -i "$work/long.flac" -f s16le - | md5sum)" ]] ||
        fail "our FLAC does not decode to the input's samples"
    else
      got=$(ffmpeg -nostdin -loglevel error -i "$work/long.mp3" -f s16le - | wc -c)
      ((got == expected)) || fail "our MP3 decodes to $got bytes, the input to $expected"
    fi
    label="$minutes min"
    [[ -n "$seconds_override" ]] && label="$seconds s"
    rounds+=("$label $format, each round in seconds: ours ${ours[*]}; one ffmpeg ${whole[*]}; parts ${parts[*]}; loads ${loads[*]}")
    printf '| %s | %s | %.2f s | %.2f s | %.2f s | %.2f | %.2f | %s |\n' "$label" "$format" \
      "$(median <<<"${ours[*]}")" "$(median <<<"${whole[*]}")" "$(median <<<"${parts[*]}")" \
      "$(median <<<"${ratios[*]}")" "$(median <<<"${part_ratios[*]}")" \
      "$(tr ' ' '\n' <<<"${loads[*]}" | sort -g | sed -n '1p;$p' | paste -sd- | sed 's/-/ to /')"
  done
done
echo
printf '%s\n' "${rounds[@]}"
echo "Checked: flac -t and our FLAC's decoded samples equal the input's; our MP3's decoded length equals the input's."
