#!/bin/sh
# The library package's maintainer scripts, with a stand-in udevadm that logs its calls
# and answers `control --ping` as told, on emulated devices (umockdev): a ZEB-U610 board
# and a device of another product.
# - udev not running (a container, a chroot): nothing beyond the ping, exit 0;
# - udev running: the rules are reloaded and the board's tty only is re-triggered;
# - removal reloads the rules; other actions do nothing.
#   maintainer_scripts.sh SOURCE_DIR
set -eu
src=$1
command -v umockdev-run >/dev/null || { echo "umockdev-run is missing: skipped" >&2; exit 77; }
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
mkdir "$t/bin"
cat >"$t/bin/udevadm" <<'SH'
#!/bin/sh
echo "$*" >>"$UDEVADM_LOG"
[ "$1 $2" != "control --ping" ] || [ "$UDEV_RUNNING" = yes ]
SH
chmod +x "$t/bin/udevadm"

run() {  # udev-running script action...
  running=$1 script=$2
  shift 2
  : >"$t/log"
  UDEVADM_LOG=$t/log UDEV_RUNNING=$running PATH="$t/bin:$PATH" \
    umockdev-run -d "$src/packaging/tests/udev_devices.umockdev" -- sh "$src/packaging/debian/$script" "$@" ||
    { echo "$script $* failed (udev running: $running)" >&2; exit 1; }
  tr '\n' ';' <"$t/log"
}
check() {  # got expected what
  [ "$1" = "$2" ] || { printf '%s\n  got:      %s\n  expected: %s\n' "$3" "$1" "$2" >&2; exit 1; }
}
board=/sys/bus/usb/devices/1-1/1-1:1.0/tty/ttyACM0
check "$(run no postinst configure)" "control --ping;" "postinst without udev"
check "$(run yes postinst configure)" \
  "control --ping;control --reload;trigger --action=change $board;" "postinst with udev"
check "$(run yes postinst abort-upgrade)" "" "postinst abort-upgrade"
check "$(run yes postrm remove)" "control --ping;control --reload;" "postrm remove"
check "$(run no postrm remove)" "control --ping;" "postrm remove without udev"
check "$(run yes postrm upgrade)" "" "postrm upgrade"
echo "maintainer scripts: ok"
