"""What the route-port benchmarks share (oversized_frames.py, route_connections.py).

A raw ZeroMQ client for the route port (ZMTP 3.0, NULL mechanism, as a
DEALER: no libzmq on the sending side, so it can send what libzmq never
would), the service's VmRSS and its peak while a step runs, and one
`morvex --headless` in host a of a two-host test network
(tests/e2e/testhosts.py: network namespaces only, nothing in the machine's
own), with the senders run in host b.
"""

import contextlib
import os
import socket
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

ROUTE_PORT = 9527
MIB = 1024 * 1024


def zmtp_dealer(address, port, timeout):
    """A TCP connection that has done the ZMTP 3.0 handshake as a DEALER."""
    s = socket.create_connection((address, port), timeout=timeout)
    greeting = b"\xff" + b"\x00" * 8 + b"\x7f" + b"\x03\x00" + b"NULL".ljust(20, b"\x00") + b"\x00" + b"\x00" * 31
    s.sendall(greeting)
    received = b""
    while len(received) < 64:
        chunk = s.recv(64 - len(received))
        if not chunk:
            raise ConnectionError("closed during the greeting")
        received += chunk
    body = b"\x05READY" + b"\x0bSocket-Type" + struct.pack(">I", 6) + b"DEALER"
    s.sendall(b"\x04" + bytes([len(body)]) + body)
    return s


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class PeakRss:
    """The highest VmRSS of `pid` seen every `interval` seconds while entered."""

    def __init__(self, pid, interval):
        self.pid = pid
        self.interval = interval
        self.peak = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run)

    def _run(self):
        while not self._stop.is_set():
            self.peak = max(self.peak, rss_kib(self.pid))
            time.sleep(self.interval)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def cannot_run():
    """Whether no test network can be made here (and if so, prints why)."""
    import testhosts

    reason = testhosts.skip_reason()
    if reason:
        print("cannot run: %s" % reason)
    return bool(reason)


class Bench:
    """The service running in host a, and host b to send from."""

    def __init__(self, net, a, b, service):
        self.net = net
        self.a = a
        self.b = b
        self.service = service
        self.pid = service.proc.pid

    def rss_kib(self):
        return rss_kib(self.pid)

    def answers(self):
        """Whether `morvexctl devices` answered, and in how many seconds."""
        started = time.monotonic()
        status, _, _ = self.net.run(self.a, self.net.ctl_path, "-m", self.service.metadir, "devices", timeout=30)
        return status == 0, time.monotonic() - started

    def send(self, script, args, interval):
        """Runs `script --send A_ADDRESS args...` in host b; its output and the service's peak VmRSS."""
        with PeakRss(self.pid, interval) as peak:
            out = subprocess.run(["ip", "netns", "exec", self.b.netns, sys.executable, os.path.abspath(script),
                                  "--send", self.a.address] + list(args),
                                 capture_output=True, text=True, timeout=600)
        return out, peak.peak


@contextlib.contextmanager
def bench_service(subnet):
    """A Bench on a fresh two-host test network in `subnet`; the service is stopped after."""
    import testhosts

    with testhosts.TestNetwork(2, subnet=subnet) as net:
        a, b = net.hosts
        service = net.start_service(a, "secret", "alpha")
        time.sleep(2)
        yield Bench(net, a, b, service)
        net.stop_service(a)


def entry(sender_main, main):
    """A bench script's entry: its sender with `--send ...` (in host b), else its main."""
    if len(sys.argv) > 1 and sys.argv[1] == "--send":
        sender_main(sys.argv[2:])
    else:
        sys.exit(main())
