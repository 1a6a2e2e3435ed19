#!/bin/sh
# Builds the .deb packages with CPack from a configured and built tree, unpacks them into
# one scratch root (this machine's /usr stays as it is) and checks what a user gets from
# each: the split (the library alone pulls in neither Qt nor Python), the dependencies,
# the maintainer field, copyright, changelog and compressed man pages, the library with
# its links and SONAMEs, the maintainer scripts, the development files, the Python module,
# `zeb` (and its service units) and the editor (when the tree builds them) run against boards emulated by the
# packaged zeb-sim-run (when the tree builds it).
#   deb.sh BUILD_DIR WORK_DIR "EXPECTED" SOURCE_DIR (EXPECTED: a list of zeb, editor, emulator)
set -eu
build=$1 work=$2 expected=$3 src=$4
rm -rf "$work"
mkdir -p "$work"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
fail() { echo "deb: $*" >&2; exit 1; }
expects() { case " $expected " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

packages="libzebb610usb2 libzebb610usb-dev python3-zebb610usb zeb610-wireshark"
expects zeb && packages="$packages zeb610-tools"
expects editor && packages="$packages zeb610-editor"
expects emulator && packages="$packages zeb610-emulator"
version=$(dpkg-deb -f "$(ls "$work"/out/libzebb610usb2_*.deb)" Version)
configured_maintainer=$(sed -n 's/^ZEB_PACKAGE_MAINTAINER:[A-Z]*=//p' "$build/CMakeCache.txt")
root=$work/root
for p in $packages; do
  deb=$(ls "$work"/out/"${p}"_*.deb 2>/dev/null) || fail "no package $p"
  echo "$p: $(dpkg-deb -f "$deb" Depends)"
  maintainer=$(dpkg-deb -f "$deb" Maintainer)
  [ "$maintainer" = "$configured_maintainer" ] || fail "$p: maintainer $maintainer, configured $configured_maintainer"
  case $maintainer in
    *@*.invalid\>|*@localhost*|*@example.*) fail "$p: placeholder maintainer $maintainer" ;;
    *?\ \<*@*.*\>) ;;
    *) fail "$p: maintainer $maintainer is not 'Name <address>'" ;;
  esac
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$p: version differs"
  dpkg-deb -x "$deb" "$root"
  doc=$root/usr/share/doc/$p
  grep -q '^License: ' "$doc/copyright" || fail "$p: no copyright file"
  gzip -dc "$doc/changelog.gz" | head -n 1 | grep -q "^zeb610 ($version) " ||
    fail "$p: changelog does not start with version $version"
done
[ "$(ls "$work"/out/*.deb | wc -l)" -eq "$(echo $packages | wc -w)" ] || fail "unexpected packages: $(ls "$work/out")"
field() { dpkg-deb -f "$(ls "$work"/out/"$1"_*.deb)" "$2"; }
same_library="libzebb610usb2 (= $version)"

# The library package: the library, the wrapper, the udev rule and what keeps them working.
depends=$(field libzebb610usb2 Depends)
for needed in libudev1 libc6; do
  case $depends in *$needed*) ;; *) fail "libzebb610usb2 does not depend on $needed" ;; esac
