#!/usr/bin/env bash
# Installs, on Debian 12, every package the engine and its tests need.
# Idempotent: packages already present are skipped; sudo only when not root.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ ccache pkg-config googletest libgtest-dev libbenchmark-dev
  # unpacking Debian's source packages for the PowerPC libraries (tools/ppc_libs.sh)
  dpkg-dev
  # fuzz targets (libFuzzer and the sanitizer runtimes)
  clang libclang-rt-14-dev
  # libraries the engine calls
  libsdl1.2-dev zlib1g-dev libpng-dev libjpeg-dev libogg-dev libvorbis-dev libtheora-dev
  libmodplug-dev libfreetype-dev libcurl4-openssl-dev libgl-dev libegl-dev libgles-dev
  # test tools
  xvfb xauth mesa-utils g++-powerpc-linux-gnu qemu-user python3 python3-numpy python3-pil
  imagemagick pngcheck lua5.4 gettext zip
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
