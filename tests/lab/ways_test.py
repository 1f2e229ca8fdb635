"""The ways of a connection between real processes behind real NATs: which way wins for each kind of caller and
callee and each connect option, read from the caller's counters, which connects find none, and how long each way
tries a peer whose link is cut."""

import time
import unittest
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

from lab.host_process import FORCE_TCP, FORCE_UDP, field
from lab.network import CONE, SYMMETRIC, Host, Lab, Link, Router
from lab.overlay import NAT_BIT, Overlay, peer_id, wait_until
from support import MB, SHORT_SILENCE, random_bytes

PUBLIC = None  # a peer with no NAT in front of it; CONE can be punched, SYMMETRIC cannot
TCP, UDP = 0, 1  # connect options
NO_WAY = None  # the connect ends with 10000, which the host reports so:
NO_WAY_REPORT = r'download of "file" failed: cannot connect: no way to the peer worked \[.*\b10000\]'
WAYS = {1: "tcp_direct", 2: "tcp_broker", 3: "udp_direct", 4: "udp_broker", 5: "udp_traverse"}
TCP_PORT = 5678  # the hosts' own
REFUSES_TCP = (f"tcp dport {TCP_PORT} reject with tcp reset",)
FILE_SIZE = 2 * MB
CALL_BACK_PORT = 6000  # where a TCP broker's requester waits for the call
CALL_BACK_WAIT = 20  # seconds
# The first 12 bytes of the handshake of a brokered connection whose request had the sequence 7.
BROKERED_HANDSHAKE = "204e0a0114000000" "07000000"
# The longest that each way tries a peer that does not answer before it fails: the time-outs of the code, each
# counted in full. A way through the SNs first has the overlay look up the peer's SNs, which is given up after 40
# queries 2 s apart.
SN_LOOKUP = 80
WAY_TIME_OUTS = {  # seconds
    1: 20,  # TCP: the system gives up after three repeated SYNs, in 15 to 20 s
    2: SN_LOOKUP + 60,  # TCP broker: the connection back is waited for a minute
    3: 18,  # reliable UDP: six connection requests 3 s apart
    4: SN_LOOKUP + 24 + 18,  # UDP broker: four requests 6 s apart, then the reliable-UDP handshake
    5: SN_LOOKUP + 40 + 18 + 18,  # punching: four rounds of requests 10 s apart, six hellos 3 s apart, the handshake
}
TIMER_SLACK = 3  # seconds: the ticks of the timers, and the report's way to the test
REQUEST_INTERVAL = 10  # seconds: a punch asks the peer's SNs again after this long without an answer
# A node pings its SNs 45 s apart, and in between sends them nothing: this late in the interval, only a NAT that keeps
# a mapping for longer than 30 s still lets in what an SN passes on.
LATE_IN_THE_PING_INTERVAL = 36  # seconds after the callee joined


def kind_name(kind):
    return "public" if kind is PUBLIC else kind.name.lower()


@dataclass(frozen=True)
class Row:
    caller: object  # PUBLIC, CONE or SYMMETRIC
    callee: object
    option: int
    way: int | None  # the way that wins, or NO_WAY
    failed_first: tuple[int, ...] = ()  # the ways that are tried, and fail, before it
    callee_firewall: tuple[str, ...] = ()
    caller_link: Link = Link()
    callee_sns: int = 1

    def __str__(self):
        firewall = " refusing TCP" if self.callee_firewall else ""
        return f"{kind_name(self.caller)} to {kind_name(self.callee)}{firewall}, option {self.option:#x}"


