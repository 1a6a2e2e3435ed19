"""A stand-in for the editor, for the faults a real one does not make on demand: holds a
board's port (flock, as an open does) and serves the editor's socket, answering `info`
for the board and every other request as BEHAVIOUR says.

    python3 fake_editor.py SOCKET DEVICE SERIAL BEHAVIOUR

BEHAVIOUR: events (an event line before each answer, then the word 0x1234), silent (never
answers but info), close (closes the connection on the first request but info), usage,
refused, failure (errors of that code), stale (a word from a poll 5 s old). Prints
"ready" once it serves."""
import fcntl
import json
import os
import socket
import sys

path, device, serial, behaviour = sys.argv[1:5]
port = os.open(device, os.O_RDWR | os.O_NONBLOCK)
fcntl.flock(port, fcntl.LOCK_EX)
os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(4)
print("ready", flush=True)


def answer(request):
    cmd, rid = request.get("cmd"), request.get("id")
    if cmd == "info":
        return {"id": rid, "ok": True, "result": {"board": 0, "serial": serial or None, "link": "live",
                                                  "network": "STOP", "period": 50}}
    if behaviour in ("usage", "refused", "failure"):
        return {"id": rid, "ok": False, "error": {"code": behaviour, "message": "the fake editor says " + behaviour}}
    age = 5000 if behaviour == "stale" else 3
    return {"id": rid, "ok": True, "result": {"address": request["args"]["address"], "value": 0x1234,
                                              "age_ms": age, "source": "poll"}}


while True:
    conn, _ = server.accept()
    with conn, conn.makefile("rwb") as stream:
        for line in stream:
            request = json.loads(line)
            if request.get("cmd") != "info" and behaviour == "close":
                break
            if request.get("cmd") != "info" and behaviour == "silent":
                continue
            if behaviour == "events":
                stream.write(b'{"event":"link","link":"live"}\n')
            stream.write(json.dumps(answer(request)).encode() + b"\n")
            stream.flush()
