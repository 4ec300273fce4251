"""End-to-end: the desktop's first start and a trust request it accepts.

Two test hosts on their own bridge (10.213.41.0/24): alpha runs headless,
bravo runs `morvex` with its desktop on an X server (Xvfb) started in its
own namespace. bravo's first start is set up in the setup wizard, typed
into as its user would; alpha then asks bravo for trust from the command
line, and on bravo's screen the confirmation dialog opens and is accepted
with the keyboard; both devices then trust each other. A wizard cancelled
leaves no identity and ends the start. A desktop whose deployment names a
statistics host reports its start and its stop there (a small HTTP server
in the other host). See README.md in this folder.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testhosts  # noqa: E402
from testhosts import wait_until  # noqa: E402
from test_peer import Peer, ctl_ok, start, wait_entry  # noqa: E402

NEEDED = ("Xvfb", "xdotool")
SKIP = testhosts.skip_reason() or next(("%s is not installed" % p for p in NEEDED if not shutil.which(p)), None)
NET = None
DISPLAY = ":47"
CONFIRM_TITLE = "Trust request"
WIZARD_TITLE = "Morvex setup wizard"


# Answers every GET with "ok" and prints its path and agent, one line each.
STATISTICS_SERVER = r"""
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print(self.path, self.headers.get("User-Agent"), flush=True)
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")
    def log_message(self, *args):
        pass
