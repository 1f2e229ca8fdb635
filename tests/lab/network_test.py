"""The lab's networks: NAT routers, links that delay, lose and are cut, and nothing left behind."""

import json
import os
import statistics
import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor
from unittest import mock

from lab.host_process import FORCE_TCP, PATIENCE, field
from lab.network import CONE, SYMMETRIC, Host, Lab, Link, Router
from support import ECHO, MB, LabTest, processes_in, random_bytes, wait_until


def behind_a(nat):
    return (
        Host("server"),
        Router("home", nat),
        Host("client", behind="home"),
    )


BEHIND_A_CONE = behind_a(CONE)
# An ordinary user's PATH as Debian's login sets it: no sbin folder, though nft, sysctl and miniupnpd live there.
LOGIN_PATH = "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games"


def two_homes(nat):
    return (
        Host("server"),
        Router("home", nat),
        Host("alice", behind="home"),
        Router("office", nat),
        Host("bob", behind="office"),
    )


class Nat(LabTest):
    def test_a_file_crosses_over_tcp_from_behind_a_cone_nat_to_a_public_host(self):
        lab = self.start_lab(*BEHIND_A_CONE)
        content = random_bytes(20 * MB)
        server, app_id, record = self.serve("server", {"file": content})
        self.assertEqual(field(record, "IP"), lab.address["server"])

        client = lab.start_host("client")
        self.assertEqual(client.download(record, app_id, FORCE_TCP, "file", "saved"), "downloading...")
        self.assertEqual(client.finish(), 0, client.errors)
        self.assertTrue((client.directory / "saved").read_bytes() == content)
        self.assertIn('upload of "file" sent: 20000000 bytes', server.next_report())

    def check_punching(self, nat, expected):
        lab = self.start_lab(*two_homes(nat))
        lab.start_probe("server", "reflect", ECHO)
        punch_port = 40000
        public = {}
        for host, router in [("alice", "home"), ("bob", "office")]:
            seen = lab.probe(host, "ping", lab.address["server"], ECHO, 1, 0, punch_port)["mapped"]
            self.assertEqual(seen.split(":")[0], lab.address[router], "the router must stand for its host")
            public[host] = seen.split(":")

        def punch(host, peer):
            return lab.probe(host, "punch", punch_port, *public[peer], 3)["result"]

        with ThreadPoolExecutor() as pool:
            results = list(pool.map(punch, ["alice", "bob"], ["bob", "alice"]))
        self.assertEqual(results, [expected, expected])

    def test_a_hole_is_punched_between_two_cone_nats(self):
        self.check_punching(CONE, "through")

    def test_no_hole_is_punched_between_two_symmetric_nats(self):
        self.check_punching(SYMMETRIC, "blocked")

    def test_only_the_peer_that_a_host_has_sent_to_gets_through_its_nat(self):
        host_port = 40000
        for nat in [CONE, SYMMETRIC]:
            with self.subTest(nat=nat), Lab((*behind_a(nat), Host("other"))) as lab:
                reflector = lab.start_probe("server", "reflect", ECHO)
                public = lab.probe("client", "ping", lab.address["server"], ECHO, 1, 0, host_port)["mapped"]
                lab.start_probe("client", "reflect", host_port)
                reflector.kill()
                reflector.wait()
                for peer, peer_port, answered in [("other", ECHO, 0), ("server", ECHO + 1, 0), ("server", ECHO, 1)]:
                    report = lab.probe(peer, "ping", *public.split(":"), 1, 0, peer_port)
                    self.assertEqual(report["answered"], answered, f"from port {peer_port} of {peer}")


