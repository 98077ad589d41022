#!/usr/bin/env bash
# How fast Linux programs read the emulated drives, every figure a ratio
# against a peer or a floor measured in the same run, from a container of
# more than 600 MB stored plainly and with normal compression:
#
#   cat of the FUSE view's data.iso, plain container, fresh mount
#       against cat through bindfs over the ISO's folder, fresh mount  (goal >= 1.0x)
#   cat of data.iso, normal compression, fresh mount
#       against squashfuse on a gzip squashfs of the ISO, fresh mount  (goal >= 1.0x)
#   a second cat of the same data.iso (the kernel's cache)
#       against cat of the ISO file                                    (goal >= 0.8x)
#   qemu-img convert of the drive's iSCSI LUN against qemu-img convert of
#       the ISO file
#
# The source files are in the page cache (each read once before); every
# "fresh mount" run mounts its file system anew, so nothing of the file read
# is cached by the kernel, and qemu-img writes to /dev/shm.
#
#   bench/drive_access_bench.sh [BUILD-DIR]      (default: build)
#
# Runs on a private machine root in a temporary folder; needs /dev/fuse,
# fusermount3, xorriso, bindfs, squashfuse and mksquashfs (squashfs-tools),
# and qemu-img with its iSCSI driver (qemu-utils, qemu-block-extra); the port
# host's iSCSI target listens on 127.0.0.1:3260.
# QPX_BENCH_RUNS sets the runs per measure (best counts).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bin="$build/bin"
runs="${QPX_BENCH_RUNS:-3}"
for tool in qemu-img bindfs squashfuse mksquashfs fusermount3 xorriso; do
  command -v "$tool" >/dev/null || { echo "drive_access_bench: $tool is missing" >&2; exit 2; }
