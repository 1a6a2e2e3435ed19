#!/usr/bin/env python3
"""A typical bench test with the zebb610usb module: start the field network, wait until it
runs, check an input word, record the Di and DRC areas for a second and save them as CSV.

    python3 examples/bench_test.py [--board N] [--csv FILE]

Against the emulated board:  build/bin/zeb-sim-run -- python3 examples/bench_test.py
(with ZEBB610USB_LIBRARY=$PWD/build/bin/libzebb610usb.so.2 when nothing is installed).
Exit status 0 when every check passed, 1 otherwise.
"""
import argparse
import sys
import time

import zebb610usb
from zebb610usb import recording

SCR, SSR = 0x580, 0x582
SSR_RUN = 0x80
DI = 0x100
RECORDED = ("di", "drc")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--board", type=int, default=0)
    parser.add_argument("--csv", default="bench.csv", help="where the recording goes")
    parser.add_argument("--seconds", type=float, default=1.0)
    args = parser.parse_args()

    with zebb610usb.open(args.board) as board:
        print(f"board {args.board}: board number {board.board_number()}")
        board.write_word(SCR, 0x0001)                              # 1. start the network
        try:
            board.wait_for(SSR, SSR_RUN, mask=SSR_RUN, timeout=2.0)  # 2. until SSR shows RUN
            print("network running")
            first = board.read_word(DI)                            # 3. an input word moves on:
            flipped = ~first & 0x0010                              #    bit 4 of Di[0] changes
            try:                                                   #    within 1 s
                moved = board.wait_for(DI, flipped, mask=0x0010, timeout=1.0)
                print(f"Di[0] went from {first:#06x} to {moved:#06x}")
            except zebb610usb.TimeoutError as timeout:
                print(f"FAIL: Di[0] stuck at {timeout.last_value:#06x}", file=sys.stderr)
                return 1
            started = time.monotonic()
            rows = record(board, args.seconds)                     # 4. record Di and DRC
        finally:
            board.write_word(SCR, 0x0000)

    # The CSV zeb record writes (docs/json.md): a column per word, t_s from the start.
    with open(args.csv, "w", newline="") as out:
        recording.write_csv(out, rows, recording.columns_of(RECORDED), origin=started)
    print(f"{len(rows)} samples in {args.csv}")
    return 0


def record(board, seconds):
    rows = []
    end = time.monotonic() + seconds
    samples = board.record(RECORDED, period=10)
    try:
        for sample in samples:
            rows.append(sample)
            if sample.mono_s >= end:
                break
    finally:
        samples.close()  # stops the automatic transfer
    return rows


if __name__ == "__main__":
    sys.exit(main())