class Links(LabTest):
    def test_round_trips_add_up_the_delays_on_the_way(self):
        lab = self.start_lab(
            Host("server"),
            Host("client", link=Link(delay=20)),
            Router("home", CONE, link=Link(delay=10)),
            Host("near", behind="home"),
            Host("far", behind="home", link=Link(delay=20)),
        )
        lab.start_probe("server", "reflect", ECHO)
        for name, round_trip in [("client", 40), ("near", 20), ("far", 60)]:
            with self.subTest(name=name):
                report = self.ping(name, "server", count=30, interval=0.01)
                self.assertEqual(report["answered"], 30)
                self.assertGreaterEqual(min(report["rtt_ms"]), round_trip)
                self.assertLess(statistics.median(report["rtt_ms"]), round_trip * 1.05 + 1)
                print(f"{name}: round trip {statistics.median(report['rtt_ms']):.2f} ms")

    def test_a_delayed_link_carries_30_MB_per_s_and_keeps_its_delay(self):
        lab = self.start_lab(Host("server"), Host("client", link=Link(delay=20)))
        sink = lab.start_probe("server", "sink", ECHO)
        sent = lab.probe("client", "flood", lab.address["server"], ECHO, 30, 2)["sent"]
        received = json.loads(sink.communicate(timeout=PATIENCE)[0])
        print(f"sent {sent} datagrams, received {received}")
        self.assertGreaterEqual(received["datagrams"], 0.99 * sent)
        self.assertGreaterEqual(received["delay_ms"]["median"], 20)
        self.assertLess(received["delay_ms"]["median"], 22.5)
        self.assertLess(received["delay_ms"]["p99"], 35)

    def test_loss_holds_each_way_and_changes_while_running(self):
        lab = self.start_lab(Host("server"), Router("home", CONE), Host("client", behind="home", link=Link(loss=10)))
        lab.start_probe("server", "reflect", ECHO)
        count = 2000
        answered = self.ping("client", "server", count, interval=0.001)["answered"]
        self.assertAlmostEqual(answered / count, 0.9 * 0.9, delta=0.04)
        lab.set_loss("client", 0)
        self.assertEqual(self.ping("client", "server", count=200, interval=0.001)["answered"], 200)

    def test_a_partition_holds_a_download_until_it_heals(self):
        lab = self.start_lab(*BEHIND_A_CONE)
        lab.start_probe("server", "reflect", ECHO)
        content = random_bytes(20 * MB)
        _, app_id, record = self.serve("server", {"file": content})
        lab.cut("home")
        client = lab.start_host("client")
        client.download(record, app_id, FORCE_TCP, "file", "saved")
        self.assertEqual(self.ping("client", "server")["answered"], 0)
        self.assertEqual(self.ping("server", "server")["answered"], 5)

        lab.heal("home")
        self.assertEqual(self.ping("client", "server")["answered"], 5)
        self.assertEqual(client.finish(), 0, client.errors)
        self.assertTrue((client.directory / "saved").read_bytes() == content)


class SystemPrograms(LabTest):
    def test_a_lab_with_a_gateway_comes_up_cuts_and_heals_on_an_ordinary_users_login_path(self):
        self.enterContext(mock.patch.dict(os.environ, PATH=LOGIN_PATH))
        lab = self.start_lab(Host("server"), Router("home", CONE, upnp=True), Host("client", behind="home"))
        lab.start_probe("server", "reflect", ECHO)
        self.assertEqual(lab.mappings("home"), [])
        lab.cut("home")
        self.assertEqual(self.ping("client", "server")["answered"], 0)
        lab.heal("home")
        self.assertEqual(self.ping("client", "server")["answered"], 5)


class Lifetime(LabTest):
    TOPOLOGY = (Host("server"), Router("home", SYMMETRIC), Host("client", behind="home", link=Link(delay=5)))

    @staticmethod
    def fill(lab):
        """Starts a host and a probe in the lab, and gives the user namespace of the lab."""
        lab.start_host("client").ask("info")
        lab.start_probe("server", "reflect", ECHO)
        return lab.run("client", ["readlink", "/proc/self/ns/user"]).strip()

    def test_nothing_is_left_when_a_lab_closes(self):
        lab = Lab(self.TOPOLOGY)
        namespace = self.fill(lab)
        self.assertTrue(processes_in(namespace))
        lab.close()
        self.assertEqual(processes_in(namespace), [])
        self.assertFalse(lab.root.exists())

    def test_nothing_is_left_when_the_process_of_a_lab_is_killed(self):
        owner_script = textwrap.dedent(
            """
            import json, sys
            from lab.network import Lab
            from network_test import Lifetime
            lab = Lab(Lifetime.TOPOLOGY)
            print(json.dumps([Lifetime.fill(lab), str(lab.root)]), flush=True)
            sys.stdin.read()
            """
        )
        pipe = subprocess.PIPE
        owner = self.enterContext(subprocess.Popen([sys.executable, "-c", owner_script], stdin=pipe, stdout=pipe))
        namespace, root = json.loads(owner.stdout.readline())
        self.assertTrue(processes_in(namespace))
        owner.kill()
        wait_until(lambda: not processes_in(namespace) and not os.path.exists(root), "the end of the lab")

    def test_labs_run_side_by_side(self):
        with Lab(self.TOPOLOGY) as other:
            lab = self.start_lab(*self.TOPOLOGY)
            for each in [lab, other]:
                each.start_probe("server", "reflect", ECHO)
            for each in [lab, other]:
                self.assertEqual(each.probe("client", "ping", each.address["server"], ECHO, 3, 0.01)["answered"], 3)
