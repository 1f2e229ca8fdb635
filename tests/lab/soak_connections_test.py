"""Many streams between two nodes, at once and one after another, a transfer under damaged datagrams and connection
requests that are never completed, and one under a flood of first requests of every kind: every stream comes back
intact, the flooded node stays small, and what the nodes hold in memory and descriptors comes back down once the
streams have closed and the requests have timed out.

The nodes are two vantrel-stream-drivers: the callee echoes every stream, the caller writes a pattern of its own
into each and checks every byte that comes back. The plug-in's settings bound no number of connections (the
transfer layer's table has timings, retries and buffer sizes only), so its defaults hold for a thousand at once.
"""

import json
import os
import re
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

from lab.host_process import FORCE_TCP, FORCE_UDP, PATIENCE, field, program_path
from lab.network import Host
from support import LabTest, keep_alive_silence, soak_scale

TRANSPORTS = {"tcp": FORCE_TCP, "udp": FORCE_UDP}
KB = 1024
_BATCH = re.compile(
    r".*: batch \d+: ok = (?P<ok>\d+), failed = (?P<failed>\d+), peak = (?P<peak>\d+), seconds = (?P<seconds>[\d.]+)"
    r"(?:, first failure: (?P<failure>.*))?"
)
# How far a node's memory may stay above its earlier figure once all has closed. The driver lets go of the ended
# streams and gives the heap's free pages back before each figure, so the heap in use is what the program holds.
# Its slack leaves room for containers that keep the capacity that the load gave them: after a thousand
# connections at once about 200 kB stay so, after the short form's floods about 750 kB and after the long form's,
# ten times as many requests, 1.3 MB; a leak of two hundred bytes for each of the long form's 10,000 connections
# would not pass. The resident figure is there for what that count leaves out, so it leaves out the allocator's main
# heap, every live byte of which the count holds: after the long form's thousand connections at once, the fragments
# left there kept 4 to 7 MB of it resident for less than 1 MB in use, as the load's timing had laid them out. The
# rest keeps more than it holds too, as pages of the threads' arenas that still hold one live fragment, which
# trimming leaves. Its slack is a quarter of what it rose by under the load, and at least 6 MB: after a thousand
# connections at once about 200 kB stay so. The long form's floods leave more, though they raise it little, as the
# node holds a bounded number of their unanswered requests: there the least is 16 MB.
HEAP_SLACK = 2 * 1024 * KB
_MAPPING = re.compile(r"[0-9a-f]+-[0-9a-f]+ ")  # the first line of each mapping in /proc/PID/smaps
RESIDENT_SLACK_KB = 6 * 1024
# A reliable-UDP stream that closes tells its peer so by one reset, and under load a node's full socket buffer drops
# datagrams, in the lab as anywhere. A callee whose reset was dropped holds the stream, and its buffers, until its
# keep-alive gives up on the silence: after three minutes by default, past PATIENCE. It gives up after this much
# silence instead, which every wait below for its streams to end or its memory to come back covers, and which no
# stream of these tests falls silent for while it runs, floods included.
CALLEE_SILENCE_SECONDS = 30
CALLEE_SILENCE = keep_alive_silence(CALLEE_SILENCE_SECONDS)


@dataclass(frozen=True)
class Usage:
    rss_kb: int  # VmRSS
    anon_kb: int  # RssAnon
    main_heap_kb: int  # of it, the allocator's main heap
    peak_kb: int  # VmHWM: the most that the process has held at once so far
    fds: int
    heap: int  # bytes that the allocator has handed out and not been given back

    @property
    def outside_main_heap_kb(self):
        return self.anon_kb - self.main_heap_kb

    def __str__(self):
        return (
            f"VmRSS {self.rss_kb} kB, RssAnon {self.anon_kb} kB ({self.main_heap_kb} kB of it the main heap), "
            f"VmHWM {self.peak_kb} kB, heap in use {self.heap // KB} kB, {self.fds} fds"
        )


def usage(driver):
    heap = int(driver.ask("memory").removeprefix("heap_in_use = "))
    lines = Path(f"/proc/{driver.pid}/status").read_text().splitlines()
    status = dict(line.split(":", 1) for line in lines)
    kilobytes = {key: int(status[key].split()[0]) for key in ("VmRSS", "RssAnon", "VmHWM")}
    fds = len(os.listdir(f"/proc/{driver.pid}/fd"))
    main_heap = main_heap_kb(driver.pid)
    return Usage(kilobytes["VmRSS"], kilobytes["RssAnon"], main_heap, kilobytes["VmHWM"], fds, heap)


