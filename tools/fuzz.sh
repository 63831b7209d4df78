#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, NF_FUZZ) and runs each of them for a
# fixed time, several at once, each from its generated seeds, the inputs
# kept under tests/data/fuzz/<target>/ and its own growing corpus.
#
#   tools/fuzz.sh [-t seconds] [-j parallel] [-b build-dir] [-c corpus-dir] [-r rounds] [target...]
#
# Defaults: 600 s per target, one target per core, build/fuzz-long, and the
# corpus in $NF_FUZZ_CORPUS or ~/.cache/nightforge-fuzz (outside the work
# tree, so it survives between runs). With -r each target instead runs that
# many times, each from an empty corpus with its own -seed (1, 2, ...): a
# check that no finding depends on what a corpus has grown. A finding (crash, sanitizer report,
# leak, timeout, out-of-memory) is written to <corpus-dir>/findings/ and
# makes the script fail. One line per target reports executions per second,
# coverage (edges "cov" and features "ft") and the corpus size.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=600
jobs=$(nproc)
build=build/fuzz-long
corpus=${NF_FUZZ_CORPUS:-$HOME/.cache/nightforge-fuzz}
rounds=0
while getopts "t:j:b:c:r:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    b) build=$OPTARG ;;
    c) corpus=$OPTARG ;;
    r) rounds=$OPTARG ;;
    *) sed -n 2,17p "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DNF_FUZZ=ON -DNF_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then mapfile -t targets < "$build/fuzz_targets.txt"; fi
seeds="$build/fuzz-seeds"
rm -rf "$seeds"
/usr/bin/python3 tests/fuzz/make_seeds.py "$seeds" "$build/tools/nfasm/nfasm"
mkdir -p "$corpus/findings" "$build/fuzz-logs"
corpus=$(cd "$corpus" && pwd)

run_one() {
  local t=$1 log="$build/fuzz-logs/$1.log"
  rm -f "$log.failed"
  local inputs=("$corpus/$t")
  mkdir -p "$corpus/$t"
  [ -d "$seeds/$t" ] && inputs+=("$seeds/$t")
  [ -d "tests/data/fuzz/$t" ] && inputs+=("tests/data/fuzz/$t")
  local dict=()
  [ -f "tests/fuzz/$t.dict" ] && dict=(-dict="tests/fuzz/$t.dict")
  local status=0
  # Each target runs in its own scratch directory: what a target writes with a
  # fuzzed name lands there, not in the source tree.
  local work="$build/fuzz-work/$t" i
  rm -rf "$work" && mkdir -p "$work"
  for i in "${!inputs[@]}"; do inputs[$i]=$(realpath "${inputs[$i]}"); done
  [ ${#dict[@]} -gt 0 ] && dict=(-dict="$(realpath "tests/fuzz/$t.dict")")
  local program log_abs round=1 seed=()
  program=$(realpath "$build/tests/fuzz/fuzz_$t")
  log_abs=$(realpath -m "$log")
  while [ $status -eq 0 ]; do
    if [ "$rounds" -gt 0 ]; then
      # A fresh corpus in place of the kept one, which stays as it was.
      inputs[0]=$(realpath -m "$work-corpus")
      rm -rf "${inputs[0]}" && mkdir -p "${inputs[0]}"
      seed=(-seed="$round")
    fi
    (cd "$work" && exec "$program" "${seed[@]}" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$corpus/findings/$t-" "${dict[@]}" "${inputs[@]}") \
      >"$log_abs" 2>&1 || status=$?
    round=$((round + 1))
    [ "$round" -gt "$rounds" ] && break
  done
  rm -rf "$work" "$work-corpus"
  local last rate
  last=$(grep -E "^#[0-9]+" "$log" | tail -1 || true)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  if [ $status -eq 0 ]; then
    printf '%-9s ok       %8s exec/s  %s\n' "$t" "${rate:-?}" \
      "$(echo "$last" | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9a-zA-Z]+')"
  else
    printf '%-9s FINDING  see %s and %s/findings/%s-*\n' "$t" "$log" "$corpus" "$t"
    grep -m1 -E "ERROR|runtime error|SUMMARY" "$log" | sed 's/^/          /'
    touch "$log.failed"
  fi
}
export -f run_one
export build corpus seeds seconds rounds
# Leaks are findings too; UBSan reports say where they come from.
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1

echo "fuzz: ${#targets[@]} targets, ${seconds} s each$([ "$rounds" -gt 0 ] && echo ", $rounds rounds"), ${jobs} at a time"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}
failed=0
for t in "${targets[@]}"; do [ -e "$build/fuzz-logs/$t.log.failed" ] && failed=$((failed + 1)); done
echo "fuzz: $((${#targets[@]} - failed)) passed, $failed failed"
[ $failed -eq 0 ]
