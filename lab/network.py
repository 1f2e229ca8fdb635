"""Private networks of real hosts, with NAT routers and links that lose, delay or cut packets. No root needed.

A topology is a table of nodes. Each hangs by a link of its own from the Internet or from a router listed above it:

    HOME_AND_OFFICE = (
        Host("server"),
        Router("home", CONE),
        Host("alice", behind="home", link=Link(delay=20)),
        Router("office", SYMMETRIC, link=Link(loss=1)),
        Host("bob", behind="office"),
        Router("gateway", CONE, upnp=True),  # maps ports for its hosts when they ask it by UPnP
        Host("carol", behind="gateway"),
    )

    with Lab(HOME_AND_OFFICE) as lab:
        server = lab.start_host("server")
        lab.cut("office")  # the office and bob are off the Internet
        lab.heal("office")

The Internet is 198.18.0.0/15; behind the n-th router lies 10.0.n.0/24. Each node is a network namespace of one
`unshare` process, which holds a user and a mount namespace of its own, so nothing is seen or changed outside.
Every process started in the lab is killed when the lab closes, or when the thread that started it ends: start
them from the main thread, or from one that outlives them.
"""

import enum
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import uuid
from dataclasses import dataclass
from pathlib import Path

from lab import delay_link, programs, upnp_gateway
from lab.host_process import PATIENCE, HostProcess
from lab.servers_process import ServersProcess

INTERNET = "internet"
UPLINK = "up"  # a node's own end of its link; the other end bears the node's name
_HERE = Path(__file__).resolve().parent
_NAME = re.compile(r"[a-z][a-z0-9-]{0,14}")


class LabError(Exception):
    pass


class Nat(enum.Enum):
    """How a router maps its hosts to its public address: the value is the nftables statement."""

    CONE = "masquerade"  # the same public port for every destination: a hole can be punched
    SYMMETRIC = "masquerade fully-random"  # a new public port for every destination: no hole can be punched


CONE, SYMMETRIC = Nat.CONE, Nat.SYMMETRIC
# Seconds that a router keeps a UDP mapping after its last datagram: the two minutes that RFC 4787 asks of a NAT
# (REQ-5). Linux's own default keeps a mapping whose datagrams come in quick request-and-answer pairs for 30 s only,
# and a node pings its SNs 45 s apart: what an SN passed on to a node behind such a router in the last 15 s of each
# ping's interval would be dropped.
UDP_MAPPING_LIFETIME = 120


@dataclass(frozen=True)
class Link:
    """The wire by which a node hangs from the Internet or its router. Each figure holds for each way."""

    loss: float = 0  # percent of the packets
    delay: float = 0  # milliseconds


@dataclass(frozen=True)
class Host:
    name: str
    behind: str | None = None  # the router; None for the Internet
    link: Link = Link()
    firewall: tuple[str, ...] = ()  # nftables rules for what reaches the host, as in ("tcp dport 5678 drop",)


@dataclass(frozen=True)
class Router:
    name: str
    nat: Nat
    behind: str | None = None
    link: Link = Link()
    upnp: bool = False  # a UPnP gateway serves the hosts behind it: see lab/upnp_gateway.py


