"""Small UDP tools that measure the lab's links from inside. Each prints one line of JSON, or "ready" for a server.

    probe.py reflect PORT                          answers each datagram with it and the sender's "ip:port"
    probe.py ping IP PORT COUNT INTERVAL [FROM]    datagrams to a reflector: how many came back, and how soon
    probe.py punch FROM IP PORT SECONDS            hellos to a peer that does the same: "through" or "blocked"
    probe.py flood IP PORT MB_PER_S SECONDS        paced 1400-byte datagrams that carry the time they were sent
    probe.py sink PORT                             counts a flood until it has been quiet for a second
    probe.py damage IP PORTS COUNT PER_SECOND [FROM [KINDS]]
                                                   random datagrams, and copies with bytes flipped of those that
                                                   this node sends to IP, from FROM; "ready" once it watches
    probe.py half_open IP PORT COUNT SECONDS       TCP connections that send nothing or part of what this node
                                                   first sent to IP:PORT, held open until IP closes them or for
                                                   that long
    probe.py accept PORT SECONDS                   waits that long for one TCP connection at PORT, and the first
                                                   28 bytes that it brings
    probe.py tcp_broker SN_IP SN_PORT TARGET IP PORT SECONDS
                                                   as a TCP broker's requester, asks the SN to have its node TARGET
                                                   call back at IP:PORT, and waits for the call at PORT, as accept

Every namespace of a lab shares one monotonic clock, so the sink can tell how long each datagram took.
"""

import json
import random
import select
import selectors
import socket
import statistics
import struct
import sys
import time

SETTLE = 1.0  # seconds to wait for answers that may still come
PUNCH_ROUND = 0.02  # seconds between hellos
DATAGRAM = 1400
_STAMP = struct.Struct("!Id")  # sequence number, monotonic time of sending


def bound(port=0):
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    udp.bind(("0.0.0.0", int(port)))
    return udp


def report(**values):
    print(json.dumps(values), flush=True)


def reflect(port):
    udp = bound(port)
    print("ready", flush=True)
    while True:
        data, (ip, sender_port) = udp.recvfrom(65536)
        udp.sendto(data + f" {ip}:{sender_port}".encode(), (ip, sender_port))


def ping(ip, port, count, interval, local_port=0):
    """Sends `count` numbered datagrams, `interval` seconds apart, and waits for the answers as they come."""
    count, interval = int(count), float(interval)
    udp = bound(local_port)
    sent_at, rtt, mapped = [], {}, None
    wake = time.monotonic()  # when the next is due, or after the last, when the wait for answers ends
    while len(rtt) < count and (len(sent_at) < count or time.monotonic() < wake):
        if len(sent_at) < count and time.monotonic() >= wake:
            sent_at.append(time.monotonic())
            udp.sendto(_STAMP.pack(len(sent_at) - 1, 0), (ip, int(port)))
            wake = sent_at[-1] + (interval if len(sent_at) < count else SETTLE)
        if select.select([udp], [], [], max(0.0, wake - time.monotonic()))[0]:
            data = udp.recv(65536)
            number = _STAMP.unpack_from(data)[0]
            rtt.setdefault(number, (time.monotonic() - sent_at[number]) * 1000)
            mapped = data[_STAMP.size :].decode().strip()
    report(sent=count, answered=len(rtt), rtt_ms=sorted(rtt.values()), mapped=mapped)


def punch(local_port, ip, port, seconds):
    """Says hello until the peer is heard, then a little longer so that it hears too."""
    udp, peer = bound(local_port), (ip, int(port))
    end, heard = time.monotonic() + float(seconds), False
    while time.monotonic() < end:
        udp.sendto(b"hello", peer)
        round_end = time.monotonic() + PUNCH_ROUND
        while (wait := round_end - time.monotonic()) > 0 and select.select([udp], [], [], wait)[0]:
            if udp.recvfrom(65536)[1] == peer and not heard:
                heard, end = True, min(end, time.monotonic() + 10 * PUNCH_ROUND)
    report(result="through" if heard else "blocked")


def flood(ip, port, mb_per_second, seconds):
    udp, target = bound(), (ip, int(port))
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 8 << 20)
    padding = bytes(DATAGRAM - _STAMP.size)
    gap = DATAGRAM / (float(mb_per_second) * 1e6)
    start = time.monotonic()
    sent = 0
    while (now := time.monotonic()) < start + float(seconds):
        while sent * gap <= now - start:
            try:
                udp.sendto(_STAMP.pack(sent, time.monotonic()) + padding, target)
            except BlockingIOError:
                pass
            sent += 1
        time.sleep(max(0.0, start + sent * gap - time.monotonic()))
    report(sent=sent, seconds=time.monotonic() - start)


