"""Unloading in the middle of everything: a caller or a callee that unloads while any of the seven ways connects or
carries bytes exits cleanly, and its peer stays sound and serves again; and a process that loads and unloads the
plug-in round after round, serving a file each time, keeps its memory and descriptors."""

import os
import re
import signal
import time
import unittest
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path

from lab.host_process import field, program_path, with_fields
from lab.network import CONE, SYMMETRIC, Host, Lab, Router
from lab.overlay import NAT_BIT, Overlay, peer_id
from lab.server_sns import Lists, ServerSns, wait_for_logins
from relay_test import FAST_RELAY, RELAYERS
from server_ways_test import RELAY, SERVER_SN
from support import MB, SHORT_SILENCE, SOAK, random_bytes, soak_scale, wait_until
from ways_release_test import DELAYS, FILE_SIZE, WAYS as RELEASED_BY_CALLER, WHILE_BYTES_FLOW

TCP, UDP = 0, 1
FORCE_PEER_RELAY, FORCE_SERVER_RELAY = 0x40000003, 0x40000004
PUBLIC = None
CALLER, CALLEE = "caller", "callee"
# The long form lets go at every stage of ways_release_test; the short one once during the connect and once while
# bytes flow, and leaves out what that test already does.
STAGES = soak_scale((0.02, WHILE_BYTES_FLOW), (*DELAYS, WHILE_BYTES_FLOW))
# A download whose callee unloads ends this long after, at the most: a callback through the SN is waited for a
# minute, and the connect goes on to the ways after it.
DOWNLOAD_DEADLINE = 120
# A relayer takes one pair at a time by default, and keeps a pair whose peer unloaded for 30 s.
RELAYER_OPTIONS = (*FAST_RELAY, "--set=peer_download.relay_count_limit_1=10")
AFTERWARDS = 2 * MB  # the file that a peer that stayed serves or fetches at the end
COMPLETE, ANY_END = r'download of "file" complete: .*', r'download of "file" .*'


@dataclass(frozen=True)
class Way:
    caller: object  # PUBLIC, CONE or SYMMETRIC
    callee: object
    option: int
    counter: str  # of the caller: it counts the connections made this way
    relayers: bool = False  # public peers that relay
    server_sns: bool = False  # a configuration host and a server SN that relays
    # The option of the short form, if another. Between two symmetric NATs a connect punches in vain for 18 s before
    # it relays: the long form lets go during that punching, the short one during the relay's own connect.
    short_option: int | None = None


WAYS = {
    1: Way(PUBLIC, PUBLIC, TCP, "tcp_direct"),
    2: Way(PUBLIC, CONE, TCP, "tcp_broker"),
    3: Way(PUBLIC, PUBLIC, UDP, "udp_direct"),
    4: Way(PUBLIC, CONE, UDP, "udp_broker"),
    5: Way(CONE, CONE, UDP, "udp_traverse"),
    6: Way(SYMMETRIC, SYMMETRIC, UDP | RELAY, "udt_peer_relay", relayers=True, short_option=FORCE_PEER_RELAY),
    7: Way(SYMMETRIC, SYMMETRIC, UDP | RELAY | SERVER_SN, "server_relay", server_sns=True,
           short_option=FORCE_SERVER_RELAY),
}


def peer_names(side):
    """The peers of one side: the one that stays, one that unloads at each stage, and a last one."""
    return [side, *(f"{side}{number}" for number in range(len(STAGES))), f"{side}-last"]


def topology(way):
    nodes = [Host("servers"), Host("root"), Host("sn")]
    if way.server_sns:
        nodes += [Host("config"), Host("serversn")]
    if way.relayers:
        nodes += [Host(name) for name in RELAYERS]
    for side, kind in ((CALLER, way.caller), (CALLEE, way.callee)):
        for name in peer_names(side):
            if kind is PUBLIC:
                nodes.append(Host(name))
            else:
                nodes += [Router(f"{name}-nat", kind), Host(name, behind=f"{name}-nat")]
    return nodes