class Lab:
    """A topology brought to life. Its attributes `address` (node → its address on the network that it hangs from;
    a router's is its public one) and `root` (a folder that goes when the lab does) are for reading."""

    def __init__(self, topology):
        self.nodes = _checked(topology)
        self.address, self._gateway = _addresses(self.nodes.values())
        self._loss = {name: node.link.loss for name, node in self.nodes.items()}
        self._cut = set()
        self._hosts, self._helpers = [], []
        self._keeper = None
        self.root = Path(tempfile.mkdtemp(prefix="vantrel-lab-"))
        try:
            _check_tools(any(node.link.delay for node in self.nodes.values()), bool(self._gateways()))
            self._keeper, self._enter = _start_keeper(self.root)
            self._shell(self._layout())
            self._start_delays()
            self._start_gateways()
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        """Kills every process of the lab and removes its networks and its folder."""
        defects = []
        for host in self._hosts:
            try:
                host.kill()
            except AssertionError as defect:
                defects.append(defect)
        for helper in self._helpers:
            helper.kill()
            helper.wait()
            if helper.stdout:
                helper.stdout.close()
        if self._keeper:
            self._keeper.stdin.close()
            self._keeper.wait(PATIENCE)
            self._keeper.stdout.close()
            self._keeper.stderr.close()
        shutil.rmtree(self.root, ignore_errors=True)
        if defects:
            raise defects[0]

    def launcher(self, node, cwd=None):
        """The command prefix that runs a program on `node` (in `cwd`, else in /). The program dies with the
        thread that starts it, so start it from one that outlives it."""
        self._check(node, (Host, Router), INTERNET)
        directory = [f"--wd={cwd}"] if cwd else []
        return [*self._enter, *directory, "ip", "netns", "exec", node, "setpriv", "--pdeathsig", "KILL"]

    def start_host(self, name, *options, program=None):
        """A vantrel-host (or `program`, which speaks as it does) on host `name`, serving and saving files in
        `root/name`. Another of the same name uses the same data. It is killed when the lab closes."""
        self._check(name, (Host,))
        directory = self.root / name
        directory.mkdir(exist_ok=True)
        host = HostProcess(directory, self.root / f"{name}-data", options, self.launcher(name, directory), program)
        self._hosts.append(host)
        return host

    def start_servers(self, name, *options):
        """A vantrel-servers on host `name`, killed when the lab closes."""
        self._check(name, (Host,))
        servers = ServersProcess(options, self.launcher(name))
        self._hosts.append(servers)
        return servers

    def popen(self, node, command, **options):
        """Starts a helper program on `node`; it is killed when the lab closes."""
        helper = subprocess.Popen([*self.launcher(node), *map(str, command)], **options)
        self._helpers.append(helper)
        return helper

    def run(self, node, command, timeout=PATIENCE):
        """Runs a program on `node` to its end, and gives its standard output."""
        done = subprocess.run(
            [*self.launcher(node), *map(str, command)], capture_output=True, text=True, timeout=timeout, check=False
        )
        if done.returncode:
            raise LabError(f"{command[0]} on {node} failed with {done.returncode}: {done.stderr.strip()}")
        return done.stdout

    def probe(self, node, *arguments):
        """Runs a measurement of probe.py on `node`, as in probe("client", "ping", ip, port, 50, 0.02)."""
        return json.loads(self.run(node, [sys.executable, _HERE / "probe.py", *arguments]))

    def start_probe(self, node, *arguments):
        """Starts a server of probe.py on `node`, as in start_probe("server", "reflect", port), once it is ready.
        Its process gives the report of a sink on its standard output."""
        server = self.popen(node, [sys.executable, _HERE / "probe.py", *arguments], stdout=subprocess.PIPE, text=True)
        _await_ready(server, f"probe.py {arguments[0]}")
        return server

    def mappings(self, router):
        """The port mappings that the UPnP gateway of `router` has made so far, as upnp_gateway.Mapping."""
        if router not in self._gateways():
            raise LabError(f"the lab has no router {router!r} with a UPnP gateway")
        return upnp_gateway.mappings(lambda command: self.run(router, command))

    def cut(self, node):
        """Drops every packet on the link by which `node` hangs, each way, until `heal`."""
        self._cut.add(self._checked_node(node).name)
        self._apply_wire(self._upstream(node))

    def heal(self, node):
        self._cut.discard(self._checked_node(node).name)
        self._apply_wire(self._upstream(node))

    def set_loss(self, node, percent):
        """Makes the link by which `node` hangs lose that share of the packets each way."""
        self._loss[self._checked_node(node).name] = percent
        self._apply_wire(self._upstream(node))

    def _upstream(self, node):
        return self.nodes[node].behind or INTERNET

    def _below(self, upstream):
        return [node for node in self.nodes.values() if (node.behind or INTERNET) == upstream]

    def _checked_node(self, name):
        self._check(name, (Host, Router))
        return self.nodes[name]

    def _check(self, name, kinds, *others):
        if name not in others and not isinstance(self.nodes.get(name), kinds):
            wanted = " or ".join(kind.__name__.lower() for kind in kinds)
            raise LabError(f"the lab has no {wanted} {name!r}")

    def _layout(self):
        """The shell script that builds the lab: namespaces, links, addresses, routes and rules."""
        ipv4_only = "net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1"
        script = []
        for name in [INTERNET, *self.nodes]:
            forwards = name == INTERNET or isinstance(self.nodes[name], Router)
            script += [
                f"ip netns add {name}",
                f"ip netns exec {name} sysctl -qw {ipv4_only} net.ipv4.ip_forward={int(forwards)}",
                f"ip -n {name} link set lo up",
            ]
        for node in self.nodes.values():
            up, gateway, address = self._upstream(node.name), self._gateway[node.behind], self.address[node.name]
            if node.link.delay:
                script.append(f"ip -n {up} tuntap add mode tun name {node.name}")
                script.append(f"ip -n {node.name} tuntap add mode tun name {UPLINK}")
            else:
                script.append(f"ip -n {up} link add name {node.name} type veth peer name {UPLINK} netns {node.name}")
            script += [
                f"ip -n {up} address add {gateway} peer {address} dev {node.name}",
                f"ip -n {up} link set dev {node.name} up",
                f"ip -n {node.name} address add {address} peer {gateway} dev {UPLINK}",
                f"ip -n {node.name} link set dev {UPLINK} up",
                f"ip -n {node.name} route add default via {gateway} dev {UPLINK}",
            ]
        for name, node in self.nodes.items():
            if isinstance(node, Router):
                script.append(_rules(name, _router_rules(node.nat, node.upnp)))
                mapping_lifetime = f"net.netfilter.nf_conntrack_udp_timeout={UDP_MAPPING_LIFETIME}"
                script.append(f"ip netns exec {name} sysctl -qw {mapping_lifetime}")
            elif node.firewall:
                script.append(_rules(name, _firewall_rules(node.firewall)))
        for name in [INTERNET, *self.nodes]:
            if self._below(name):
                script.append(_rules(name, self._wire_rules(name)))
        return "\n".join(script)

    def _wire_rules(self, upstream):
        """Where the links below `upstream` meet it, they lose their share of the packets, or all when cut."""
        arrive, leave = [], []
        for node in self._below(upstream):
            if node.name in self._cut:
                verdict = "drop"
            elif self._loss[node.name]:
                verdict = f"numgen random mod 10000 < {round(self._loss[node.name] * 100)} drop"
            else:
                continue
            arrive.append(f'iifname "{node.name}" {verdict}')
            leave.append(f'oifname "{node.name}" {verdict}')
        return f"""table inet wire {{}}
delete table inet wire
table inet wire {{
    chain arrive {{
        type filter hook prerouting priority raw
        {"; ".join(arrive)}
    }}
    chain leave {{
        type filter hook postrouting priority 300
        {"; ".join(leave)}
    }}
}}"""

    def _apply_wire(self, upstream):
        done = subprocess.run(
            [*self.launcher(upstream), "nft", "-f", "-"],
            input=self._wire_rules(upstream),
            capture_output=True,
            text=True,
            timeout=PATIENCE,
            check=False,
        )
        if done.returncode:
            raise LabError(f"nft on {upstream} refused the rules: {done.stderr.strip()}")

    def _shell(self, script):
        done = subprocess.run(
            [*self._enter, "sh", "-eux", "-c", script], capture_output=True, text=True, timeout=PATIENCE, check=False
        )
        if done.returncode:
            raise LabError("the lab could not be built:\n" + "\n".join(done.stderr.splitlines()[-8:]))

    def _start_delays(self):
        for node in self.nodes.values():
            if node.link.delay:
                up = self._upstream(node.name)
                command = [sys.executable, _HERE / "delay_link.py", node.name, node.name, UPLINK, node.link.delay]
                self.popen(up, command, stdout=subprocess.PIPE, text=True)
        for helper in self._helpers:
            _await_ready(helper, "the delay of a link")

    def _gateways(self):
        return [node.name for node in self.nodes.values() if isinstance(node, Router) and node.upnp]

    def _start_gateways(self):
        """Starts the UPnP gateways, each on its router's side of the network behind it, and waits until every one
        takes searches."""
        started = []
        for name in self._gateways():
            folder = self.root / f"{name}-gateway"
            folder.mkdir()
            configuration = folder / "miniupnpd.conf"
            configuration.write_text(upnp_gateway.configuration(UPLINK, f"{self._gateway[name]}/24", _uuid(name)))
            log = folder / "log"
            with log.open("w") as written:
                command = upnp_gateway.command(configuration, folder / "pid")
                started.append((name, self.popen(name, command, stdout=written, stderr=written), log))
        deadline = time.monotonic() + PATIENCE
        for name, process, log in started:
            while not upnp_gateway.is_ready(lambda command, name=name: self.run(name, command)):
                if process.poll() is not None or time.monotonic() > deadline:
                    raise LabError(f"the UPnP gateway on {name} did not start:\n{log.read_text()}")
                time.sleep(0.02)


