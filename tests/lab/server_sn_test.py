"""The link to the server SNs between real processes: a node logs in again to a server SN that comes back, follows a
configuration update to other server SNs and keeps them over a restart, and falls back to TCP where UDP is blocked."""

import unittest
from dataclasses import dataclass

from lab.host_process import field
from lab.network import Host, Lab
from lab.overlay import NAT_BIT, Overlay, peer_id
from lab.server_sns import PORT, Lists, ServerSns, login
from support import MB, random_bytes, wait_until

UDP = 1  # the connect option that allows UDP
UDP_DISABLED_BIT = 4  # of the record's CF: the probe found that UDP does not get through
ALICE = peer_id("alice")
SERVER_SNS = ("sn1", "sn2")


def topology(*alice_firewall):
    return (
        Host("servers"),
        Host("root"),
        Host("config"),
        *(Host(name) for name in SERVER_SNS),
        Host("alice", firewall=alice_firewall),
        Host("bob"),
    )


@dataclass(frozen=True)
class Restart:
    server_sns: tuple[str, ...]  # of the node's lists
    restarted: str

    def __str__(self):
        return f"{self.restarted} of {', '.join(self.server_sns)} killed and restarted"


ONLY_SN_RESTARTS = (Restart(("sn1",), "sn1"),)
# With two in the list the node holds both, and gets back the one that comes back.
ONE_OF_TWO_RESTARTS = (Restart(SERVER_SNS, "sn1"), Restart(SERVER_SNS, "sn2"))


class ServerSnLink(unittest.TestCase):
    def raise_lab(self, *alice_firewall):
        """A lab of the topology with an overlay and room for server SNs. It closes with the lab."""
        lab = Lab(topology(*alice_firewall))
        try:
            self.overlay = Overlay(lab)
            self.sns = ServerSns(lab)
        except BaseException:
            lab.close()
            raise
        return lab

    def start_alice(self, forced_tcp=False):
        return self.overlay.start("alice", *self.sns.node_options("config", forced_tcp))

    def check_restarts(self, rows):
        for row in rows:
            with self.subTest(str(row)), self.raise_lab() as self.lab:
                self.sns.start("config", Lists(server_sns=row.server_sns, version=1))
                servers = {name: self.sns.start(name) for name in row.server_sns}
                self.start_alice()
                for server in servers.values():
                    server.wait_for(login(ALICE) + " versions=1 1")
                servers[row.restarted] = self.sns.restart(row.restarted, servers[row.restarted])
                servers[row.restarted].wait_for(login(ALICE))
                for name, server in servers.items():
                    self.assertTrue(holds_link(server), f"alice holds no link to {name}")

    # Two tests, so that they run side by side: each restart waits out the node's reconnect timer.
    def test_a_node_logs_in_again_to_its_only_server_sn_when_it_was_killed_and_restarted(self):
        self.check_restarts(ONLY_SN_RESTARTS)

    def test_a_node_logs_in_again_to_either_of_its_two_server_sns_when_it_was_killed_and_restarted(self):
        self.check_restarts(ONE_OF_TWO_RESTARTS)

    def test_a_configuration_update_moves_the_node_to_other_server_sns_which_it_keeps_over_a_restart(self):
        with self.raise_lab() as lab:
            config = self.sns.start("config", Lists(server_sns=("sn1",), version=1))
            sn1 = self.sns.start("sn1", Lists(server_sns=("sn2",), version=0))
            sn2 = self.sns.start("sn2")
            alice = self.start_alice()
            config.wait_for(rf"getconfig {ALICE} versions=0 0")
            sn1.wait_for(login(ALICE) + " versions=1 1")

            self.assertEqual(sn1.order("configupdate 2 2"), "queued configupdate 2 2 for 1 nodes")
            sn1.wait_for(rf"getconfig {ALICE} versions=1 1")
            sn2.wait_for(login(ALICE) + " versions=2 2")
            # A server SN that is no longer chosen is let go of only two minutes later, which the session's own tests
            # show by their clock.
            self.assertTrue(holds_link(sn1, "1 1"), "alice let go of sn1 at once")

            # Without its configuration host, the node finds its server SNs in its data.
            alice.kill()
            config.kill()
            # Both let go of the killed node, so that a link found afterwards is a new one.
            for server in (sn1, sn2):
                server.wait_for(rf"server_sn closed {ALICE}")
            self.start_alice()
            sn2.wait_for(login(ALICE) + " versions=2 2")
            self.assertFalse(holds_link(sn1, "2 2"), "alice went back to sn1")

    def test_with_udp_to_the_server_sns_blocked_the_probe_fails_the_link_takes_tcp_and_files_arrive(self):
        # The probe and the reliable UDP of the link are answered from the servers' UDP port.
        with self.raise_lab(f"udp sport {PORT} drop") as lab:
            self.sns.start("config", Lists(server_sns=("sn1",), version=1))
            sn1 = self.sns.start("sn1")
            bob = self.overlay.start("bob")
            content = random_bytes(2 * MB)
            (bob.directory / "file").write_bytes(content)
            app_id = bob.register()
            alice = self.start_alice()

            wait_until(lambda: flags(alice) & UDP_DISABLED_BIT, "the failing of alice's probe")
            sn1.wait_for(login(ALICE))
            self.assertTrue(tcp_link(lab, "alice", "sn1"), "alice holds no TCP connection to sn1")
            wait_until(lambda: flags(bob) & (NAT_BIT | UDP_DISABLED_BIT) == 0, "bob's settled record")

            # Alice allows UDP, yet takes TCP by herself.
            self.assertEqual(alice.download(bob.record(), app_id, UDP, "file", "saved"), "downloading...")
            self.assertRegex(alice.wait_for_report(r'download of "file" .*'), rf"complete: {2 * MB} bytes")
            self.assertEqual((alice.directory / "saved").read_bytes(), content)
            counters = alice.status()
            self.assertEqual(counters["ktl_stat.tcp_direct_succ"], "1")
            self.assertEqual(counters["ktl_stat.udp_direct_all"], "0")


def flags(host):
    return field(host.record(), "CF")


def holds_link(server, versions="0 0"):
    """Whether the server SN `server`, whose lists have `versions`, holds the link of one node, over TCP or UDP: a
    configuration update that changes nothing reaches it."""
    return server.order(f"configupdate {versions}") == f"queued configupdate {versions} for 1 nodes"


def tcp_link(lab, node, server):
    """Whether `node` holds a TCP connection to the server SN on host `server`."""
    return bool(lab.run(node, ["ss", "-Htn", "state", "established", "dst", f"{lab.address[server]}:{PORT}"]).strip())
