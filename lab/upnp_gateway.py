"""A router's UPnP Internet gateway: Debian's miniupnpd (package miniupnpd-nftables), run as a plain program.

It serves the router's LAN side, and puts each port mapping that it grants into nftables chains of the router's
table `inet filter`: a DNAT rule in `prerouting_miniupnpd`, and in `miniupnpd` the rule that lets the mapped
connections through the router's forward hook, whose other new connections from the public side are dropped.
"""

import ipaddress
import json
from dataclasses import dataclass

from lab import programs

PROGRAM = "miniupnpd"
PACKAGE = "miniupnpd-nftables"
SSDP_PORT = 1900
# Reported to the hosts as the gateway's external address, and never contacted. The gateway refuses to start with an
# external address that is reserved, which every address of the lab is.
REPORTED_ADDRESS = "192.0.3.1"
_FAMILY, _TABLE = "inet", "filter"  # the gateway's nftables back end takes the table by name, in that family
_FORWARD_CHAIN, _DNAT_CHAIN, _SNAT_CHAIN = "miniupnpd", "prerouting_miniupnpd", "postrouting_miniupnpd"
_PROTOCOL_BYTE = (72, 8)  # bit offset and length of the protocol in the IPv4 header
_PROTOCOLS = {6: "tcp", 17: "udp"}


@dataclass(frozen=True)
class Mapping:
    protocol: str  # "tcp" or "udp"
    external_port: int
    internal_address: str
    internal_port: int


def program():
    """The gateway's program, or None where its package is not installed."""
    return programs.find(PROGRAM)


def chains(uplink):
    """The nftables table in which the gateway keeps its rules, with the hooks that jump to them. New connections
    from `uplink` (the public side) pass the forward hook only where a mapping accepts them."""
    new_from_outside = f'iifname "{uplink}" ct state != {{ established, related }}'
    return f"""table {_FAMILY} {_TABLE} {{
    chain forward {{
        type filter hook forward priority filter
        {new_from_outside} jump {_FORWARD_CHAIN}
        {new_from_outside} drop
    }}
    chain {_FORWARD_CHAIN} {{
    }}
    chain prerouting {{
        type nat hook prerouting priority dstnat
        jump {_DNAT_CHAIN}
    }}
    chain {_DNAT_CHAIN} {{
    }}
    chain postrouting {{
        type nat hook postrouting priority srcnat
        jump {_SNAT_CHAIN}
    }}
    chain {_SNAT_CHAIN} {{
    }}
}}"""


def configuration(uplink, lan, uuid):
    """The gateway's configuration: it listens on `lan`, the router's address on the network behind it with that
    network's prefix (as in "10.0.1.1/24"), and maps ports of 1024 and above for the hosts there, each to itself
    only. The prefix matters: each of the router's links to a host joins two addresses only, and the gateway would
    take that pair for the whole network and refuse every other host."""
    network = ipaddress.ip_interface(lan).network
    lines = {
        "ext_ifname": uplink,
        "ext_ip": REPORTED_ADDRESS,
        "http_port": 0,
        "enable_upnp": "yes",
        "enable_natpmp": "no",
        "force_igd_desc_v1": "yes",
        "secure_mode": "yes",
        "system_uptime": "no",
        "uuid": uuid,
        "upnp_table_name": _TABLE,
        "upnp_nat_table_name": _TABLE,
        "upnp_forward_chain": _FORWARD_CHAIN,
        "upnp_nat_chain": _DNAT_CHAIN,
        "upnp_nat_postrouting_chain": _SNAT_CHAIN,
    }
    settings = [f"{key}={value}" for key, value in lines.items()]
    permissions = [f"allow 1024-65535 {network} 1024-65535", "deny 0-65535 0.0.0.0/0 0-65535"]
    return "".join(f"{line}\n" for line in [*settings, f"listening_ip={lan}", *permissions])


def command(configuration_path, pid_path):
    """Runs in the foreground with its log on standard error; the pid file is its own, so that routers do not meet."""
    return [PROGRAM, "-d", "-f", configuration_path, "-P", pid_path]


def is_ready(run):
    """Whether the gateway takes searches; `run` runs a command on its router and gives the standard output."""
    return bool(run(["ss", "-Hlnu", f"sport = :{SSDP_PORT}"]).strip())


def mappings(run):
    """The port mappings that the gateway has made, read from its DNAT rules."""
    listed = json.loads(run(["nft", "--json", "list", "chain", _FAMILY, _TABLE, _DNAT_CHAIN]))
    found = []
    for item in listed["nftables"]:
        if rule := item.get("rule"):
            found += _mapping(rule["expr"])
    return found


def _mapping(expressions):
    """A DNAT rule's mapping, as a list of one, or an empty list for any other rule. The gateway matches the
    protocol by the byte of the IPv4 header that holds it, and the port as that of any transport header."""
    protocol = port = target = None
    for expression in expressions:
        if match := expression.get("match"):
            payload = match["left"].get("payload", {}) if isinstance(match["left"], dict) else {}
            if payload.get("base") == "nh" and (payload.get("offset"), payload.get("len")) == _PROTOCOL_BYTE:
                protocol = _PROTOCOLS.get(match["right"])
            elif payload.get("field") == "dport":
                port = match["right"]
        elif dnat := expression.get("dnat"):
            target = dnat
    if protocol is None or port is None or target is None:
        return []
    return [Mapping(protocol, int(port), target["addr"], int(target.get("port", port)))]