TABLE = (
    # To a public callee the caller goes straight, from wherever it is.
    Row(PUBLIC, PUBLIC, TCP, 1),
    Row(PUBLIC, PUBLIC, UDP, 3),
    Row(CONE, PUBLIC, TCP, 1),
    Row(SYMMETRIC, PUBLIC, UDP, 3),
    # A public caller has a callee behind any NAT call it back through their SN.
    Row(PUBLIC, CONE, TCP, 2),
    Row(PUBLIC, SYMMETRIC, TCP, 2),
    Row(PUBLIC, CONE, UDP, 4),
    Row(PUBLIC, SYMMETRIC, FORCE_UDP, 4),
    # Between two NATs only punching is left, and only punchable NATs let it through.
    Row(CONE, CONE, TCP, 5),
    Row(CONE, CONE, FORCE_UDP, 5),
    Row(CONE, SYMMETRIC, UDP, NO_WAY, failed_first=(5,)),
    Row(SYMMETRIC, CONE, UDP, NO_WAY, failed_first=(5,)),
    Row(SYMMETRIC, SYMMETRIC, TCP, NO_WAY, failed_first=(5,)),
    # A callee whose firewall refuses TCP is punched to, unless the caller forces TCP.
    Row(CONE, PUBLIC, TCP, 5, failed_first=(1,), callee_firewall=REFUSES_TCP),
    Row(CONE, PUBLIC, FORCE_TCP, NO_WAY, failed_first=(1,), callee_firewall=REFUSES_TCP),
)

# Each way forced alone, to a callee whose link is cut once both have joined.
CUT_CALLEE = (
    Row(PUBLIC, PUBLIC, FORCE_TCP, NO_WAY, failed_first=(1,)),
    Row(PUBLIC, CONE, FORCE_TCP, NO_WAY, failed_first=(2,)),
    Row(PUBLIC, PUBLIC, FORCE_UDP, NO_WAY, failed_first=(3,)),
    Row(PUBLIC, CONE, FORCE_UDP, NO_WAY, failed_first=(4,)),
    Row(CONE, CONE, FORCE_UDP, NO_WAY, failed_first=(5,)),
)


def topology(row):
    nodes = [Host("servers"), Host("root"), *(Host(f"sn{number}") for number in range(1, row.callee_sns + 1))]
    peers = (("caller", row.caller, row.caller_link, ()), ("callee", row.callee, Link(), row.callee_firewall))
    for name, kind, link, firewall in peers:
        if kind is PUBLIC:
            nodes.append(Host(name, link=link, firewall=firewall))
        else:
            nodes += [Router(f"{name}-nat", kind), Host(name, behind=f"{name}-nat", link=link, firewall=firewall)]
    return nodes


@dataclass
class Outcome:
    report: str
    counters: dict  # the caller's ktl_stat.*, without the prefix
    arrived: bool  # the saved file is the callee's
    seconds: float  # from the download's start to its report


def connect(row, before_connect=lambda lab, overlay: None):
    """Raises the row's lab and overlay, has the caller download a file from the callee through the callee's own
    record, and gives what came of it."""
    with Lab(topology(row)) as lab:
        overlay = Overlay(lab)
        for number in range(1, row.callee_sns + 1):
            overlay.add_sn(f"sn{number}")
        callee = overlay.join("callee", *SHORT_SILENCE)
        content = random_bytes(FILE_SIZE)
        (callee.directory / "file").write_bytes(content)
        app_id = callee.register()
        caller = overlay.join("caller")
        for host, kind in ((caller, row.caller), (callee, row.callee)):
            nat_bit = 0 if kind is PUBLIC else NAT_BIT
            wait_until(lambda host=host, bit=nat_bit: field(host.record(), "CF") & NAT_BIT == bit, "a settled record")
        before_connect(lab, overlay)
        started = time.monotonic()
        if caller.download(callee.record(), app_id, row.option, "file", "saved") != "downloading...":
            raise AssertionError("the caller took no download")
        report = caller.wait_for_report(r'download of "file" .*')
        seconds = time.monotonic() - started
        status = caller.status()
        counters = {key.removeprefix("ktl_stat."): value for key, value in status.items() if key.startswith("ktl_")}
        saved = caller.directory / "saved"
        return Outcome(report, counters, saved.exists() and saved.read_bytes() == content, seconds)


def cut_callee(lab, _overlay):
    lab.cut("callee-nat" if "callee-nat" in lab.nodes else "callee")