done
case $depends in *qt6*|*python*) fail "the library alone pulls in $depends" ;; esac
lib=$(find "$root/usr/lib" -name 'libzebb610usb.so.2.0.0')
[ -n "$lib" ] || fail "no libzebb610usb.so.2.0.0"
libdir=$(dirname "$lib")
[ "$(readlink "$libdir/libzebb610usb.so.2")" = libzebb610usb.so.2.0.0 ] || fail "SONAME link"
soname() { LC_ALL=C readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }
[ "$(soname "$lib")" = libzebb610usb.so.2 ] || fail "library SONAME"
[ "$(soname "$libdir/libUSB_TQ610.so.1.0.0")" = libUSB_TQ610.so.1 ] || fail "wrapper SONAME"
[ "$(readlink "$libdir/libUSB_TQ610.so.1")" = libUSB_TQ610.so.1.0.0 ] || fail "wrapper SONAME link"
[ "$(readlink "$libdir/libUSB_TQ610.so")" = libUSB_TQ610.so.1 ] || fail "wrapper's load-by-name link"
[ "$(soname "$libdir/libzebb610usb-ports.so.1.0.0")" = libzebb610usb-ports.so.1 ] || fail "ports library SONAME"
[ "$(readlink "$libdir/libzebb610usb-ports.so.1")" = libzebb610usb-ports.so.1.0.0 ] || fail "ports library SONAME link"
[ -f "$root/usr/lib/udev/rules.d/70-zeb610.rules" ] || fail "udev rule"
dpkg-deb -e "$(ls "$work"/out/libzebb610usb2_*.deb)" "$work/control"
for script in postinst postrm triggers; do
  cmp -s "$work/control/$script" "$src/packaging/debian/$script" || fail "library package: $script differs from the source"
done
shlibs=$(cat "$work/control/shlibs")
case $shlibs in *"libzebb610usb 2 libzebb610usb2"*"libUSB_TQ610 1 libzebb610usb2"*|*"libUSB_TQ610 1 libzebb610usb2"*"libzebb610usb 2 libzebb610usb2"*) ;;
  *) fail "shlibs: $shlibs" ;; esac
case $shlibs in *"libzebb610usb-ports 1 libzebb610usb2"*) ;; *) fail "shlibs lacks the ports library: $shlibs" ;; esac

# The development package.
[ "$(field libzebb610usb-dev Depends)" = "$same_library" ] || fail "libzebb610usb-dev Depends"
[ "$(readlink "$libdir/libzebb610usb.so")" = libzebb610usb.so.2 ] || fail "development link"
[ -f "$root/usr/include/zebb610usb.h" ] || fail "header"
[ "$(readlink "$libdir/libzebb610usb-ports.so")" = libzebb610usb-ports.so.1 ] || fail "ports development link"
[ -f "$root/usr/include/zebb610usb_ports.h" ] || fail "ports header"
[ -f "$libdir/cmake/zebb610usb/zebb610usbConfig.cmake" ] || fail "CMake package"
PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --modversion zebb610usb
[ "$(realpath "$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --variable=libdir zebb610usb)")" = "$(realpath "$libdir")" ] ||
  fail "pkg-config libdir does not point at the unpacked library"

# Man pages are compressed and read without complaint.
for page in $(find "$root/usr/share/man" -type f); do
  case $page in *.gz) ;; *) fail "man page not compressed: $page" ;; esac
  gzip -t "$page" || fail "broken $page"
done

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

# Emulated boards: the packaged zeb-sim-run when the tree has it, else the build's.
simrun=$build/bin/zeb-sim-run
if expects emulator; then
  simrun=$root/usr/bin/zeb-sim-run
  case $(field zeb610-emulator Depends) in *umockdev,*|*umockdev) ;; *) fail "zeb610-emulator lacks umockdev" ;; esac
  [ -f "$root/usr/share/man/man1/zeb-sim-run.1.gz" ] || fail "no zeb-sim-run man page"
fi

# The Python module from the package, with the package's library, reads a board.
[ "$(field python3-zebb610usb Architecture)" = all ] || fail "python3-zebb610usb is not Architecture: all"
[ "$(field python3-zebb610usb Depends)" = "python3:any, $same_library" ] || fail "python3-zebb610usb Depends"
PYTHONPATH=$root/usr/lib/python3/dist-packages PYTHONDONTWRITEBYTECODE=1 \
ZEBB610USB_LIBRARY=$libdir/libzebb610usb.so.2 "$simrun" -- /usr/bin/python3 -c '
import sys, zebb610usb
assert zebb610usb.__file__.startswith(sys.argv[1]), zebb610usb.__file__
assert [b.index for b in zebb610usb.list_boards()] == [0]
' "$root/" || fail "the packaged Python module"

