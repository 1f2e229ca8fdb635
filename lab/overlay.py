"""An overlay raised in a lab: the servers, a root, SNs that the statistics server promotes, and hosts under them.

    with Lab(topology) as lab:
        overlay = Overlay(lab)            # on nodes "servers" and "root"
        overlay.add_sn("sn")              # a vantrel-host, promoted into the field
        peer = overlay.join("alice")      # a vantrel-host, attached to every SN added so far

Every node is a real vantrel-host, SNs included. The root promotes nobody by itself, so the SNs are those named.
"""

import time

from lab.host_process import field, wait_until

ROOT_PEER_ID = "0000000000000ssn"
ROOT_PORT = 7890
FIELD = "1.2.3.4"
LEAF_LEVEL, SN_LEVEL = 4, 3  # in a field of four entries
NAT_BIT = 1  # of the record's CF: the node knows of no public address of its own

FAST_REPORTS = tuple(f"--set=P2pNetWork.Report{kind}Interval=1" for kind in ("CmdStatistic", "SnState", "SnStatistic"))
NO_PROMOTION = ("--set=P2pNetWork.SsnPromoteImmediately=0", "--set=P2pNetWork.ToPromoteChildInterval=100000")


def peer_id(name):
    return f"{name:0>16}"


class Overlay:
    """The servers and the root of an overlay in `lab`, and the hosts that it adds. They go with the lab."""

    def __init__(self, lab, servers="servers", root="root"):
        self.lab = lab
        self._root_address = lab.address[root]
        self.sns = {}  # name → host
        self.joined_at = {}  # name → the time.monotonic() at which it had joined: its SNs last heard from it then
        options = ["--address", lab.address["servers"], "--field", FIELD]
        self.servers = lab.start_servers(servers, *options)
        root_options = ("--set=P2pNetWork.IsLocalSsn=1", f"--set=p2p_transfer_layer.port_udp={ROOT_PORT}")
        self.root = self.start(root, *root_options, *FAST_REPORTS, *NO_PROMOTION, peer=ROOT_PEER_ID)
        self.servers.wait_for(rf"sn_state {ROOT_PEER_ID} .*")

    def start(self, name, *options, peer=None):
        """A vantrel-host on node `name` that joins through the root; it has not joined yet when this returns."""
        return self.lab.start_host(name, *self.joining_options(peer or peer_id(name)), *options)

    def joining_options(self, peer):
        """The options that have a node of the lab, vantrel-host or another program of the plug-in, join this
        overlay through the root under the peer id `peer`."""
        servers = self.lab.address["servers"]
        settings = {
            "P2pNetWork.FqServerHost": servers,
            "P2pNetWork.StatisticServerHost": servers,
            # The configuration host, and the UDP probe that tells whether UDP gets through.
            "ServerSnInfo.ServerSnHost": servers,
            "P2pNetWork.SsnInfo": f"{self._root_address}:{ROOT_PORT}",
            "p2p_transfer_layer.forced_peer_id": peer,
        }
        return [f"--set={key}={value}" for key, value in settings.items()]

    def add_sn(self, name, *options):
        """A public vantrel-host that joins and is promoted to an SN of the field. Gives it once it is one."""
        host = self.start(name, *FAST_REPORTS, *options)
        wait_until(lambda: ROOT_PEER_ID in host.status()["sn_list"], f"the joining of {name}")
        order = self.servers.order(f"promote {ROOT_PEER_ID} {peer_id(name)} {FIELD}")
        if not order.startswith("queued"):
            raise AssertionError(f"the statistics server refused to promote {name}: {order}")
        wait_until(lambda: field(host.record(), "LV") == SN_LEVEL, f"the promotion of {name}")
        self.sns[name] = host
        return host

    def kill_sn(self, name):
        self.sns.pop(name).kill()

    def join(self, name, *options):
        """A vantrel-host that joins, and is given once every SN added so far has it as its child: only then can the
        SNs pass requests on to it."""
        host = self.start(name, *options)
        for sn_name, sn in self.sns.items():
            wait_until(lambda sn_name=sn_name: peer_id(sn_name) in host.status()["sn_list"], f"{name}'s attaching")
            wait_until(lambda sn=sn: peer_id(name) in sn.status()["child_list"], f"{sn_name}'s taking {name}")
        self.joined_at[name] = time.monotonic()
        return host
