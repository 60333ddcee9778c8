#!/bin/sh
# Installs the build into a prefix inside the build folder, builds the small
# monitoring program of consumer/ against it once with find_package(sesenc)
# and once with pkg-config, and runs both on the virtual enclosure: each must
# print the expected events of the Kalta shelf's timeline.
#
# installed-package.sh BUILD_DIR WORK_DIR VENC_RUN CMAKE CXX CXXFLAGS LIBDIR
set -eu
build=$1 work=$2 venc_run=$3 cmake=$4 cxx=$5 cxxflags=$6 libdir=$7
here=$(cd "$(dirname "$0")" && pwd)
src=$here/consumer

step() {
  log=$work/$1.log
  shift
  if ! "$@" >"$log" 2>&1; then
    echo "installed-package: failed: $*" >&2
    cat "$log" >&2
    exit 1
  fi
}

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
prefix=$work/prefix
step install "$cmake" --install "$build" --prefix "$prefix"
for f in "$libdir/libsesenc.a" "$libdir/cmake/sesenc/sesenc-config.cmake" "$libdir/pkgconfig/sesenc.pc" \
         include/sesenc/ses_enc/enc_mgr/ka_entity_mgr.h; do
  test -f "$prefix/$f" || { echo "installed-package: $f not installed" >&2; exit 1; }
done

step configure "$cmake" -S "$src" -B "$work/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$cxxflags"
step build "$cmake" --build "$work/with-cmake"

PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
export PKG_CONFIG_PATH
step pkg-config pkg-config --cflags --libs sesenc
# shellcheck disable=SC2046,SC2086
step compile "$cxx" -std=c++20 $cxxflags -o "$work/with-pkg-config" "$src/sesenc-monitor.cpp" \
  $(pkg-config --cflags --libs sesenc)

for prog in "$work/with-cmake/sesenc-monitor" "$work/with-pkg-config"; do
  out=$work/$(basename "$(dirname "$prog")")-$(basename "$prog").out
  "$venc_run" --profile kalta-jbod --timeline shelf-events -- "$prog" /dev/sg0 42 0 >"$out" 2>&1 || {
    echo "installed-package: $prog failed" >&2
    cat "$out" >&2
    exit 1
  }
  diff -u "$src/shelf-events.out" "$out" >&2 || { echo "installed-package: $prog printed otherwise" >&2; exit 1; }
done
echo "installed-package: both builds ran on the virtual enclosure"
