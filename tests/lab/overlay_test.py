"""The overlay in the lab: nodes join through a root and the field-query server, are promoted, find each other's SNs,
and keep their places when SNs die, orders come and processes restart."""

from lab.host_process import FORCE_TCP, field, program_path
from lab.network import CONE, Host, Router
from lab.servers_process import ServersProcess
from support import LabTest, random_bytes, wait_until

SSN_PEER_ID = "0000000000000ssn"
SSN_PORT = 7890
FAST_PINGS = ("--set", "P2pNetWork.PingInterval=3")
FAST_REPORTS = tuple(f"--set=P2pNetWork.Report{kind}Interval=1" for kind in ("CmdStatistic", "SnState", "SnStatistic"))
NO_PROMOTION = ("--set", "P2pNetWork.SsnPromoteImmediately=0", "--set", "P2pNetWork.ToPromoteChildInterval=100000")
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


# Two fields under one top, with room for three top-level SNs and a relaying SN.
TWO_FIELDS = (Host("servers"), Host("root"), *(Host(name) for name in "abcexy"))
SLOW_PINGS = ("--set", "P2pNetWork.PingInterval=100000")  # no ping, so the SN cache learns nothing from answers


class OverlayTest(LabTest):
    def start_overlay(self, *fields, root=(), servers=(), topology=OVERLAY):
        lab = self.start_lab(*topology)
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
            ("ServerSnInfo.ServerSnHost", servers),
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
        self.start_overlay("1.2.3.4", root=(*FAST_REPORTS, *NO_PROMOTION))
        a = self.start_host("a", *FAST_REPORTS)
        wait_until(lambda: a.status()["sn_list"], "a's joining")
        self.assertEqual(field(a.record(), "LV"), 4)
        self.servers.wait_for(rf"sn_state {SSN_PEER_ID} .*")
        self.assertRegex(self.servers.order(f"promote {SSN_PEER_ID} {peer_id('a')} 1.2.3.4"), "^queued")
        wait_until(lambda: field(a.record(), "LV") == 3, "a's promotion")
        b = self.start_host("b")
        wait_until(lambda: peer_id("a") in b.status()["sn_list"], "b's joining under a")
        wait_until(lambda: peer_id("b") in a.status()["child_list"], "a's child b")

    def joined(self, node, sns=lambda found: bool(found)):
        """Waits until the overlay node has joined with SNs for which `sns` holds; gives their peer ids."""
        found = set()

        def settled():
            nonlocal found
            status = node.status()
            found = neighbours(status["sns"])
            return status["state"] == "5" and sns(found)

        wait_until(settled, f"the joining of {node.directory.name}")
        return found

    def test_after_an_sn_is_killed_its_children_attach_elsewhere(self):
        self.start_overlay("1.2", root=FAST_PINGS)
        nodes = {name: self.start_node(name, *FAST_PINGS) for name in "abcdn"}
        # Wait for an SN among the public nodes that the NATed node hangs from.
        sns = self.joined(nodes["n"], lambda found: found - {SSN_PEER_ID})
        victim = next(iter(sns - {SSN_PEER_ID}))
        name = victim.lstrip("0")
        children = [other for other, node in nodes.items() if victim in neighbours(node.status()["sns"])]
        nodes[name].kill()
        for child in children:
            self.joined(nodes[child], lambda found: found and victim not in found)

    def test_a_restarted_node_joins_through_its_stored_sns_without_the_root(self):
        self.start_overlay("1.2", root=FAST_PINGS)
        for name in "ab":
            self.start_node(name, *FAST_PINGS)
        n = self.start_node("n", *FAST_PINGS)
        self.joined(n, lambda found: found - {SSN_PEER_ID})
        self.assertEqual(n.finish(), 0)  # it saves the SNs that it knows
        self.root.kill()
        n = self.start_node("n", *FAST_PINGS)
        self.assertTrue(self.joined(n))

    def test_a_message_posted_at_the_root_reaches_the_nodes_addressed_once_and_survives_a_restart(self):
        fields = {"a": "1.2", "b": "1.3", "c": "1.2", "n": "1.2"}
        self.start_overlay("1.2", "1.3", servers=[f"--assign={peer_id(name)}={at}" for name, at in fields.items()])
        nodes = {name: self.start_node(name) for name in "abn"}
        for node in nodes.values():
            self.assertEqual(node.ask("listen 9"), "listening 9")
            self.joined(node)
        self.assertEqual(self.root.ask("post 1 9 600 1.2 to-field-1.2"), "posted")
        self.assertEqual(self.root.ask("post 2 9 600 - to-all"), "posted")
        for node in nodes.values():
            wait_until(lambda node=node: "message 9 to-all" in node.errors, "the message to all")
        received = {name: node.errors.count("message 9 to-field-1.2") for name, node in nodes.items()}
        self.assertEqual(received, {"a": 1, "b": 0, "n": 1})

        self.assertEqual(self.root.finish(), 0)
        self.root = self.start_node("root", *self.ssn_options())
        wait_until(lambda: self.root.status()["state"] == "5", "the root's joining again")
        late = self.start_node("c")
        self.assertEqual(late.ask("listen 9"), "listening 9")
        wait_until(lambda: "message 9 to-all" in late.errors, "the stored message to all")
        wait_until(lambda: "message 9 to-field-1.2" in late.errors, "the stored message to field 1.2")

    def test_each_order_of_the_statistics_server_works_and_the_node_stays_reachable(self):
        self.start_overlay("1.2.3.4", root=(*FAST_REPORTS, *NO_PROMOTION))
        a = self.start_host("a", *FAST_REPORTS)
        wait_until(lambda: a.status()["sn_list"], "a's joining")
        content = random_bytes(1_000_000)
        (a.directory / "file").write_bytes(content)
        app_id = a.register()
        downloads = 0

        def reachable():
            nonlocal downloads
            downloads += 1
            client = self.start_host("d")
            saved = f"saved-{downloads}"
            self.assertEqual(client.download(a.record(), app_id, FORCE_TCP, "file", saved), "downloading...")
            self.assertEqual(client.finish(), 0, client.errors)
            self.assertEqual((client.directory / saved).read_bytes(), content)

        def order(line):
            self.assertRegex(self.servers.order(line), "^queued")

        a_id = peer_id("a")
        self.servers.wait_for(rf"sn_state {SSN_PEER_ID} .*")
        order(f"promote {SSN_PEER_ID} {a_id} 1.2.3.4")
        wait_until(lambda: field(a.record(), "LV") == 3, "a's promotion")
        reachable()

        b = self.start_node("b")
        wait_until(lambda: peer_id("b") in a.status()["child_list"], "a's child b")
        self.servers.wait_for(rf"sn_state {a_id} .*children=1.*")
        # A leaf reports nothing, so the order names b's netid as a sees it.
        order(f"blacklist {a_id} {peer_id('b')} 1.2.3.4 4 {self.lab.address['b']}:15555")
        wait_until(lambda: peer_id("b") not in a.status()["child_list"], "a's dropping b")
        reachable()

        order(f"changenetid {a_id} 1.2.3.5 3")
        wait_until(lambda: field(a.record(), "FI") == "1.2.3.5" and a.status()["sn_list"], "a's joining at 1.2.3.5")
        self.assertEqual(field(a.record(), "LV"), 3)
        reachable()

        self.servers.wait_for(rf"sn_state {a_id} level=3 fields=1.2.3.5 .*")
        order(f"degrade {a_id}")
        wait_until(lambda: field(a.record(), "LV") == 4 and a.status()["sn_list"], "a's joining again as a leaf")
        reachable()
        del b

    def test_a_lookup_finds_the_sns_of_a_peer_in_another_field_through_a_relay_with_three_top_level_sns(self):
        fields = {"a": "1.2", "b": "1.2", "e": "1.2", "x": "1.2", "c": "1.3", "y": "1.3"}
        self.start_overlay("1.2", "1.3", root=(*FAST_REPORTS, *NO_PROMOTION), topology=TWO_FIELDS,
                           servers=[f"--assign={peer_id(name)}={at}" for name, at in fields.items()])
        self.servers.wait_for(rf"sn_state {SSN_PEER_ID} .*")
        nodes = {}

        def promote(name, *places):
            """Joins the node and has the root promote it through each place: its field, then the top."""
            nodes[name] = self.start_node(name, *FAST_REPORTS, *(SLOW_PINGS if name == "e" else ()))
            self.joined(nodes[name])
            for place in places:
                level = len(place.split(".")) - 1
                self.assertRegex(self.servers.order(f"promote {SSN_PEER_ID} {peer_id(name)} {place}"), "^queued")
                wait_until(lambda: nodes[name].status()["level"] == str(level), f"{name} at level {level}")

        promote("a", "1.2", "1")
        promote("b", "1.2", "1")
        promote("c", "1.3")
        promote("e", "1.2")
        top = {SSN_PEER_ID, peer_id("a"), peer_id("b")}
        wait_until(lambda: neighbours(nodes["a"].status()["siblings"]) >= top - {peer_id("a")}, "three top-level SNs")

        x = nodes["x"] = self.start_node("x", *SLOW_PINGS)
        self.joined(x, lambda found: peer_id("e") in found)
        y = nodes["y"] = self.start_node("y")
        y_sns = self.joined(y, lambda found: peer_id("c") in found)

        self.assertEqual(x.ask(f"lookup {peer_id('y')} 1.3 2"), "lookup started")
        found = x.wait_for_report(rf"lookup {peer_id('y')} .*")
        self.assertIn(peer_id("c"), neighbours(found.split(" ", 2)[2]) & y_sns)
        # The SN that x asked knew nobody of field 1.3, and passed the question on.
        self.servers.wait_for(rf"sn_statistic {peer_id('e')} .* relayed=[1-9].*")

    def test_four_public_nodes_in_fields_of_two_entries_settle_by_themselves(self):
        # The root promotes one child a tick, until its top has three siblings and the field an SN besides its own.
        self.start_overlay("1.2")
        nodes = [self.start_node(name) for name in "abcd"]
        wait_until(lambda: sorted(node.status()["level"] for node in nodes) == ["0", "0", "0", "1"], "the settling")