def main_heap_kb(pid):
    """The anonymous pages of the process's main heap, the mapping that the kernel names [heap]; 0 when it has none."""
    in_heap = False
    for line in Path(f"/proc/{pid}/smaps").read_text().splitlines():
        if _MAPPING.match(line):
            in_heap = line.endswith(" [heap]")
        elif in_heap and line.startswith("Anonymous:"):
            return int(line.split()[1])
    return 0


def under_sanitizer(driver):
    """A sanitizer's allocator holds on to what is freed (ASan's quarantine keeps up to 256 MB): memory then tells
    nothing of leaks, which LeakSanitizer reports when the driver ends."""
    maps = Path(f"/proc/{driver.pid}/maps").read_text()
    return "libasan" in maps or "libtsan" in maps


def streams(driver):
    """The echoing driver's "echoing = E, echoed = T, peak = P, checking = C" as a dictionary."""
    return {key: int(value) for key, value in (pair.split(" = ") for pair in driver.ask("streams").split(", "))}


def settles(condition):
    """Whether `condition` comes to hold within PATIENCE seconds."""
    deadline = time.monotonic() + PATIENCE
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)
    return True


def udp_ports(lab, node):
    """The ports of every UDP socket on `node`: on a node of its own, those of the driver."""
    lines = lab.run(node, ["cat", "/proc/net/udp"]).splitlines()[1:]
    return sorted({int(line.split()[1].split(":")[1], 16) for line in lines})