# pytest loads the bench-test plugin through the package's dist-info (its pytest11 entry
# point), without -p: a test on its zeb_board fixture runs, on a board of the emulator.
dist_info=$root/usr/lib/python3/dist-packages/zebb610usb-$version.dist-info
grep -qx "Version: $version" "$dist_info/METADATA" || fail "no dist-info for zebb610usb $version"
mkdir -p "$work/pytest"
cat >"$work/pytest/test_installed_plugin.py" <<'PY'
import importlib.metadata
import os

import zebb610usb.pytest_plugin


def test_plugin_and_metadata_from_the_package(zeb_board):
    root = os.environ["ZEB_PACKAGE_ROOT"] + "/"
    assert zebb610usb.pytest_plugin.__file__.startswith(root)
    assert str(importlib.metadata.distribution("zebb610usb").locate_file("")).startswith(root)
    zeb_board.write_word(0x080, 0x1234)
    assert zeb_board.read_word(0x080) == 0x1234
PY
(cd "$work/pytest" &&
  PATH=$(dirname "$simrun"):$PATH PYTHONPATH=$root/usr/lib/python3/dist-packages PYTHONNOUSERSITE=1 \
  PYTHONDONTWRITEBYTECODE=1 ZEBB610USB_LIBRARY=$libdir/libzebb610usb.so.2 ZEB_PACKAGE_ROOT=$root \
  /usr/bin/python3 -m pytest -p no:cacheprovider -q --zeb-sim \
    test_installed_plugin.py) >"$work/pytest.log" 2>&1 ||
  { cat "$work/pytest.log" >&2; fail "pytest did not load the packaged plugin by its entry point"; }
echo "pytest plugin from the package: $(tail -n 1 "$work/pytest.log")"

# The Python package's maintainer scripts compile its byte-code and clean it up again, as
# Debian's Python packages do: after prerm no __pycache__ is left for a purge to leave
# behind. They run against the unpacked root under a private mount namespace, where a
# stand-in for /usr/bin/dpkg (which py3compile and py3clean ask by that path) lists the
# package's files in the root (root and unshare needed; skipped otherwise).
dpkg-deb -e "$(ls "$work"/out/python3-zebb610usb_*.deb)" "$work/python-control"
for script in postinst prerm; do
  cmp -s "$work/python-control/$script" "$src/packaging/debian/python/$script" ||
    fail "python3-zebb610usb: $script differs from the source"
done
grep -q '^ *py3compile -p python3-zebb610usb$' "$work/python-control/postinst" || fail "postinst does not run py3compile"
grep -q '^ *py3clean -p python3-zebb610usb$' "$work/python-control/prerm" || fail "prerm does not run py3clean"
module=$root/usr/lib/python3/dist-packages/zebb610usb
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && command -v py3compile >/dev/null; then
  dpkg-deb -c "$(ls "$work"/out/python3-zebb610usb_*.deb)" | awk '{print $6}' | sed "s|^\./|$root/|" >"$work/python-files"
  cp /usr/bin/dpkg "$work/dpkg.real"
  printf '#!/bin/sh\n[ "$1" = -L ] && [ "$2" = python3-zebb610usb ] && exec cat "%s"\nexec "%s" "$@"\n' \
    "$work/python-files" "$work/dpkg.real" >"$work/dpkg"
  chmod +x "$work/dpkg"
  unshare -m sh -eu -c '
    mount --bind "$1/dpkg" /usr/bin/dpkg
    sh "$1/python-control/postinst" configure
    find "$2" -name "*.pyc" | grep -q . || { echo "postinst compiled nothing" >&2; exit 1; }
    sh "$1/python-control/prerm" remove
  ' sh "$work" "$module" || fail "python3-zebb610usb: postinst/prerm failed"
  left=$(find "$root/usr/lib/python3" -name __pycache__ -o -name '*.pyc')
  [ -z "$left" ] || fail "python3-zebb610usb: prerm left byte-code behind: $left"
  echo "python3-zebb610usb: postinst compiled, prerm cleaned the byte-code"
