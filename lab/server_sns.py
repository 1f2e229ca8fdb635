"""Server SNs in a lab: a configuration host, server SNs and relay servers, each a vantrel-servers of its own on a host
of the lab, and the settings that lead a node to them.

    with Lab((Host("servers"), Host("root"), Host("config"), Host("sn1"), Host("alice"))) as lab:
        overlay = Overlay(lab)
        sns = ServerSns(lab)
        sns.start("config", Lists(server_sns=("sn1",), version=1))  # what every getconfig gets
        sn1 = sns.start("sn1")
        alice = overlay.start("alice", *sns.node_options("config"))
        sn1.wait_for(login(peer_id("alice")))

A node of the overlay's field falls in `domain`, and so does every server SN and relay server named here: each serves
every node. The lists name the hosts of the lab, which answer at `PORT` (TCP for commands, UDP for the probe).
"""

from dataclasses import dataclass

from lab.overlay import peer_id

PORT = 8888
_ANY_BIG_FIELD = f"0/{2**32 - 1}"  # a domain record's low and high that hold every big field id
_BIG_FIELD_SHIFT = 16  # a field list's big field id is its second entry shifted right by this


@dataclass(frozen=True)
class Lists:
    """What a configuration host or server SN answers to every getconfig: server SNs and relay servers by the names of
    their hosts, in list order, under one version for both lists."""

    server_sns: tuple[str, ...] = ()
    relays: tuple[str, ...] = ()
    version: int = 0


def login(peer):
    """The line by which a server SN tells that `peer` logged in."""
    return rf"server_sn login {peer} .*"


def wait_for_logins(server, peers):
    """Waits until every one of `peers` has logged in to `server`, in any order."""
    waiting = set(peers)
    while waiting:
        waiting.discard(server.wait_for(login(f"({'|'.join(waiting)})"))[1])


class ServerSns:
    """The server SNs of `lab` in one domain. Whatever `start` starts goes with the lab."""

    def __init__(self, lab, domain=0):
        if not 0 <= domain < 1 << _BIG_FIELD_SHIFT:
            raise ValueError(f"domain {domain} does not fit the second entry of a field list")
        self.lab = lab
        self.domain = domain
        self._lists = {}  # host → the lists that its vantrel-servers was started with

    def entry(self, name):
        """The netid of the server SN on host `name`: FIELDS/LEVEL/PEERID/IP:UDPPORT:TCPPORT."""
        fields = f"1.{self.domain << _BIG_FIELD_SHIFT}"
        return f"{fields}/2/{peer_id(name)}/{self.lab.address[name]}:{PORT}:{PORT}"

    def options(self, lists):
        """The options of vantrel-servers that make it answer getconfig with `lists`."""
        options = [f"--server-sn={self.entry(name)}" for name in lists.server_sns]
        options += [f"--relay-sn={self.entry(name)}/{self.domain}/{self.domain}" for name in lists.relays]
        if self.domain:
            record = f"{_ANY_BIG_FIELD}/{self.domain}"
            options += [f"--server-domain={record}", f"--relay-domain={record}"]
        return [*options, f"--server-sn-version={lists.version}", f"--relay-sn-version={lists.version}"]

    def start(self, name, lists=Lists()):
        """A vantrel-servers on host `name` that serves as configuration host, server SN, probe and relay server, and
        answers getconfig with `lists`. Its field-query and statistics servers take any free port."""
        self._lists[name] = lists
        ports = ("--field-query=0", "--statistics=0", f"--server-sn-port={PORT}")
        itself = (f"--peer-id={peer_id(name)}", f"--relay-address={self.lab.address[name]}")
        return self.lab.start_servers(name, *ports, *itself, *self.options(lists))

    def restart(self, name, process):
        """Kills `process`, the vantrel-servers on host `name`, and starts it again on its port with its lists."""
        process.kill()
        return self.start(name, self._lists[name])

    def node_options(self, config, forced_tcp=False):
        """The options that lead a vantrel-host to the configuration host on host `config`. With `forced_tcp` it
        reaches every server SN and relay server over TCP, whatever the probe says."""
        settings = {
            "ServerSnInfo.ServerSnHost": self.lab.address[config],
            "ServerSnInfo.ServerSnTcpPort": PORT,
            "ServerSnInfo.ServerSnUdpPort": PORT,
            "ServerSnInfo.forced_tcp": int(forced_tcp),
        }
        return [f"--set={key}={value}" for key, value in settings.items()]
