#!/usr/bin/env python3
"""The service's resident memory under oversized frames on its route port.

Starts one `morvex --headless` in a test network (tests/e2e/testhosts.py:
network namespaces only, nothing in the machine's own), and from a second
host speaks ZeroMQ's wire protocol (ZMTP 3.0, NULL mechanism, as a DEALER)
to its route port:

  1. one frame of FRAME_MIB (default 1024) MiB, sent whole;
  2. three connections that each announce a frame of PARTIAL_MIB (default
     600) MiB, send all but the last MiB of it and hold the connection open
     for HOLD_S (default 5) seconds.

Prints the service's VmRSS before, the peak while each step runs and after
it, and whether `morvexctl devices` still answers after each step.

    sudo MORVEX_BIN_DIR=build/bin python3 bench/oversized_frames.py
"""

import os
import struct
import threading
import time

from route_port_client import MIB, ROUTE_PORT, bench_service, cannot_run, entry, zmtp_dealer

# The senders' connect and handshake give up after this many seconds.
CONNECT_TIMEOUT_S = 30
# The service's VmRSS is sampled this often while a step runs.
SAMPLE_S = 0.05


def send_frame(s, size, send):
    """Announces one last frame of `size` bytes and sends `send` of them."""
    s.sendall(b"\x02" + struct.pack(">Q", size))
    chunk = b"\x00" * MIB
    sent = 0
    while sent < send:
        n = min(MIB, send - sent)
        s.sendall(chunk[:n])
        sent += n


def sender_main(args):
    """Runs in the second host: `--send ADDRESS whole|partial MIB HOLD_S`."""
    address, kind, mib, hold = args[0], args[1], int(args[2]), float(args[3])
    if kind == "whole":
        s = zmtp_dealer(address, ROUTE_PORT, CONNECT_TIMEOUT_S)
        try:
            send_frame(s, mib * MIB, mib * MIB)
        except OSError as exc:
            print("connection dropped after the header or during the frame: %s" % exc)
        time.sleep(hold)
        s.close()
        return
    connections = []
    threads = []
    for _ in range(3):
        s = zmtp_dealer(address, ROUTE_PORT, CONNECT_TIMEOUT_S)
        connections.append(s)

        def run(sock=s):
            try:
                send_frame(sock, mib * MIB, (mib - 1) * MIB)
            except OSError as exc:
                print("connection dropped: %s" % exc)

        t = threading.Thread(target=run)
        t.start()
        threads.append(t)
    for t in threads:
        t.join()
    time.sleep(hold)
    for s in connections:
        s.close()


def main():
    if cannot_run():
        return 1
    frame_mib = int(os.environ.get("FRAME_MIB", "1024"))
    partial_mib = int(os.environ.get("PARTIAL_MIB", "600"))
    hold = float(os.environ.get("HOLD_S", "5"))
    with bench_service("10.213.61") as bench:
        print("baseline VmRSS: %d MiB" % (bench.rss_kib() // 1024))
        for label, kind, mib in (("one %d MiB frame" % frame_mib, "whole", frame_mib),
                                 ("three unfinished %d MiB frames" % partial_mib, "partial", partial_mib)):
            out, peak = bench.send(__file__, [kind, str(mib), str(hold)], SAMPLE_S)
            time.sleep(1)
            ok, seconds = bench.answers()
            print("%s: peak VmRSS %d MiB, after %d MiB; devices answered: %s (%.1f s)%s"
                  % (label, peak // 1024, bench.rss_kib() // 1024, ok, seconds,
                     ("; sender: " + out.stdout.strip()) if out.stdout.strip() else ""))
    return 0


if __name__ == "__main__":
    entry(sender_main, main)
