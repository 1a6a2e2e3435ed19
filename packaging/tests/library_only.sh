#!/bin/sh
# Builds and installs the library alone (no tests, no editor), proves that the
# configuration asked for neither GoogleTest nor umockdev, then builds a small C
# program against the installed tree through find_package and through pkg-config and
# runs both against an emulated board.
#   library_only.sh SOURCE_DIR WORK_DIR CONSUMER_SOURCE ZEB_SIM_RUN [CMAKE_ARGUMENT...]
# CMAKE_ARGUMENTs: how the calling tree compiles (its compiler launcher, unity builds).
set -eu
src=$1 work=$2 consumer=$3 simrun=$4
shift 4
root=$work/root
rm -rf "$root" "$work/consumer-cmake" "$work/consumer-pc"
mkdir -p "$work"

cmake -S "$src" -B "$work/build" -DBUILD_TESTING=OFF -DZEB_BUILD_EDITOR=OFF \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$root" "$@" >"$work/configure.log"
if grep -Eiq '^(GTest|UMOCKDEV|__pkg_config_checked_UMOCKDEV)' "$work/build/CMakeCache.txt"; then
  echo "library-only configuration looked for GoogleTest or umockdev" >&2
  exit 1
fi
cmake --build "$work/build" -j2 >"$work/build.log"
cmake --install "$work/build" >"$work/install.log"

# find_package(zebb610usb) -> zebb610usb::zebb610usb
cmake -S "$consumer" -B "$work/consumer-cmake" -DCMAKE_PREFIX_PATH="$root" >/dev/null
cmake --build "$work/consumer-cmake" >/dev/null
"$simrun" -- "$work/consumer-cmake/consumer"

# pkg-config zebb610usb
pcdir=$(dirname "$(find "$root" -name zebb610usb.pc)")
mkdir -p "$work/consumer-pc"
export PKG_CONFIG_PATH="$pcdir"
echo "pkg-config: $(pkg-config --modversion zebb610usb): $(pkg-config --cflags --libs zebb610usb)"
# shellcheck disable=SC2046
cc -Wall -Werror -o "$work/consumer-pc/consumer" "$consumer/consumer.c" $(pkg-config --cflags --libs zebb610usb)
libdir=$(pkg-config --variable=libdir zebb610usb)
"$simrun" -- env LD_LIBRARY_PATH="$libdir" "$work/consumer-pc/consumer"
