#!/bin/sh
# `pip install ./python` into a fresh venv (offline: Debian's setuptools through
# --system-site-packages), then the installed module reads a board and pytest finds its
# plugin through the entry point.
#   pip_install.sh PYTHON3 PACKAGE_DIR WORK_DIR LIBRARY ZEB_SIM_RUN
set -eu
python=$1 package=$2 work=$3 library=$4 simrun=$5
rm -rf "$work"
mkdir -p "$work"
# Build from a copy: pip and setuptools write build/ and *.egg-info next to the sources.
cp -r "$package" "$work/src"
rm -rf "$work/src/build" "$work/src"/src/*.egg-info
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-index --no-build-isolation "$work/src"
cd "$work"   # away from the sources: the import must come from the venv
"$simrun" -- env ZEBB610USB_LIBRARY="$library" "$work/venv/bin/python" -c '
import sys, zebb610usb
assert zebb610usb.__file__.startswith(sys.prefix), zebb610usb.__file__
with zebb610usb.open(0) as board:
    board.write_word(0x200, 0x5AA5)
    assert board.read_word(0x200) == 0x5AA5
print("installed", zebb610usb.__file__)
'
# Debian's pytest in the venv loads the installed plugin by itself.
"$work/venv/bin/python" -m pytest -p no:cacheprovider --help | grep -q -- '--zeb-sim' || {
  echo "pytest does not load the zebb610usb plugin" >&2; exit 1; }
