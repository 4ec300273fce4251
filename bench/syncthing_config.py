#!/usr/bin/env python3
"""Turns the config.xml `syncthing generate` wrote into one for a closed test network.

    python3 bench/syncthing_config.py HOME NAME LISTEN APIKEY PEER_ID PEER_ADDRESS [FOLDER_PATH [WATCH_DELAY_S]]

Rewrites HOME/config.xml in place: listens on tcp://LISTEN:22000 only; no
global or local discovery, relays, NAT traversal, usage or crash reporting,
upgrades or browser; the GUI/REST on 127.0.0.1:8384 (of the caller's network
namespace) with APIKEY; normal scheduling priority (the default lowers it,
which on a shared machine would time the scheduler rather than the program);
the peer as a device at its static address.  With FOLDER_PATH, a folder "bench"
shared with the peer, built from the config's own folder defaults (send and
receive, file watcher on) so every other setting stays Syncthing's default;
WATCH_DELAY_S replaces only the watcher's delay.

Python 3 standard library only.
"""

import copy
import os
import sys
import xml.etree.ElementTree as ET

FOLDER_ID = "bench"


def set_option(options, name, value):
    node = options.find(name)
    if node is None:
        node = ET.SubElement(options, name)
    node.text = value


def main():
    if len(sys.argv) not in (7, 8, 9):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    home, name, listen, apikey, peer_id, peer_address = sys.argv[1:7]
    folder_path = sys.argv[7] if len(sys.argv) > 7 else None
    watch_delay = sys.argv[8] if len(sys.argv) > 8 else None
    path = os.path.join(home, "config.xml")
    tree = ET.parse(path)
    root = tree.getroot()

    own = root.find("device")
    own_id = own.get("id")
    own.set("name", name)

    options = root.find("options")
    for key, value in (("listenAddress", "tcp://%s:22000" % listen),
                       ("globalAnnounceEnabled", "false"),
                       ("localAnnounceEnabled", "false"),
                       ("relaysEnabled", "false"),
                       ("natEnabled", "false"),
                       ("urAccepted", "-1"),
                       ("crashReportingEnabled", "false"),
                       ("autoUpgradeIntervalH", "0"),
                       ("startBrowser", "false"),
                       ("setLowPriority", "false")):
        set_option(options, key, value)

    gui = root.find("gui")
    gui.find("address").text = "127.0.0.1:8384"
    gui.find("apikey").text = apikey

    peer = copy.deepcopy(root.find("defaults/device"))
    peer.set("id", peer_id)
    peer.set("name", "peer")
    peer.find("address").text = "tcp://%s:22000" % peer_address
    root.insert(list(root).index(own) + 1, peer)

    if folder_path:
        folder = copy.deepcopy(root.find("defaults/folder"))
        folder.set("id", FOLDER_ID)
        folder.set("label", FOLDER_ID)
        folder.set("path", folder_path)
        folder.set("type", "sendreceive")
        folder.set("fsWatcherEnabled", "true")
        if watch_delay:
            folder.set("fsWatcherDelayS", watch_delay)
        for device in folder.findall("device"):
            folder.remove(device)
        for device_id in (own_id, peer_id):
            device = ET.Element("device", {"id": device_id, "introducedBy": ""})
            ET.SubElement(device, "encryptionPassword").text = ""
            folder.insert(0, device)
        root.insert(0, folder)

    tree.write(path, encoding="unicode")
    return 0


if __name__ == "__main__":
    sys.exit(main())
