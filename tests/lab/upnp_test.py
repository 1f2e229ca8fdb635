"""UPnP port mapping against a real gateway: a node behind a router that runs Debian's miniupnpd has it map the node's
TCP port and its shared UDP port under one external port, and a peer outside reaches the node through that port."""

import time
import unittest

from lab.host_process import FORCE_TCP, FORCE_UDP, field, with_fields
from lab.network import CONE, Host, Lab, Router
from lab.overlay import NAT_BIT, Overlay, wait_until
from lab.upnp_gateway import Mapping
from support import MB, random_bytes

TOPOLOGY = (Host("servers"), Host("root"), Host("outside"), Router("home", CONE, upnp=True), Host("n", behind="home"))
WAYS = {"tcp_direct": FORCE_TCP, "udp_direct": FORCE_UDP}
FILE_SIZE = MB
STORE = "Profiles/Program/vantrel_data.xml"  # in a host's data directory


class Upnp(unittest.TestCase):
    def test_a_node_behind_a_gateway_has_both_ports_mapped_and_is_reached_from_outside_through_them(self):
        lab = self.enterContext(Lab(TOPOLOGY))
        overlay = Overlay(lab)
        started = time.monotonic()
        node = overlay.join("n")
        wait_until(lambda: node.status()["sn_list"], "the node's joining")
        joined = time.monotonic()
        wait_until(lambda: field(node.record(), "CF") & NAT_BIT, "the node's knowing that it is behind a NAT")

        wait_until(lambda: len(lab.mappings("home")) >= 2, "the gateway's mapping of both ports")
        mapped = time.monotonic()
        status = node.status()
        tcp_port, udp_port = int(status["tcp_port"]), int(status["udp_port"])
        self.assertNotEqual(tcp_port, udp_port)  # else the external port is chosen otherwise
        # Under one external port: the TCP port, which is no privileged one.
        internal = lab.address["n"]
        expected = [Mapping("tcp", tcp_port, internal, tcp_port), Mapping("udp", tcp_port, internal, udp_port)]
        self.assertCountEqual(lab.mappings("home"), expected)
        print(f"\nthe gateway maps port {tcp_port} to the node's TCP {tcp_port} and UDP {udp_port}, "
              f"{mapped - joined:.2f} s after the node joined ({mapped - started:.2f} s after its start)", flush=True)

        # Outside, the node is where the gateway put it: both ports under the router's public address. Only the
        # gateway's rules lead there to the node, and for UDP to another port.
        content = random_bytes(FILE_SIZE)
        (node.directory / "file").write_bytes(content)
        app_id = node.register()
        mapped_record = with_fields(node.record(), IP=lab.address["home"], TP=tcp_port, UP=tcp_port, CF=0)
        outside = overlay.join("outside")
        for way, option in WAYS.items():
            with self.subTest(way):
                before = way_counters(outside)
                saved = f"saved-by-{way}"
                self.assertEqual(outside.download(mapped_record, app_id, option, "file", saved), "downloading...")
                report = outside.wait_for_report(r'download of "file" .*')
                print(f"{way} from outside: {report}", flush=True)
                self.assertRegex(report, rf'^download of "file" complete: {FILE_SIZE} bytes')
                self.assertEqual((outside.directory / saved).read_bytes(), content)
                after = way_counters(outside)
                changed = {name for name in after if after[name] != before[name]}
                self.assertEqual(changed, {f"{way}_all", f"{way}_succ"})

        # The port that worked is kept for the next run.
        self.assertEqual(node.finish(), 0)
        stored = decode((node.data_directory / STORE).read_bytes())[b"UPnP"]
        self.assertEqual(stored[b"external_port"], tcp_port)
        gateway = lab.address["n"].rpartition(".")[0] + ".1"  # the router, on the network behind it
        self.assertRegex(stored[b"describe_url"].decode(), rf"^http://{gateway}:\d+/")


def way_counters(host):
    """How often each way was tried and succeeded, by names such as "tcp_direct_all" and "tcp_direct_succ"."""
    ways = ("tcp_direct", "tcp_broker", "udp_direct", "udp_broker", "udp_traverse")
    status = host.status()
    return {name: int(status[f"ktl_stat.{name}"]) for way in ways for name in (f"{way}_all", f"{way}_succ")}


def decode(data):
    """The value of a bencoded text, which the host's store is."""
    value, end = _decode(data, 0)
    if end != len(data):
        raise ValueError(f"{len(data) - end} bytes after the bencoded value")
    return value


def _decode(data, at):
    kind = data[at : at + 1]
    if kind == b"i":
        end = data.index(b"e", at)
        return int(data[at + 1 : end]), end + 1
    if kind in (b"l", b"d"):
        items, at = [], at + 1
        while data[at : at + 1] != b"e":
            item, at = _decode(data, at)
            items.append(item)
        return (dict(zip(items[::2], items[1::2])) if kind == b"d" else items), at + 1
    colon = data.index(b":", at)
    start = colon + 1
    return data[start : start + int(data[at:colon])], start + int(data[at:colon])
