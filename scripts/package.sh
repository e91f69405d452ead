#!/usr/bin/env bash
# Builds the Debian package for one Debian release on that release: the release preset and
# CPack inside a chroot of it (scripts/release-chroot.sh), or on this machine when it runs that
# release, so that dpkg-shlibdeps names that release's libraries and the version says which
# release it is for (1.0.0-1~deb12u1 on Debian 12, 1.0.0-1~deb13u1 on Debian 13, which order
# before each other and before 1.0.0-1).
# Leaves build/packages/CODENAME/tonebrook_VERSION_amd64.deb, and nothing else there: the
# folder is filled under another name and renamed when the package is whole. Needs root.
#
#   scripts/package.sh bookworm|trixie
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

if (($# != 1)) || [[ "$1" == -* ]]; then
  echo "usage: scripts/package.sh bookworm|trixie" >&2
  exit 2
fi
codename=$1
# Refuses a release it does not know, with the list it knows.
scripts/install-deps.sh --list "$codename" >/dev/null || exit 2

packages="$repo/build/packages"
mkdir -p "$packages"
partial=$(mktemp -d "$packages/.$codename.XXXXXX")
trap 'rm -rf "$partial"; rmdir "$packages" 2>/dev/null || true' EXIT

build_release='
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)"
  cpack --preset release >/dev/null
  cp build/release/tonebrook_*.deb "${1:-/out}/"'
# On the release this machine runs, the machine itself is that release: its own release build
# makes the package (TONEBROOK_PACKAGE_IN_CHROOT=1 builds in a fresh chroot all the same).
host_codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
if [[ "$codename" == "$host_codename" && "${TONEBROOK_PACKAGE_IN_CHROOT:-0}" != 1 ]]; then
  rm -f build/release/tonebrook_*.deb
  bash -euo pipefail -c "$build_release" bash "$partial"
else
  scripts/release-chroot.sh --out "$partial" "$codename" bash -euo pipefail -c "$build_release"
fi

debs=("$partial"/tonebrook_*_amd64.deb)
[[ -f "${debs[0]}" ]] || { echo "package: the $codename build made no package" >&2; exit 1; }
rm -rf "${packages:?}/$codename"
mv "$partial" "$packages/$codename"
chmod 755 "$packages/$codename"
echo "$packages/$codename/$(basename "${debs[0]}")"