class _Pair(LabTest):
    RESIDENT_SLACK_KB = RESIDENT_SLACK_KB

    def start_pair(self, *callee_options):
        """A callee that echoes and a caller, each on a public host of its own, and the callee's record and app_id;
        and a stranger, whose address forged packets bear."""
        lab = self.start_lab(Host("callee"), Host("caller"), Host("stranger"))
        self.callee = lab.start_host(
            "callee", *CALLEE_SILENCE, *callee_options, program=program_path("vantrel-stream-driver")
        )
        self.record, self.app_id = self.callee.ask("serve").split()
        self.caller = lab.start_host("caller", program=program_path("vantrel-stream-driver"))

    def check_batch(self, transport, count, at_once, size, hold=False):
        """Has the caller open `count` streams, `at_once` at a time, of `size` bytes each; checks that every one
        came back intact, and gives the peak of streams open at once and the seconds that the batch took."""
        self.start_batch(transport, count, at_once, size, hold)
        return self.finish_batch(count)

    def start_batch(self, transport, count, at_once, size, hold=False):
        order = f"open {self.record} {self.app_id} {TRANSPORTS[transport]} {count} {at_once} {size}"
        self.assertRegex(self.caller.ask(order + (" hold" if hold else "")), r"^batch \d+ started$")

    def finish_batch(self, count):
        """Waits for the report of the next batch to end, of `count` streams, and checks it as `check_batch` does."""
        result = _BATCH.fullmatch(self.caller.wait_for_report(r".*: batch \d+: .*"))
        self.assertEqual((int(result["ok"]), int(result["failed"])), (count, 0), result["failure"])
        return int(result["peak"]), float(result["seconds"])

    def warm_up(self):
        """A few streams each way first, so that what the first of its kind sets up once is not counted."""
        for transport in TRANSPORTS:
            self.check_batch(transport, 50, 50, 16 * KB)

    def finish(self):
        """Ends both drivers by their input, so that a sanitizer's report of leaks has its say."""
        for driver in (self.caller, self.callee):
            self.assertEqual(driver.finish(), 0, driver.errors)

    def check_back_down(self, name, driver, before, loaded, fds_only=False):
        """Waits until the driver's descriptors, and unless told otherwise its memory, are back at `before`, with
        the slack that the figures `loaded` under the load allow; prints its figures either way."""
        resident_slack = max(self.RESIDENT_SLACK_KB, (loaded.outside_main_heap_kb - before.outside_main_heap_kb) // 4)

        def back():
            now = usage(driver)
            resident_back = now.outside_main_heap_kb <= before.outside_main_heap_kb + resident_slack
            memory_back = now.heap <= before.heap + HEAP_SLACK and resident_back
            return now.fds <= before.fds and (fds_only or memory_back)

        came_back = settles(back)
        print(f"{name} before: {before}")
        print(f"{name} loaded: {loaded}")
        print(f"{name} after:  {usage(driver)}")
        self.assertTrue(came_back, f"the {name}'s usage did not come back: {usage(driver)}, before {before}")


class SoakManyConnections(_Pair):
    AT_ONCE = soak_scale(100, 1_000)
    OPENED_AND_CLOSED = soak_scale(500, 10_000)  # half over each transport
    AT_A_TIME = 50

    def test_connections_at_once_and_one_after_another_leave_memory_and_descriptors_as_they_were(self):
        self.start_pair()
        self.warm_up()
        sanitized = under_sanitizer(self.callee)
        before = {"callee": usage(self.callee), "caller": usage(self.caller)}

        for transport in TRANSPORTS:
            echoed = streams(self.callee)["echoed"]
            # Held: no stream closes before all have come back, so all are open at once on both nodes.
            peak, seconds = self.check_batch(transport, self.AT_ONCE, self.AT_ONCE, 64 * KB, hold=True)
            self.assertEqual(peak, self.AT_ONCE)
            self.assertEqual(streams(self.callee)["echoed"] - echoed, self.AT_ONCE)
            self.assertGreaterEqual(streams(self.callee)["peak"], self.AT_ONCE)
            print(f"{self.AT_ONCE} {transport} streams of 64 KiB at once: {seconds} s")
        loaded = {"callee": usage(self.callee), "caller": usage(self.caller)}
        for transport in TRANSPORTS:
            count = self.OPENED_AND_CLOSED // len(TRANSPORTS)
            _, seconds = self.check_batch(transport, count, self.AT_A_TIME, 4 * KB)
            print(f"{count} {transport} streams of 4 KiB opened and closed, {self.AT_A_TIME} at a time: {seconds} s")

        self.assertTrue(settles(lambda: streams(self.callee)["echoing"] == 0), "the callee still echoes")
        for name, driver in (("callee", self.callee), ("caller", self.caller)):
            self.check_back_down(name, driver, before[name], loaded[name], fds_only=sanitized)
        self.finish()


class SoakDamageAndFloods(_Pair):
    DAMAGED = soak_scale(10_000, 100_000)
    PER_SECOND = soak_scale(5_000, 10_000)
    HALF_OPEN = soak_scale(100, 2_000)  # TCP connections that stop before their handshake ends
    # The node closes each of them once it has waited this long for the handshake.
    HANDSHAKE_DEADLINE = 30
    # How long the prober would hold them before it closed them itself: well past the node's deadline.
    HALF_OPEN_SECONDS = HANDSHAKE_DEADLINE + soak_scale(10, 30)
    STREAMS = 4
    STREAM_SIZE = soak_scale(1, 4) * 1024 * KB
    RESIDENT_SLACK_KB = soak_scale(RESIDENT_SLACK_KB, 16 * 1024)

    # The short form has unanswered requests given up after 3 tries of an answer instead of 10.
    CALLEE = soak_scale(("--set", "peer_download.P2P_SYN_ACK_MAX_RETRY=3"), ())

    def test_a_transfer_finishes_through_damaged_datagrams_and_unfinished_requests_and_memory_returns(self):
        self.start_pair(*self.CALLEE)
        lab = self.lab
        self.warm_up()
        before = usage(self.callee)
        callee_ip, tcp_port = lab.address["callee"], field(self.record, "TP")
        ports = ",".join(map(str, udp_ports(lab, "callee")))

        # Both first watch what the caller's plug-in sends, which the transfer below provides. The copies come from
        # the stranger: from the caller's own address, they would be the caller's packets to a protocol without keys.
        stranger = lab.address["stranger"]
        damage = lab.start_probe("caller", "damage", callee_ip, ports, self.DAMAGED, self.PER_SECOND, stranger)
        half_open = lab.start_probe("caller", "half_open", callee_ip, tcp_port, self.HALF_OPEN, self.HALF_OPEN_SECONDS)
        batches = 0
        while damage.poll() is None or batches < len(TRANSPORTS):
            transport = ("udp", "tcp")[batches % 2]
            self.check_batch(transport, self.STREAMS, self.STREAMS, self.STREAM_SIZE)
            batches += 1
        sent = json.loads(damage.stdout.read())
        print(f"damaged datagrams: {sent}; {batches} batches of {self.STREAMS} streams of {self.STREAM_SIZE} bytes")
        self.assertEqual(sent["sent"], self.DAMAGED)
        self.assertGreater(sent["flipped"], 0, "no packet of the caller was seen to be copied")
        self.assertGreater(sent["requests"], 0, "no request of the caller was seen to be copied")

        # Under the flood: the node holds every unfinished connection until its deadline.
        holding = settles(lambda: usage(self.callee).fds >= before.fds + self.HALF_OPEN)
        loaded = usage(self.callee)
        self.assertTrue(holding, f"the callee never held all the unfinished connections at once: {loaded}")
        half_open.wait(PATIENCE)
        held = json.loads(half_open.stdout.read())
        print(f"unfinished TCP connections: {held}")
        self.assertGreater(held["saw_first_bytes"], 0)
        self.assertEqual(held["opened"], self.HALF_OPEN)
        # The prober still held its ends when the node closed each, and none went before its time.
        self.assertEqual(held["closed_by_peer"], self.HALF_OPEN)
        self.assertGreater(held["soonest_closed"], self.HANDSHAKE_DEADLINE - 1)

        self.check_back_down("callee", self.callee, before, loaded, fds_only=under_sanitizer(self.callee))
        for transport in TRANSPORTS:
            self.check_batch(transport, self.STREAMS, self.STREAMS, self.STREAM_SIZE)
        self.finish()


class SoakFirstRequestFloods(_Pair):
    """First requests of every kind that makes a node hold something for a stranger, each under a new id and as fast
    as one socket sends them, from a host of its own, while streams run between the pair."""

    EACH = soak_scale(20_000, 300_000)
    # Reliable-UDP connection requests of the three engines, overlay sessions and data on one of them, relay commands
    # for new relays and for new paths of one relay: see vantrel-flood --help.
    KINDS = ("syn", "s_syn", "ex_s_syn", "session", "session_data", "relay_command", "relay_path")
    # What the node may hold at its peak, the streams' buffers and the program itself included (about 7 MB at rest).
    PEAK_KB = 64 * 1024
    STREAMS = 4
    STREAM_SIZE = 4 * 1024 * KB

    def test_a_flood_of_first_requests_leaves_the_node_small_the_streams_intact_and_memory_as_it_was(self):
        self.start_pair()
        lab = self.lab
        self.warm_up()
        before = usage(self.callee)
        # Streams of both kinds are under way when the flood begins, and more follow until it has ended.
        for transport in TRANSPORTS:
            self.start_batch(transport, self.STREAMS, self.STREAMS, self.STREAM_SIZE)
        order = [program_path("vantrel-flood"), lab.address["callee"], field(self.record, "UP"), self.EACH]
        flood = lab.popen("stranger", [*order, ",".join(self.KINDS)], stdout=subprocess.PIPE, text=True)
        for _ in TRANSPORTS:
            self.finish_batch(self.STREAMS)
        batches = len(TRANSPORTS)
        while flood.poll() is None:
            self.check_batch(("udp", "tcp")[batches % 2], self.STREAMS, self.STREAMS, self.STREAM_SIZE)
            batches += 1
        self.assertEqual(flood.returncode, 0, "vantrel-flood failed")
        sent = json.loads(flood.stdout.read())
        print(f"flood: {sent}; {batches} batches of {self.STREAMS} streams of {self.STREAM_SIZE} bytes through it")
        self.assertEqual(sent["sent"], self.EACH * len(self.KINDS))

        loaded = usage(self.callee)
        sanitized = under_sanitizer(self.callee)
        self.check_back_down("callee", self.callee, before, loaded, fds_only=sanitized)
        # The peak so far covers the whole flood, however late the node handled its last datagrams.
        if not sanitized:
            self.assertLess(usage(self.callee).peak_kb, self.PEAK_KB, "the node held too much at its peak")
        for transport in TRANSPORTS:
            self.check_batch(transport, self.STREAMS, self.STREAMS, self.STREAM_SIZE)
        self.finish()