class WayLab:
    """A lab in which the peers of `way` join an overlay, and the callees serve "file", long enough to be cut short,
    and "afterwards"."""

    def __init__(self, lab, way):
        self.lab, self.way = lab, way
        self.content = {"file": random_bytes(FILE_SIZE), "afterwards": random_bytes(AFTERWARDS)}
        self.overlay = Overlay(lab)
        self.overlay.add_sn("sn", *RELAYER_OPTIONS)
        self.options = [*SHORT_SILENCE]
        self.server_sn = None
        if way.server_sns:
            sns = ServerSns(lab)
            lists = Lists(server_sns=("serversn",), relays=("serversn",), version=1)
            sns.start("config", lists)
            self.server_sn = sns.start("serversn", lists)
            self.options += sns.node_options("config")
        if way.relayers:
            for name in RELAYERS:
                relayer = self.overlay.join(name, *RELAYER_OPTIONS)
                wait_until(lambda relayer=relayer: not field(relayer.record(), "CF") & NAT_BIT, "a public relayer")

    def join(self, name):
        kind = self.way.caller if name.startswith(CALLER) else self.way.callee
        host = self.overlay.join(name, *self.options)
        bit = 0 if kind is PUBLIC else NAT_BIT
        wait_until(lambda: field(host.record(), "CF") & NAT_BIT == bit, f"the settled record of {name}")
        if self.server_sn:
            wait_for_logins(self.server_sn, (peer_id(name),))
        return host

    def serve(self, name):
        host = self.join(name)
        for path, content in self.content.items():
            (host.directory / path).write_bytes(content)
        return host, host.register()

    def connections(self, caller):
        return int(caller.status()[f"ktl_stat.{self.way.counter}_succ"])

    def start_download(self, caller, callee, app_id, save_path, path="file"):
        option = soak_scale(self.way.short_option or self.way.option, self.way.option)
        answer = caller.download(callee.record(), app_id, option, path, save_path)
        if answer != "downloading...":
            raise AssertionError(f"the caller took no download: {answer}")

    def let_go(self, unloading, caller, stage, connections_before):
        """Waits for the stage, then unloads `unloading` by a signal; gives its exit code."""
        if stage == WHILE_BYTES_FLOW:
            wait_until(lambda: self.connections(caller) > connections_before, f"a connection by {self.way.counter}")
        else:
            time.sleep(stage)  # the stage at which to let go, not a wait for something
        unloading.send_signal(signal.SIGTERM)
        return unloading.wait()  # raises if it reported a defect

    def download_in_full(self, caller, callee, app_id, save_path):
        """Gives whether "afterwards" arrived whole."""
        self.start_download(caller, callee, app_id, save_path, "afterwards")
        report = caller.wait_for_report(r'download of "afterwards" .*')
        saved = caller.directory / save_path
        complete = re.fullmatch(rf'download of "afterwards" complete: {AFTERWARDS} bytes .*', report)
        return bool(complete) and saved.read_bytes() == self.content["afterwards"]


@dataclass
class Outcome:
    exit_codes: dict  # (side, stage) → the unloading process's
    ends: dict  # stage → how long the caller took to tell of the end of a download whose callee unloaded
    served_again: dict  # side → whether the peer that stayed served or fetched a file in full afterwards


def unload_everywhere(way_number, side):
    """Has a peer of one side unload at each stage of a connection by the way, while the other side's peer stays."""
    way = WAYS[way_number]
    with Lab(topology(way)) as lab:
        peers = WayLab(lab, way)
        outcome = Outcome({}, {}, {})
        if side == CALLER:  # the callee stays; a new caller unloads at each stage
            callee, app_id = peers.serve(CALLEE)
            for number, stage in enumerate(STAGES):
                caller = peers.join(f"{CALLER}{number}")
                peers.start_download(caller, callee, app_id, "saved")
                outcome.exit_codes[CALLER, stage] = peers.let_go(caller, caller, stage, 0)
            last = peers.join(f"{CALLER}-last")
            outcome.served_again[CALLER] = peers.download_in_full(last, callee, app_id, "saved")
            callee.finish()  # raises if it reported a defect
        else:  # the caller stays; a new callee unloads at each stage
            caller = peers.join(CALLER)
            for number, stage in enumerate(STAGES):
                callee, app_id = peers.serve(f"{CALLEE}{number}")
                connections = peers.connections(caller)
                peers.start_download(caller, callee, app_id, f"saved-{number}")
                started = time.monotonic()
                outcome.exit_codes[CALLEE, stage] = peers.let_go(callee, caller, stage, connections)
                caller.wait_for_report(ANY_END)
                outcome.ends[stage] = time.monotonic() - started
            callee, app_id = peers.serve(f"{CALLEE}-last")
            outcome.served_again[CALLEE] = peers.download_in_full(caller, callee, app_id, "saved-last")
            caller.finish()
        return outcome


# The short form leaves out the callers of the ways that ways_release_test lets go of at every stage.
CASES = [(way, side) for way in WAYS for side in (CALLER, CALLEE) if SOAK or (way, side) not in
         {(released, CALLER) for released in RELEASED_BY_CALLER}]


ROUNDS = soak_scale(10, 100)
ROUND_FILE = MB
# Once the first rounds have filled the allocator's pools and the caches, later ones add no more than this.
MEMORY_SLACK = MB
SETTLED = 3  # rounds


def program_pid(host, program):
    """The process id of `host` once its launcher has made way for `program`: measured any earlier, it would be the
    launcher's figures, or, while the first of its programs runs, a process that does not yet name the program."""

    def running():
        try:
            words = Path(f"/proc/{host.pid}/cmdline").read_bytes().split(b"\0")
        except OSError:
            return False  # gone
        return words[0].endswith(program.name.encode())

    wait_until(running, f"{program.name} runs")
    return host.pid


