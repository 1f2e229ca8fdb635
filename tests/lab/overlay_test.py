"""The overlay in the lab: nodes join through a root and the field-query server, are promoted, find each other's SNs,
and keep their places when SNs die, orders come and processes restart."""

from lab.host_process import field, program_path
from lab.network import CONE, Host, Router
from lab.servers_process import ServersProcess
from support import LabTest, wait_until

SSN_PEER_ID = "0000000000000ssn"
SSN_PORT = 7890
NAT_BIT = 1  # of the record's CF: the node knows of no public address of its own


def peer_id(name):
    return f"{name:0>16}"


def neighbours(text):
    """The peer ids of a list of the tool's status."""
    return {entry.partition("@")[0] for entry in text.split(";") if entry}


OVERLAY = (
    Host("servers"),
    Host("root"),
    Host("a"),
    Host("b"),
    Host("c"),
    Host("d"),
    Router("home", CONE),
    Host("n", behind="home"),
)


class OverlayTest(LabTest):
    def start_overlay(self, *fields, root=(), servers=()):
        lab = self.start_lab(*OVERLAY)
        options = ["--address", lab.address["servers"], *servers]
        for fields_of_a_node in fields:
            options += ["--field", fields_of_a_node]
        self.servers = self.enterContext(ServersProcess(options, lab.launcher("servers")))
        self.root = self.start_node("root", *self.ssn_options(), *root)
        wait_until(lambda: self.root.status()["state"] == "5", "the root's joining")
        return lab

    def ssn_options(self):
        return ("--set", "P2pNetWork.IsLocalSsn=1", "--set", f"p2p_transfer_layer.port_udp={SSN_PORT}")

    def node_options(self, name):
        servers = self.lab.address["servers"]
        options = [
            ("P2pNetWork.FqServerHost", servers),
            ("P2pNetWork.StatisticServerHost", servers),
            ("P2pNetWork.SsnInfo", f"{self.lab.address['root']}:{SSN_PORT}"),
            ("p2p_transfer_layer.forced_peer_id", SSN_PEER_ID if name == "root" else peer_id(name)),
        ]
        return [word for key, value in options for word in ("--set", f"{key}={value}")]

    def start_node(self, name, *options):
        """The lab's overlay node, whose console tells its state, lists and lookups."""
        return self.lab.start_host(name, *self.node_options(name), *options, program=program_path("vantrel-overlay-node"))

    def start_host(self, name, *options):
        return self.lab.start_host(name, *self.node_options(name), *options)

    def test_public_and_nated_nodes_join_and_know_which_they_are(self):
        self.start_overlay("1.2")
        public, nated = self.start_host("a"), self.start_host("n")
        for host in (public, nated):
            wait_until(lambda host=host: host.status()["sn_list"], "a list of SNs")
        self.assertEqual(field(public.record(), "CF") & NAT_BIT, 0)
        self.assertEqual(field(nated.record(), "CF") & NAT_BIT, NAT_BIT)
        for host in (public, nated):
            self.assertEqual(field(host.record(), "FI"), "1.2")
            self.assertEqual(field(host.record(), "LV"), 2)

    def test_a_node_promoted_by_the_statistics_server_takes_children(self):
        fast_reports = [f"--set=P2pNetWork.Report{kind}Interval=1" for kind in ("CmdStatistic", "SnState", "SnStatistic")]
        no_promotion = ("--set", "P2pNetWork.SsnPromoteImmediately=0", "--set", "P2pNetWork.ToPromoteChildInterval=100000")
        self.start_overlay("1.2.3.4", root=(*fast_reports, *no_promotion))
        a = self.start_host("a", *fast_reports)
        wait_until(lambda: a.status()["sn_list"], "a's joining")
        self.assertEqual(field(a.record(), "LV"), 4)
        self.servers.wait_for(rf"sn_state {SSN_PEER_ID} .*")
        self.assertRegex(self.servers.order(f"promote {SSN_PEER_ID} {peer_id('a')} 1.2.3.4"), "^queued")
        wait_until(lambda: field(a.record(), "LV") == 3, "a's promotion")
        b = self.start_host("b")
        wait_until(lambda: peer_id("a") in b.status()["sn_list"], "b's joining under a")
        wait_until(lambda: peer_id("b") in a.status()["child_list"], "a's child b")
