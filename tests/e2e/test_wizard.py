"""End-to-end: the link wizard's steps and the sync folders page's removals
against real peers.

Three test hosts on their own bridge (10.213.43.0/24): alpha and bravo
trust each other, charlie has the same sync password but is not trusted.
On alpha, e2e_link runs the functions and request classes the desktop's
windows call when the user browses a peer's sync folders, picks a local
folder, finishes the wizard or deletes a row of the sync folders page, and
prints what the window would show (in English: LC_ALL=C.UTF-8). The other
side is checked with morvexctl. See README.md in this folder.
"""

import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testhosts  # noqa: E402
from testhosts import snapshot, wait_until, write  # noqa: E402
from test_peer import SETTLE, ctl_ok, handshake, start, start_pair, wait_entry  # noqa: E402

SKIP = testhosts.skip_reason()
NET = None
CONVERGE = 60.0

# The windows' texts, as the tool prints them in English.
NOT_A_FOLDER = "The selection is not a real folder and cannot be synced"
OTHER_SYNC_FOLDER = "The chosen folder already syncs with another sync folder"
NO_LISTING = "Could not get the sync folder information"
NOT_TRUSTED = "The other device does not trust this device"
PEER_OFFLINE = "The other device is offline or has gone offline"
CHOOSE_DIRECTORY = "Choose a directory"
NOT_A_DIRECTORY = "The path entered is not a folder: a sync folder must be a folder on this computer"


def setUpModule():
    global NET
    NET = testhosts.open_network(3, "10.213.43", programs=("morvex", "morvexctl", "e2e_link"))


def tearDownModule():
    if NET is not None:
        NET.close()


class Wizard:
    """e2e_link on one peer's host."""

    def __init__(self, test, net, peer):
        self.test, self.net, self.peer = test, net, peer

    def __call__(self, *args):
        status, out, err = self.net.run(self.peer.host, "env", "-u", "LANGUAGE", "LC_ALL=C.UTF-8",
                                        self.net.binary("e2e_link"), self.peer.host.service.metadir, *args,
                                        timeout=30)
        self.test.assertEqual(status, 0, "e2e_link %s on %s: %s" % (" ".join(args), self.peer.name, err.strip()))
        return json.loads(out)

    def link(self, other, folder, local):
        return self("link", other.name, folder["tree"], folder["sync"], folder["root"], local)["message"]


def folders_by_root(net, peer):
    return {f["root"]: f for f in net.ctl_json(peer.host, "folders", "--json")}


def relations(net, peer):
    return net.ctl_json(peer.host, "syncs", "--json")


