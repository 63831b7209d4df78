#!/usr/bin/env bash
# Cross-builds the third-party libraries of the PowerPC test build as static
# libraries for powerpc-linux-gnu, from Debian's source packages of the same
# versions as the host's packages, into a root outside the work tree.
#
#   tools/ppc_libs.sh        prints the root (building it first when missing)
#
# The root lives in $NF_PPC_CACHE (default ~/.cache/nightforge-ppc) under a
# name made from its inputs: this script, the host's package versions and
# the cross compiler. While they stay the same a run only computes that name.
# Only Debian's source packages are downloaded, through apt with a source
# list, package lists and cache of our own (the machine's apt set-up is left
# as it is); apt checks them against the archive's signed indexes.
set -euo pipefail

# One line per library, in build order:
#   source package | host package whose version it matches | build | options
# Builds: zlib (its own configure), autotools (configure as shipped),
# autoreconf (configure regenerated first, as Debian does for sources whose
# patches change Makefile.am; needs autoconf, automake and libtool), cmake.
# SDL keeps only its dummy video and its disk and dummy audio drivers (there
# is no X, GL or sound server for PowerPC here); libcurl speaks plain HTTP,
# FTP and the rest without TLS; FreeType takes zlib from the root (its own copy
# would clash with it) and none of its other optional libraries.
libraries=(
  "zlib          | zlib1g-dev           | zlib       |"
  "libpng1.6     | libpng-dev           | autotools  | --without-binconfigs"
  "libjpeg-turbo | libjpeg62-turbo-dev  | cmake      | -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF"
  "libogg        | libogg-dev           | autotools  |"
  "libvorbis     | libvorbis-dev        | autotools  | --disable-docs --disable-examples"
  "libtheora     | libtheora-dev        | autoreconf | --disable-examples --disable-spec"
  "libmodplug    | libmodplug-dev       | autotools  |"
  "libsdl1.2     | libsdl1.2-dev        | autotools  | --disable-video-x11 --disable-video-fbcon --disable-video-directfb --disable-video-svga --disable-video-ps3 --disable-video-opengl --disable-input-tslib --disable-oss --disable-alsa --disable-esd --disable-pulseaudio --disable-arts --disable-nas --disable-altivec"
  "freetype      | libfreetype-dev      | autotools  | --with-zlib --without-bzip2 --without-png --without-harfbuzz --without-brotli --without-librsvg"
  "curl          | libcurl4-openssl-dev | cmake      | -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_ENABLE_SSL=OFF -DCURL_DISABLE_LDAP=ON -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF"
)

host=powerpc-linux-gnu
cache=${NF_PPC_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/nightforge-ppc}

