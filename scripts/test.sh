#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
#   build     the normal, sanitizer (address + undefined), thread sanitizer, release and fuzz
#             presets, one after the other (each build takes both cores);
#   tidy      clang-tidy with the kept .clang-tidy over the project's sources, every finding an
#             error (scripts/tidy.sh, from the normal build's compile_commands.json);
#   suites    the normal and the sanitizer test suites side by side (they share no state: each
#             test has its own temporary home, state root and bus);
#   threads   the thread sanitizer's tests (label "threads"), beside the soak (label "soak":
#             kills at random, TONEBROOK_SOAK_ROUNDS to raise its count);
#   fuzz      every fuzz target for FUZZ_SECONDS (default 20) each (scripts/fuzz.sh);
#   release   every benchmark once, briefly, then the Debian package, built and checked;
#   packages  the Debian 12 package built in a Debian 12 chroot (scripts/package.sh bookworm),
#             left in build/packages/bookworm;
#   trixie    Debian 13, in a chroot of it (scripts/release-chroot.sh): its package
#             (build/packages/trixie), the normal build's tests with the real file managers, and
#             the package installed with apt and converting for a new user
#             (scripts/release-tests.sh). Its lines start with "[trixie] ".
# Prints how long each stage took, and a summary at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
# Compilations are cached by their paths below the checkout, so a fresh clone elsewhere reuses
# what an earlier run compiled (debug builds too: their build folder is left out of the key).
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
logs=build/test-logs
summary=()

# stage NAME COMMAND...: runs one stage and records how long it took.
stage() {
  local name=$1
  shift
  echo "=== $name"
  local start=$SECONDS
  "$@"
  local took=$((SECONDS - start))
  echo "=== $name: ${took} s"
  summary+=("$(printf '%-10s %5d s' "$name" "$took")")
}

# side_by_side NAME=COMMAND...: runs the commands at once, each with its output in a log of its
# own (printed whole when it ends, so that the outputs do not interleave); fails when any fails.
side_by_side() {
  local names=() pids=() failed=0
  mkdir -p "$logs"
  for job in "$@"; do
    local name=${job%%=*}
    bash -c "${job#*=}" >"$logs/$name.log" 2>&1 &
    names+=("$name")
    pids+=($!)
  done
  for index in "${!pids[@]}"; do
    local status=0
    wait "${pids[$index]}" || status=$?
    echo "--- ${names[$index]} (exit $status)"
    cat "$logs/${names[$index]}.log"
    ((status == 0)) || failed=1
  done
  return "$failed"
}

build_all() {
  for preset in normal sanitize thread release fuzz; do
    echo "--- build $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
  done
}

release_checks() {
  bench/run_once.sh build/release
  scripts/check-package.sh build/release
}

# on_release CODENAME: the package for CODENAME and the tests on it, each line marked with the
# release.
on_release() {
  local codename=$1
  {
    scripts/package.sh "$codename" &&
      scripts/release-chroot.sh --out "build/packages/$codename" "$codename" \
        scripts/release-tests.sh
  } 2>&1 | sed -u "s/^/[$codename] /"
}

stage deps scripts/install-deps.sh
stage build build_all
stage tidy scripts/tidy.sh build/normal
stage suites side_by_side "normal=ctest --preset normal" "sanitize=ctest --preset sanitize"
stage threads side_by_side "thread=ctest --preset thread" "soak=ctest --preset soak"
stage fuzz env FUZZ_SECONDS="${FUZZ_SECONDS:-20}" scripts/fuzz.sh
stage release release_checks
stage packages scripts/package.sh bookworm
stage trixie on_release trixie

echo "=== time per stage"
printf '%s\n' "${summary[@]}"
echo "total      $(printf '%5d' "$SECONDS") s"
