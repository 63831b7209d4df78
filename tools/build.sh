#!/usr/bin/env bash
# Builds one configuration: host (default), host-test (sanitizers) or ppc.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-host}
jobs=$(nproc)
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
case "$kind" in
  host)
    cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNF_TESTS=OFF "${launcher[@]}" >/dev/null
    cmake --build build/host -j"$jobs" ;;
  host-test)
    cmake -S . -B build/host-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNF_SANITIZE=ON -DNF_BENCHMARKS=ON -DNF_WERROR=ON "${launcher[@]}" >/dev/null
    cmake --build build/host-test -j"$jobs" ;;
  ppc)
    # The third-party libraries cross-built once into a cached root (tools/ppc_libs.sh).
    root=$(tools/ppc_libs.sh)
    # The host's own minigl-engine, the little-endian peer of the PowerPC
    # programs in the tests between byte orders.
    cmake -S . -B build/ppc/host-side -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNF_TESTS=OFF "${launcher[@]}" >/dev/null
    cmake --build build/ppc/host-side -j"$jobs" --target minigl-engine
    cmake -S . -B build/ppc -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNF_PORTABLE_ONLY=ON \
      -DNF_PORTABLE_LIBS=ON -DNF_PPC_ROOT="$root" -DNF_WERROR=ON \
      -DNF_HOST_ENGINE_PROGRAM="$PWD/build/ppc/host-side/engine/minigl-engine" \
      -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc-linux-gnu.cmake "${launcher[@]}" >/dev/null
    cmake --build build/ppc -j"$jobs" ;;
  *) echo "usage: $0 [host|host-test|ppc]" >&2; exit 2 ;;
esac