else
  echo "python3-zebb610usb: byte-code scripts not run (needs root and unshare)"
fi

# Starts the editor through its PATH link against an emulated board, from another
# folder, and waits until it has mapped the unpacked library through the unpacked
# wrapper. It installs its fonts first: a missing font stops it before that point. The
# wrapper comes after the opening screen's 7 s: on a private X server (Xvfb and xdotool)
# the screen is clicked away, as a user may; without them the editor runs offscreen and
# the screen is waited out.
editor_starts() {  # path of the link in bin
  mkdir -p "$work/xdg" && chmod 700 "$work/xdg"
  platform="QT_QPA_PLATFORM=offscreen" display= xvfb=
  if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
    rm -f "$work/display"
    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 3>"$work/display" >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 600); do
      [ -s "$work/display" ] && break
      sleep 0.05
    done
    if [ -s "$work/display" ]; then
      display=:$(cat "$work/display")
      platform="QT_QPA_PLATFORM=xcb"
    fi
  fi
  (cd / && exec env "$platform" ${display:+DISPLAY=$display} XDG_RUNTIME_DIR="$work/xdg" \
     "$simrun" -- "$1" >"$work/editor.log" 2>&1) &
  launcher=$!
  started=1
  for i in $(seq 600); do
    editor=$(pgrep -P "$launcher" || true)
    if [ -n "$editor" ] && grep -q "$libdir/libUSB_TQ610.so" "/proc/$editor/maps" &&
       grep -q "$libdir/libzebb610usb.so.2" "/proc/$editor/maps"; then
      started=0
      break
    fi
    if [ -n "$display" ] && [ $((i % 5)) -eq 0 ]; then
      opening=$(DISPLAY=$display xdotool search --onlyvisible --name '^Openning$' 2>/dev/null | head -n 1)
      [ -z "$opening" ] || DISPLAY=$display xdotool mousemove --window "$opening" 100 100 click 1 >/dev/null 2>&1 || true
    fi
    sleep 0.05
  done
  kill -TERM "$launcher" 2>/dev/null || true
  wait "$launcher" || true
  if [ -n "$xvfb" ]; then
    kill -TERM "$xvfb" 2>/dev/null || true
    wait "$xvfb" || true
  fi
  [ $started -eq 0 ] || cat "$work/editor.log" >&2
  return $started
}

