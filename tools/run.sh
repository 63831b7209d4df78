#!/usr/bin/env bash
# Sets up, builds and starts the engine on the bundled sample game: in a
# window at the sample's title screen when there is a display (Enter plays,
# Escape shows the console; -usemmenu gives the built-in menu instead, and
# the console line says so), otherwise as a dedicated server on the sample
# game's start map. The game directory is the build tree's copy of
# the sample (its built progs.dat and maps beside the start-up scripts); a
# dedicated server's start-up runs startmap_dm, which is "map start". The
# server writes below its own user directory, build/dedicated, so that what
# a client started from build/host/engine downloads (into the program's
# .nightforge/) never shadows the server's own files.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh run
tools/build.sh host
if [ -n "${DISPLAY:-}" ]; then
  exec build/host/engine/minigl-engine -basedir build/host/data/sample -window +echo "The built-in menu: tools/run.sh -usemmenu (or forcemmenu 1 and menu_restart in the console)" "$@"
fi
exec build/host/engine/minigl-engine -basedir build/host/data/sample -userdir build/dedicated -dedicated "$@"
