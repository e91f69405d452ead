#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those still missing, so that a machine
# that has them all pays nothing. Each supported release has its own list: the names its
# archive uses (read from /etc/os-release, VERSION_CODENAME).
#
#   scripts/install-deps.sh                   the list of the release this machine runs
#   scripts/install-deps.sh --list [CODENAME] print that list (or CODENAME's), install nothing
set -euo pipefail

known="bookworm trixie"
list=0
if [[ "${1:-}" == "--list" ]]; then
  list=1
  codename=${2:-}
fi
if [[ -z "${codename:-}" ]]; then
  codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
  where=" (this machine's, from /etc/os-release)"
fi

# What both releases call the same.
packages=(
  g++ cmake make pkg-config git
  nlohmann-json3-dev libssl-dev uuid-dev liburiparser-dev libutf8proc-dev
  libplist-dev libsystemd-dev dbus-daemon dbus-bin
  # The Services client finds the audio files in a selected folder by their content type, as the
  # desktop does: GIO, and the shared MIME database it reads.
  libglib2.0-dev shared-mime-info
  libgtest-dev libgmock-dev libbenchmark-dev
  # The converter's settings file (GLib's GKeyFile) and its preferences window (GTK 4 with
  # libadwaita); the window's test drives it in a virtual X server with xdotool, finds its
  # controls by name on the accessibility bus (at-spi2-core, read from Python through
  # gir1.2-atspi-2.0) and looks at what it drew with xwd (x11-apps).
  libgtk-4-dev libadwaita-1-dev xvfb xdotool x11-apps
  at-spi2-core python3-gi gir1.2-atspi-2.0
  # The window's symbolic icons are SVG: without its loader GTK 4.18 draws some of them as
  # missing images.
  librsvg2-common
  # The stand-in host converts with ffmpeg and refuses requests without it; the tests and the
  # demo both run that host for real. Its prober reads the inputs' headers with libavformat.
  ffmpeg libavformat-dev libavcodec-dev libavutil-dev
  # The host measures loudness (EBU R128) with libebur128 and writes ReplayGain tags with TagLib
  # (Debian 12's TagLib 1.13 and Debian 13's 2.0 are named apart, below).
  libebur128-dev
  # The tests validate the desktop entries the installer writes with desktop-file-validate.
  desktop-file-utils
  # bench/table.sh times with Python and takes its reference from the openssl command.
  python3 openssl
  # The Debian package: dpkg-shlibdeps finds its library dependencies; the tests read the
  # manual pages with man and groff.
  dpkg-dev man-db groff-base
  # scripts/check-package.sh runs lintian on the package.
  lintian
  # The file managers' menu modules build against their extension libraries; the tests start
  # the real file managers under Xvfb (Show in Files too), click with xdotool, take the screen
  # with ImageMagick and xwd and read the menus off it with tesseract.
  libnautilus-extension-dev libnemo-extension-dev libthunarx-3-dev libcaja-extension-dev
  nautilus dolphin nemo thunar caja
  xvfb xdotool imagemagick x11-apps tesseract-ocr tesseract-ocr-eng
  # The converter's progress and Cancel are tested on real notification servers under Xvfb
  # (tests/platform/notifications/real_server_test.py): Xfce's and dunst.
  xfce4-notifyd dunst
  # scripts/fuzz.sh: the libFuzzer targets build with clang (its runtimes are per release);
  # scripts/tidy.sh runs clang-tidy with the kept .clang-tidy (run-clang-tidy comes with it).
  clang clang-tidy
  # One long file on every core (converter/split/) drives LAME itself; its tests check the joined
  # FLAC streams with the reference decoder's `flac -t`.
  libmp3lame-dev flac
  # scripts/package.sh and CI's stage for the other release make a chroot of a release from
  # Debian's archive (scripts/release-chroot.sh).
  mmdebstrap
)

# Dolphin's menu is a KIO file item action plugin: KIO's headers (KActionMenu from
# KWidgetsAddons), Qt's with its moc, and qmake, which names Qt's plugin folder. Debian 12's
# Dolphin is KDE Frameworks 5 on Qt 5, Debian 13's KDE Frameworks 6 on Qt 6. The fuzzer and
# sanitizer runtimes go with each release's clang.
case "$codename" in
  bookworm)
    packages+=(
      libkf5kio-dev libkf5widgetsaddons-dev qtbase5-dev qt5-qmake
      libtag1-dev
      libclang-rt-14-dev
    )
    ;;
  trixie)
    packages+=(
      libkf6kio-dev libkf6widgetsaddons-dev qt6-base-dev qmake6
      libtag-dev
      libclang-rt-19-dev
    )
    ;;
  *)
    echo "install-deps: unknown release '${codename:-none}'${where:-}; known: $known" >&2
    exit 2
    ;;
esac

if ((list)); then
  printf '%s\n' "${packages[@]}" | sort -u
  exit 0
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]})); then
  echo "Installing on $codename: ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
