#!/usr/bin/env bash
# Sets up, builds and starts the engine on the bundled sample game.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh host
exec build/host/engine/minigl-engine -basedir data/sample -dedicated "$@"