def sink(port):
    udp = bound(port)
    print("ready", flush=True)
    delays, size, first, last = [], 0, None, None
    while select.select([udp], [], [], SETTLE if first else None)[0]:
        data = udp.recv(65536)
        last = time.monotonic()
        first = first or last
        size += len(data)
        delays.append((last - _STAMP.unpack_from(data)[1]) * 1000)
    delays.sort()
    report(
        datagrams=len(delays),
        mb_per_second=size / max(last - first, 1e-9) / 1e6,
        delay_ms={"median": statistics.median(delays), "p99": delays[len(delays) * 99 // 100], "max": delays[-1]},
    )


_ETH_P_ALL, _ETH_P_IP = 0x0003, 0x0800  # only a socket for all protocols sees what the node sends
_SYNS = {100, 110, 115}  # the kinds of the requests that open a reliable-UDP connection
_VERSIONS = range(10000, 15000)  # of the reliable-UDP packets, before their kind


def _request_at(payload):
    """Where the kind of a reliable-UDP request begins in a datagram, which a tag of two bytes may precede; None
    for other datagrams."""
    for start in (0, 2):
        if len(payload) > start + 5 and int.from_bytes(payload[start : start + 2], "little") in _VERSIONS:
            return start + 2 if payload[start + 2] in _SYNS else None
    return None

_CAPTURE_SECONDS = 30
_WANTED_SYNS = 4
_WANTED_SEEN = 200


def _watch():
    """A socket that sees every packet that this node sends or receives, without its link header."""
    return socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(_ETH_P_ALL))


def _next_ip_packet(watch):
    packet, (_, protocol, *_) = watch.recvfrom(65536)
    return packet if protocol == _ETH_P_IP and len(packet) >= 20 else b"\0" * 20


def _udp_of(packet):
    """(source ip, source port, destination ip, destination port, payload) of a UDP packet, else None."""
    header = (packet[0] & 0x0F) * 4
    if packet[0] >> 4 != 4 or packet[9] != socket.IPPROTO_UDP or len(packet) < header + 8:
        return None
    source_port, destination_port = struct.unpack_from("!HH", packet, header)
    return socket.inet_ntoa(packet[12:16]), source_port, socket.inet_ntoa(packet[16:20]), destination_port, packet[
        header + 8 :
    ]


def _udp_packet(source, destination, payload):
    """An IPv4 packet with that source, whose checksums the kernel fills (the UDP one is left out, as IPv4 allows)."""
    udp = struct.pack("!HHHH", source[1], destination[1], 8 + len(payload), 0) + payload
    ip = struct.pack(
        "!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, socket.IPPROTO_UDP, 0,
        socket.inet_aton(source[0]), socket.inet_aton(destination[0]),
    )  # fmt: skip
    return ip + udp


def damage(ip, ports, count, per_second, source="-", kinds="random,flipped,requests"):
    """Watches what this node sends to `ip` on `ports` (a comma-separated list) until it has seen some requests
    that open connections, and then sends `count` datagrams there at that rate: random bytes from a port of its
    own, and seen packets from `source` (an address; "-" for their sender's), from other ports than their
    sender's: some with one to four bytes flipped, and requests, each under a new connection id, which nobody will
    answer further. `kinds` chooses among the three."""
    ports, count, per_second = {int(port) for port in ports.split(",")}, int(count), float(per_second)
    watch = _watch()
    print("ready", flush=True)
    seen, syns = [], []
    end = time.monotonic() + _CAPTURE_SECONDS
    while (len(syns) < _WANTED_SYNS or len(seen) < _WANTED_SEEN) and (wait := end - time.monotonic()) > 0:
        if not select.select([watch], [], [], wait)[0]:
            continue
        packet = _udp_of(_next_ip_packet(watch))
        if packet and packet[2] == ip and packet[3] in ports and packet[4]:
            (seen if _request_at(packet[4]) is None else syns).append(packet)
    watch.close()
    rng = random.Random(count)
    plain = bound()
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    order = kinds.split(",")
    kinds = dict.fromkeys(order, 0)
    start = time.monotonic()
    for number in range(count):
        kind = order[number % len(order)]
        if kind != "random" and not (syns if kind == "requests" else seen):
            kind = "random"
        if kind == "random":
            payload = rng.randbytes(rng.randint(1, DATAGRAM))
            try:
                plain.sendto(payload, (ip, rng.choice(sorted(ports))))
            except OSError:
                pass  # a full buffer, or an answer of "unreachable" to an earlier one
        else:
            source_ip, source_port, _, port, payload = rng.choice(syns if kind == "requests" else seen)
            payload = bytearray(payload)
            if kind == "flipped":
                for _ in range(rng.randint(1, 4)):
                    payload[rng.randrange(len(payload))] ^= 1 << rng.randrange(8)
            else:
                kind_at = _request_at(payload)
                payload[kind_at + 1 : kind_at + 3] = rng.randbytes(2)  # the sender's connection id
            # From a port that is not the sender's: no protocol without keys can tell forged data from its peer's.
            source_port = rng.choice([port for port in (rng.randint(20000, 60000), 19999) if port != source_port])
            source_ip = source_ip if source == "-" else source
            try:
                raw.sendto(_udp_packet((source_ip, source_port), (ip, port), bytes(payload)), (ip, 0))
            except OSError:
                pass
        kinds[kind] += 1
        time.sleep(max(0.0, start + (number + 1) / per_second - time.monotonic()))
    report(sent=count, seen=len(seen), requests_seen=len(syns), seconds=time.monotonic() - start, **kinds)


def half_open(ip, port, count, seconds):
    """Connections that each stop before the end of what this node first sent on such a connection: some send
    nothing, others its first 1 to 8 bytes. They stay open until the node closes them or `seconds` have passed. The
    report says how many the node closed, and the shortest time for which it kept one (null when none)."""
    count, target = int(count), (ip, int(port))
    first = b""
    watch = _watch()
    print("ready", flush=True)
    end = time.monotonic() + _CAPTURE_SECONDS
    while not first and (wait := end - time.monotonic()) > 0:
        if select.select([watch], [], [], wait)[0]:
            packet = _next_ip_packet(watch)
            header = (packet[0] & 0x0F) * 4
            if packet[9] == socket.IPPROTO_TCP and socket.inet_ntoa(packet[16:20]) == ip:
                if struct.unpack_from("!H", packet, header + 2)[0] == target[1]:
                    first = packet[header + (packet[header + 12] >> 4) * 4 :]
    watch.close()
    rng = random.Random(count)
    held, refused = [], 0
    for number in range(count):
        connection = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        opened = time.monotonic()  # before the node can have accepted it
        try:
            connection.connect(target)
            if number % 2 and first:
                connection.sendall(first[: rng.randint(1, min(8, len(first)))])
            held.append((connection, opened))
        except OSError:
            refused += 1
            connection.close()
    closed_by_peer, soonest_closed = 0, None  # the shortest time for which the node kept one open
    end = time.monotonic() + float(seconds)
    with selectors.DefaultSelector() as waiting:  # select() takes no descriptor above 1023
        for connection, opened in held:
            waiting.register(connection, selectors.EVENT_READ, opened)
        while waiting.get_map() and (wait := end - time.monotonic()) > 0:
            for key, _ in waiting.select(wait):
                try:
                    ended = not key.fileobj.recv(65536)
                except OSError:
                    ended = True
                if ended:
                    closed_by_peer += 1
                    kept = time.monotonic() - key.data
                    soonest_closed = kept if soonest_closed is None else min(soonest_closed, kept)
                    waiting.unregister(key.fileobj)
    report(
        opened=count - refused,
        refused=refused,
        closed_by_peer=closed_by_peer,
        soonest_closed=soonest_closed,
        saw_first_bytes=len(first),
    )
    for connection, _ in held:
        connection.close()


_TRANSFER_CHANNEL = 8080  # of the shared UDP port
_SIGNALLING = struct.Struct("<HHB")  # the channel, then the command's version and id
_TCP_BROKER_REQUEST = (20000, 20)
_HANDSHAKE_SIZE = 28


def _listening(port):
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind(("0.0.0.0", int(port)))
    tcp.listen()
    return tcp


def _first_call(listener, seconds):
    """Whether a connection came within `seconds`, and the first bytes that it brought."""
    listener.settimeout(float(seconds))
    try:
        connection, _ = listener.accept()
    except TimeoutError:
        return {"called_back": False}
    first = b""
    with connection:
        connection.settimeout(float(seconds))
        try:
            while len(first) < _HANDSHAKE_SIZE and (piece := connection.recv(_HANDSHAKE_SIZE - len(first))):
                first += piece
        except TimeoutError:
            pass
    return {"called_back": True, "first_bytes": first.hex()}


def accept(port, seconds):
    listener = _listening(port)
    print("ready", flush=True)
    report(**_first_call(listener, seconds))


def _bencoded(entries):
    """A dictionary of byte strings and integers."""
    text = b"d"
    for key in sorted(entries):
        value = entries[key]
        text += b"%d:%s" % (len(key), key)
        text += b"i%de" % value if isinstance(value, int) else b"%d:%s" % (len(value), value)
    return text + b"e"


def _text(value):
    return struct.pack("<I", len(value)) + value


def tcp_broker(sn_ip, sn_port, target, ip, port, seconds, sequence=7):
    listener = _listening(port)
    requester = {b"IP": int.from_bytes(socket.inet_aton(ip), "little"), b"PI": b"stranger", b"TP": int(port)}
    body = struct.pack("<I", int(sequence)) + _text(_bencoded({b"PI": target.encode()})) + _text(_bencoded(requester))
    bound().sendto(_SIGNALLING.pack(_TRANSFER_CHANNEL, *_TCP_BROKER_REQUEST) + body, (sn_ip, int(sn_port)))
    report(**_first_call(listener, seconds))


if __name__ == "__main__":
    modes = {"reflect": reflect, "ping": ping, "punch": punch, "flood": flood, "sink": sink}
    modes |= {"damage": damage, "half_open": half_open, "accept": accept, "tcp_broker": tcp_broker}
    modes[sys.argv[1]](*sys.argv[2:])
