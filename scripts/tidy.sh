#!/usr/bin/env bash
# Runs clang-tidy with the kept .clang-tidy (every finding an error: WarningsAsErrors) over each
# source of the project that the normal build compiles, two at a time, from the normal build's
# compile_commands.json. The tests and the build's generated files are left out.
#
#   scripts/tidy.sh [BUILD-DIR]   (default build/normal, configured and built already: some
#                                  sources include headers the build generates)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/normal}
root=$(pwd)

skip="tests/|build/"
# run-clang-tidy takes Python regular expressions: every file below the checkout but those.
run-clang-tidy -p "$build" -j "${TIDY_JOBS:-2}" -quiet "^$root/(?!$skip)"
