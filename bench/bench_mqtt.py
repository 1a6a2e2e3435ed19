"""zeb mqtt: the lag from a change on the chip to a subscriber, beside a plain publish to
subscribe round trip through the same broker in the same run, and the bridge's CPU.

usage (inside zeb-sim-run, one board): bench_mqtt.py BIN_DIR [--rounds N]

The bridge reads 16 words every 100 ms. A round writes a new value into one of them
through the emulator's control channel at a random moment of the poll cycle and waits
for the subscriber to get it. Targets: lag p99 at most 300 ms; the bridge's CPU at
most 2 % of a core.
"""
import argparse
import json
import os
import random
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

try:
    import paho.mqtt.client as paho
except ImportError:
    print("bench_mqtt: skipped, python3-paho-mqtt is not installed (scripts/setup)")
    sys.exit(0)
from zebb610usb.sim import SimBoard, SimControl
from bench_figures import cpu_seconds, percentile

MOSQUITTO = "/usr/sbin/mosquitto"
INTERVAL_MS = 100
WORDS = [0x100 + 2 * k for k in range(8)] + [0x500 + 2 * k for k in range(4)] + [0x580, 0x582, 0x900, 0x902]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Client:
    """A paho client with TCP_NODELAY, as the bridge has, and a queue of what arrives."""

    def __init__(self, port, topic=None):
        self.cond = threading.Condition()
        self.got = []
        self.client = paho.Client(client_id=f"bench-{os.getpid()}-{random.randrange(1 << 30)}")
        self.client.on_message = self._message
        if topic:
            self.client.on_connect = lambda c, u, f, rc: c.subscribe(topic, qos=0)
        self.client.connect("127.0.0.1", port)
        self.client.socket().setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.client.loop_start()

    def _message(self, client, userdata, msg):
        now = time.monotonic()
        with self.cond:
            self.got.append((now, msg.topic, msg.payload))
            self.cond.notify_all()

    def wait(self, match, timeout=5.0):
        with self.cond:
            found = []
            self.cond.wait_for(lambda: found.extend(t for t, topic, p in self.got if match(topic, p)) or found, timeout)
            self.got.clear()
            return found[0] if found else None

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin")
    parser.add_argument("--rounds", type=int, default=100)
    args = parser.parse_args()
    if not os.path.exists(MOSQUITTO):
        print("bench_mqtt: skipped, mosquitto is not installed (scripts/setup)")
        return 0

    folder = tempfile.mkdtemp(prefix="zebmqttbench.")
    port = free_port()
    conf = os.path.join(folder, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\nset_tcp_nodelay true\npersistence false\n")
    broker = subprocess.Popen([MOSQUITTO, "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    bridge = None
    try:
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), 0.5).close()
                break
            except OSError:
                time.sleep(0.05)
        control = SimControl()
        board = SimBoard(control, control.info(0)["serial"])
        board.write_word(0x100, 0)
        words = ",".join(hex(a) for a in WORDS)
        bridge = subprocess.Popen([os.path.join(args.bin, "zeb"), "--board", board.serial, "mqtt", "--broker",
                                   f"mqtt://127.0.0.1:{port}", "--words", words, "--interval", str(INTERVAL_MS),
                                   "--prefix", "bench"], stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        topic = f"bench/{board.serial}/word/100"
        sub = Client(port, "bench/#")
        if sub.wait(lambda t, p: t == topic, timeout=30) is None:
            print("bench_mqtt: the bridge published nothing")
            return 1

        # Baseline: a plain publish to subscribe round trip through the same broker.
        pub = Client(port)
        plain = []
        for k in range(args.rounds):
            payload = f"ping {k}".encode()
            start = time.monotonic()
            pub.client.publish("bench/ping", payload, qos=0)
            arrived = sub.wait(lambda t, p: t == "bench/ping" and p == payload)
            if arrived is not None:
                plain.append(arrived - start)
        pub.close()

        # Lag: chip change to subscriber, at random moments of the poll cycle.
        lags = []
        missed = 0
        for k in range(args.rounds):
            time.sleep(random.uniform(0, INTERVAL_MS / 1000))
            value = (k + 1) & 0xFFFF
            start = time.monotonic()
            board.write_word(0x100, value)
            arrived = sub.wait(lambda t, p: t == topic and json.loads(p)["value"] == value)
            if arrived is None:
                missed += 1
            else:
                lags.append(arrived - start)

        # CPU of the bridge over 10 s: words unchanged, then the network running (the
        # Di words change at every read, so eight of them are published each time).
        cpu = {}
        for label, running in (("values unchanged", False), ("8 words changing", True)):
            if running:
                board.start_network()
            time.sleep(1)
            c0, t0 = cpu_seconds(bridge.pid), time.monotonic()
            time.sleep(10)
            cpu[label] = 100 * (cpu_seconds(bridge.pid) - c0) / (time.monotonic() - t0)
        board.stop_network()
        sub.close()

        ms = lambda s: f"{1000 * s:7.2f} ms"  # noqa: E731
        print(f"zeb mqtt, 16 words every {INTERVAL_MS} ms, {args.rounds} rounds, mosquitto with set_tcp_nodelay")
        print(f"  plain publish -> subscriber   p50 {ms(statistics.median(plain))}  p99 {ms(percentile(plain, 99))}")
        print(f"  chip change -> subscriber     p50 {ms(statistics.median(lags))}  p99 {ms(percentile(lags, 99))}"
              f"  (missed {missed}; target p99 <= 300 ms: {'met' if percentile(lags, 99) <= 0.3 else 'NOT MET'})")
        for label, share in cpu.items():
            print(f"  bridge CPU, {label:17s} {share:5.2f} % of a core"
                  f"  (target <= 2 %: {'met' if share <= 2 else 'NOT MET'})")
        print(f"  ratio: lag p50 / plain round trip p50 = {statistics.median(lags) / statistics.median(plain):.0f};"
              f" lag p50 / half the interval = {statistics.median(lags) / (INTERVAL_MS / 2000):.2f}")
        return 0
    finally:
        if bridge is not None:
            bridge.terminate()
            bridge.wait(10)
        broker.terminate()
        broker.wait(10)


if __name__ == "__main__":
    sys.exit(main())