field() { local v; v=$(cut -d'|' -f"$2" <<<"$1"); v=${v#"${v%%[![:space:]]*}"}; echo "${v%"${v##*[![:space:]]}"}"; }

# source package=version of every library's host package, in list order
host_versions=()
for line in "${libraries[@]}"; do
  pkg=$(field "$line" 2)
  if ! v=$(dpkg-query -W -f='${source:Package}=${source:Version}' "$pkg" 2>/dev/null) || [ -z "$v" ]; then
    echo "ppc_libs: the host package $pkg is not installed (run tools/setup.sh test)" >&2
    exit 1
  fi
  if [ "${v%%=*}" != "$(field "$line" 1)" ]; then
    echo "ppc_libs: $pkg is built from ${v%%=*}, not from $(field "$line" 1)" >&2
    exit 1
  fi
  host_versions+=("$v")
done
compiler=$("$host-gcc" --version | head -n1)
key=$( { cat "${BASH_SOURCE[0]}"; printf '%s\n' "${host_versions[@]}" "$compiler"; } | sha256sum | cut -c1-16)
root=$cache/root-$key

if [ -f "$root/.complete" ]; then
  echo "$root"
  exit 0
fi

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
if [ -f "$root/.complete" ]; then   # built by another run while we waited
  echo "$root"
  exit 0
fi

# A root without its .complete mark is what an interrupted run left behind.
work=$cache/work-$key
rm -rf "$work" "$root"
mkdir -p "$work" "$root"
log=$work/build.log
started=$SECONDS
echo "ppc_libs: building ${host_versions[*]} for $host into $root (log: $log)" >&2

fail() {
  echo "ppc_libs: $1; the last lines of $log:" >&2
  tail -n 30 "$log" >&2
  exit 1
}

# Debian's source index, from the machine's own Debian archives.
apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$apt_dir/src.sources"
  list=$apt_dir/src.sources
else
  sed -n 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$apt_dir/src.list"
  list=$apt_dir/src.list
fi
apt_options=(-o "Dir::Etc::SourceList=$list" -o Dir::Etc::SourceParts=/dev/null
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
apt-get "${apt_options[@]}" update >>"$log" 2>&1 || fail "apt-get update of the source index failed"

# The host's exact version first; when the archive no longer has it (or a
# mirror lacks its files), the newest Debian revisions of the same upstream
# version.
source_candidates() {
  local src=$1 wanted=$2 v
  echo "$wanted"
  apt-cache "${apt_options[@]}" showsrc "$src" 2>/dev/null | awk '$1 == "Version:" {print $2}' | sort -u |
    while read -r v; do
      [ "$v" != "$wanted" ] && [ "${v%-*}" = "${wanted%-*}" ] && echo "$v"
    done | sort_versions_down
}

sort_versions_down() {
  local list=() v i j
  while read -r v; do list+=("$v"); done
  for ((i = 0; i < ${#list[@]}; i++)); do
    for ((j = i + 1; j < ${#list[@]}; j++)); do
      if dpkg --compare-versions "${list[j]}" gt "${list[i]}"; then v=${list[i]}; list[i]=${list[j]}; list[j]=$v; fi
    done
  done
  if [ ${#list[@]} -gt 0 ]; then printf '%s\n' "${list[@]}"; fi
}

# Downloads and unpacks (with Debian's patches) one source package into
# $work/<source>; prints the version it got.
fetch_source() {
  local src=$1 wanted=$2 v
  for v in $(source_candidates "$src" "$wanted"); do
    if (cd "$work" && apt-get "${apt_options[@]}" source --download-only "$src=$v") >>"$log" 2>&1 &&
       (cd "$work" && dpkg-source -x "${src}_${v#*:}.dsc" "$src") >>"$log" 2>&1; then
      [ "$v" = "$wanted" ] || echo "ppc_libs: $src $wanted cannot be fetched, using $v" >&2
      echo "$v"
      return 0
    fi
    rm -rf "${work:?}/$src"
  done
  return 1
}

cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(CMAKE_C_COMPILER $host-gcc)
set(CMAKE_FIND_ROOT_PATH $root /usr/$host)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

jobs=$(nproc)
built=()
export PKG_CONFIG_LIBDIR=$root/lib/pkgconfig PKG_CONFIG_PATH=""
for i in "${!libraries[@]}"; do
  line=${libraries[$i]}
  src=$(field "$line" 1)
  kind=$(field "$line" 3)
  read -r -a options <<<"$(field "$line" 4)"
  wanted=${host_versions[$i]#*=}
  version=$(fetch_source "$src" "$wanted") || fail "no source of $src $wanted could be fetched from Debian's archive"
  echo "ppc_libs: building $src $version" >&2
  built+=("$src=$version")
  # In the background so that set -e holds inside: a failing step stops it.
  (
    set -e
    cd "$work/$src"
    case $kind in
      zlib)
        CC=$host-gcc CHOST=$host CFLAGS="-O2" ./configure --static --prefix="$root" "${options[@]}"
        make -j"$jobs" libz.a
        make install ;;
      autotools|autoreconf)
        if [ "$kind" = autoreconf ]; then autoreconf -fi $([ -d m4 ] && echo -I m4); fi
        ./configure --host="$host" --prefix="$root" --disable-shared --enable-static \
          CC="$host-gcc" CFLAGS="-O2" CPPFLAGS="-I$root/include" LDFLAGS="-L$root/lib" "${options[@]}"
        make -j"$jobs"
        make install ;;
      cmake)
        cmake -S . -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_INSTALL_PREFIX="$root" -DCMAKE_INSTALL_LIBDIR="$root/lib" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
          -DBUILD_SHARED_LIBS=OFF "${options[@]}"
        cmake --build build -j"$jobs"
        cmake --install build ;;
      *) echo "unknown build kind $kind"; exit 1 ;;
    esac
  ) >>"$log" 2>&1 &
  wait $! || fail "building $src $version failed"
done

mv "$log" "$root/build.log"
rm -rf "$work"
printf '%s\n' "${built[@]}" "$compiler" >"$root/.complete"
echo "ppc_libs: done in $((SECONDS - started)) s" >&2
echo "$root"
