#!/usr/bin/env bash
# Runs a command with the emulated boards of zeb-sim-com served across loopback by
# ser2net (on Linux, outside Wine): the first board of ZEB_SIM_BOARDS as RFC 2217
# and as raw TCP, the second as RFC 2217 from a server of its own, which is killed
# once the command creates the file named by ZEB_TEST_KILL_SERVER.
# The command sees ZEB_BOARDS with those three URLs and ZEB_LOCAL_BOARDS=0.
#
#   with_ser2net.sh DOSDEVICES command [args...]
set -euo pipefail
dosdevices=$1
shift
IFS=, read -r first second _ <<<"${ZEB_SIM_BOARDS:?run under zeb-sim-com with two boards}"
work=$(mktemp -d /tmp/zeb-ser2net.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  # Disowned (no job notices on stderr), so they are awaited by hand.
  for pid in "${pids[@]}"; do while kill -0 "$pid" 2>/dev/null; do sleep 0.01; done; done
  rm -rf "$work"
}
trap cleanup EXIT

# Three free loopback ports, taken at once so that they differ.
read -r raw_port telnet_port lone_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(3)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))')

connection() {  # NAME ACCEPTER PORT DEVICE
  cat <<YAML
connection: &$1
  accepter: $2,127.0.0.1,$3
  connector: serialdev,$4,115200n81,local
  options:
    chardelay: false
    max-connections: 1
YAML
}
# ser2net is given the terminal itself: the COM port's link points at it.
device() { readlink -f "$dosdevices/${1,,}"; }
{
  connection telnet "telnet(rfc2217),tcp" "$telnet_port" "$(device "$first")"
  connection raw tcp "$raw_port" "$(device "$first")"
} >"$work/shared.yaml"
connection lone "telnet(rfc2217),tcp" "$lone_port" "$(device "$second")" >"$work/lone.yaml"

# Whether something listens on the port, from the kernel's table: a probing
# connection would take ser2net's one connection for a while.
listening() { awk -v p="$(printf ':%04X' "$1")" '$4 == "0A" && substr($2, length($2) - 4) == p { f = 1 } END { exit !f }' /proc/net/tcp; }
serve() {  # CONFIG PORT...
  local config=$1
  shift
  ser2net -n -d -c "$config" >/dev/null 2>&1 &
  pids+=($!)
  disown
  for port in "$@"; do
    for _ in $(seq 500); do listening "$port" && break; sleep 0.01; done
    listening "$port" || { echo "ser2net does not listen on $port" >&2; exit 1; }
  done
}
serve "$work/shared.yaml" "$telnet_port" "$raw_port"
serve "$work/lone.yaml" "$lone_port"
lone_pid=${pids[-1]}

# Kills the lone server on request; the file appears under Wine's Z: drive.
export ZEB_TEST_KILL_SERVER=$work/kill
(while [[ ! -e $work/kill ]]; do
  [[ -d $work ]] || exit 0  # cleaned up: the command has ended
  sleep 0.02
done; kill -9 "$lone_pid"; touch "$work/killed") &
pids+=($!)
disown

export ZEB_BOARDS="rfc2217://127.0.0.1:$telnet_port;tcp://127.0.0.1:$raw_port;rfc2217://127.0.0.1:$lone_port"
export ZEB_LOCAL_BOARDS=0
"$@"
