#!/usr/bin/env bash
# Times one long stereo 44.1 kHz WAV encoded to FLAC and to MP3 in parts on every core and
# joined (split_encode, the converter/split/ code), next to one ffmpeg encoding the whole file
# with the same settings, and next to ffmpeg on the same parts at once (`xargs -P $(nproc)`, the
# parts cut beforehand: the most that splitting can give), all in the same run. Then checks what
# ours wrote: `flac -t` and the FLAC's decoded samples against the input's, the MP3's decoded
# length against the input's. Goal (not a test): ours at most 0.65 of one ffmpeg on 2 cores.
# Wall times mean little on a machine others load; the "on idle cores" column takes ours from
# the processor time of its stages (split_encode prints them: decoding and joining on one core,
# the parts shared among all) and divides it by one ffmpeg's processor time (one core).
#
#   bench/split_vs_ffmpeg.sh [--minutes "20"] [--formats "flac mp3"] [--runs 1] [--brief] [BUILD-DIR]
#     --minutes the lengths of the WAVs, one row per length and format
#     --formats the formats, of flac and mp3
#     --runs    rounds; each cell the median of its rounds, the ratio the median of the rounds'
#               own ratios
#     --brief   a 20-second WAV, one round: checks that the script still works
#     BUILD-DIR default build/normal (split_encode is built there when missing)
set -euo pipefail
cd "$(dirname "$0")/.."

minutes_list="20"
formats="flac mp3"
runs=1
seconds_override=""
build=build/normal
while (($#)); do
  case "$1" in
    --minutes) minutes_list="$2"; shift ;;
    --formats) formats="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --brief) seconds_override=20; runs=1 ;;
    -*) echo "usage: bench/split_vs_ffmpeg.sh [--minutes \"M...\"] [--formats \"F...\"] [--runs R]" \
          "[--brief] [BUILD-DIR]" >&2
        exit 2 ;;
    *) build="$1" ;;
  esac
  shift
done

fail() {
  echo "split_vs_ffmpeg: $*" >&2
  exit 1
}

encoder="$build/bench/split_encode"
if [[ ! -x "$encoder" ]]; then
  cmake --build "$build" -j "$(nproc)" --target split_encode
fi
cores=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/split-bench.XXXXXX")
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
setting_of() {
  case "$1" in
    flac) echo 5 ;;
    mp3) echo vbr-2 ;;
  esac
}

