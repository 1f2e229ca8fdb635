"""An overlay under churn: nodes and SNs are killed and restarted, links are cut, healed and made lossy, while
transfers run between random pairs. Every node ends joined, every transfer ends identical or with an error, and the
churn keeps its pace while nodes restart."""

import random
import time
import unittest
from dataclasses import dataclass, field as dataclass_field

from lab.host_process import PATIENCE, field, waiting
from lab.network import CONE, Host, Lab, Router
from lab.overlay import FAST_REPORTS, FIELD, ROOT_PEER_ID, SN_LEVEL, Overlay, peer_id
from support import MB, SHORT_SILENCE, SOAK, soak_scale, wait_until
from ways_test import WAY_TIME_OUTS

SNS = tuple(f"sn{number}" for number in range(1, soak_scale(2, 5) + 1))
PEERS = tuple(f"p{number:02}" for number in range(1, soak_scale(10, 50) - len(SNS) + 1))
NATED = PEERS[::3]  # each behind a cone NAT of its own
CHURN_SECONDS = soak_scale(15, 600)
# The ways that a connect of the soak tries in turn (connect options 0 and 1, no relay): straight to a public peer or
# back through the SNs from a NATed one, then punching, which is all there is between two NATs.
WAY_LISTS = ((1, 5), (3, 5), (2, 5), (4, 5), (5,))
# Once connected, a TCP stream whose peer vanished while its link was cut waits for its next keep-alive probe, and
# the file takes its own time.
KEEP_ALIVE_PROBE, FILE_TIME = 60, 30
# A transfer hangs when it has not ended this long after both its ends were last sound (running, joined since any
# restart, and on a whole link): its connect may have been in any of its ways meanwhile, each taking its time-out in
# full. Those count the SN lookup in full too, and so cover the faults of the SNs, which the test cannot pin on one
# connect.
TRANSFER_DEADLINE = max(sum(WAY_TIME_OUTS[way] for way in ways) for ways in WAY_LISTS) + KEEP_ALIVE_PROBE + FILE_TIME
# A heal or a restart comes at most this late: no step of the churn waits for a node.
PACE_SLACK = 10
FILE_SIZES = (soak_scale(1, 4) * MB, 300_000, 1)
OPTIONS = (0, 1)  # connect options: TCP or UDP first
FAST_PINGS = ("--set=P2pNetWork.PingInterval=3",)
PROMOTION_ORDERS, PROMOTION_PATIENCE = 5, 20  # seconds for each
RESTART_PATIENCE = PROMOTION_ORDERS * (PATIENCE + PROMOTION_PATIENCE)  # for the node to join, then for each order
LOSS = 5  # percent, on a link made lossy for a while
# A connect to a NATed node goes through its SNs, which drop the request unless they have the node as a child, and a
# callback whose request was lost is waited for a minute: longer than the whole short form. So the short form connects
# to a NATed node only while every SN runs and one of them has the node as a child on a sound link, and spares the
# node and the SNs until the transfer ends, for this long at most: ample for the connect. The long form spares none.
SPARED_CONNECT = soak_scale(2, 0)  # seconds
COMPLETE, FAILED = 'download of "file" complete', 'download of "file" failed'


def topology():
    nodes = [Host("servers"), Host("root"), *(Host(name) for name in SNS)]
    for name in PEERS:
        if name in NATED:
            nodes += [Router(f"{name}-nat", CONE), Host(name, behind=f"{name}-nat")]
        else:
            nodes.append(Host(name))
    return nodes


def step(task):
    """Runs the task to its next wait; false once it has ended."""
    return next(task, StopIteration) is not StopIteration


def complete(*tasks):
    """Steps the tasks in turn until every one has ended."""
    while tasks := [task for task in tasks if step(task)]:
        time.sleep(0.05)


@dataclass
class Transfer:
    client: str
    server: str
    content: bytes
    save_path: str
    started: float
    process: object  # the client's HostProcess, which tells of its end
    index: int  # of the client process's reports
    outcome: str | None = None  # "identical", "failed" or "client killed"


@dataclass
class Node:
    name: str
    content: bytes
    process: object = None
    app_id: int = 0
    downloads: list = dataclass_field(default_factory=list)  # those of the running process, in order
    revive_at: float | None = None  # when it is dead
    heal_at: float | None = None  # when its link is cut or lossy
    sound_at: float = 0  # when it last became sound: healed, or back from a restart


