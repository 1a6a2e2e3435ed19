#!/usr/bin/env bash
# zeb.exe modbus under Wine, serving the emulated board of zeb-sim-com (one board, on
# the COM port ZEB_SIM_BOARDS names), read and written by mbpoll on Linux over
# loopback: the registers show the words zeb.exe set wrote, an allowed write reaches
# the chip, a refused one gets exception 02h.
#   zeb_modbus_wine.sh WINE ZEB_EXE MBPOLL
set -euo pipefail
wine=$1 zeb=$2 mbpoll=$3
port_name=${ZEB_SIM_BOARDS:?run under zeb-sim-com with one board}
work=$(mktemp -d /tmp/zeb-modbus-wine.XXXXXX)
key='HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum\USB\VID_5E1A&PID_A610\ZEBMODBUS'
gateway=
cleanup() {
  if [[ $gateway ]]; then
    kill -TERM "$gateway" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$gateway" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$gateway" 2>/dev/null || true
    wait "$gateway" 2>/dev/null || true
  fi
  printf 'REGEDIT4\r\n\r\n[-%s]\r\n' "$key" >"$work/unplug.reg"
  "$wine" regedit /S "$(winepath_of "$work/unplug.reg")" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "zeb_modbus_wine: $*" >&2; [[ -f $work/gateway.log ]] && sed 's/^/  gateway: /' "$work/gateway.log" >&2; exit 1; }
# Wine maps the Unix root to drive Z:.
winepath_of() { printf 'Z:%s' "${1//\//\\}"; }

# The board in the registry, as Windows lists a board's usbser port; the instance id is
# its serial number.
hardware_id=$(printf 'USB\\VID_5E1A&PID_A610\0\0' | od -An -tx1 -v | tr -s ' \n' ',' | sed 's/^,//; s/,$//')
{
  printf 'REGEDIT4\r\n\r\n[%s]\r\n' "$key"
  printf '"Service"="usbser"\r\n"Class"="Ports"\r\n"ClassGUID"="{4d36e978-e325-11ce-bfc1-08002be10318}"\r\n'
  printf '"DeviceDesc"="USB Serial Device"\r\n"FriendlyName"="USB Serial Device (%s)"\r\n' "$port_name"
  printf '"HardwareID"=hex(7):%s\r\n' "$hardware_id"
} >"$work/plug.reg"
"$wine" regedit /S "$(winepath_of "$work/plug.reg")" || fail "regedit could not register the board"

run_zeb() { (cd "$work" && "$wine" "$zeb" "$@" 2>"$work/zeb.err" | tr -d '\r') || fail "zeb.exe $*: $(cat "$work/zeb.err")"; }
run_zeb set 0x100 0x1234 >/dev/null
run_zeb set 0x102 0xBEEF >/dev/null

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$work" && exec "$wine" "$zeb" modbus --board ZEBMODBUS --listen "127.0.0.1:$port" --allow-write 0x102) \
  </dev/null >"$work/gateway.out" 2>"$work/gateway.log" &
gateway=$!
# Wine starts the program in a second or so; the gateway listens once the board is open.
for _ in $(seq 600); do
  kill -0 "$gateway" 2>/dev/null || fail "zeb.exe modbus ended before it listened"
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

# poll OPTIONS... [-- VALUES to write]
poll() {
  local options=()
  while (($#)) && [[ $1 != -- ]]; do options+=("$1"); shift; done
  (($#)) && shift
  "$mbpoll" -m tcp -p "$port" -a 1 -0 -1 -o 5 "${options[@]}" 127.0.0.1 "$@" 2>&1
}
# Registers 80h and 81h are the words at 100h and 102h.
out=$(poll -t 4:hex -r 128 -c 2) || fail "mbpoll read failed: $out"
grep -q '^\[128\]:[[:space:]]*0x1234' <<<"$out" && grep -q '^\[129\]:[[:space:]]*0xBEEF' <<<"$out" ||
  fail "mbpoll read other values than zeb.exe set wrote: $out"
# The same words as input registers (function 04).
out=$(poll -t 3:hex -r 128 -c 1) || fail "mbpoll read of input registers failed: $out"
grep -q '^\[128\]:[[:space:]]*0x1234' <<<"$out" || fail "input register 80h: $out"

# 102h may be written, 100h may not.
out=$(poll -t 4:hex -r 129 -- 0x5AA5) || fail "the allowed write was refused: $out"
out=$(poll -t 4:hex -r 129 -c 1) || fail "mbpoll read failed: $out"
grep -q '^\[129\]:[[:space:]]*0x5AA5' <<<"$out" || fail "the allowed write did not reach the chip: $out"
if out=$(poll -t 4:hex -r 128 -- 0x0001); then fail "a write to 100h, not allowed, was answered: $out"; fi
grep -qi 'illegal data address' <<<"$out" || fail "a write to 100h got other than exception 02h: $out"
out=$(poll -t 4:hex -r 128 -c 1) || fail "mbpoll read failed: $out"
grep -q '^\[128\]:[[:space:]]*0x1234' <<<"$out" || fail "the refused write changed 100h: $out"
echo "zeb.exe modbus: reads, an allowed write and a refused one through mbpoll"
