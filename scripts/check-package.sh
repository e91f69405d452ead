#!/usr/bin/env bash
# Builds the Debian package from a configured and built Release tree (or takes one built
# already, --deb) and checks it as a user would meet it: its exact file list, its Depends line
# (every library a program or module of it needs is there by its package's name on this
# release), its conffile, lintian (pedantic: no error, warning, info or pedantic tag), the
# add-on kept byte for byte as built, readable manual pages and a valid autostart entry; then
# unpacks it into a temporary root (dpkg-deb -x, no root rights needed), sets up a private home
# with the unpacked `Tonebrook --install-addon` (no PACKAGE: the add-on beside the host) and
# converts a test tone to MP3 through the unpacked `tonebrook-services`, on a private session
# bus. Touches nothing outside the temporary directory, but for --install.
#
#   scripts/check-package.sh [BUILD-DIR]        (default build/release, built already)
#   scripts/check-package.sh --deb FILE [--install]
#     --install  also installs the package with apt, as root, checks that ldd finds every
#                library of every program and module in it, and converts a tone as a new user
#                set up by the installed `Tonebrook --install-addon`: for a throwaway system
#                only (refused outside a chroot of scripts/release-chroot.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/private-bus.sh
source scripts/private-bus.sh

fail() {
  echo "check-package: $*" >&2
  exit 1
}

build=""
given=""
install=0
case "${1:-}" in
  --deb)
    [[ -f "${2:-}" ]] || fail "--deb needs a package file"
    given=$(realpath "$2")
    [[ "${3:-}" == "--install" ]] && install=1
    ;;
  *)
    build=$(cd "${1:-build/release}" && pwd)
    grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt" ||
      fail "$build is not a Release build (cmake --preset release)"
    ;;
esac
if ((install)); then
  [[ $(id -u) -eq 0 && -f /etc/tonebrook-release-chroot ]] ||
    fail "--install installs into this system: only as root in a chroot of scripts/release-chroot.sh"
fi

