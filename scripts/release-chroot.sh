#!/usr/bin/env bash
# Runs a command inside a throwaway chroot of a Debian release, with a copy of this checkout in
# /src and the release's packages of scripts/install-deps.sh installed: how the packages are
# built on their own release, and how CI tests on a release this machine does not run.
#
#   scripts/release-chroot.sh [--out DIR] CODENAME COMMAND...
#     --out DIR   DIR (made if missing) is /out inside the chroot, where COMMAND leaves results
#
# The release's base (mmdebstrap, from Debian's archive, with those packages) is made once and
# kept as a tarball in $TONEBROOK_CHROOT_CACHE (default /var/cache/tonebrook), named after the
# release and its package list, so that a changed list makes a new one. Each run unpacks it into
# a temporary directory, copies the checkout's files in (tracked and untracked, not ignored:
# nothing from build/), and runs COMMAND as root in /src in private mount and process
# namespaces: its mounts and every process it leaves go with it, and the directory is removed
# afterwards. Needs root.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${TONEBROOK_CHROOT_CACHE:-/var/cache/tonebrook}

out=""
if [[ "${1:-}" == "--out" ]]; then
  out=$2
  shift 2
fi
codename=${1:-}
shift || true
fail() {
  echo "release-chroot: $*" >&2
  exit 1
}
# The known releases and their packages are install-deps.sh's; it refuses any other.
packages=$("$repo/scripts/install-deps.sh" --list "$codename") || exit 2
(($#)) || fail "usage: scripts/release-chroot.sh [--out DIR] CODENAME COMMAND..."
[[ $(id -u) -eq 0 ]] || fail "needs root (chroot, mounts)"
for tool in mmdebstrap unshare; do
  command -v "$tool" >/dev/null || fail "needs $tool (apt-get install mmdebstrap util-linux)"
done

# ccache keeps the release's compilations between runs (its directory is in the cache too);
# passwd (useradd), which every installed system has, lets the package check set up a user;
# mmdebstrap, which makes chroots, is of no use inside one.
packages=$(printf '%s\n' $packages ccache passwd | grep -vx mmdebstrap | sort -u)
key=$(printf '%s\n' "$packages" | sha256sum | cut -c1-12)
base="$cache/$codename-$key.tar"
mkdir -p "$cache"
if [[ ! -s "$base" ]]; then
  # Made under a temporary name and renamed when whole: a failed or interrupted run leaves no
  # base that a later run would take for a good one.
  partial=$(mktemp "$cache/.$codename-XXXXXX.tar")
  log=$(mktemp)
  echo "release-chroot: making the $codename base ($(wc -l <<<"$packages") packages), once"
  if ! mmdebstrap --variant=apt --include="$(paste -sd, <<<"$packages")" \
    "$codename" "$partial" >"$log" 2>&1; then
    # The archive's own complaint when there is one (a name not resolved, a host not reached),
    # else mmdebstrap's last error.
    reason=$(grep -m1 -oE '(Could not resolve|Temporary failure|Failed to fetch|Unable to connect|Cannot initiate)[^]]*' "$log" ||
      grep -E '^E:' "$log" | tail -1 || true)
    rm -f "$partial" "$log"
    fail "cannot make a $codename chroot: Debian's archive is not reachable or refused it${reason:+ ($reason)}"
  fi
  rm -f "$log"
  mv "$partial" "$base"
  # Older bases of this release (another package list) are of no more use.
  find "$cache" -maxdepth 1 -name "$codename-*.tar" ! -name "$(basename "$base")" -delete
fi

work=$(mktemp -d /var/tmp/tonebrook-chroot.XXXXXX)
trap 'rm -rf --one-file-system "$work"' EXIT
root="$work/root"
mkdir -p "$root"
tar -xf "$base" -C "$root"
mkdir -p "$root/src" "$root/out" "$root/ccache" "$cache/ccache-$codename"
# Marks a throwaway system: the scripts that install into the system they run on ask for it.
echo "$codename" >"$root/etc/tonebrook-release-chroot"
(cd "$repo" && git ls-files -z --cached --others --exclude-standard |
  tar -cf - --null --ignore-failed-read -T - 2>/dev/null) | tar -xf - -C "$root/src"
[[ -n "$out" ]] && mkdir -p "$out"

# The mounts live in a mount namespace of their own and the processes in a PID namespace whose
# first process is this shell: when COMMAND ends, the kernel ends whatever it left running (a
# bus, an X server, a file manager) and the mounts go with the namespace.
status=0
unshare --mount --pid --fork --propagation private /bin/bash -euo pipefail -s -- \
  "$root" "$out" "$cache/ccache-$codename" "$@" <<'INSIDE' || status=$?
root=$1 out=$2 ccache=$3
shift 3
# The root a mount point of its own: what runs inside may make mount namespaces of its own
# (the real file-manager tests overlay the extension folders), which needs one.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
mount --bind "$ccache" "$root/ccache"
if [[ -n "$out" ]]; then mount --bind "$out" "$root/out"; fi
# pivot_root rather than chroot alone: in a chroot the kernel refuses user namespaces, which
# some tests make (an unreadable record, seen by a user without root's rights).
cd "$root"
mkdir -p .old-root
pivot_root . .old-root
umount -l /.old-root
rmdir /.old-root
exec chroot / /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin CCACHE_DIR=/ccache \
  CI="${CI:-}" /bin/bash -c 'cd /src && exec "$@"' bash "$@"
INSIDE
exit "$status"
