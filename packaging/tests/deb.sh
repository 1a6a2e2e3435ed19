#!/bin/sh
# Builds the .deb with CPack from a configured and built tree, unpacks it into a scratch
# root (this machine's /usr stays as it is) and checks what a user gets:
# the package's dependencies, the library with its links, pkg-config, the udev rule,
# the Python module,
# `zeb --help` (when the tree builds zeb) and the editor's layout (when it builds the
# editor): its PATH link and its folder with the fonts and the wrapper, which must
# find the library from there.
#   deb.sh BUILD_DIR WORK_DIR "EXPECTED" ZEB_SIM_RUN (EXPECTED: a list of zeb, editor)
set -eu
build=$1 work=$2 expected=$3 simrun=$4
rm -rf "$work"
mkdir -p "$work"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$work"/out/zeb610_*.deb)
echo "package: $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
fail() { echo "deb: $*" >&2; exit 1; }
case "$depends" in *libudev1*) ;; *) fail "Depends lacks libudev1" ;; esac
case "$depends" in *libc6*) ;; *) fail "Depends lacks libc6" ;; esac

root=$work/root
dpkg-deb -x "$deb" "$root"
lib=$(find "$root/usr/lib" -name 'libzebb610usb.so.2.0.0')
[ -n "$lib" ] || fail "no libzebb610usb.so.2.0.0"
libdir=$(dirname "$lib")
[ "$(readlink "$libdir/libzebb610usb.so.2")" = libzebb610usb.so.2.0.0 ] || fail "SONAME link"
[ -e "$libdir/libzebb610usb.so" ] || fail "development link"
[ -f "$root/usr/include/zebb610usb.h" ] || fail "header"
[ -f "$libdir/cmake/zebb610usb/zebb610usbConfig.cmake" ] || fail "CMake package"
[ -f "$root/usr/lib/udev/rules.d/70-zeb610.rules" ] || fail "udev rule"

PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --modversion zebb610usb
[ "$(realpath "$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --variable=libdir zebb610usb)")" = "$(realpath "$libdir")" ] ||
  fail "pkg-config libdir does not point at the unpacked library"

# The wrapper loads the library from its own folder: no search path is needed, and the
# library it maps must be the unpacked one. (It reports library 2.xx as 1.xx.)
wrapper_works() {  # path of libUSB_TQ610.so
  /usr/bin/python3 - "$1" "$root" <<'PY'
import ctypes, sys
wrapper = ctypes.CDLL(sys.argv[1])
version = wrapper.ZebGetVersion()
with open("/proc/self/maps") as maps:
    mapped = {line.split()[-1] for line in maps if "libzebb610usb" in line}
if version != 0x0100 or not mapped or not all(p.startswith(sys.argv[2] + "/") for p in mapped):
    sys.exit(f"wrapper answers version {version:#x}, maps {mapped or 'no library'}")
PY
}
wrapper_works "$libdir/libUSB_TQ610.so" || fail "installed wrapper does not reach the library"

# Starts the editor through its PATH link against an emulated board, from another
# folder, and waits until it has mapped the unpacked library through the unpacked
# wrapper. It installs its fonts first: a missing font stops it before that point.
editor_starts() {  # path of the link in bin
  mkdir -p "$work/xdg" && chmod 700 "$work/xdg"
  (cd / && exec env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/xdg" \
     "$simrun" -- "$1" >"$work/editor.log" 2>&1) &
  launcher=$!
  started=1
  for _ in $(seq 600); do
    editor=$(pgrep -P "$launcher" || true)
    if [ -n "$editor" ] && grep -q "$root/usr/lib/libUSB_TQ610.so" "/proc/$editor/maps" &&
       grep -q "$root/usr/lib/libzebb610usb.so.2" "/proc/$editor/maps"; then
      started=0
      break
    fi
    sleep 0.05
  done
  kill -TERM "$launcher" 2>/dev/null || true
  wait "$launcher" || true
  [ $started -eq 0 ] || cat "$work/editor.log" >&2
  return $started
}

# The Python module from the package, with the package's library, reads a board.
PYTHONPATH=$root/usr/lib/python3/dist-packages PYTHONDONTWRITEBYTECODE=1 \
ZEBB610USB_LIBRARY=$libdir/libzebb610usb.so.2 "$simrun" -- /usr/bin/python3 -c '
import sys, zebb610usb
assert zebb610usb.__file__.startswith(sys.argv[1]), zebb610usb.__file__
assert [b.index for b in zebb610usb.list_boards()] == [0]
' "$root/" || fail "the packaged Python module"

for item in $expected; do
  case $item in
    zeb)
      LD_LIBRARY_PATH=$libdir "$root/usr/bin/zeb" --help >"$work/zeb-help.txt" || fail "zeb --help"
      grep -qi usage "$work/zeb-help.txt" || fail "zeb --help prints no usage"
      find "$root/usr/share/man" -name 'zeb.1*' | grep -q . || fail "no zeb man page"
      echo "zeb --help: ok"
      ;;
    editor)
      link=$root/usr/bin/ZEBeditor610J
      [ -L "$link" ] || fail "no ZEBeditor610J link in bin"
      editor=$(readlink -f "$link")
      case $editor in "$root"/*) ;; *) fail "editor link leaves the package: $editor" ;; esac
      [ -x "$editor" ] || fail "editor link does not reach the program"
      folder=$(dirname "$editor")
      for f in VELFIX.FON VELGO_B.FON libUSB_TQ610.so; do
        [ -e "$folder/$f" ] || fail "editor folder lacks $f"
      done
      wrapper_works "$folder/libUSB_TQ610.so" || fail "editor's wrapper does not reach the library"
      desktop=$root/usr/share/applications/zeb610-editor.desktop
      grep -qx 'Exec=ZEBeditor610J' "$desktop" || fail "menu entry does not start the editor"
      [ -f "$root/usr/share/icons/hicolor/128x128/apps/ZEBeditor610J.png" ] || fail "icon"
      if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop"; fi
      editor_starts "$link" || fail "the installed editor did not load its wrapper and library"
      echo "editor layout: ok ($folder)"
      ;;
  esac
done
echo "deb: ok"