class Churn:
    """The overlay of the lab and what happens in it. Everything runs on the thread that makes it, which must start
    every process, since a process of the lab dies with its thread. So a restart is a task that this thread steps
    between the other faults until the node is sound again, and no restart holds up the heals that are due."""

    def __init__(self, lab, seed):
        self.lab = lab
        self.random = random.Random(seed)
        self.overlay = Overlay(lab)
        self.nodes = {}
        self.transfers = []
        self.counts = {"peer kills": 0, "sn kills": 0, "cuts": 0, "lossy links": 0}
        self.events = []  # (time, node name, what befell it), for telling why a transfer hangs
        self.restarts = {}  # node name → the task of its restart, until the node is sound again
        self.lateness = 0.0  # seconds: the latest that a heal or a restart has come
        self.longest_start = 0.0  # seconds: the longest that a node has taken to be sound once started
        for number, name in enumerate((*SNS, *PEERS)):
            self.nodes[name] = Node(name, random.Random(name).randbytes(FILE_SIZES[number % len(FILE_SIZES)]))
        for name in SNS:
            complete(self.starting(name))
        complete(*map(self.starting, PEERS))

    def options(self):
        return (*FAST_PINGS, *SHORT_SILENCE)

    def starting(self, name):
        """Starts the node, and yields until it is sound: attached to an SN, and an SN again if it is one."""
        node = self.nodes[name]
        started = time.monotonic()
        node.process = self.overlay.start(name, *self.options(), *(FAST_REPORTS if name in SNS else ()))
        self.serve(node)
        yield from waiting(lambda: self.attached(node), f"the joining of {name}")
        if name in SNS:
            yield from self.promotion(node)
        node.sound_at = time.monotonic()
        self.longest_start = max(self.longest_start, node.sound_at - started)
        self.events.append((node.sound_at, name, "promoted" if name in SNS else "joined"))

    def promotion(self, node):
        """Has an SN promote the node, and yields until it is an SN: a killed SN comes back as a leaf."""
        for attempt in range(PROMOTION_ORDERS):
            if self.promoted(node):
                return
            # The order goes through an SN that has it as its child, the root or another, and is lost if that SN
            # dies or is cut off first: then the next goes through another.
            yield from waiting(lambda: self.parents(node), f"the joining of {node.name}")
            parents = self.parents(node)
            parent = parents[attempt % len(parents)]
            order = self.overlay.servers.order(f"promote {parent} {peer_id(node.name)} {FIELD}")
            if not order.startswith("queued"):
                raise AssertionError(f"the statistics server refused to promote {node.name}: {order}")
            deadline = time.monotonic() + PROMOTION_PATIENCE
            while not self.promoted(node) and time.monotonic() < deadline:
                yield
        if not self.promoted(node):
            raise AssertionError(f"{node.name} has not been promoted after {PROMOTION_ORDERS} orders")

    def promoted(self, node):
        return field(node.process.record(), "LV") == SN_LEVEL

    def parents(self, node):
        """The SNs that the node is attached to and that are SNs as far as the test knows: the root and the others."""
        listed = node.process.status()["sn_list"]
        sound = [peer_id(name) for name in SNS if self.sound(self.nodes[name])]
        return [sn for sn in (ROOT_PEER_ID, *sound) if sn in listed]

    def serve(self, node):
        (node.process.directory / "file").write_bytes(node.content)
        node.app_id = node.process.register()
        node.downloads = []

    def wait_joined(self, node):
        wait_until(lambda: self.joined(node), f"the joining of {node.name}")

    def joined(self, node):
        """It has a list of SNs, each of them one that runs."""
        listed = node.process.status()["sn_list"]
        sns = [name for name in SNS if peer_id(name) in listed]
        return bool(sns or ROOT_PEER_ID in listed) and all(self.nodes[name].process for name in sns)

    def attached(self, node):
        """It lists a sound SN, whatever else it lists: in the churn, an SN that has just died stays listed for a
        while."""
        return bool(self.parents(node))

    def alive(self, names=None):
        return [self.nodes[name] for name in names or self.nodes if self.nodes[name].process]

    def sound(self, node):
        """It runs, is not restarting, and its link is whole."""
        return bool(node.process) and node.name not in self.restarts and node.heal_at is None

    def sound_since(self, name, now):
        """When the node last became sound; `now` while it is not."""
        node = self.nodes[name]
        return node.sound_at if self.sound(node) else now

    def run(self, seconds):
        """Churns for that long: each step does one thing at random, and settles what has become due."""
        actions = (self.transfer, self.transfer, self.transfer, self.kill_peer, self.kill_sn, self.cut, self.lossy)
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.random.choice(actions)()
            self.settle(time.monotonic())
            time.sleep(self.random.uniform(0.1, 0.5))  # the pace of the churn, not a wait for anything

    def transfer(self):
        idle = [node for node in self.alive() if not self.running(node)]
        if not idle or len(self.alive()) < 2:
            return
        client = self.random.choice(idle)
        servers = [node for node in self.alive() if node is not client and self.may_connect_to(node)]
        if not servers:
            return
        server = self.random.choice(servers)
        save_path = f"saved-{len(self.transfers)}"
        option = self.random.choice(OPTIONS)
        answer = client.process.download(server.process.record(), server.app_id, option, "file", save_path)
        if answer != "downloading...":
            raise AssertionError(f"{client.name} took no download from {server.name}: {answer}")
        started = Transfer(client.name, server.name, server.content, save_path, time.monotonic(), client.process,
                           len(client.downloads))
        client.downloads.append(started)
        self.transfers.append(started)

    def may_connect_to(self, node):
        """Whether a transfer may fetch from `node` now (see SPARED_CONNECT)."""
        if not SPARED_CONNECT or node.name not in NATED:
            return True
        sns = [self.nodes[name] for name in SNS]
        if node.heal_at or not all(map(self.sound, sns)):
            return False
        return any(peer_id(node.name) in sn.process.status()["child_list"] for sn in sns)

    def is_spared(self, name):
        """Whether a connect to a NATed node that has just started spares it: the node or an SN."""
        if not SPARED_CONNECT:
            return False
        now = time.monotonic()
        return any(transfer.server in NATED and name in (transfer.server, *SNS) and transfer.outcome is None and
                   now - transfer.started < SPARED_CONNECT for transfer in self.transfers)

    def running(self, node):
        return any(transfer.outcome is None for transfer in node.downloads)

    def kill_peer(self):
        self.kill(PEERS, len(PEERS) // 5, "peer kills")

    def kill_sn(self):
        self.kill(SNS, len(SNS) // 2, "sn kills")

    def kill(self, names, most_down, count):
        """Kills one of `names`, unless `most_down` of them are dead or restarting. A restart runs to its end."""
        down = [name for name in names if not self.nodes[name].process or name in self.restarts]
        if len(down) >= max(most_down, 1):
            return
        candidates = [node for node in self.alive(names) if node.name not in self.restarts and
                      not self.is_spared(node.name)]
        if not candidates:
            return
        node = self.random.choice(candidates)
        self.end_transfers_of(node, "client killed")
        node.process.kill()
        node.process = None
        self.events.append((time.monotonic(), node.name, "killed"))
        node.revive_at = time.monotonic() + self.random.uniform(2, 8)
        self.counts[count] += 1

    def cut(self):
        self.spoil(lambda name: self.lab.cut(name), "cuts")

    def lossy(self):
        self.spoil(lambda name: self.lab.set_loss(name, LOSS), "lossy links")

    def spoil(self, how, count):
        spoiled = [name for name in PEERS if self.nodes[name].heal_at]
        candidates = [name for name in PEERS if not self.nodes[name].heal_at and not self.is_spared(name)]
        if len(spoiled) >= max(len(PEERS) // 5, 1) or not candidates:
            return
        name = self.random.choice(candidates)
        how(f"{name}-nat" if name in NATED else name)
        self.events.append((time.monotonic(), name, count))
        self.nodes[name].heal_at = time.monotonic() + self.random.uniform(2, 10)
        self.counts[count] += 1

    def heal(self, node):
        link = f"{node.name}-nat" if node.name in NATED else node.name
        self.lab.heal(link)
        self.lab.set_loss(link, 0)
        node.heal_at = None
        node.sound_at = time.monotonic()
        self.events.append((node.sound_at, node.name, "healed"))

    def revive(self, node):
        node.revive_at = None
        self.events.append((time.monotonic(), node.name, "restarted"))
        self.restarts[node.name] = self.starting(node.name)
        self.step_restart(node.name)  # starts the process

    def step_restart(self, name):
        if not step(self.restarts[name]):
            del self.restarts[name]

    def settle(self, now):
        """Heals and revives what is due, steps the restarts, and checks the transfers."""
        for node in self.nodes.values():
            if node.heal_at is not None and node.heal_at <= now:
                self.lateness = max(self.lateness, now - node.heal_at)
                self.heal(node)
            if node.revive_at is not None and node.revive_at <= now:
                self.lateness = max(self.lateness, now - node.revive_at)
                self.revive(node)
        for name in list(self.restarts):
            self.step_restart(name)
        for transfer in self.transfers:
            if transfer.outcome is None:
                self.check(transfer, now)

    def end_transfers_of(self, node, outcome):
        for transfer in node.downloads:
            if transfer.outcome is None:
                self.check(transfer, time.monotonic())
                transfer.outcome = transfer.outcome or outcome

    def check(self, transfer, now):
        """Sets its outcome once its client has told of its end; raises if it ended changed or hangs."""
        reports = [line for line in transfer.process.errors.splitlines() if line.startswith((COMPLETE, FAILED))]
        if len(reports) <= transfer.index:
            sound = max(transfer.started, *(self.sound_since(name, now) for name in (transfer.client, transfer.server)))
            if now - sound > TRANSFER_DEADLINE:
                saved = transfer.process.directory / transfer.save_path
                arrived = saved.stat().st_size if saved.exists() else 0
                raise AssertionError(f"the transfer from {transfer.server} to {transfer.client} hangs after {arrived}"
                                     f" of {len(transfer.content)} bytes, {now - sound:.1f} s after both ends were"
                                     f" last sound; {self.befell(transfer)}; the client's"
                                     f" status:\n{transfer.process.ask('status')}")
            return
        report = reports[transfer.index]
        if report.startswith(FAILED):
            transfer.outcome = "failed"
            return
        saved = (transfer.process.directory / transfer.save_path).read_bytes()
        if not report.startswith(f"{COMPLETE}: {len(transfer.content)} bytes") or saved != transfer.content:
            raise AssertionError(f"the transfer from {transfer.server} to {transfer.client} arrived changed: {report}")
        transfer.outcome = "identical"

    def befell(self, transfer):
        """What befell its ends and the SNs while it ran."""
        names = (transfer.client, transfer.server, *SNS)
        return ", ".join(f"{name} {what} after {at - transfer.started:.1f} s" for at, name, what in self.events
                         if name in names and at >= transfer.started) or "nothing befell its ends"

    def end(self):
        """Heals every link and revives every dead node, then waits for the restarts, the transfers and for every
        node to join."""
        for node in self.nodes.values():
            if node.heal_at is not None:
                self.heal(node)
        for node in self.nodes.values():
            if node.revive_at is not None:
                self.revive(node)
        self.wait_for_ends(self.transfers, "the end of every transfer and restart")
        started = time.monotonic()
        for node in self.nodes.values():
            self.wait_joined(node)
        return time.monotonic() - started

    def wait_for_ends(self, transfers, what):
        """Settles until the transfers and the restarts have ended: a transfer that hangs raises as it is checked,
        and a restart as it outlasts its own waits."""
        wait_until(lambda: self.settle(time.monotonic()) or not self.restarts and all(each.outcome for each in
                   transfers), what, TRANSFER_DEADLINE + RESTART_PATIENCE)

    def outcomes(self):
        counted = {}
        for transfer in self.transfers:
            counted[transfer.outcome] = counted.get(transfer.outcome, 0) + 1
        return counted


class SoakOverlay(unittest.TestCase):
    def test_an_overlay_under_churn_ends_joined_and_every_transfer_identical_or_failed(self):
        with Lab(topology()) as lab:
            churn = Churn(lab, seed=len(PEERS))
            churn.run(CHURN_SECONDS)
            settled_in = churn.end()
            outcomes = churn.outcomes()
            self.assertGreater(outcomes.get("identical", 0), 0, outcomes)
            # The overlay still carries files once the churn is over.
            churn.transfer()
            last = churn.transfers[-1]
            churn.wait_for_ends([last], "the last transfer")
            self.assertEqual(last.outcome, "identical", f"from {last.server} to {last.client}")
            for node in churn.alive():
                node.process.finish()  # raises on a defect that it reported
            self.assertLess(churn.lateness, PACE_SLACK, "the latest that a heal or a restart came, in seconds")
            if SOAK:
                print(f"\noverlay: {len(SNS)} SNs and {len(PEERS)} peers for {CHURN_SECONDS} s")
                print("churn: " + ", ".join(f"{count} {what}" for what, count in churn.counts.items()))
                print("transfers: " + ", ".join(f"{count} {what}" for what, count in sorted(outcomes.items())))
                print(f"every node joined {settled_in:.1f} s after the churn ended")
                print(f"heals and restarts came up to {churn.lateness:.1f} s late, and a node took up to"
                      f" {churn.longest_start:.1f} s to be sound once started")
