#!/bin/sh
# Builds the threaded parts with ThreadSanitizer in build-tsan and runs their
# tests: the port host and its iSCSI target, the drive core's threaded host,
# the player engine, and the qpxfuse view over a real host. Every process
# (the test programs and the qpxmport, qpxfuse and qpxplayer they start)
# writes its reports to build-tsan/tsan-reports; any report fails the run,
# also from a program whose exit status a test does not look at.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${QPX_TSAN_BUILD_DIR:-$here/build-tsan}
jobs=${QPX_JOBS:-$(nproc)}

# -O1 with line tables: a shorter build, reports that still name the lines.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQPX_BENCH=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" -j "$jobs" --target qpxmport qpxfuse qpxplayer qpx-mkcontainer \
  port_host_tests iscsi_tests driver_core_tests qpxplayer_tests fuse_mount_tests

reports="$build/tsan-reports"
rm -rf "$reports"
mkdir -p "$build/test-tmp" "$reports"
export QPX_BIN_DIR="$build/bin"
export QPX_TEST_TMP="$build/test-tmp"
export TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 log_path=$reports/tsan"
status=0
run() {
  echo "== tsan: $*"
  "$@" || status=1
}
# The host under load, clients leaving mid-read, SIGTERM during reads, held
# requests released from another client, medium changes seen per client,
# commands held until a new medium is reported, the iSCSI target's sessions
# with their own threads, and aborts and updates inside one port.
run "$build/tests/port_host_tests" \
  --gtest_filter='BusyPort.*:TenDrivePort.HeldRequests*:InsertedDiscs.EachOpenDevice*:InsertedDiscs.NoCommand*:IscsiTarget.*:PortDispatcher*'
# The iSCSI target's sessions, task management and hostile initiators.
run "$build/tests/iscsi_tests"
# Drives reading at once through the core's shared buffer sets.
run "$build/tests/driver_core_tests" --gtest_filter='ThreadedHost.*'
# The player engine's threads over the ring, and over a real port host.
run "$build/tests/qpxplayer_tests" --gtest_filter='PlayerEngineTest.*:RingReader.*:PlayerRoad.*'
# qpxfuse's threads reading through the drives while discs change.
run "$build/tests/fuse_mount_tests"

if [ -n "$(ls -A "$reports")" ]; then
  echo "ThreadSanitizer reports:"
  cat "$reports"/*
  status=1
fi
exit $status
