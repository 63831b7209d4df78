#!/usr/bin/env bash
# Sets up, builds and runs every test: the host build (with sanitizers;
# each window test on an Xvfb display of its own), the 32-bit big-endian
# PowerPC build under qemu-ppc, and a short pass of every fuzz target
# (tools/fuzz.sh runs them at length).
# Ends with one summary line per stage (the PowerPC stage also names the
# tests it skipped, with the reason) and the minutes each stage's build and
# tests took; exits non-zero on any failure.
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

# Where the time goes: a "STAGE: build M:SS, tests M:SS" line for each
# stage after the summary.
timings=()
stage_start=$SECONDS
minutes() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
built() { stage_built=$SECONDS; }
tested() {
  timings+=("$1: build $(minutes $((stage_built - stage_start))), tests $(minutes $((SECONDS - stage_built)))")
  stage_start=$SECONDS
}

# Each stage runs even when one before it failed; a stage whose build fails
# has no results, which its summary line says.
echo "== host tests"
if tools/build.sh host-test; then
  built
  export ASAN_OPTIONS=detect_leaks=1
  ctest --test-dir build/host-test --output-on-failure -j"$jobs" --output-junit "$PWD/$results/host.xml" || status=1
else
  built
  status=1
fi
tested "host"

echo "== PowerPC (big-endian) tests"
if tools/build.sh ppc; then
  built
  ctest --test-dir build/ppc --output-on-failure -j"$jobs" --output-junit "$PWD/$results/ppc.xml" || status=1
else
  built
  status=1
fi
tested "PowerPC"

echo "== fuzz targets (20 s each)"
tools/fuzz.sh -t 20 -j "$jobs" -b build/fuzz -c build/fuzz/corpus 2>&1 | tee "$results/fuzz.log" || status=1
timings+=("fuzz: build and runs $(minutes $((SECONDS - stage_start)))")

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
printf 'time of %s\n' "${timings[@]}"

exit $status
