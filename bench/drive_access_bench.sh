#!/usr/bin/env bash
# How fast Linux programs read the emulated drives: `cat` of the FUSE view's
# data.iso and `qemu-img convert` of the drive's iSCSI LUN, from a container
# of more than 600 MB stored plainly and with normal compression, each as a
# ratio against the same program reading the source ISO in the same run:
# `cat` of the view against `cat` of the ISO file, `qemu-img convert` of the
# LUN against `qemu-img convert` of the ISO file (every file read once
# before, so all come from the page cache; qemu-img writes to /dev/shm).
# Goals: plain >= 0.7x the source ISO through FUSE and >= 0.5x over iSCSI,
# compressed >= 200 MB/s both ways.
#
#   bench/drive_access_bench.sh [BUILD-DIR]      (default: build)
#
# Runs on a private machine root in a temporary folder; needs /dev/fuse,
# fusermount3, xorriso and qemu-img with its iSCSI driver (qemu-utils,
# qemu-block-extra); the port host's iSCSI target listens on 127.0.0.1:3260.
# QPX_BENCH_RUNS sets the runs per file (best counts).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bin="$build/bin"
runs="${QPX_BENCH_RUNS:-3}"
command -v qemu-img >/dev/null || { echo "drive_access_bench: qemu-img is missing (qemu-utils)" >&2; exit 2; }
for program in qpxmport qpxfuse qpxcmd qpxcatalogue qpx-mkcontainer; do
  [ -x "$bin/$program" ] || { echo "drive_access_bench: $bin/$program is missing; build first" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/drive-access-bench.XXXXXX")
shm=$(mktemp -d /dev/shm/drive-access-bench.XXXXXX)
export QPX_ROOT="$work/root"
unset DISPLAY WAYLAND_DISPLAY
view="$work/view"
pidfile="$QPX_ROOT/run/qpxmport.pid"

cleanup() {
  if grep -qs " $view " /proc/self/mountinfo; then fusermount3 -u "$view" || fusermount3 -uz "$view" || true; fi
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
xorriso -as mkisofs -quiet -R -J -V QPX_BENCH -o "$work/source.iso" "$work/tree" 2>/dev/null
rm -rf "$work/tree"
iso_bytes=$(stat -c %s "$work/source.iso")
echo "source.iso: $iso_bytes bytes"

"$bin/qpx-mkcontainer" --type 0 "$work/source.iso" "$work/plain.qim"
"$bin/qpx-mkcontainer" --type 1 "$work/source.iso" "$work/normal.qim"
ls -l "$work"/*.qim

"$bin/qpxcatalogue" set-drives 2 >/dev/null
"$bin/qpxmport" --daemon
"$bin/qpxcmd" /i "$work/plain.qim" G: >/dev/null
"$bin/qpxcmd" /i "$work/normal.qim" H: >/dev/null
"$bin/qpxfuse" --daemon "$view"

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
convert() { qemu-img convert -f raw -O raw "$1" "$shm/out.img"; }
rate() { awk -v n="$iso_bytes" -v s="$1" 'BEGIN { printf "%.1f", n / s / 1000000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
# line WHAT SECONDS BASELINE-SECONDS GOAL
line() { printf '%-48s %8s MB/s  %sx the source  (goal %s)\n' "$1" "$(rate "$2")" "$(ratio "$3" "$2")" "$4"; }

echo "== checking"
cat "$work/source.iso" "$view/G/data.iso" "$view/H/data.iso" > /dev/null  # warm the page cache
cmp "$work/source.iso" "$view/G/data.iso"
cmp "$work/source.iso" "$view/H/data.iso"
for letter in g h; do
  convert "$(lun $letter)"
  cmp "$work/source.iso" "$shm/out.img"
done

echo "== reading (best of $runs)"
cat_s=$(best_of read_file "$work/source.iso")
qemu_s=$(best_of convert "$work/source.iso")
printf '%-48s %8s MB/s\n' "cat source.iso" "$(rate "$cat_s")"
line "cat G/data.iso (plain, FUSE)" "$(best_of read_file "$view/G/data.iso")" "$cat_s" "0.7x"
line "cat H/data.iso (normal compression, FUSE)" "$(best_of read_file "$view/H/data.iso")" "$cat_s" "200 MB/s"
printf '%-48s %8s MB/s\n' "qemu-img convert source.iso" "$(rate "$qemu_s")"
line "qemu-img convert G: (plain, iSCSI)" "$(best_of convert "$(lun g)")" "$qemu_s" "0.5x"
line "qemu-img convert H: (normal compression, iSCSI)" "$(best_of convert "$(lun h)")" "$qemu_s" "200 MB/s"
