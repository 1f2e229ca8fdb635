"""Each way of a connection between the nodes of an overlay in the lab, every two hosts 40 ms of round trip apart:
its goodput beside plain sockets between two hosts of the same lab, its time from Connect to the first byte that
comes back, and what its two ends spend on it; and what a joined node costs while nothing happens.

Each sender is a fresh process that joins the overlay and waits until the SN has taken it before it calls Connect,
so that each run finds the overlay as a new caller would, with nothing of an earlier run cached. Its counters tell
which way connected. The listeners stay for all the runs.
"""

import select
import signal
import subprocess
import time
from dataclasses import dataclass, field

from bench.figures import MIB, Failure, Series, columns, cpu_per_gb, cpu_seconds, memory_kib, said
from bench.streams import last_words, program
from lab.host_process import FORCE_TCP, FORCE_UDP, PATIENCE, wait_until
from lab.host_process import field as record_field
from lab.network import CONE, SYMMETRIC, Host, Lab, LabError, Link, Router
from lab.overlay import NAT_BIT, Overlay, peer_id
from lab.server_sns import Lists, ServerSns, wait_for_logins

FORCE_PEER_RELAY = 0x40000003
FORCE_SERVER_RELAY = 0x40000004
ROUND_TRIP_MS = 40
# A packet between two hosts crosses two delayed links each way: the one by which each host hangs from the Internet,
# or, behind a NAT, the one by which its router does (the host's own link to its router is not delayed).
EDGE = Link(delay=ROUND_TRIP_MS / 4)
MOST_ROUND_TRIPS = 10  # that a way may take to the first byte
SECONDS = 3  # of streaming after the first byte
IDLE_SECONDS = 30  # that the idle node is watched
SETTLING = 2  # seconds for a node that has just joined to come to rest
SN = "sn"
SERVER_SN = "relay"  # the server SN and relay server
CONFIG = "config"  # the configuration host that names it
RELAYERS = ("relayer1", "relayer2", "relayer3")
# The budget of a node that relays for others, in bytes per second and in relays at once, high enough that it bounds
# neither the goodput nor the runs, whose relays are held until they expire. Every node has it: the caller may pick
# any public node that the callee's SN knows.
FAST_RELAY = ("--set=peer_download.relay_speed_limit_1=100000000", "--set=peer_download.relay_count_limit_1=100")

TOPOLOGY = (
    Host("servers", link=EDGE),
    Host("root", link=EDGE),
    Host(SN, link=EDGE),
    Host(CONFIG, link=EDGE),
    Host(SERVER_SN, link=EDGE),
    *(Host(name, link=EDGE) for name in RELAYERS),
    Host("listener", link=EDGE),
    Router("listener-nat", CONE, link=EDGE),
    Host("natlistener", behind="listener-nat"),
    Router("symlistener-nat", SYMMETRIC, link=EDGE),
    Host("symlistener", behind="symlistener-nat"),
    Host("sender", link=EDGE),
    Router("sender-nat", CONE, link=EDGE),
    Host("natsender", behind="sender-nat"),
    Router("symsender-nat", SYMMETRIC, link=EDGE),
    Host("symsender", behind="symsender-nat"),
    Host("idle", link=EDGE),
)
BEHIND_NAT = {"natlistener", "natsender", "symlistener", "symsender"}
SERVER_SN_USERS = {"symlistener", "symsender"}
PLAIN_SENDER, PLAIN_LISTENER = "sender", "listener"


@dataclass(frozen=True)
class Way:
    """A way and the two nodes between which the connect option forces it: a public caller reaches a public callee
    directly and one behind a NAT through its SN; two cone NATs leave only punching; two symmetric NATs, relaying."""

    number: int
    name: str
    counter: str  # of the sender's counters, without "ktl_stat." and "_succ"
    sender: str
    listener: str
    option: int
    plain: str  # the plain sockets that it is set beside


WAYS = (
    Way(1, "direct TCP", "tcp_direct", "sender", "listener", FORCE_TCP, "tcp"),
    Way(2, "TCP broker", "tcp_broker", "sender", "natlistener", FORCE_TCP, "tcp"),
    Way(3, "direct UDP", "udp_direct", "sender", "listener", FORCE_UDP, "udp"),
    Way(4, "UDP broker", "udp_broker", "sender", "natlistener", FORCE_UDP, "udp"),
    Way(5, "hole punching", "udp_traverse", "natsender", "natlistener", FORCE_UDP, "udp"),
    Way(6, "peer relay", "udt_peer_relay", "symsender", "symlistener", FORCE_PEER_RELAY, "udp"),
    Way(7, "server relay", "server_relay", "symsender", "symlistener", FORCE_SERVER_RELAY, "udp"),
)


def behind_nat(record):
    return bool(record_field(record, "CF") & NAT_BIT)


def check_kind(node, record):
    if behind_nat(record) != (node in BEHIND_NAT):
        raise Failure(f"{node}'s record has the wrong kind of network: {record}")


