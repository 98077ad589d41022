#!/usr/bin/env bash
# The main job: the road of one insertion on a private emulated machine
# (build/demo-root unless QPX_ROOT is set). Installs and builds, starts the
# port host qpxmport with two emulated drives, makes a real ISO image with
# xorriso from the project's own files, puts it with a sox tone on a cue/bin
# disc attached with qpxdisc, copies that disc with qpxwrite into a
# compressed container, which qpxwrite registers and inserts into G:, reads
# the data track back through the drive and compares it with the ISO, reads
# it again as Linux programs do (qemu-img over the host's iSCSI
# target, logged in with the owner's CHAP credentials, and cat of the qpxfuse
# view's data.iso where FUSE is usable), ejects it and stops the port host.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

bin="$root/build/bin"
export QPX_ROOT="${QPX_ROOT:-$root/build/demo-root}"
unset DISPLAY WAYLAND_DISPLAY  # messages go to the terminal
work="$root/build/demo"
pidfile="$QPX_ROOT/run/qpxmport.pid"

player_pid=""
view="$QPX_ROOT/view"
stop_host() {
  if grep -qs " $view " /proc/self/mountinfo; then fusermount3 -u "$view" || fusermount3 -uz "$view" || true; fi
  if [ -n "$player_pid" ]; then kill -TERM "$player_pid" 2>/dev/null || true; wait "$player_pid" 2>/dev/null || true; fi
  if [ -f "$pidfile" ]; then
    pid=$(cat "$pidfile")
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
}
stop_host  # a port host left from an earlier run
trap stop_host EXIT

echo "== machine $QPX_ROOT: two emulated drives"
"$bin/qpxcatalogue" set-drives 2
"$bin/qpxmport" --daemon
echo "port host running as $(cat "$pidfile")"
# The player plays what applications play on the drives: through ALSA where
# the machine has a sound card, into a file otherwise.
if [ -d /dev/snd ]; then
  "$bin/qpxplayer" --no-tray & player_pid=$!
else
  "$bin/qpxplayer" --no-tray --file-sink "$QPX_ROOT/player-output.raw" & player_pid=$!
fi
echo "player running as $player_pid"
"$bin/qpxdisc" list || true

rm -rf "$work"
mkdir -p "$work/tree"
cp -r "$root/README.md" "$root/lib" "$root/platform" "$work/tree/"
echo "== ISO image of the project's sources"
xorriso -as mkisofs -quiet -J -R -V QUOPLEX_DEMO -o "$work/demo.iso" "$work/tree" 2>/dev/null
ls -l "$work/demo.iso"

sectors=$(( $(stat -c %s "$work/demo.iso") / 2048 ))
echo "== a mixed-mode disc: demo.iso as a data track and a 3 s sox tone (cue/bin)"
# The data track as raw MODE1/2352 sectors: sync, address, mode, the
# ISO's 2048 bytes, and the error-correction bytes left zero.
perl -e 'binmode STDIN; binmode STDOUT; my $lba = 0;
  while (read(STDIN, my $d, 2048) == 2048) {
    my $f = $lba++ + 150; my @msf = (int($f / 4500), int($f / 75) % 60, $f % 75);
    print "\x00", "\xff" x 10, "\x00", pack("C3", map { hex(sprintf("%02d", $_)) } @msf), "\x01", $d, "\x00" x 288;
  }' < "$work/demo.iso" > "$work/disc.bin"
sox -n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw "$work/tone.raw" synth 3 sine 440
cat "$work/tone.raw" >> "$work/disc.bin"
printf 'FILE "disc.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 %02d:%02d:%02d\n' \
  $((sectors / 4500)) $((sectors / 75 % 60)) $((sectors % 75)) > "$work/disc.cue"
letter=$("$bin/qpxdisc" attach "$work/disc.cue" | tr -d ':\n')
echo "disc.cue attached as $letter:"

echo "== qpxwrite copies the disc in $letter: into a container (normal compression) and inserts it into G:"
"$bin/qpxwrite" copy "$letter:" "$work/demo.qim" --compression normal --description "Quoplex demo disc" --insert G
ls -l "$work"/demo*
"$bin/qpxcatalogue" list
"$bin/qpxcatalogue" drives
cat "$QPX_ROOT/data/Quoplex.log"

echo "== reading the data track in G: back through the drive"
"$bin/qpxread" G 0 "$sectors" -o "$work/read-back.iso"
cmp "$work/demo.iso" "$work/read-back.iso"
echo "read-back.iso is byte-identical to demo.iso"
isoinfo -d -i "$work/read-back.iso" | grep -E '^(Volume id|Volume size)'

echo "== the same disc over iSCSI (qemu-img with the owner's CHAP credentials)"
portal=$(cat "$QPX_ROOT/run/qpxmport.iscsi")
lun="iscsi://$portal/iqn.2026-12.org.quoplex:drive-g/0"
# The port host made them at its first start; only this user can read them.
chap="$QPX_ROOT/data/iscsi-chap"
if env -u LIBISCSI_CHAP_USERNAME -u LIBISCSI_CHAP_PASSWORD \
    qemu-img dd -f raw -O raw bs=2048 count=16 if="$lun" of="$work/iscsi-refused.iso" 2>/dev/null; then
  echo "the iSCSI target let an initiator without credentials in" >&2
  exit 1
fi
echo "without the credentials the target refuses the login"
LIBISCSI_CHAP_USERNAME=$(sed -n 's/^user=//p' "$chap") LIBISCSI_CHAP_PASSWORD=$(sed -n 's/^secret=//p' "$chap") \
  qemu-img dd -f raw -O raw bs=2048 count="$sectors" if="$lun" of="$work/iscsi-copy.iso"
cmp "$work/demo.iso" "$work/iscsi-copy.iso"
echo "iscsi-copy.iso is byte-identical to demo.iso"

if [ -r /dev/fuse ] && command -v fusermount3 >/dev/null; then
  echo "== the same disc as a file (qpxfuse at $view)"
  "$bin/qpxfuse" --daemon "$view"
  ls "$view" "$view/G"
  cmp -n "$(stat -c %s "$work/demo.iso")" "$work/demo.iso" "$view/G/data.iso"
  echo "G/data.iso is byte-identical to demo.iso"
  fusermount3 -u "$view"
else
  echo "== no usable /dev/fuse here: the qpxfuse view is left out"
fi

echo "== qpxcmd G: (eject)"
"$bin/qpxcmd" G:
"$bin/qpxcatalogue" drives
