"""The ways through the server SNs between real processes behind real NATs: brokering and punching in server-SN mode
(ways 2, 4 and 5 with option bit 2), the server relay (way 7) between two NATs that cannot be punched, and single
packets to an acceptor, carried by the second server SN while the first is dead."""

import re
import unittest
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

from lab.host_process import field
from lab.network import CONE, SYMMETRIC, Host, Lab, Router
from lab.overlay import NAT_BIT, Overlay, peer_id
from lab.server_sns import Lists, ServerSns, wait_for_logins
from support import MB, SHORT_SILENCE, random_bytes, wait_until
from ways_test import PUBLIC, TCP, UDP, WAYS, kind_name

RELAY, SERVER_SN = 2, 4  # connect options: the last way relays; brokering, punching and relaying use the server SNs
ALL_WAYS = {**WAYS, 7: "server_relay"}
SERVER_SNS = ("sn1", "sn2")
LONGEST_PACKET = 64512
# How a host tells that one of its listeners got a packet.
PACKET_REPORT = re.compile(r'packet to app (\d+): (\d+) bytes "(.*)"')


@dataclass(frozen=True)
class Row:
    caller: object  # PUBLIC, CONE or SYMMETRIC
    callee: object
    option: int
    way: int
    failed_first: tuple[int, ...] = ()  # the ways that are tried, and fail, before it
    size: int = 2 * MB
    forced_tcp: bool = False  # of the nodes' links to the server SNs and the relay server

    def __str__(self):
        link = "TCP" if self.forced_tcp else "the node's choice"
        return f"{kind_name(self.caller)} to {kind_name(self.callee)}, option {self.option:#x}, server SNs over {link}"


TABLE = (
    # A public caller has a callee behind any NAT call it back through the server SN.
    Row(PUBLIC, CONE, TCP | SERVER_SN, 2),
    Row(PUBLIC, SYMMETRIC, TCP | SERVER_SN, 2),
    Row(PUBLIC, CONE, UDP | SERVER_SN, 4),
    Row(PUBLIC, SYMMETRIC, UDP | SERVER_SN, 4, forced_tcp=True),
    # Between two punchable NATs the server SN passes the punching on.
    Row(CONE, CONE, TCP | SERVER_SN, 5),
    Row(CONE, CONE, UDP | SERVER_SN, 5, forced_tcp=True),
    # Between two that cannot be punched only the relay server is left, reached over reliable UDP or over TCP.
    Row(SYMMETRIC, SYMMETRIC, UDP | RELAY | SERVER_SN, 7, failed_first=(5,), size=50 * MB),
    Row(SYMMETRIC, SYMMETRIC, UDP | RELAY | SERVER_SN, 7, failed_first=(5,), size=50 * MB, forced_tcp=True),
)


def topology(caller=PUBLIC, callee=CONE):
    nodes = [Host("servers"), Host("root"), *(Host(name) for name in SERVER_SNS)]
    for name, kind in (("caller", caller), ("callee", callee)):
        if kind is PUBLIC:
            nodes.append(Host(name))
        else:
            nodes += [Router(f"{name}-nat", kind), Host(name, behind=f"{name}-nat")]
    return nodes


class ServerSnLab:
    """A lab with an overlay, the server SNs of `server_sns` (relay servers too) and the two peers logged in to all of
    them. The first server SN is also the configuration host, so that it answers the nodes' probes: a node that links
    over TCP, and has joined behind a NAT before it logs in, declares no UDP port, and the server SN then takes the
    port that its probe came from."""

    def __init__(self, lab, server_sns, forced_tcp=False, callee_options=()):
        overlay = Overlay(lab)
        self.sns = ServerSns(lab)
        lists = Lists(server_sns=server_sns, relays=server_sns, version=1)
        self.servers = {name: self.sns.start(name, lists) for name in server_sns}
        options = self.sns.node_options(server_sns[0], forced_tcp)
        self.callee = overlay.join("callee", *options, *callee_options)
        self.caller = overlay.join("caller", *options)
        for server in self.servers.values():
            wait_for_logins(server, (peer_id("callee"), peer_id("caller")))


@dataclass
class Outcome:
    report: str
    counters: dict  # the caller's ktl_stat.*, without the prefix
    arrived: bool  # the saved file is the callee's
    flags: tuple = ()  # the CF of the caller's and the callee's records once it ended


