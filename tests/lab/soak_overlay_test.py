"""An overlay under churn: nodes and SNs are killed and restarted, links are cut, healed and made lossy, while
transfers run between random pairs. Every node ends joined, and every transfer ends identical or with an error."""

import random
import time
import unittest
from dataclasses import dataclass, field as dataclass_field

from lab.host_process import field
from lab.network import CONE, Host, Lab, Router
from lab.overlay import FAST_REPORTS, FIELD, ROOT_PEER_ID, SN_LEVEL, Overlay, peer_id
from support import MB, SOAK, soak_scale, wait_until

SNS = tuple(f"sn{number}" for number in range(1, soak_scale(2, 5) + 1))
PEERS = tuple(f"p{number:02}" for number in range(1, soak_scale(10, 50) - len(SNS) + 1))
NATED = PEERS[::3]  # each behind a cone NAT of its own
CHURN_SECONDS = soak_scale(15, 600)
# A transfer must have ended this long after it started, or it hangs: a peer that falls silent is given up after
# 10 s, a callback that does not come after 60 s, and the rest is the file's own time under loss.
TRANSFER_DEADLINE = 90
FILE_SIZES = (soak_scale(1, 4) * MB, 300_000, 1)
OPTIONS = (0, 1)  # connect options: TCP or UDP first
FAST_PINGS = ("--set=P2pNetWork.PingInterval=3",)
SHORT_SILENCE = ("--set=peer_download.P2P_KEEP_ALIVE_RECV=10000",)
PROMOTION_ORDERS, PROMOTION_PATIENCE = 5, 20  # seconds for each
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


class Churn:
    """The overlay of the lab and what happens in it. Everything runs on the thread that makes it."""

    def __init__(self, lab, seed):
        self.lab = lab
        self.random = random.Random(seed)
        self.overlay = Overlay(lab)
        self.nodes = {}
        self.transfers = []
        self.counts = {"peer kills": 0, "sn kills": 0, "cuts": 0, "lossy links": 0}
        self.events = []  # (time, node name, what befell it), for telling why a transfer hangs
        for number, name in enumerate((*SNS, *PEERS)):
            self.nodes[name] = Node(name, random.Random(name).randbytes(FILE_SIZES[number % len(FILE_SIZES)]))
        for name in SNS:
            self.start_sn(name)
        for name in PEERS:
            self.start_peer(name)
        for node in self.nodes.values():
            self.wait_joined(node)

    def options(self):
        return (*FAST_PINGS, *SHORT_SILENCE)

    def start_peer(self, name):
        node = self.nodes[name]
        node.process = self.overlay.start(name, *self.options())
        self.serve(node)

    def start_sn(self, name):
        """Starts the SN, and has the root promote it once it has joined: a killed SN comes back as a leaf."""
        node = self.nodes[name]
        node.process = self.overlay.start(name, *self.options(), *FAST_REPORTS)
        self.serve(node)
        for attempt in range(PROMOTION_ORDERS):
            if field(node.process.record(), "LV") == SN_LEVEL:
                return
            # The order goes through an SN that has it as its child, the root or another, and is lost if that SN
            # dies or is cut off first: then the next goes through another.
            self.wait_joined(node)
            listed = node.process.status()["sn_list"]
            parents = [sn for sn in (ROOT_PEER_ID, *map(peer_id, SNS)) if sn in listed]
            parent = parents[attempt % len(parents)]
            order = self.overlay.servers.order(f"promote {parent} {peer_id(name)} {FIELD}")
            if not order.startswith("queued"):
                raise AssertionError(f"the statistics server refused to promote {name}: {order}")
            deadline = time.monotonic() + PROMOTION_PATIENCE
            while field(node.process.record(), "LV") != SN_LEVEL and time.monotonic() < deadline:
                time.sleep(0.05)
        if field(node.process.record(), "LV") != SN_LEVEL:
            raise AssertionError(f"{name} has not been promoted after {PROMOTION_ORDERS} orders")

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

    def alive(self, names=None):
        return [self.nodes[name] for name in names or self.nodes if self.nodes[name].process]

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
        if node.heal_at or len(self.alive(SNS)) < len(SNS):
            return False
        return any(peer_id(node.name) in sn.process.status()["child_list"] for sn in self.alive(SNS))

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

    def kill(self, names, most_dead, count):
        dead = [name for name in names if not self.nodes[name].process]
        if len(dead) >= max(most_dead, 1):
            return
        candidates = [node for node in self.alive(names) if not self.is_spared(node.name)]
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
        self.events.append((time.monotonic(), node.name, "healed"))

    def revive(self, node):
        node.revive_at = None
        self.events.append((time.monotonic(), node.name, "restarted"))
        if node.name in SNS:
            self.start_sn(node.name)
        else:
            self.start_peer(node.name)

    def settle(self, now):
        for node in self.nodes.values():
            if node.heal_at is not None and node.heal_at <= now:
                self.heal(node)
            if node.revive_at is not None and node.revive_at <= now:
                self.revive(node)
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
            if now - transfer.started > TRANSFER_DEADLINE:
                saved = transfer.process.directory / transfer.save_path
                arrived = saved.stat().st_size if saved.exists() else 0
                raise AssertionError(f"the transfer from {transfer.server} to {transfer.client} hangs after {arrived}"
                                     f" of {len(transfer.content)} bytes; {self.befell(transfer)}; the client's"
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
        """Heals every link and revives every dead node, then waits for the transfers and for every node to join."""
        for node in self.nodes.values():
            if node.heal_at is not None:
                self.heal(node)
        for node in self.nodes.values():
            if node.revive_at is not None:
                self.revive(node)
        wait_until(lambda: self.settle(time.monotonic()) or all(each.outcome for each in self.transfers),
                   "the end of every transfer")
        started = time.monotonic()
        for node in self.nodes.values():
            self.wait_joined(node)
        return time.monotonic() - started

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
            wait_until(lambda: churn.settle(time.monotonic()) or last.outcome, "the last transfer")
            self.assertEqual(last.outcome, "identical", f"from {last.server} to {last.client}")
            for node in churn.alive():
                node.process.finish()  # raises on a defect that it reported
            if SOAK:
                print(f"\noverlay: {len(SNS)} SNs and {len(PEERS)} peers for {CHURN_SECONDS} s")
                print("churn: " + ", ".join(f"{count} {what}" for what, count in churn.counts.items()))
                print("transfers: " + ", ".join(f"{count} {what}" for what, count in sorted(outcomes.items())))
                print(f"every node joined {settled_in:.1f} s after the churn ended")
