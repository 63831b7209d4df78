#!/usr/bin/env bash
# Sets up, builds and runs every test: the host build (with sanitizers,
# under Xvfb), the 32-bit big-endian PowerPC build under qemu-ppc, and a
# short pass of every fuzz target (tools/fuzz.sh runs them at length).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=$(nproc)
status=0

tools/build.sh host-test
echo "== host tests"
export ASAN_OPTIONS=detect_leaks=1
xvfb-run -a -s "-screen 0 1024x768x24 -noreset" \
  ctest --test-dir build/host-test --output-on-failure -j"$jobs" || status=1

tools/build.sh ppc
echo "== PowerPC (big-endian) tests"
ctest --test-dir build/ppc --output-on-failure -j"$jobs" || status=1

echo "== fuzz targets (20 s each)"
tools/fuzz.sh -t 20 -b build/fuzz -c build/fuzz/corpus || status=1

exit $status
