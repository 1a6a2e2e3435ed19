#!/bin/sh
# Checks the udev rule.
# - `udevadm verify RULE` where this udev has it (systemd 253 and later).
# - Otherwise (and also then) a real `udevadm test` on fake devices: umockdev provides a
#   board whose serial number holds a space and slashes, and a device of another
#   product; a private mount namespace makes the rule the only local rule and gives
#   udevadm a scratch /dev and /run, so this machine's /dev and /run stay untouched.
#   Needs root with mount namespaces (unshare -m) and umockdev-run; without them, and
#   without `udevadm verify`, the test is skipped (77).
#   udev_rule.sh RULE_FILE
set -eu
rule=$1
here=$(cd "$(dirname "$0")" && pwd)
checked=no

if udevadm verify --help >/dev/null 2>&1; then
  udevadm verify "$rule"
  checked=yes
fi

if [ "$(id -u)" -ne 0 ] || ! command -v umockdev-run >/dev/null || ! unshare -m true 2>/dev/null; then
  [ $checked = yes ] && exit 0
  echo "udevadm verify missing and no root/umockdev-run for udevadm test: skipped" >&2
  exit 77
fi

t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
mkdir "$t/dev" "$t/rules"
cp "$rule" "$t/rules/"
usb=/sys/devices/pci0000:00/0000:00:14.0/usb1
unshare -m sh -euc '
  t=$1 devices=$2 usb=$3
  mount --make-rprivate /
  mount -t tmpfs tmpfs "$t/dev"
  for n in null zero urandom random tty; do touch "$t/dev/$n"; mount --bind "/dev/$n" "$t/dev/$n"; done
  mkdir "$t/dev/pts"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$t/dev/pts"
  ln -s pts/ptmx "$t/dev/ptmx"
  mount --rbind "$t/dev" /dev
  mount -t tmpfs tmpfs /run
  mount --bind "$t/rules" /etc/udev/rules.d
  umockdev-run -d "$devices" -- sh -c "
    udevadm test $usb/1-1/1-1:1.0/tty/ttyACM0 >$t/board.txt 2>&1
    udevadm test $usb/1-2/1-2:1.0/tty/ttyACM1 >$t/other.txt 2>&1"
' sh "$t" "$here/udev_devices.umockdev" "$usb"

fail() { echo "udev rule: $*" >&2; cat "$t/board.txt" >&2; exit 1; }
grep -q 'Reading rules file: /etc/udev/rules.d/70-zeb610.rules' "$t/board.txt" || fail "rule not read"
if grep -Ei '70-zeb610\.rules.*(invalid|error|ignor|unknown)' "$t/board.txt"; then fail "udev rejects part of the rule"; fi
grep -q "70-zeb610.rules:.* GROUP $(getent group dialout | cut -d: -f3)\$" "$t/board.txt" || fail "group is not dialout"
grep -q '70-zeb610.rules:.* MODE 0660$' "$t/board.txt" || fail "mode is not 0660"
grep -q '^TAGS=.*:uaccess:' "$t/board.txt" || fail "no uaccess tag"
grep -qx 'ID_MM_DEVICE_IGNORE=1' "$t/board.txt" || fail "ModemManager not told to ignore the board"
grep -q '^DEVLINKS=.*/dev/zeb610-AB_12_.._x\( \|$\)' "$t/board.txt" || fail "no sanitised /dev/zeb610-<serial> link"
if grep -q '^ttyACM1: /etc/udev/rules.d/70-zeb610\.rules\|^ID_MM_DEVICE_IGNORE=' "$t/other.txt"; then
  echo "udev rule: applies to a device of another product" >&2; cat "$t/other.txt" >&2; exit 1
fi
echo "udev rule: checked with udevadm test on emulated devices"