@unittest.skipIf(SKIP, SKIP)
class LinkWizardTest(unittest.TestCase):

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="mvx-wizard-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def shared_folder(self, net, b):
        """A sync folder of bravo's with a few files; its `folder add` answer."""
        rb = os.path.join(self.work, "bravo's photos")
        write(os.path.join(rb, "a.txt"), b"alpha\n")
        write(os.path.join(rb, "sub", "b.bin"), os.urandom(70 * 1024))
        return rb, net.ctl_json(b.host, "folder", "add", rb, "--json")

    def test_a_peers_folder_chosen_in_the_wizard_links_both_sides_reuses_its_tree_and_deletes_on_both(self):
        with NET.scenario(self.id()) as net:
            a, b = start_pair(net)
            handshake(self, net, a, b)
            wizard = Wizard(self, net, a)
            rb, shared = self.shared_folder(net, b)

            listed = wizard("folders", b.name)
            self.assertEqual(listed["failure"], "")
            self.assertEqual(listed["folders"], [{"name": "bravo's photos", "root": rb,
                                                  "tree": shared["tree_uuid"], "sync": shared["sync_uuid"]}])
            folder = listed["folders"][0]

            # The local-folder page: a folder, a file, and the root of a sync
            # folder of alpha's own.
            ra = os.path.join(self.work, "alpha copy")
            os.makedirs(ra)
            own = os.path.join(self.work, "alpha's own")
            os.makedirs(own)
            ctl_ok(self, net, a, "folder", "add", own)
            write(os.path.join(self.work, "a file"), b"x")
            for path, usable, note in ((ra, True, ra), (own, False, OTHER_SYNC_FOLDER),
                                       (os.path.join(self.work, "a file"), False, NOT_A_FOLDER),
                                       (os.path.join(self.work, "missing"), False, NOT_A_FOLDER)):
                self.assertEqual(wizard("check", path, folder["sync"]), {"usable": usable, "note": note}, path)

            self.assertEqual(wizard.link(b, folder, ra), "")
            tree = folders_by_root(net, a)[ra]
            self.assertEqual(tree["sync_uuid"], shared["sync_uuid"])
            (here,) = relations(net, a)
            self.assertEqual((here["local_tree_uuid"], here["device_uuid"], here["remote_tree_uuid"]),
                             (tree["tree_uuid"], b.uuid, shared["tree_uuid"]))
            (there,) = relations(net, b)
            self.assertEqual((there["local_tree_uuid"], there["device_uuid"], there["remote_tree_uuid"]),
                             (shared["tree_uuid"], a.uuid, tree["tree_uuid"]))
            self.wait_converged(net, a, ra, snapshot(rb))

            # The page deletes the relation: both sides drop it, the tree
            # stays. Finishing the wizard again for the same folder reuses
            # that tree rather than making a second one.
            self.assertEqual(wizard("remove-relation", str(here["id"])), {"done": True})
            self.assertEqual(relations(net, a), [])
            wait_until(lambda: relations(net, b) == [], SETTLE, what="bravo drops the relation")
            self.assertEqual(wizard.link(b, folder, ra), "")
            self.assertEqual(folders_by_root(net, a)[ra], tree)
            self.assertEqual(len(folders_by_root(net, a)), 2)
            (here,) = relations(net, a)
            self.assertEqual(here["local_tree_uuid"], tree["tree_uuid"])
            wait_until(lambda: len(relations(net, b)) == 1, SETTLE, what="bravo records the relation again")

            # Deleting the folder takes its relations along on both sides and
            # keeps its files.
            kept = snapshot(ra)
            self.assertEqual(wizard("remove-folder", tree["tree_uuid"]), {"done": True})
            self.assertNotIn(ra, folders_by_root(net, a))
            self.assertEqual(relations(net, a), [])
            wait_until(lambda: relations(net, b) == [], SETTLE, what="bravo drops the relation of the deleted folder")
            self.assertEqual(snapshot(ra), kept)
            self.assertIn(rb, folders_by_root(net, b))

    def test_an_untrusted_peer_and_a_peer_gone_offline_give_the_wizards_messages(self):
        with NET.scenario(self.id()) as net:
            a, b, c = start(net, (net.hosts[0], "p1", "alpha"), (net.hosts[1], "p1", "bravo"),
                            (net.hosts[2], "p1", "charlie"))
            for other in (b, c):
                wait_entry(net, a, other, timeout=15, online=True)
            handshake(self, net, a, b)
            wizard = Wizard(self, net, a)

            # charlie answers, but not to a device it does not trust.
            ctl_ok(self, net, c, "folder", "add", self.work)
            self.assertEqual(wizard("folders", c.name), {"failure": NOT_TRUSTED, "folders": []})

            rb, shared = self.shared_folder(net, b)
            (folder,) = wizard("folders", b.name)["folders"]
            ra = os.path.join(self.work, "alpha copy")
            os.makedirs(ra)
            self.assertEqual(wizard.link(b, folder, ra), "")
            net.set_link(b.host, False)
            try:
                wait_entry(net, a, b, timeout=15, online=False)
                self.assertEqual(wizard("folders", b.name), {"failure": NO_LISTING, "folders": []})
                # Chosen while bravo was there, finished after it went.
                other = os.path.join(self.work, "another copy")
                os.makedirs(other)
                self.assertEqual(wizard.link(b, folder, other), PEER_OFFLINE)
            finally:
                net.set_link(b.host, True)

    def test_the_new_sync_folder_page_keeps_a_wrong_path_and_makes_a_right_one(self):
        with NET.scenario(self.id()) as net:
            (a,) = start(net, (net.hosts[0], "p1", "alpha"))
            wizard = Wizard(self, net, a)
            for path, message in (("", CHOOSE_DIRECTORY), (os.path.join(self.work, "missing"), NOT_A_DIRECTORY)):
                self.assertEqual(wizard("new", path), {"message": message, "stay": True}, path)
            self.assertEqual(net.ctl_json(a.host, "folders", "--json"), [])
            self.assertEqual(wizard("new", self.work), {"message": "", "stay": False})
            self.assertIn(self.work, folders_by_root(net, a))

    def wait_converged(self, net, peer, root, expected):
        last = [0.0]

        def converged():
            if time.monotonic() - last[0] > 4:
                last[0] = time.monotonic()
                ctl_ok(self, net, peer, "sync-now")
            return snapshot(root) == expected

        wait_until(converged, CONVERGE, interval=0.5, what="%s's copy equals the peer's folder" % peer.name)


if __name__ == "__main__":
    unittest.main()
