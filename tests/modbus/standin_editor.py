"""A stand-in for the editor beside an emulated board: holds the board's port (flock, as an
open does) and serves the editor's socket, carrying out get and set on the emulated chip
through the emulator's control channel. Di (100h to 17Fh) is write-protected, as while
the network runs.

    python3 standin_editor.py SOCKET DEVICE SERIAL

Prints "ready" once it serves."""
import fcntl
import json
import os
import socket
import sys

from zebb610usb.sim import SimBoard, SimControl

path, device, serial = sys.argv[1:4]
port = os.open(device, os.O_RDWR | os.O_NONBLOCK)
fcntl.flock(port, fcntl.LOCK_EX)
board = SimBoard(SimControl(), serial)
os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(4)
print("ready", flush=True)


def answer(request):
    cmd, rid, args = request.get("cmd"), request.get("id"), request.get("args", {})
    if cmd == "info":
        return {"id": rid, "ok": True, "result": {"board": 0, "serial": serial, "link": "live",
                                                  "network": "RUN", "period": 50}}
    address = args["address"]
    if cmd == "get":
        words = list(board.read_words(address, args.get("count", 1)))
        result = {"address": address, "age_ms": 3, "source": "poll"}
        result.update({"words": words} if "count" in args else {"value": words[0]})
        return {"id": rid, "ok": True, "result": result}
    if cmd == "set":
        words = args["words"] if "words" in args else [args["value"]]
        if any(0x100 <= a < 0x180 for a in range(address, address + 2 * len(words), 2)):
            return {"id": rid, "ok": False, "error": {"code": "refused",
                                                      "message": f"Di ({address:03X}h) is write-protected while the network runs"}}
        board.write_words(address, words)
        return {"id": rid, "ok": True, "result": {"address": address}}
    return {"id": rid, "ok": False, "error": {"code": "usage", "message": "unknown command"}}


while True:
    conn, _ = server.accept()
    with conn, conn.makefile("rwb") as stream:
        for line in stream:
            stream.write(json.dumps(answer(json.loads(line))).encode() + b"\n")
            stream.flush()