def connect(row):
    """Raises the row's lab, has the caller download a file from the callee through the callee's own record, and
    gives what came of it."""
    with Lab(topology(row.caller, row.callee)) as lab:
        peers = ServerSnLab(lab, SERVER_SNS[:1], row.forced_tcp, SHORT_SILENCE)
        caller, callee = peers.caller, peers.callee
        content = random_bytes(row.size)
        (callee.directory / "file").write_bytes(content)
        app_id = callee.register()
        for host, kind in ((caller, row.caller), (callee, row.callee)):
            nat_bit = 0 if kind is PUBLIC else NAT_BIT
            wait_until(lambda host=host, bit=nat_bit: field(host.record(), "CF") & NAT_BIT == bit, "a settled record")
        if caller.download(callee.record(), app_id, row.option, "file", "saved") != "downloading...":
            raise AssertionError("the caller took no download")
        report = caller.wait_for_report(r'download of "file" .*')
        status = caller.status()
        counters = {key.removeprefix("ktl_stat."): value for key, value in status.items() if key.startswith("ktl_")}
        saved = caller.directory / "saved"
        flags = (field(caller.record(), "CF"), field(callee.record(), "CF"))
        return Outcome(report, counters, saved.exists() and saved.read_bytes() == content, flags)


@dataclass(frozen=True)
class Packet:
    size: int
    arrives: bool = True
    first_sn_dead: bool = False

    def __str__(self):
        dead = ", the first server SN dead" if self.first_sn_dead else ""
        return f"a packet of {self.size} bytes{dead}"


PACKETS = (
    Packet(0),
    Packet(1),
    Packet(LONGEST_PACKET),
    Packet(LONGEST_PACKET + 1, arrives=False),
    Packet(1000, first_sn_dead=True),
)


class ServerWays(unittest.TestCase):
    def test_each_row_connects_by_its_way_through_the_server_sns(self):
        # Each row has a lab of its own, in a thread that keeps its processes until it ends.
        with ThreadPoolExecutor(len(TABLE)) as pool:
            outcomes = {row: pool.submit(connect, row) for row in TABLE}
        for row, outcome in outcomes.items():
            with self.subTest(str(row)):
                outcome = outcome.result()
                succeeded = {way for way, name in ALL_WAYS.items() if outcome.counters[f"{name}_succ"] != "0"}
                tried = {way for way, name in ALL_WAYS.items() if outcome.counters[f"{name}_all"] != "0"}
                # What a failure needs to be told apart: the ways that ran, and whether UDP was found usable.
                self.assertRegex(outcome.report, rf'^download of "file" complete: {row.size} bytes',
                                 f"tried {sorted(tried)}, records' CF {outcome.flags}")
                self.assertEqual(succeeded, {row.way})
                self.assertEqual(tried, {row.way, *row.failed_first})
                self.assertTrue(outcome.arrived, "the file arrived changed")

    def test_packets_reach_the_acceptor_that_they_name_through_a_server_sn(self):
        with Lab(topology()) as lab:
            peers = ServerSnLab(lab, SERVER_SNS)
            caller, callee = peers.caller, peers.callee
            # The packets go to the second of two listeners: a report names the acceptor that got it.
            callee.listen()
            app_id = callee.listen()
            sent = 0
            for packet in PACKETS:
                with self.subTest(str(packet)):
                    if packet.first_sn_dead:
                        peers.servers.pop(SERVER_SNS[0]).kill()
                    data = "".join(chr(ord("a") + index % 26) for index in range(packet.size))
                    self.assertEqual(caller.ask(f'packet {callee.record()} {app_id} "{data}"'), "sending...")
                    sent += packet.arrives
                    # One more that arrives shows by its order that the one before it was not sent.
                    if not packet.arrives:
                        data = "last"
                        self.assertEqual(caller.ask(f'packet {callee.record()} {app_id} "{data}"'), "sending...")
                        sent += 1
                    report = PACKET_REPORT.fullmatch(callee.wait_for_report(PACKET_REPORT.pattern))
                    self.assertEqual(report.groups(), (str(app_id), str(len(data)), data))
                    wait_until(lambda: caller.status()["ktl_stat.relay_packet_succ"] == str(sent), "the answer 61")
                    self.assertEqual(caller.status()["ktl_stat.relay_packet_all"], str(sent))
