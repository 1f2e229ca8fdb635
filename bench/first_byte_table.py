"""The time from Connect to the first byte that comes back, for each way of a connection, between the nodes of an
overlay in the lab, every two hosts 40 ms of round trip apart.

Each sender is a fresh process that joins the overlay and waits until the SN has taken it before it calls Connect,
so that each run finds the overlay as a new caller would, with nothing of an earlier run cached. Its counters tell
which way connected. The listeners stay for all the runs.
"""

import select
import signal
import statistics
import subprocess
from dataclasses import dataclass, field

from lab.host_process import FORCE_TCP, FORCE_UDP, PATIENCE, program_path, wait_until
from lab.host_process import field as record_field
from lab.network import CONE, Host, Lab, LabError, Link, Router
from lab.overlay import NAT_BIT, Overlay, peer_id

ROUND_TRIP_MS = 40
# A packet between two hosts crosses two delayed links each way: the one by which each host hangs from the Internet,
# or, behind a NAT, the one by which its router does (the host's own link to its router is not delayed).
EDGE = Link(delay=ROUND_TRIP_MS / 4)
MOST_ROUND_TRIPS = 10  # that a way may take
SECONDS = 1  # of streaming after the first byte: the shortest measurement that the sender takes
SN = "sn"

TOPOLOGY = (
    Host("servers", link=EDGE),
    Host("root", link=EDGE),
    Host(SN, link=EDGE),
    Host("listener", link=EDGE),
    Router("listener-nat", CONE, link=EDGE),
    Host("natlistener", behind="listener-nat"),
    Host("sender", link=EDGE),
    Router("sender-nat", CONE, link=EDGE),
    Host("natsender", behind="sender-nat"),
)
BEHIND_NAT = {"natlistener", "natsender"}


@dataclass(frozen=True)
class Way:
    """A way and the two nodes between which the connect option forces it: a public caller reaches a public callee
    directly and one behind a NAT through its SN; two NATs leave only punching."""

    number: int
    name: str
    counter: str  # of the sender's counters, without "ktl_stat." and "_succ"
    sender: str
    listener: str
    option: int


WAYS = (
    Way(1, "direct TCP", "tcp_direct", "sender", "listener", FORCE_TCP),
    Way(2, "TCP broker", "tcp_broker", "sender", "natlistener", FORCE_TCP),
    Way(3, "direct UDP", "udp_direct", "sender", "listener", FORCE_UDP),
    Way(4, "UDP broker", "udp_broker", "sender", "natlistener", FORCE_UDP),
    Way(5, "hole punching", "udp_traverse", "natsender", "natlistener", FORCE_UDP),
)


class Failure(Exception):
    """A run that gave no figure; its text says why, in a few words."""


def program():
    return program_path("vantrel-bench").resolve()


def last_words(errors):
    lines = [line.removeprefix("vantrel-bench: ") for line in errors.splitlines() if line.strip()]
    return lines[-1] if lines else "no reason given"


def behind_nat(record):
    return bool(record_field(record, "CF") & NAT_BIT)


def check_kind(node, record):
    if behind_nat(record) != (node in BEHIND_NAT):
        raise Failure(f"{node}'s record has the wrong kind of network: {record}")


@dataclass
class Series:
    """The figures of a way in ms, or why there are none."""

    values: list = field(default_factory=list)
    gap: str = ""

    def text(self):
        if self.gap:
            return self.gap
        median = statistics.median(self.values)
        return f"{median:.0f} [{min(self.values):.0f} to {max(self.values):.0f}]"

    def round_trips(self):
        if self.gap:
            return "-"
        round_trips = statistics.median(self.values) / ROUND_TRIP_MS
        return f"{round_trips:.1f}" + ("" if round_trips <= MOST_ROUND_TRIPS else " (over)")