class Ways(unittest.TestCase):
    def check(self, row, outcome):
        succeeded = {way for way, name in WAYS.items() if outcome.counters[f"{name}_succ"] != "0"}
        tried = {way for way, name in WAYS.items() if outcome.counters[f"{name}_all"] != "0"}
        if row.way is NO_WAY:
            self.assertRegex(outcome.report, f"^{NO_WAY_REPORT}$")
            self.assertEqual(succeeded, set())
            self.assertEqual(tried, set(row.failed_first))
        else:
            self.assertRegex(outcome.report, rf'^download of "file" complete: {FILE_SIZE} bytes')
            self.assertEqual(succeeded, {row.way})
            self.assertEqual(tried, {row.way, *row.failed_first})
            self.assertTrue(outcome.arrived, "the file arrived changed")

    def test_each_kind_of_caller_and_callee_connects_by_the_way_of_its_row(self):
        # Each row has a lab of its own, in a thread that keeps its processes until it ends.
        with ThreadPoolExecutor(len(TABLE)) as pool:
            outcomes = {row: pool.submit(connect, row) for row in TABLE}
        for row, outcome in outcomes.items():
            with self.subTest(str(row)):
                self.check(row, outcome.result())

    def test_each_way_forced_alone_to_a_callee_whose_link_is_cut_fails_within_its_time_out(self):
        with ThreadPoolExecutor(len(CUT_CALLEE)) as pool:
            outcomes = {row: pool.submit(connect, row, cut_callee) for row in CUT_CALLEE}
        for row, outcome in outcomes.items():
            with self.subTest(str(row)):
                outcome = outcome.result()
                self.check(row, outcome)
                self.assertLess(outcome.seconds, WAY_TIME_OUTS[row.failed_first[0]] + TIMER_SLACK)

    def test_holes_are_punched_through_10_percent_loss_on_the_callers_link(self):
        # A punch fails when each of its four requests, or the answer to it, is lost: through one SN, 19% a round at
        # this loss, once in 800 connects. It asks every SN of the callee, here two: once in 600,000.
        row = Row(CONE, CONE, UDP, 5, caller_link=Link(loss=10), callee_sns=2)
        self.check(row, connect(row))

    def test_holes_are_punched_at_the_first_request_late_in_the_interval_between_the_callees_pings(self):
        # Else the SN answers the caller, which then greets a callee that never heard of it, and the punch fails.
        def late_in_the_ping_interval(_lab, overlay):
            moment = overlay.joined_at["callee"] + LATE_IN_THE_PING_INTERVAL
            wait_until(lambda: time.monotonic() >= moment, "the late part of the interval between two pings")

        row = Row(CONE, CONE, UDP, 5)
        outcome = connect(row, before_connect=late_in_the_ping_interval)
        self.check(row, outcome)
        self.assertLess(outcome.seconds, REQUEST_INTERVAL, "the first request did not reach the callee")

    def test_holes_are_punched_while_one_of_the_callees_two_sns_is_dead(self):
        row = Row(CONE, CONE, UDP, 5, callee_sns=2)
        self.check(row, connect(row, before_connect=lambda lab, overlay: overlay.kill_sn("sn2")))


class TcpBrokerRequest(unittest.TestCase):
    def test_the_callee_calls_back_where_its_sn_saw_the_request_come_from_whatever_address_the_request_names(self):
        # Else any host could have a node behind a NAT open connections to any address.
        topology = [Host("servers"), Host("root"), Host("sn1"), Router("callee-nat", CONE)]
        topology += [Host("callee", behind="callee-nat"), Host("stranger"), Host("bystander")]
        with Lab(topology) as lab:
            overlay = Overlay(lab)
            sn = overlay.add_sn("sn1")
            overlay.join("callee")
            bystander = lab.start_probe("bystander", "accept", CALL_BACK_PORT, CALL_BACK_WAIT)
            sn_port = field(sn.record(), "UP")
            arguments = (lab.address["sn1"], sn_port, peer_id("callee"), lab.address["bystander"], CALL_BACK_PORT)
            call = lab.probe("stranger", "tcp_broker", *arguments, CALL_BACK_WAIT)
            bystander.terminate()
            heard_by_bystander = bystander.communicate()[0]
        self.assertEqual(heard_by_bystander.strip(), "", "the callee called the address that the request named")
        self.assertTrue(call["called_back"], "the callee did not call the requester back")
        self.assertEqual(call["first_bytes"][: len(BROKERED_HANDSHAKE)], BROKERED_HANDSHAKE)
