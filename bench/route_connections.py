#!/usr/bin/env python3
"""The service's resident memory under many connections to its route port.

Starts one `morvex --headless` in a test network (tests/e2e/testhosts.py:
network namespaces only, nothing in the machine's own), and from a second
host speaks ZeroMQ's wire protocol (ZMTP 3.0, NULL mechanism, as a DEALER)
to its route port:

  1. flood: CONNECTIONS (default 800) connections, each announcing a frame
     of 4 MiB and sending PARTIAL_KIB (default 2048) KiB of it;
  2. endless: 16 connections, each sending 1 MiB frames that are never the
     last of their message, for HOLD_S (default 5) seconds;
  3. empty: 16 connections, each sending empty frames that are never the
     last of their message, for HOLD_S seconds (what a frame costs libzmq
     whatever its size).

Every connection stays open until the step ends (HOLD_S after the last one
was sent on). Prints the service's VmRSS before, the peak while each step
runs, one and five seconds after it, how many connections the service
closed, and whether `morvexctl devices` still answers. STEPS picks the steps
(default "flood endless empty").

    sudo MORVEX_BIN_DIR=build/bin python3 bench/route_connections.py
"""

import os
import select
import socket
import struct
import threading
import time

from route_port_client import MIB, ROUTE_PORT, bench_service, cannot_run, entry, zmtp_dealer

# The senders' connect and handshake give up after this many seconds.
CONNECT_TIMEOUT_S = 10
# The service's VmRSS is sampled this often while a step runs.
SAMPLE_S = 0.02


def closed(s):
    """Whether the service closed `s` (what it sent is read and dropped)."""
    try:
        while select.select([s], [], [], 0)[0]:
            if not s.recv(65536):
                return True
    except OSError:
        return True
    return False


def flood(address, count, partial_kib, hold):
    connections = []
    refused = 0
    for _ in range(count):
        try:
            s = zmtp_dealer(address, ROUTE_PORT, CONNECT_TIMEOUT_S)
            s.sendall(b"\x02" + struct.pack(">Q", 4 * MIB))
            s.sendall(b"\x00" * (partial_kib * 1024))
            connections.append(s)
        except OSError:
            refused += 1
    time.sleep(hold)
    gone = refused + sum(1 for s in connections if closed(s))
    for s in connections:
        s.close()
    return gone


def endless(address, frame, hold):
    """16 connections sending frames of `frame` bytes, each with MORE set."""
    header = (b"\x03" + struct.pack(">Q", frame)) if frame > 255 else (b"\x01" + bytes([frame]))
    # Many small frames go out in one send.
    unit = (header + b"\x00" * frame) * max(1, 65536 // (len(header) + frame))
    end = time.monotonic() + hold
    gone = [0]
    lock = threading.Lock()

    def run():
        try:
            s = zmtp_dealer(address, ROUTE_PORT, CONNECT_TIMEOUT_S)
            s.settimeout(1)
            while time.monotonic() < end:
                try:
                    s.sendall(unit)
                except socket.timeout:
                    continue
            dropped = closed(s)
            s.close()
        except OSError:
            dropped = True
        if dropped:
            with lock:
                gone[0] += 1

    threads = [threading.Thread(target=run) for _ in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return gone[0]


def sender_main(args):
    """Runs in the second host: `--send ADDRESS flood|endless|empty HOLD_S`."""
    address, kind, hold = args[0], args[1], float(args[2])
    if kind == "flood":
        gone = flood(address, int(os.environ.get("CONNECTIONS", "800")), int(os.environ.get("PARTIAL_KIB", "2048")), hold)
    elif kind == "endless":
        gone = endless(address, MIB, hold)
    else:
        gone = endless(address, 0, hold)
    print("closed by the service: %d" % gone)


def main():
    if cannot_run():
        return 1
    hold = float(os.environ.get("HOLD_S", "5"))
    with bench_service("10.213.62") as bench:
        print("baseline VmRSS: %d MiB" % (bench.rss_kib() // 1024))
        for kind in os.environ.get("STEPS", "flood endless empty").split():
            out, peak = bench.send(__file__, [kind, str(hold)], SAMPLE_S)
            time.sleep(1)
            after = bench.rss_kib()
            ok, seconds = bench.answers()
            time.sleep(4)
            print("%s: peak VmRSS %d MiB, 1 s after %d MiB, 5 s after %d MiB; devices answered: %s (%.1f s); %s"
                  % (kind, peak // 1024, after // 1024, bench.rss_kib() // 1024, ok, seconds,
                     out.stdout.strip() or out.stderr.strip()))
    return 0


if __name__ == "__main__":
    entry(sender_main, main)