def _await_ready(process, what):
    """Waits until `process` says "ready" on its standard output."""
    ready, _, _ = select.select([process.stdout], [], [], PATIENCE)
    if not ready or process.stdout.readline().strip() != "ready":
        raise LabError(f"{what} did not start")


def _checked(topology):
    nodes = {}
    for node in topology:
        if not _NAME.fullmatch(node.name) or node.name in (INTERNET, UPLINK, "lo") or node.name in nodes:
            raise LabError(f"{node.name!r} cannot name a node: take a new short name of lower-case letters")
        if node.behind is not None and not isinstance(nodes.get(node.behind), Router):
            raise LabError(f"{node.name} is behind {node.behind!r}, which is no router listed above it")
        nodes[node.name] = node
    return nodes


def _addresses(nodes):
    """Each node's address, and the gateway of each network (by its router's name, None for the Internet)."""
    prefixes = {None: "198.18.0"}
    address, count = {}, {}
    for node in nodes:
        count[node.behind] = count.get(node.behind, 0) + 1
        address[node.name] = f"{prefixes[node.behind]}.{count[node.behind] + 1}"
        if isinstance(node, Router):
            prefixes[node.name] = f"10.0.{len(prefixes)}"
    return address, {network: f"{prefix}.1" for network, prefix in prefixes.items()}


