#!/usr/bin/env bash
# Installs, on Debian 12, the packages one purpose needs:
#
#   tools/setup.sh run    building and running the engine (tools/run.sh)
#   tools/setup.sh test   that, and every test tool (tools/test.sh, tools/fuzz.sh)
#
# Idempotent: packages already present are skipped; sudo only when not root.
set -euo pipefail

# Building and running: the build tools and the libraries the engine calls.
run_packages=(
  cmake ninja-build g++ ccache pkg-config
  libsdl1.2-dev zlib1g-dev libpng-dev libjpeg-dev libogg-dev libvorbis-dev libtheora-dev
  libmodplug-dev libfreetype-dev libcurl4-openssl-dev libgl-dev libegl-dev libgles-dev
  # the scripts that make the sample game's pictures, sounds, models and textures
  python3 python3-numpy python3-pil
)

# Testing, on top of those.
test_packages=(
  # test and benchmark frameworks
  googletest libgtest-dev libbenchmark-dev
  # the 32-bit big-endian PowerPC build: cross compiler, emulator, and
  # unpacking Debian's source packages for its libraries (tools/ppc_libs.sh)
  g++-powerpc-linux-gnu qemu-user dpkg-dev
  # fuzz targets (libFuzzer and the sanitizer runtimes)
  clang libclang-rt-14-dev
  # a display for the window and picture tests, and tools that drive and grab it
  xvfb xauth mesa-utils xdotool x11-utils x11-apps
  # outside producers and readers of fixtures (beside Python with numpy and
  # Pillow): pictures, sounds, videos, archives, scripts, message catalogues, fonts
  imagemagick pngcheck sox ffmpeg vorbis-tools zip lua5.4 luajit gettext
  fonts-dejavu-core
)

case "${1:-}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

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