def footprint(pid):
    """Resident memory, anonymous memory (bytes) and open descriptors of the process."""
    values = {}
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        key, _, value = line.partition(":")
        if key in ("VmRSS", "RssAnon"):
            values[key] = int(value.split()[0]) * 1024
    return values["VmRSS"], values["RssAnon"], len(os.listdir(f"/proc/{pid}/fd"))


def sanitized(pid):
    """Whether a sanitizer runs in the process: its shadow memory and quarantine grow as they will."""
    maps = Path(f"/proc/{pid}/maps").read_text()
    return "libasan" in maps or "libtsan" in maps


class SoakUnload(unittest.TestCase):
    def check_unloading_during(self, way):
        """A caller or a callee that unloads during the connect or transfer of the way leaves a sound peer."""
        sides = [side for case_way, side in CASES if case_way == way]
        # Each side has a lab of its own, in a thread that keeps its processes until it ends.
        with ThreadPoolExecutor(len(sides)) as pool:
            outcomes = {side: pool.submit(unload_everywhere, way, side) for side in sides}
        for side, outcome in outcomes.items():
            with self.subTest(unloading=side):
                outcome = outcome.result()
                if SOAK and side == CALLEE:
                    ends = ", ".join(f"{stage}: {seconds:.1f} s" for stage, seconds in outcome.ends.items())
                    print(f"\nway {way}: a download whose callee unloaded ended after {ends}")
                self.assertEqual(outcome.exit_codes, {(side, stage): 0 for stage in STAGES})
                self.assertEqual(outcome.served_again, {side: True})
                if side == CALLEE:
                    self.assertLess(max(outcome.ends.values()), DOWNLOAD_DEADLINE)

    def test_a_caller_or_callee_that_unloads_during_a_tcp_direct_connection_leaves_a_sound_peer(self):
        self.check_unloading_during(1)

    def test_a_caller_or_callee_that_unloads_during_a_tcp_broker_connection_leaves_a_sound_peer(self):
        self.check_unloading_during(2)

    def test_a_caller_or_callee_that_unloads_during_a_udp_direct_connection_leaves_a_sound_peer(self):
        self.check_unloading_during(3)

    def test_a_caller_or_callee_that_unloads_during_a_udp_broker_connection_leaves_a_sound_peer(self):
        self.check_unloading_during(4)

    def test_a_caller_or_callee_that_unloads_during_a_udp_traversal_leaves_a_sound_peer(self):
        self.check_unloading_during(5)

    def test_a_caller_or_callee_that_unloads_during_a_connection_relayed_by_a_peer_leaves_a_sound_peer(self):
        self.check_unloading_during(6)

    def test_a_caller_or_callee_that_unloads_during_a_connection_relayed_by_a_server_sn_leaves_a_sound_peer(self):
        self.check_unloading_during(7)

    def test_rounds_of_load_and_unload_serving_a_file_each_keep_memory_and_descriptors(self):
        with Lab((Host("reloader"), Host("client"))) as lab:
            reload_host = program_path("vantrel-reload-host")
            reloader = lab.start_host("reloader", program=reload_host)
            pid = program_pid(reloader, reload_host)
            measures_memory = not sanitized(pid)
            client = lab.start_host("client")
            content = random_bytes(ROUND_FILE)
            (reloader.directory / "file").write_bytes(content)
            figures = [footprint(pid)]
            for number in range(ROUNDS):
                self.assertEqual(reloader.ask("load"), "loaded")
                record = with_fields(reloader.record(), CF=0)  # public: outside an overlay it takes itself for NATed
                app_id = reloader.register()
                loaded = footprint(pid)
                self.assertGreater(loaded[2], figures[0][2], "the plug-in's sockets, seen from outside")
                save_path = f"saved-{number}"
                client.download(record, app_id, (TCP, UDP)[number % 2], "file", save_path)
                self.assertRegex(client.wait_for_report(ANY_END), COMPLETE)
                self.assertEqual((client.directory / save_path).read_bytes(), content, f"round {number}")
                (client.directory / save_path).unlink()
                self.assertEqual(reloader.ask("unload"), "unloaded")
                figures.append(footprint(pid))
            self.assertEqual(reloader.finish(), 0)
            self.assertEqual(client.finish(), 0)

        settled, last = figures[SETTLED], figures[-1]
        self.assertLessEqual(last[2], figures[1][2], "descriptors left open by unloading")
        if measures_memory:
            self.assertLess(last[1] - settled[1], MEMORY_SLACK, "anonymous memory that unloading leaves behind")
        if SOAK:
            print()
            for index in sorted({0, 1, SETTLED, ROUNDS // 2, ROUNDS}):
                rss, anon, fds = figures[index]
                print(f"after {index} rounds: VmRSS {rss / MB:.2f} MB, RssAnon {anon / MB:.2f} MB, {fds} descriptors")
            rss, anon, fds = loaded
            print(f"loaded, serving: VmRSS {rss / MB:.2f} MB, RssAnon {anon / MB:.2f} MB, {fds} descriptors")
