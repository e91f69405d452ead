#!/usr/bin/env bash
# What CI runs on a Debian release other than the machine's own, inside a chroot of it
# (scripts/release-chroot.sh, with the release's package in /out): the normal build and its
# tests (unit, end-to-end, the real file managers under Xvfb; the sanitizers, the fuzzing and
# the soak are proven on the machine's own release, on the same code), then the package check
# with the package installed by apt for a new user (scripts/check-package.sh --install).
#
#   scripts/release-chroot.sh --out build/packages/CODENAME CODENAME scripts/release-tests.sh
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -f /etc/tonebrook-release-chroot ]] || {
  echo "release-tests: only inside scripts/release-chroot.sh" >&2
  exit 2
}
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")

echo "--- build normal ($codename)"
cmake --preset normal >/dev/null
cmake --build --preset normal -j "$(nproc)"
echo "--- ctest --preset normal ($codename)"
ctest --preset normal
debs=(/out/tonebrook_*_amd64.deb)
[[ -f "${debs[0]}" ]] || { echo "release-tests: no package in /out (scripts/package.sh $codename)" >&2; exit 1; }
echo "--- package check ($codename): $(basename "${debs[0]}")"
scripts/check-package.sh --deb "${debs[0]}" --install