http.server.HTTPServer((sys.argv[1], int(sys.argv[2])), Handler).serve_forever()
"""


def setUpModule():
    global NET
    NET = testhosts.open_network(2, "10.213.41")


def tearDownModule():
    if NET is not None:
        NET.close()


class XServer:
    """Xvfb on DISPLAY inside one test host's namespace."""

    def __init__(self, host):
        self.host = host
        self.socket = "/tmp/.X11-unix/X%s" % DISPLAY[1:]
        if os.path.exists(self.socket):
            raise unittest.SkipTest("display %s is taken on this machine" % DISPLAY)
        self.proc = subprocess.Popen(["ip", "netns", "exec", host.netns, "Xvfb", DISPLAY, "-nolisten", "tcp",
                                      "-screen", "0", "1280x800x24"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        wait_until(lambda: os.path.exists(self.socket), 10, what="Xvfb listens on %s" % DISPLAY)

    def xdotool(self, *args, timeout=20):
        return subprocess.run(["ip", "netns", "exec", self.host.netns, "xdotool"] + list(args),
                              env=dict(os.environ, DISPLAY=DISPLAY), capture_output=True, text=True,
                              timeout=timeout)

    def answer_wizard(self, *keys):
        """Types `keys` into the setup wizard once it shows."""
        found = self.xdotool("search", "--sync", "--onlyvisible", "--name", "^%s$" % WIZARD_TITLE)
        if found.returncode != 0:
            raise AssertionError("no setup wizard on the screen: %s" % found.stderr)
        window = found.stdout.split()[0]
        for key in keys:
            typed = self.xdotool("windowfocus", "--sync", window, "key", "--clearmodifiers", key)
            if typed.returncode != 0:
                raise AssertionError("could not type %s into the wizard: %s" % (key, typed.stderr))

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


@unittest.skipIf(SKIP, SKIP)
class DesktopTrustTest(unittest.TestCase):

    def test_a_trust_request_accepted_in_the_desktops_dialog_makes_both_trust(self):
        with NET.scenario(self.id()) as net:
            xserver = XServer(net.hosts[1])
            self.addCleanup(xserver.close)
            (a,) = start(net, (net.hosts[0], "p1", "alpha"))
            # bravo's first start asks in the setup wizard, which starts from
            # what the command line gave: the typical way is Next, Next,
            # Finish.
            net.start_service(net.hosts[1], "p1", "bravo", display=DISPLAY, wait=False)
            xserver.answer_wizard("Return", "Return", "Return")
            net.wait_running(net.hosts[1])
            b = Peer(net.hosts[1], "bravo", net.ctl_json(net.hosts[1], "id", "--json")["uuid"])
            self.assertEqual(net.ctl_json(net.hosts[1], "id", "--json")["route_port"], 9527)
            wait_entry(net, a, b, timeout=15, online=True)
            wait_entry(net, b, a, timeout=15, online=True)

            ctl_ok(self, net, a, "trust", "request", b.name)
            found = xserver.xdotool("search", "--sync", "--onlyvisible", "--name", "^%s$" % CONFIRM_TITLE)
            self.assertEqual(found.returncode, 0, "no confirmation dialog on bravo's screen: %s" % found.stderr)
            window = found.stdout.split()[0]
            # Its default button trusts the device: Return, typed into the
            # dialog as a user would.
            focused = xserver.xdotool("windowfocus", "--sync", window)
            self.assertEqual(focused.returncode, 0, focused.stderr)
            typed = xserver.xdotool("key", "--clearmodifiers", "Return")
            self.assertEqual(typed.returncode, 0, typed.stderr)

            wait_entry(net, a, b, trusted=True)
            wait_entry(net, b, a, trusted=True)
            # The dialog is gone once answered.
            gone = wait_until(lambda: xserver.xdotool("search", "--onlyvisible", "--name",
                                                      "^%s$" % CONFIRM_TITLE).returncode != 0,
                              10, what="the confirmation dialog closes")
            self.assertTrue(gone)

    def test_a_first_start_whose_setup_wizard_is_cancelled_stores_nothing_and_ends(self):
        with NET.scenario(self.id(), check_clean_stop=False) as net:
            xserver = XServer(net.hosts[1])
            self.addCleanup(xserver.close)
            service = net.start_service(net.hosts[1], "p1", "bravo", display=DISPLAY, wait=False)
            xserver.answer_wizard("Escape")
            status = service.proc.wait(20)
            self.assertNotEqual(status, 0, "the start went on without an identity")
            self.assertIn("the setup was cancelled: nothing was stored", service.output())
            status, out, err = net.ctl(net.hosts[1], "id", "--json")
            self.assertNotEqual(status, 0, "an identity was stored: %s" % out)


@unittest.skipIf(SKIP, SKIP)
class UsageReportTest(unittest.TestCase):

    def test_a_desktop_with_a_statistics_host_reports_its_start_and_its_stop(self):
        with NET.scenario(self.id()) as net:
            server_host, desktop_host = net.hosts
            requests = tempfile.NamedTemporaryFile(prefix="mvx-statistics-", suffix=".log", delete=False)
            self.addCleanup(os.unlink, requests.name)
            server = subprocess.Popen(["ip", "netns", "exec", server_host.netns, sys.executable, "-c",
                                       STATISTICS_SERVER, server_host.address, "8080"],
                                      stdin=subprocess.DEVNULL, stdout=requests, stderr=subprocess.DEVNULL,
                                      start_new_session=True)
            self.addCleanup(lambda: (server.terminate(), server.wait(10)))
            # The distributor's file, in the profile before the first start.
            metadir = tempfile.mkdtemp(prefix="mvx-report-")
            self.addCleanup(shutil.rmtree, metadir, True)
            os.makedirs(os.path.join(metadir, "Morvex"))
            with open(os.path.join(metadir, "Morvex", "deployment.ini"), "w") as ini:
                ini.write("statistics_host = %s:8080\n" % server_host.address)

            xserver = XServer(desktop_host)
            self.addCleanup(xserver.close)
            net.start_service(desktop_host, "p1", "bravo", display=DISPLAY, wait=False, metadir=metadir)
            xserver.answer_wizard("Return", "Return", "Return")
            net.wait_running(desktop_host)
            uuid = net.ctl_json(desktop_host, "id", "--json")["uuid"]

            def reports():
                with open(requests.name) as lines:
                    return [line.split() for line in lines if line.strip()]

            prefix = "/app.php/report/%s/Linux/" % uuid
            started = wait_until(lambda: reports(), 15, what="the start report arrives")
            self.assertEqual(len(started), 1, started)
            path, agent = started[0]
            self.assertTrue(path.startswith(prefix), path)
            # version, kind, channel, sync relations, files, bytes
            fields = path[len(prefix):].split("/")
            self.assertEqual(fields[1:], ["start", "website", "0", "0", "0"], path)
            self.assertEqual(agent, "Morvex/1.0")

            self.assertEqual(net.stop_service(desktop_host), 0)
            stopped = reports()
            self.assertEqual(len(stopped), 2, stopped)
            self.assertEqual(stopped[1][0], prefix + fields[0] + "/stop/website/0/0/0")


if __name__ == "__main__":
    unittest.main()
