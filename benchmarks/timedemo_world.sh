#!/usr/bin/env bash
# Timedemo of the sample start map on each render path, beside the frame-rate
# ceiling of a bare clear-and-swap loop at the same size, in one run. Records
# the demo first (the player turning on the spot for forty seconds), then plays
# it with -benchmark on paths 0 (-safe), 1 (default) and 2 (vid_gl20 1), then
# on paths 1 and 2 again with r_shadow_realtime_world 1, and on path 2 with
# its shadows drawn from shadow maps.
# Run under a display, e.g.:
#   xvfb-run -a -s "-screen 0 1024x768x24 -noreset" benchmarks/timedemo_world.sh build/host
# Options: [build dir] [width] [height]; PERF=1 also samples path 1 with perf
# and prints the engine's own share of the CPU time (outside the GL driver).
set -euo pipefail
build=$(cd "${1:-build/host}" && pwd)
width=${2:-640}
height=${3:-480}
engine=$build/engine/gles-engine
ceiling=$build/benchmarks/clear_swap_bench
data=$build/data/sample/kv1
for f in "$engine" "$ceiling" "$data/progs.dat" "$data/maps/start.bsp"; do
  [ -e "$f" ] || { echo "missing $f (build gles-engine, clear_swap_bench, sample_progs, sample_maps)" >&2; exit 1; }
done
game=$(mktemp -d /tmp/nf-timedemo-XXXXXX)
trap 'rm -rf "$game"' EXIT
mkdir -p "$game/kv1/maps" "$game/kv1/progs"
cp "$data/progs.dat" "$game/kv1/"
cp "$data"/maps/start.* "$game/kv1/maps/"
cp "$data"/progs/*.mdl "$game/kv1/progs/"
export SDL_AUDIODRIVER=dummy
common=(-basedir "$game" -nohome -window -width "$width" -height "$height" +vid_vsync 0 +cl_maxfps 0 +developer 0)

"$engine" "${common[@]}" +record bench start +'defer 2 "cl_yawspeed 72; +right"' \
  +'defer 42 "-right; stop"' +'defer 42.5 quit' > "$game/record.txt" 2>&1
[ -s "$game/kv1/bench.dem" ] || { echo "the demo was not recorded:" >&2; tail -20 "$game/record.txt" >&2; exit 1; }

ceiling_line=$("$ceiling" "$width" "$height" 5)
ceiling_fps=$(sed -n 's/.* \([0-9.]*\) fps$/\1/p' <<< "$ceiling_line")
echo "$ceiling_line"

run_path() {  # name, options...
  local name=$1
  shift
  "$engine" "${common[@]}" -benchmark "$@" +timedemo bench > "$game/$name.txt" 2>&1 || true
  local line
  line=$(grep -m1 " frames .* fps" "$game/$name.txt" || true)
  [ -n "$line" ] || { echo "$name: no timedemo result" >&2; tail -20 "$game/$name.txt" >&2; return; }
  local fps
  fps=$(sed -n 's/.* seconds \([0-9.]*\) fps.*/\1/p' <<< "$line")
  printf '%s: %s\n  %.1f fps, %.3f of the ceiling\n' "$name" "$line" "$fps" "$(echo "$fps / $ceiling_fps" | bc -l)"
}
run_path "path 0" -safe
run_path "path 1"
run_path "path 2" +vid_gl20 1
# The same demo with the map's lights drawn in real time (world lights from
# its light files or light entities, with their shadows).
run_path "path 1, r_shadow_realtime_world 1" +r_shadow_realtime_world 1
run_path "path 2, r_shadow_realtime_world 1" +vid_gl20 1 +r_shadow_realtime_world 1
run_path "path 2, r_shadow_realtime_world 1, shadow maps" +vid_gl20 1 +r_shadow_realtime_world 1 \
  +r_shadow_shadowmapping 1

if [ "${PERF:-0}" = 1 ]; then
  # Samples at 2 kHz on every thread, from 1.2 s on (after the
  # start-up and the demo's map load); the main thread's samples in the
  # engine's own code (not the GL driver, its threads or the C library)
  # divided by the frames drawn in the sampled time.
  perf record -q -F 2000 -D 1200 -o "$game/perf.data" -- "$engine" "${common[@]}" -benchmark +timedemo bench \
    > "$game/perf-run.txt" 2>&1 || true
  perf script -i "$game/perf.data" -F comm,tid,time,ip,dso 2>/dev/null | awk -v engine="$(basename "$engine")" '
    { time = $3 + 0; if (!first) first = time; last = time
      if ($1 == engine) { mainthread++; if (index($NF, engine)) own++ } }
    END { printf "%.3f %d %d\n", last - first, mainthread, own }' > "$game/perf-sum.txt"
  read -r span mainthread own < "$game/perf-sum.txt"
  fps=$(sed -n 's/.* seconds \([0-9.]*\) fps.*/\1/p' "$game/perf-run.txt" | head -1)
  echo "perf (path 1): ${span}s sampled at ${fps} fps; main thread ${mainthread} samples, engine code ${own}"
  echo "  engine CPU per frame outside the GL driver: $(echo "$own / 2000 * 1000 / ($span * $fps)" | bc -l | cut -c1-6) ms" \
    "(main thread $(echo "$mainthread / 2000 * 1000 / ($span * $fps)" | bc -l | cut -c1-6) ms)"
fi