work=$(mktemp -d)
chmod 755 "$work"
root="$work/root"
bus_pid=""
finish() {
  if [[ -x "$root/usr/bin/Tonebrook" ]]; then
    HOME="$work/home" "$root/usr/bin/Tonebrook" --retire-provider >/dev/null 2>&1 || true
  fi
  if [[ -n "$bus_pid" ]]; then kill "$bus_pid" 2>/dev/null || true; fi
  # A host leaves 2 s after its last request; nothing may run from the root once it is removed.
  for _ in $(seq 50); do
    running=$(find /proc/[0-9]*/exe -maxdepth 0 -lname "$root/*" 2>/dev/null || true)
    [[ -z "$running" ]] && break
    sleep 0.1
  done
  for exe in $running; do kill -9 "$(basename "$(dirname "$exe")")" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT

if [[ -n "$build" ]]; then
  echo "== Building the package"
  cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
  debs=("$work"/out/tonebrook_*.deb)
  deb=${debs[0]}
  [[ -f "$deb" ]] || fail "cpack made no tonebrook_*.deb"
else
  deb=$given
fi
basename "$deb"
# The version names the Debian release it was built for (package/CMakeLists.txt).
version=$(dpkg-deb -f "$deb" Version)
release=$(. /etc/os-release && echo "${VERSION_ID:-}")
[[ -z "$release" || "$version" == *"-1~deb${release}u1" ]] ||
  fail "version $version is not one for Debian $release (…-1~deb${release}u1)"

echo "== File list"
# Type and mode, owner, path and link target; sizes and dates left out.
dpkg-deb -c "$deb" | sed -E 's/^(\S+) (\S+) +[0-9]+ \S+ \S+ /\1 \2 /' >"$work/files"
app=./usr/lib/tonebrook/Tonebrook.app/Contents
addon="./usr/lib/tonebrook/Tonebrook Quick Conversion.service/Contents"
# The file managers' modules, in their extension folders under the multiarch library folder.
lib=./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
# Dolphin's plugin goes where the release's Dolphin looks: KDE Frameworks 5 on Qt 5 up to
# Debian 12, KDE Frameworks 6 on Qt 6 from Debian 13.
qt=qt5 kf=kf5
if [[ -n "$release" ]] && ((${release%%.*} >= 13)); then qt=qt6 kf=kf6; fi
cat >"$work/expected-files" <<FILES
drwxr-xr-x root/root ./etc/
drwxr-xr-x root/root ./etc/xdg/
drwxr-xr-x root/root ./etc/xdg/autostart/
-rw-r--r-- root/root ./etc/xdg/autostart/tonebrook-setup.desktop
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
lrwxrwxrwx root/root ./usr/bin/Tonebrook -> ../lib/tonebrook/Tonebrook.app/Contents/MacOS/Tonebrook
lrwxrwxrwx root/root ./usr/bin/tonebrook-services -> ../lib/tonebrook/Tonebrook.app/Contents/Helpers/tonebrook-services
drwxr-xr-x root/root ./usr/lib/
drwxr-xr-x root/root ./usr/lib/tonebrook/
drwxr-xr-x root/root ./usr/lib/tonebrook/Tonebrook Quick Conversion.service/
drwxr-xr-x root/root $addon/
-rw-r--r-- root/root $addon/Info.plist
drwxr-xr-x root/root $addon/MacOS/
-rwxr-xr-x root/root $addon/MacOS/TonebrookQuickConversion
drwxr-xr-x root/root ./usr/lib/tonebrook/Tonebrook.app/
drwxr-xr-x root/root $app/
drwxr-xr-x root/root $app/Helpers/
-rwxr-xr-x root/root $app/Helpers/tonebrook-install
-rwxr-xr-x root/root $app/Helpers/tonebrook-notify
-rwxr-xr-x root/root $app/Helpers/tonebrook-preferences
-rwxr-xr-x root/root $app/Helpers/tonebrook-probe
-rwxr-xr-x root/root $app/Helpers/tonebrook-services
-rw-r--r-- root/root $app/Info.plist
drwxr-xr-x root/root $app/MacOS/
-rwxr-xr-x root/root $app/MacOS/Tonebrook
drwxr-xr-x root/root $app/Resources/
drwxr-xr-x root/root $app/Resources/FinderAddon/
-rw-r--r-- root/root $app/Resources/FinderAddon/protocol.json
drwxr-xr-x root/root $lib/
drwxr-xr-x root/root $lib/caja/
drwxr-xr-x root/root $lib/caja/extensions-2.0/
-rw-r--r-- root/root $lib/caja/extensions-2.0/libtonebrook-caja.so
drwxr-xr-x root/root $lib/nautilus/
drwxr-xr-x root/root $lib/nautilus/extensions-4/
-rw-r--r-- root/root $lib/nautilus/extensions-4/libtonebrook-nautilus.so
drwxr-xr-x root/root $lib/nemo/
drwxr-xr-x root/root $lib/nemo/extensions-3.0/
-rw-r--r-- root/root $lib/nemo/extensions-3.0/libtonebrook-nemo.so
drwxr-xr-x root/root $lib/$qt/
drwxr-xr-x root/root $lib/$qt/plugins/
drwxr-xr-x root/root $lib/$qt/plugins/$kf/
drwxr-xr-x root/root $lib/$qt/plugins/$kf/kfileitemaction/
-rw-r--r-- root/root $lib/$qt/plugins/$kf/kfileitemaction/tonebrook-dolphin.so
drwxr-xr-x root/root $lib/thunarx-3/
-rw-r--r-- root/root $lib/thunarx-3/libtonebrook-thunar.so
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/applications/
-rw-r--r-- root/root ./usr/share/applications/app.tonebrook.Tonebrook.desktop
-rw-r--r-- root/root ./usr/share/applications/tonebrook-preferences.desktop
drwxr-xr-x root/root ./usr/share/dbus-1/
drwxr-xr-x root/root ./usr/share/dbus-1/services/
-rw-r--r-- root/root ./usr/share/dbus-1/services/app.tonebrook.Tonebrook.service
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/tonebrook/
-rw-r--r-- root/root ./usr/share/doc/tonebrook/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/tonebrook/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/Tonebrook.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/tonebrook-services.1.gz
FILES
diff -u "$work/expected-files" "$work/files" || fail "unexpected file list"
echo "$(wc -l <"$work/files") entries as expected"

echo "== Depends"
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends"
# Declared by hand; the shared libraries' packages are checked on the unpacked files below.
for needed in "ffmpeg" "default-dbus-session-bus | dbus-session-bus" "util-linux (>= 2.33)" \
  "shared-mime-info"; do
  [[ ", $depends" == *", $needed"* ]] || fail "Depends lacks $needed"
done
# The menus' modules need no file manager's library: the file manager they run in has it
# (Dolphin's plugin neither KIO nor Qt).
[[ "$depends" != *extension* && "$depends" != *thunarx* && "$depends" != *kf5* &&
  "$depends" != *kf6* && "$depends" != *qt5* && "$depends" != *qt6* ]] ||
  fail "Depends names a file manager's library: $depends"
[[ "$(dpkg-deb -f "$deb" Enhances)" == "nautilus, dolphin, nemo, thunar, caja" ]] ||
  fail "Enhances is not the five file managers"

echo "== Conffiles"
conffiles=$(dpkg-deb -I "$deb" conffiles)
echo "$conffiles"
[[ "$conffiles" == "/etc/xdg/autostart/tonebrook-setup.desktop" ]] || fail "unexpected conffiles"

echo "== lintian --pedantic"
# Every tag down to pedantic fails the check; the package has none (docs/packaging.md).
lintian --pedantic --fail-on error,warning,info,pedantic "$deb" 2>&1 |
  grep -v "running with root privileges" | tee "$work/lintian.log" || true
[[ ! -s "$work/lintian.log" ]] || fail "lintian has something to say"
echo "lintian: no tags"

echo "== Unpacking into $root"
dpkg-deb -x "$deb" "$root"
# The bundles are the built ones byte for byte: the installer hashes the add-on it copies from
# /usr/lib/tonebrook, and a provider checks its copy against that receipt.
if [[ -n "$build" ]]; then
  for bundle in "Tonebrook Quick Conversion.service" Tonebrook.app; do
    diff -r "$build/$bundle" "$root/usr/lib/tonebrook/$bundle" || fail "$bundle differs from the build"
  done
fi
# elf_files DIR: every ELF program and module under DIR.
elf_files() {
  find "$1" -type f -print0 | while IFS= read -r -d '' file; do
    [[ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" == '177ELF' ]] && echo "$file"
  done
}
# Every library a program or module needs, by the package that holds it on this release, is in
# Depends (dpkg-shlibdeps on another release would name that release's packages).
mapfile -t elves < <(elf_files "$root")
for library in $(for elf in "${elves[@]}"; do
  readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
done | sort -u); do
  # (awk reads to the end: a reader that stops early gives ldconfig a SIGPIPE, which pipefail
  # takes for a failure.)
  path=$(ldconfig -p | awk -v name="$library" '$1 == name && /x86-64/ && !found { print $NF; found = 1 }')
  [[ -n "$path" ]] || fail "no $library on this system (needed by the package)"
  # The name ldconfig gives, or the file it leads to, in /lib or /usr/lib (/lib is a link to
  # usr/lib: Debian 12's packages list most libraries under /lib, Debian 13's under /usr/lib).
  owner=""
  real=$(realpath "$path")
  for candidate in "$path" "$real" "${path#/usr}" "/usr${path#/usr}" "${real#/usr}"; do
    owner=$(dpkg -S "$candidate" 2>/dev/null | sed -n '1s/:.*//p') && [[ -n "$owner" ]] && break
  done
  [[ -n "$owner" ]] || fail "no package holds $path (for $library)"
  # The package the library's own symbols file names for it counts too: TagLib's is held by
  # libtag1v5-vanilla and named libtag1v5, which depends on it (Debian 12).
  named=$(dpkg-query --control-show "$owner" symbols 2>/dev/null |
    awk -v name="$library" '$1 == name { print $2; exit }' || true)
  found=0
  for package in "$owner" ${named:+"$named"}; do
    [[ ", $depends" == *", $package "* || ", $depends" == *", $package,"* ||
      ", $depends" == *"| $package "* || ", $depends" == *", $package" ]] && found=1
  done
  ((found)) || fail "Depends lacks $owner (for $library)"
done
echo "every needed library's package is in Depends (${#elves[@]} programs and modules)"
desktop-file-validate "$root/usr/share/applications/tonebrook-preferences.desktop" ||
  fail "the preferences entry is not a valid desktop entry"
desktop-file-validate "$root/usr/share/applications/app.tonebrook.Tonebrook.desktop" ||
  fail "the notifications' application entry is not a valid desktop entry"
# The bus service GNOME Shell activates for the notifications' buttons runs the packaged notifier.
service_exec=$(sed -n 's/^Exec=//p' "$root/usr/share/dbus-1/services/app.tonebrook.Tonebrook.service")
[[ -x "$root${service_exec% --gapplication-service}" ]] ||
  fail "the notifications' bus service runs no packaged program: $service_exec"
desktop-file-validate "$root/etc/xdg/autostart/tonebrook-setup.desktop" ||
  fail "the autostart entry is not valid"
for page in Tonebrook tonebrook-services; do
  warnings=$(man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [[ -z "$warnings" ]] || fail "$page.1: $warnings"
done

echo "== Setting up a private home with the unpacked Tonebrook --install-addon"
export HOME="$work/home"
unset XDG_DATA_HOME
mkdir -p "$HOME"
"$root/usr/bin/Tonebrook" --install-addon
# What the autostart entry runs at each later login: nothing to do, nothing said.
quiet=$("$root/usr/bin/Tonebrook" --install-addon --if-needed 2>&1)
[[ -z "$quiet" ]] || fail "--install-addon --if-needed in a set-up home said: $quiet"
state="$HOME/Library/Application Support/Tonebrook/FinderConversion"
grep -qF "\"appPath\":\"file:\/\/${root//\//\\/}\/usr\/lib\/tonebrook\/Tonebrook.app\"" \
  "$state/receipt.json" || fail "the receipt is not bound to the unpacked host: $(cat "$state/receipt.json")"

echo "== Converting a test tone to MP3 through the unpacked tonebrook-services"
start_private_bus "$work/bus"
mkdir -p "$work/music"
tone="$work/music/Test tone.wav"
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=1" -y "$tone"
"$root/usr/bin/tonebrook-services" mp3 "$tone"
for _ in $(seq 300); do
  grep -qs '"terminal":true' "$state/acknowledgements/"*.json && break
  sleep 0.1
done
mp3="$work/music/Test tone.mp3"
[[ -s "$mp3" ]] || fail "no MP3: $(cat "$state/acknowledgements/"*.json 2>/dev/null)"
echo "Converted: $(basename "$mp3"), $(stat -c %s "$mp3") bytes"

((install)) || { echo "Package check passed."; exit 0; }

echo "== Installing the package with apt"
"$root/usr/bin/Tonebrook" --retire-provider >/dev/null 2>&1 || true
kill "$bus_pid" 2>/dev/null || true
bus_pid=""
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
  { tail -20 "$work/apt.log" >&2; fail "apt could not install $(basename "$deb")"; }
dpkg-query -W -f='${Package} ${Version} ${Status}\n' tonebrook

echo "== ldd on every program and module installed"
mapfile -t installed < <(dpkg -L tonebrook | while IFS= read -r file; do
  [[ -f "$file" && ! -L "$file" ]] && echo "$file"; done)
count=0
for file in "${installed[@]}"; do
  [[ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" == '177ELF' ]] || continue
  missing=$(ldd "$file" | grep 'not found' || true)
  [[ -z "$missing" ]] || fail "ldd $file: $missing"
  count=$((count + 1))
done
echo "ldd finds every library of $count programs and modules"

echo "== A new user: Tonebrook --install-addon, then tonebrook-services --wait mp3"
user=tonebrook-check
id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
userhome=$(getent passwd "$user" | cut -d: -f6)
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=1" -y "$userhome/Test tone.wav"
chown "$user:" "$userhome/Test tone.wav"
runuser -u "$user" -- env -i HOME="$userhome" PATH=/usr/bin:/bin LANG=C.UTF-8 bash -euo pipefail -c '
  source "$1"
  cd "$HOME"
  Tonebrook --install-addon
  start_private_bus "$HOME/bus"
  trap "Tonebrook --retire-provider >/dev/null 2>&1 || true; kill \$bus_pid" EXIT
  tonebrook-services --wait mp3 "$HOME/Test tone.wav"
  [[ -s "$HOME/Test tone.mp3" ]]' bash "$PWD/scripts/private-bus.sh" ||
  fail "the installed package did not convert for a new user"
echo "Converted as $user: $(stat -c %s "$userhome/Test tone.mp3") bytes"
echo "Package check passed (installed)."