def _router_rules(nat, upnp):
    # From the public side only answers come in: anything else is dropped before it can take a public port. Through
    # a UPnP gateway, connections to the ports that it has mapped come in too.
    only_answers = f'iifname "{UPLINK}" ct state != {{ established, related }} drop'
    forward = "" if upnp else f"""
    chain forward {{
        type filter hook forward priority filter
        {only_answers}
    }}"""
    gateway = upnp_gateway.chains(UPLINK) if upnp else ""
    return f"""table ip nat {{
    chain postrouting {{
        type nat hook postrouting priority srcnat
        oifname "{UPLINK}" {nat.value}
    }}
}}
table inet gate {{
    chain input {{
        type filter hook input priority filter
        {only_answers}
    }}{forward}
}}
{gateway}"""


def _firewall_rules(rules):
    return f"""table inet firewall {{
    chain input {{
        type filter hook input priority filter
        {"; ".join(rules)}
    }}
}}"""


def _rules(namespace, rules):
    return f"ip netns exec {namespace} nft -f - <<'RULES'\n{rules}\nRULES"


# The keeper is the first process of the namespaces: they live as long as it does, which is until its input ends.
# It says its process id, and removes the lab's folder (its argument) at the end.
_KEEPER = 'mount -t tmpfs lab /run && read -r pid _ </proc/self/stat && echo "$pid" && cat >/dev/null; rm -rf "$0"'


def _uuid(router):
    """A gateway's device id, the same for a router of that name in every lab."""
    return str(uuid.uuid5(uuid.NAMESPACE_DNS, f"{router}.gateway.lab"))


def _check_tools(delays, gateways):
    packages = {"unshare": "util-linux", "nsenter": "util-linux", "setpriv": "util-linux", "ip": "iproute2"}
    if gateways and not upnp_gateway.program():
        raise LabError(f"a UPnP router needs {upnp_gateway.PROGRAM}: install {upnp_gateway.PACKAGE} (./run does)")
    for program, package in {**packages, "nft": "nftables"}.items():
        if not programs.find(program):
            raise LabError(f"the lab needs {program}: install {package} (./run does)")
    tun = delay_link.TUN_DEVICE
    if delays and not os.access(tun, os.R_OK | os.W_OK):
        raise LabError(
            f"a delayed link needs {tun}, which this user cannot open: as root, run chmod 0666 {tun} (Debian's own "
            "mode for it), or run this as root"
        )


def _start_keeper(root):
    """Starts the keeper, and gives it and the command prefix that enters its namespaces."""
    command = ["unshare", "--user", "--map-root-user", "--net", "--mount", "sh", "-c", _KEEPER, root]
    keeper = subprocess.Popen(
        programs.on_search_path(command),
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    pid = keeper.stdout.readline().strip()
    if not pid:
        reason = keeper.communicate(timeout=PATIENCE)[1].strip().splitlines()[-1:]
        raise LabError(
            f"the lab needs user namespaces, which this machine refuses ({''.join(reason)}); run it with sudo"
        )
    return keeper, programs.on_search_path(
        ["nsenter", f"--target={pid}", "--user", "--mount", "--net", "--preserve-credentials"]
    )
