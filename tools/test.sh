#!/usr/bin/env bash
# Sets up, builds and runs every test: the host build (with sanitizers;
# each window test on an Xvfb display of its own), the 32-bit big-endian
# PowerPC build under qemu-ppc, and a short pass of every fuzz target
# (tools/fuzz.sh runs them at length).
# Ends with one summary line per stage (the PowerPC stage also names the
# tests it skipped, with the reason); exits non-zero on any failure.
#
#   tools/test.sh [-j parallel]   tests (and fuzz targets) run at once; default one per core
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
while getopts "j:" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    *) sed -n 9p "$0" >&2; exit 2 ;;
  esac
done
tools/setup.sh test
status=0
results=build/test-results
rm -rf "$results"
mkdir -p "$results"

# Each stage runs even when one before it failed; a stage whose build fails
# has no results, which its summary line says.
echo "== host tests"
if tools/build.sh host-test; then
  export ASAN_OPTIONS=detect_leaks=1
  ctest --test-dir build/host-test --output-on-failure -j"$jobs" --output-junit "$PWD/$results/host.xml" || status=1
else
  status=1
fi

echo "== PowerPC (big-endian) tests"
if tools/build.sh ppc; then
  ctest --test-dir build/ppc --output-on-failure -j"$jobs" --output-junit "$PWD/$results/ppc.xml" || status=1
else
  status=1
fi

echo "== fuzz targets (20 s each)"
tools/fuzz.sh -t 20 -j "$jobs" -b build/fuzz -c build/fuzz/corpus 2>&1 | tee "$results/fuzz.log" || status=1

echo
echo "== summary"
/usr/bin/python3 tools/test_summary.py "host tests" "$results/host.xml" || status=1
/usr/bin/python3 tools/test_summary.py "PowerPC tests" "$results/ppc.xml" --name-skipped || status=1
# fuzz.sh ends with "fuzz: P passed, F failed"; no fuzz target is ever skipped.
fuzzline=$(grep -E '^fuzz: [0-9]+ passed, [0-9]+ failed$' "$results/fuzz.log" | tail -1 || true)
if [ -n "$fuzzline" ]; then
  echo "fuzz pass: ${fuzzline#fuzz: }, 0 skipped"
else
  echo "fuzz pass: did not run to its end (see $results/fuzz.log)"
  status=1
fi

exit $status