echo "Machine: $cores cores (nproc), $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "ffmpeg:  $(ffmpeg -version | head -n 1 | cut -d' ' -f1-3); split_encode: $encoder"
echo "Date:    $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Input:   stereo 44.1 kHz 16-bit WAV, a 440 Hz tone and pink noise; $cores parts"
echo
echo "| WAV | format | ours ($cores parts) | one ffmpeg | ffmpeg on the parts (-P $cores) | ours / one ffmpeg | parts / one ffmpeg | CPU: ours / one ffmpeg | ours on idle cores / one ffmpeg's CPU | load average (1 min) |"
echo "|---|---|---|---|---|---|---|---|---|---|"
rounds=()
for minutes in $minutes_list; do
  seconds=$((minutes * 60))
  [[ -n "$seconds_override" ]] && seconds=$seconds_override
  input="$work/long.wav"
  ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=440:duration=$seconds" \
    -f lavfi -i "anoisesrc=duration=$seconds:color=pink:amplitude=0.2" \
    -filter_complex amerge=inputs=2 -ar 44100 -c:a pcm_s16le -y "$input"
  # The parts as files of their own, for the xargs reference (cut before the clock starts).
  mkdir -p "$work/parts"
  rm -f "$work/parts"/*
  part_seconds=$(awk -v s="$seconds" -v n="$cores" 'BEGIN { printf "%.3f", s / n }')
  for ((part = 0; part < cores; part++)); do
    ffmpeg -nostdin -loglevel error -ss "$(awk -v p="$part" -v l="$part_seconds" 'BEGIN { print p * l }')" \
      -t "$part_seconds" -i "$input" -c copy -y "$work/parts/part$part.wav"
  done
  for format in $formats; do
    read -r -a arguments <<<"$(ffmpeg_arguments "$format")"
    ours=() whole=() parts=() ratios=() part_ratios=() loads=() ours_cpu=() whole_cpu=() idle=()
    idle_ratios=()
    for _ in $(seq "$runs"); do
      loads+=("$(load)")
      rm -f "$work/ours.$format"
      start=$(now)
      /usr/bin/time -o "$work/cpu" -f "%U %S" \
        "$encoder" "$format" "$(setting_of "$format")" "$cores" "$input" "$work/ours.$format" \
        >"$work/stages" || fail "split_encode failed"
      ours+=("$(seconds_since "$start")")
      ours_cpu+=("$(awk '{ print $1 + $2 }' "$work/cpu")")
      # The processor time that cannot be shared among cores (decoding, joining, and what the
      # stages do not count: the process's start and end) plus the parts' share on every core:
      # the wall time on otherwise idle cores, whatever else runs now.
      idle+=("$(sed 's/[(),]/ /g' "$work/stages" | awk -v n="$cores" -v c="${ours_cpu[-1]}" '{ for (i = 1; i <= NF; i++) {
          if ($i == "decoding") d = $(i + 1); if ($i == "parts") p = $(i + 1);
          if ($i == "longest") l = $(i + 1); if ($i == "joining") j = $(i + 1) }
        rest = c - d - p - j; if (rest < 0) rest = 0
        s = p / n; if (l > s) s = l; printf "%.2f", rest + d + s + j }')")
      start=$(now)
      /usr/bin/time -o "$work/cpu" -f "%U %S" \
        ffmpeg -nostdin -loglevel error -y -i "$input" "${arguments[@]}" "$work/whole.$format" ||
        fail "ffmpeg failed"
      whole+=("$(seconds_since "$start")")
      whole_cpu+=("$(awk '{ print $1 + $2 }' "$work/cpu")")
      start=$(now)
      # shellcheck disable=SC2016
      printf '%s\0' "$work/parts"/*.wav | ARGS="${arguments[*]}" EXT="$format" xargs -0 -n 1 -P "$cores" sh -c \
        'ffmpeg -nostdin -loglevel error -y -i "$0" $ARGS "${0%.wav}.$EXT"' || fail "ffmpeg on the parts failed"
      parts+=("$(seconds_since "$start")")
      ratios+=("$(awk -v a="${ours[-1]}" -v b="${whole[-1]}" 'BEGIN { print a / b }')")
      part_ratios+=("$(awk -v a="${parts[-1]}" -v b="${whole[-1]}" 'BEGIN { print a / b }')")
      idle_ratios+=("$(awk -v a="${idle[-1]}" -v b="${whole_cpu[-1]}" 'BEGIN { print a / b }')")
    done
    loads+=("$(load)")
    # What ours wrote, checked once (not timed).
    expected=$(ffmpeg -nostdin -loglevel error -i "$input" -f s16le - | wc -c)
    if [[ "$format" == flac ]]; then
      flac -t -s "$work/ours.flac" || fail "flac -t fails on the joined FLAC"
      [[ "$(ffmpeg -nostdin -loglevel error -i "$input" -f s16le - | md5sum)" == \
        "$(ffmpeg -nostdin -loglevel error -i "$work/ours.flac" -f s16le - | md5sum)" ]] ||
        fail "the joined FLAC does not decode to the input's samples"
    else
      got=$(ffmpeg -nostdin -loglevel error -i "$work/ours.mp3" -f s16le - | wc -c)
      ((got == expected)) || fail "the joined MP3 decodes to $got bytes, the input to $expected"
    fi
    label="$minutes min"
    [[ -n "$seconds_override" ]] && label="$seconds s"
    rounds+=("$label $format, each round in seconds: ours ${ours[*]} (CPU ${ours_cpu[*]}, on idle cores ${idle[*]}); one ffmpeg ${whole[*]} (CPU ${whole_cpu[*]}); parts ${parts[*]}")
    printf '| %s | %s | %.2f s | %.2f s | %.2f s | %.2f | %.2f | %.2f s / %.2f s | %.2f s / %.2f s = %.2f | %s |\n' "$label" "$format" \
      "$(median <<<"${ours[*]}")" "$(median <<<"${whole[*]}")" "$(median <<<"${parts[*]}")" \
      "$(median <<<"${ratios[*]}")" "$(median <<<"${part_ratios[*]}")" \
      "$(median <<<"${ours_cpu[*]}")" "$(median <<<"${whole_cpu[*]}")" \
      "$(median <<<"${idle[*]}")" "$(median <<<"${whole_cpu[*]}")" "$(median <<<"${idle_ratios[*]}")" \
      "$(tr ' ' '\n' <<<"${loads[*]}" | sort -g | sed -n '1p;$p' | paste -sd- | sed 's/-/ to /')"
  done
done
echo
printf '%s\n' "${rounds[@]}"
echo "Checked: flac -t and the FLAC's decoded samples equal the input's; the MP3's decoded length equals the input's."