@dataclass
class WayFigures:
    goodput: Series = field(default_factory=Series)
    first_byte: Series = field(default_factory=lambda: Series(digits=0))  # ms
    sender_cpu: Series = field(default_factory=Series)  # seconds per GB counted
    receiver_cpu: Series = field(default_factory=Series)
    sender_memory: Series = field(default_factory=lambda: Series(digits=1))  # peak RSS, MiB

    def fail(self, reason):
        for series in (self.goodput, self.first_byte, self.sender_cpu, self.receiver_cpu, self.sender_memory):
            series.gap = series.gap or reason


@dataclass
class Results:
    ways: dict  # Way → WayFigures
    plain: dict  # "tcp" or "udp" → Series of MB/s
    listener_memory: dict  # the listener's node → its peak RSS in MiB over all the runs
    idle_node: dict = field(default_factory=dict)  # "rss" (MiB) and "cpu" (% of one core) → Series


class Bench:
    """The lab, its overlay, its server SN and a listener on each callee, for as long as a `with` block."""

    def __init__(self):
        self.lab = Lab(TOPOLOGY)
        self._processes = []
        try:
            self.overlay = Overlay(self.lab)
            self.sn = self.overlay.add_sn(SN, *FAST_RELAY)
            for name in RELAYERS:
                self.overlay.join(name, *FAST_RELAY)
            server_sns = ServerSns(self.lab)
            lists = Lists(server_sns=(SERVER_SN,), relays=(SERVER_SN,), version=1)
            server_sns.start(CONFIG, lists)
            self.server_sn = server_sns.start(SERVER_SN, lists)
            self.server_sn_options = server_sns.node_options(CONFIG)
            self.listeners = {}  # node → (process, record, app_id)
            for node in dict.fromkeys(way.listener for way in WAYS):
                self.listeners[node] = self._listen(node)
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

    def node_options(self, node, peer):
        options = [*self.overlay.joining_options(peer), *FAST_RELAY]
        return [*options, *self.server_sn_options] if node in SERVER_SN_USERS else options

    def start_listener(self, node):
        """Starts a listener on `node` and gives it once the SN has taken it, with its record and app_id."""
        peer = peer_id(node)
        errors = self.lab.root / f"{node}.log"
        command = [program(), "listen", "--sn", peer_id(SN), "--data-dir", self.lab.root / f"{node}-data",
                   *self.node_options(node, peer)]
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
        return process, record, app_id

    def _listen(self, node):
        listener = self.start_listener(node)
        if node in SERVER_SN_USERS:
            wait_for_logins(self.server_sn, (peer_id(node),))
        return listener

    def stream(self, way, run, figures):
        """Has a fresh sender join and stream to the way's listener; adds the figures of the run."""
        peer = peer_id(f"{way.sender}{way.number}r{run}")
        process, record, app_id = self.listeners[way.listener]
        command = [program(), "send", record, app_id, hex(way.option), str(SECONDS), "--sn", peer_id(SN),
                   "--data-dir", self.lab.root / f"{peer}-data", *self.node_options(way.sender, peer)]
        launched = [*self.lab.launcher(way.sender), *map(str, command)]
        used = cpu_seconds(process.pid)
        try:
            done = subprocess.run(launched, capture_output=True, text=True, timeout=SECONDS + PATIENCE)
        except subprocess.TimeoutExpired:
            raise Failure(f"no result within {SECONDS + PATIENCE} s") from None
        used = cpu_seconds(process.pid) - used
        if done.returncode:
            raise Failure(last_words(done.stderr))
        sent = said(done.stdout)
        check_kind(way.sender, sent["record"])
        connected = [candidate for candidate in WAYS if sent[f"ktl_stat.{candidate.counter}_succ"] != "0"]
        if connected != [way]:
            names = ", ".join(f"way {candidate.number}" for candidate in connected) or "no way"
            raise Failure(f"{names} connected instead")
        counted = int(sent["counted_bytes"])
        figures.goodput.values.append(float(sent["goodput_MBps"]))
        figures.first_byte.values.append(float(sent["first_byte_ms"]))
        for series, seconds in ((figures.sender_cpu, float(sent["cpu_seconds"])), (figures.receiver_cpu, used)):
            if counted:
                series.values.append(cpu_per_gb(seconds, counted))
        figures.sender_memory.values.append(int(sent["peak_rss_kib"]) / MIB)

    def plain(self, protocol):
        """The goodput of plain sockets between two public hosts of the lab, in MB/s."""
        receiver = self.lab.popen(PLAIN_LISTENER, [program(), "plain-receive", protocol, SECONDS],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            ready, _, _ = select.select([receiver.stdout], [], [], PATIENCE)
            port = said(receiver.stdout.readline() if ready else "").get("port")
            if not port:
                raise Failure("the plain receiver did not start")
            address = self.lab.address[PLAIN_LISTENER]
            self.lab.run(PLAIN_SENDER, [program(), "plain-send", protocol, address, port, SECONDS],
                         timeout=SECONDS + PATIENCE)
            output, errors = receiver.communicate(timeout=PATIENCE)
        except (LabError, subprocess.TimeoutExpired) as error:
            raise Failure(str(error).splitlines()[0]) from None
        finally:
            receiver.kill()
            receiver.wait()
        if receiver.returncode or "goodput_MBps" not in said(output):
            raise Failure(last_words(errors))
        return float(said(output)["goodput_MBps"])

    def idle_node(self, runs):
        """A fresh node on a host of its own that joins and is taken by the SN, and then does nothing: its memory
        and its share of one core, taken again for each run."""
        figures = {"rss": Series(digits=1), "cpu": Series()}
        for _ in range(runs):
            process, _, _ = self.start_listener("idle")
            time.sleep(SETTLING)
            used, started = cpu_seconds(process.pid), time.monotonic()
            time.sleep(IDLE_SECONDS)
            used, elapsed = cpu_seconds(process.pid) - used, time.monotonic() - started
            figures["cpu"].values.append(used / elapsed * 100)
            figures["rss"].values.append(memory_kib(process.pid) / MIB)
            process.send_signal(signal.SIGTERM)
            process.wait(PATIENCE)
        return figures


def measure(runs, progress):
    """The figures of each way, taken in turns so that every way sees the machine alike."""
    results = Results({way: WayFigures() for way in WAYS}, {"tcp": Series(), "udp": Series()}, {})
    try:
        with Bench() as bench:
            for run in range(1, runs + 1):
                progress(f"ways in the lab: run {run} of {runs}")
                for way, figures in results.ways.items():
                    if figures.goodput.gap:
                        continue  # the next run would fail alike
                    try:
                        bench.stream(way, run, figures)
                    except Failure as failure:
                        figures.fail(f"failed: {failure}")
                for protocol, series in results.plain.items():
                    series.add(lambda protocol=protocol: bench.plain(protocol))
            for node, (process, _, _) in bench.listeners.items():
                results.listener_memory[node] = memory_kib(process.pid, "VmHWM") / MIB
            progress(f"an idle joined node: {runs} runs of {IDLE_SECONDS} s")
            results.idle_node = bench.idle_node(runs)
    except LabError as error:
        reason = f"lab not available: {str(error).splitlines()[0]}"
    except (Failure, AssertionError) as error:
        reason = f"failed: {str(error).splitlines()[0]}"
    else:
        return results
    for figures in results.ways.values():
        figures.fail(reason)
    for series in results.plain.values():
        series.gap = series.gap or reason
    for series in results.idle_node.values():
        series.gap = series.gap or reason
    results.idle_node = results.idle_node or {"rss": Series(gap=reason), "cpu": Series(gap=reason)}
    return results


def round_trips(series):
    if series.median is None:
        return "-"
    count = series.median / ROUND_TRIP_MS
    return f"{count:.1f}" + ("" if count <= MOST_ROUND_TRIPS else " (over)")


def table(results, runs):
    header = ("way", "MB/s", "plain", "MB/s", "share", "first byte ms", "round trips", "CPU s/GB send", "recv",
              "peak RSS MiB send", "recv")
    lines = [header]
    for way, figures in results.ways.items():
        plain = results.plain[way.plain]
        share = "-"
        if figures.goodput.median is not None and plain.median:
            share = f"{figures.goodput.median / plain.median:.0%}"
        listener_memory = results.listener_memory.get(way.listener)
        lines.append((f"{way.number}, {way.name}", figures.goodput.text(), "TCP" if way.plain == "tcp" else "bare UDP",
                      plain.text(ranged=False), share, figures.first_byte.text(), round_trips(figures.first_byte),
                      figures.sender_cpu.text(ranged=False), figures.receiver_cpu.text(ranged=False),
                      figures.sender_memory.text(ranged=False),
                      "-" if listener_memory is None else f"{listener_memory:.1f}"))
    text = [f"Each way between nodes of an overlay in the lab, {ROUND_TRIP_MS} ms of round trip between any two hosts,"
            f" no loss: medians of {runs} runs of {SECONDS} s, their range in brackets.", ""]
    text += columns(lines)
    text += ["", f"Goodput as the receiver counted it, in MB/s; plain: one TCP stream or a bare loop of 1402-byte"
             f" datagrams between two public hosts of the same lab, the fastest that its links carry. Reliable UDP"
             f" holds at most 327680 B in flight: {327680 / ROUND_TRIP_MS / 1e3:.1f} MB/s at {ROUND_TRIP_MS} ms. The"
             f" relays cross two such paths ({2 * ROUND_TRIP_MS} ms end to end); every node relays up to 100 MB/s and"
             f" 100 relays at once for others (by default 10240 B/s and 1). First byte: from Connect to the"
             f" listener's first byte back, in ms and in round trips (target <= {MOST_ROUND_TRIPS}). CPU and peak RSS"
             f" as above; the listener's peak is over all the runs of its node (ways 6 and 7 share one)."]
    return "\n".join(text)