done
for program in qpxmport qpxfuse qpxcmd qpxcatalogue qpx-mkcontainer; do
  [ -x "$bin/$program" ] || { echo "drive_access_bench: $bin/$program is missing; build first" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/drive-access-bench.XXXXXX")
shm=$(mktemp -d /dev/shm/drive-access-bench.XXXXXX)
export QPX_ROOT="$work/root"
unset DISPLAY WAYLAND_DISPLAY
view="$work/view"
bind="$work/bind"
squash="$work/squash"
pidfile="$QPX_ROOT/run/qpxmport.pid"
mkdir -p "$view" "$bind" "$squash"

mounted() { grep -qs " $1 " /proc/self/mountinfo; }
unmount() { if mounted "$1"; then fusermount3 -u "$1" || fusermount3 -uz "$1" || true; fi; }

cleanup() {
  for dir in "$view" "$bind" "$squash"; do unmount "$dir"; done
  if [ -f "$pidfile" ]; then
    pid=$(cat "$pidfile")
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$work" "$shm"
}
trap cleanup EXIT

echo "== source ISO (> 600 MB: system files and incompressible bytes)"
mkdir -p "$work/tree"
tar cf - -C / usr/lib usr/share 2>/dev/null | head -c $((420 * 1024 * 1024)) > "$work/tree/system.tar" || true
head -c $((220 * 1024 * 1024)) /dev/urandom > "$work/tree/noise.bin"
mkdir -p "$work/iso"
iso="$work/iso/source.iso"
xorriso -as mkisofs -quiet -R -J -V QPX_BENCH -o "$iso" "$work/tree" 2>/dev/null
rm -rf "$work/tree"
iso_bytes=$(stat -c %s "$iso")
echo "source.iso: $iso_bytes bytes"

"$bin/qpx-mkcontainer" --type 0 "$iso" "$work/plain.qim"
"$bin/qpx-mkcontainer" --type 1 "$iso" "$work/normal.qim"
mksquashfs "$work/iso" "$work/source.squashfs" -comp gzip -noappend -quiet >/dev/null
ls -l "$work"/*.qim "$work/source.squashfs"

"$bin/qpxcatalogue" set-drives 2 >/dev/null
"$bin/qpxmport" --daemon
"$bin/qpxcmd" /i "$work/plain.qim" G: >/dev/null
"$bin/qpxcmd" /i "$work/normal.qim" H: >/dev/null
mount_view() { "$bin/qpxfuse" --daemon "$view"; }
mount_bind() { bindfs -o ro "$work/iso" "$bind"; }
mount_squash() { squashfuse "$work/source.squashfs" "$squash"; }
mount_view

portal=$(cat "$QPX_ROOT/run/qpxmport.iscsi" 2>/dev/null || true)
[ -n "$portal" ] || { echo "drive_access_bench: the port host offers no iSCSI target (port 3260 taken?)" >&2; exit 1; }
lun() { echo "iscsi://$portal/iqn.2026-12.org.quoplex:drive-$1/0"; }
# qemu-img logs in with the CHAP credentials the port host made for this root.
chap="$QPX_ROOT/data/iscsi-chap"
LIBISCSI_CHAP_USERNAME=$(sed -n 's/^user=//p' "$chap")
LIBISCSI_CHAP_PASSWORD=$(sed -n 's/^secret=//p' "$chap")
export LIBISCSI_CHAP_USERNAME LIBISCSI_CHAP_PASSWORD

# Best time of the runs in seconds for a command.
best_of() {
  local best="" start end t
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    "$@"
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}
read_file() { cat "$1" > /dev/null; }
# best_fresh FILE DIR MOUNT: best seconds of cat FILE, each run on a fresh
# mount of DIR made by MOUNT (the mount itself is not timed).
best_fresh() {
  local file=$1 dir=$2 mount=$3 best="" start end t
  for _ in $(seq "$runs"); do
    unmount "$dir"
    "$mount"
    start=$(date +%s.%N)
    cat "$file" > /dev/null
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}
convert() { qemu-img convert -f raw -O raw "$1" "$shm/out.img"; }
rate() { awk -v n="$iso_bytes" -v s="$1" 'BEGIN { printf "%.1f", n / s / 1000000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo "== checking"
mount_bind
mount_squash
cat "$iso" "$work/plain.qim" "$work/normal.qim" "$work/source.squashfs" > /dev/null  # the sources in the page cache
cmp "$iso" "$view/G/data.iso"
cmp "$iso" "$view/H/data.iso"
cmp "$iso" "$bind/source.iso"
cmp "$iso" "$squash/source.iso"
for letter in g h; do
  convert "$(lun $letter)"
  cmp "$iso" "$shm/out.img"
done

echo "== reading (best of $runs)"
# peer SECONDS OURS-SECONDS: how many times faster ours is than the peer.
ratio_line() { printf '%-58s %8s MB/s  %6sx  (goal %s)\n' "$1" "$(rate "$2")" "$(ratio "$3" "$2")" "$4"; }
peer_line() { printf '%-58s %8s MB/s\n' "$1" "$(rate "$2")"; }
cat_s=$(best_of read_file "$iso")
bind_s=$(best_fresh "$bind/source.iso" "$bind" mount_bind)
squash_s=$(best_fresh "$squash/source.iso" "$squash" mount_squash)
plain_s=$(best_fresh "$view/G/data.iso" "$view" mount_view)
normal_s=$(best_fresh "$view/H/data.iso" "$view" mount_view)
read_file "$view/G/data.iso"
again_s=$(best_of read_file "$view/G/data.iso")
peer_line "cat source.iso" "$cat_s"
peer_line "cat through bindfs (fresh mount)" "$bind_s"
peer_line "cat through squashfuse, gzip (fresh mount)" "$squash_s"
ratio_line "cat G/data.iso, plain (fresh mount) vs bindfs" "$plain_s" "$bind_s" "1.0x"
ratio_line "cat H/data.iso, normal compr. (fresh mount) vs squashfuse" "$normal_s" "$squash_s" "1.0x"
ratio_line "second cat of G/data.iso vs cat source.iso" "$again_s" "$cat_s" "0.8x"
qemu_s=$(best_of convert "$iso")
peer_line "qemu-img convert source.iso" "$qemu_s"
ratio_line "qemu-img convert G: (plain, iSCSI) vs source.iso" "$(best_of convert "$(lun g)")" "$qemu_s" "-"
ratio_line "qemu-img convert H: (normal compr., iSCSI) vs source.iso" "$(best_of convert "$(lun h)")" "$qemu_s" "-"