class Bench:
    """The lab, its overlay and a listener on each callee, for as long as a `with` block."""

    def __init__(self):
        self.lab = Lab(TOPOLOGY)
        self._processes = []
        try:
            self.overlay = Overlay(self.lab)
            self.sn = self.overlay.add_sn(SN)
            self.listeners = {node: self._listen(node) for node in dict.fromkeys(way.listener for way in WAYS)}
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        """Ends the listeners as a signal does, so that they unload the plug-in, and then the lab."""
        for process in self._processes:
            process.send_signal(signal.SIGTERM)
        for process in self._processes:
            try:
                process.wait(PATIENCE)
            except subprocess.TimeoutExpired:
                pass  # the lab kills it
        self.lab.close()

    def _listen(self, node):
        """Starts a listener on `node` once the SN has taken it, and gives its record and app_id."""
        peer = peer_id(node)
        errors = self.lab.root / f"{node}.log"
        command = [program(), "listen", "--sn", peer_id(SN), "--data-dir", self.lab.root / f"{node}-data",
                   *self.overlay.joining_options(peer)]
        with errors.open("w") as log:
            process = self.lab.popen(node, command, stdout=subprocess.PIPE, stderr=log, text=True)
        self._processes.append(process)
        ready, _, _ = select.select([process.stdout], [], [], PATIENCE)
        line = process.stdout.readline() if ready else ""
        if len(line.split()) != 2:
            raise Failure(f"the listener on {node} did not start: {last_words(errors.read_text())}")
        record, app_id = line.split()
        check_kind(node, record)
        wait_until(lambda: peer in self.sn.status()["child_list"], f"{SN}'s taking {node}")
        return record, app_id

    def first_byte_ms(self, way, run):
        """Has a fresh sender join and stream to the way's listener, and gives the time to its first byte."""
        peer = peer_id(f"{way.sender}{way.number}r{run}")
        record, app_id = self.listeners[way.listener]
        command = [program(), "send", record, app_id, hex(way.option), str(SECONDS), "--sn", peer_id(SN),
                   "--data-dir", self.lab.root / f"{peer}-data", *self.overlay.joining_options(peer)]
        launched = [*self.lab.launcher(way.sender), *map(str, command)]
        try:
            done = subprocess.run(launched, capture_output=True, text=True, timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            raise Failure(f"no result within {PATIENCE} s") from None
        if done.returncode:
            raise Failure(last_words(done.stderr))
        said = dict(line.split(" = ", 1) for line in done.stdout.splitlines() if " = " in line)
        check_kind(way.sender, said["record"])
        connected = [candidate for candidate in WAYS if said[f"ktl_stat.{candidate.counter}_succ"] != "0"]
        if connected != [way]:
            names = ", ".join(f"way {candidate.number}" for candidate in connected) or "no way"
            raise Failure(f"{names} connected instead")
        return float(said["first_byte_ms"])


def measure(runs, progress):
    """The figures of each way, taken in turns so that every way sees the machine alike."""
    results = {way: Series() for way in WAYS}
    try:
        with Bench() as bench:
            for run in range(1, runs + 1):
                progress(f"time to first byte: run {run} of {runs}")
                for way, series in results.items():
                    if series.gap:
                        continue  # the next run would fail alike
                    try:
                        series.values.append(bench.first_byte_ms(way, run))
                    except Failure as failure:
                        series.gap = f"failed: {failure}"
    except LabError as error:
        reason = f"lab not available: {str(error).splitlines()[0]}"
    except (Failure, AssertionError) as error:
        reason = f"failed: {str(error).splitlines()[0]}"
    else:
        return results
    for series in results.values():
        series.gap = series.gap or reason
    return results


def table(results, runs):
    header = ("way", "ms", "round trips", "target")
    lines = [header]
    for way, series in results.items():
        lines.append((f"{way.number}, {way.name}", series.text(), series.round_trips(), f"<= {MOST_ROUND_TRIPS}"))
    widths = [max(len(line[column]) for line in lines) for column in range(len(header))]
    text = [f"Time from Connect to the first byte back, {ROUND_TRIP_MS} ms of round trip between any two hosts, no"
            f" loss: medians of {runs} runs, in ms with their range in brackets, and in round trips.", ""]
    text += ["  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip() for line in lines]
    return "\n".join(text)