if expects zeb; then
  [ "$(field zeb610-tools Depends | cut -d, -f1)" = "$same_library" ] || fail "zeb610-tools Depends"
  case $(field zeb610-tools Recommends) in *gnuplot*) ;; *) fail "zeb610-tools does not recommend gnuplot" ;; esac
  LD_LIBRARY_PATH=$libdir "$root/usr/bin/zeb" --help >"$work/zeb-help.txt" || fail "zeb --help"
  grep -qi usage "$work/zeb-help.txt" || fail "zeb --help prints no usage"
  [ -f "$root/usr/share/man/man1/zeb.1.gz" ] || fail "no zeb man page"
  "$simrun" -- env LD_LIBRARY_PATH="$libdir" "$root/usr/bin/zeb" list >"$work/zeb-list.txt" ||
    fail "zeb list against an emulated board"
  grep -q /dev/ttyACM "$work/zeb-list.txt" || fail "zeb list shows no emulated board: $(cat "$work/zeb-list.txt")"
  echo "zeb list: $(sed -n 2p "$work/zeb-list.txt")"

  # A service template for each long-running command that this zeb has: the packaged
  # zeb with the board's serial as --board, options from /etc/default, the udev rule's
  # group. Installed disabled: no links under etc/, no maintainer script enabling them.
  group=$(sed -n 's/.*GROUP="\([^"]*\)".*/\1/p' "$root/usr/lib/udev/rules.d/70-zeb610.rules")
  [ -n "$group" ] || fail "the udev rule gives the board no group"
  units=
  for command in modbus mqtt share; do
    unit=$root/usr/lib/systemd/system/zeb-$command@.service
    if ! grep -q "^  $command " "$work/zeb-help.txt"; then
      [ ! -e "$unit" ] || fail "zeb-$command@.service is packaged, but zeb has no $command"
      continue
    fi
    [ -f "$unit" ] || fail "zeb610-tools lacks zeb-$command@.service"
    grep -qx "ExecStart=/usr/bin/zeb $command --board %i \$ZEB_OPTIONS" "$unit" ||
      fail "zeb-$command@.service does not start the packaged zeb $command for its board"
    grep -qx "EnvironmentFile=-/etc/default/zeb-$command-%i" "$unit" ||
      fail "zeb-$command@.service does not read /etc/default/zeb-$command-SERIAL as optional"
    grep -qx "SupplementaryGroups=$group" "$unit" || fail "zeb-$command@.service does not run in the group $group"
    units="$units zeb-$command@.service"
  done
  [ -n "$units" ] || fail "zeb610-tools has no service"
  [ ! -e "$root/etc/systemd" ] || fail "a package enables a service: $(find "$root/etc/systemd")"
  dpkg-deb -e "$(ls "$work"/out/zeb610-tools_*.deb)" "$work/tools-control"
  ! grep -qs 'systemctl\|deb-systemd-helper' "$work/tools-control"/* || fail "zeb610-tools enables its services"
  # systemd-analyze verify needs no running systemd; it checks that ExecStart can be
  # run, so each unit is verified as an instance whose zeb is the unpacked one.
  if command -v systemd-analyze >/dev/null; then
    mkdir -p "$work/units"
    for u in $units; do
      sed "s|^ExecStart=/usr/bin/zeb |ExecStart=$root/usr/bin/zeb |" "$root/usr/lib/systemd/system/$u" >"$work/units/$u"
      ln -sf "$u" "$work/units/${u%@.service}@ZEB6100001.service"
      systemd-analyze verify --man=no "$work/units/${u%@.service}@ZEB6100001.service" >"$work/verify.txt" 2>&1 ||
        { cat "$work/verify.txt" >&2; fail "systemd-analyze verify $u"; }
    done
    echo "services (verified by systemd-analyze):$units"
  else
    echo "services:$units (systemd-analyze is not installed: not verified)"
  fi
fi

if expects editor; then
  [ "$(field zeb610-editor Depends | cut -d, -f1)" = "$same_library" ] || fail "zeb610-editor Depends"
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
  [ -f "$root/usr/share/man/man1/ZEBeditor610J.1.gz" ] || fail "no editor man page"
  if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop"; fi
  editor_starts "$link" || fail "the installed editor did not load its wrapper and library"
  echo "editor layout: ok ($folder)"
fi
echo "deb: ok ($packages)"

# The dissector package: the script in Wireshark's global Lua plugin folder, as tshark
# names it here, and nothing else.
lua=$(dpkg-deb -c "$(ls "$work"/out/zeb610-wireshark_*.deb)" | awk '{print $6}' | grep '\.lua$') ||
  fail "zeb610-wireshark holds no Lua script"
[ "$lua" = "./usr/$(sed -n 's/^ZEB_WIRESHARK_PLUGIN_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")/zeb610.lua" ] ||
  fail "zeb610-wireshark puts the dissector at $lua"
if command -v tshark >/dev/null; then
  global=$(tshark -G folders 2>/dev/null | sed -n 's/^Global Lua Plugins:[[:space:]]*//p')
  [ "./usr${global#/usr}/zeb610.lua" = "$lua" ] || fail "tshark looks for global Lua plugins in $global, the package has $lua"
fi
