"""Small UDP tools that measure the lab's links from inside. Each prints one line of JSON, or "ready" for a server.

    probe.py reflect PORT                          answers each datagram with it and the sender's "ip:port"
    probe.py ping IP PORT COUNT INTERVAL [FROM]    datagrams to a reflector: how many came back, and how soon
    probe.py punch FROM IP PORT SECONDS            hellos to a peer that does the same: "through" or "blocked"
    probe.py flood IP PORT MB_PER_S SECONDS        paced 1400-byte datagrams that carry the time they were sent
    probe.py sink PORT                             counts a flood until it has been quiet for a second

Every namespace of a lab shares one monotonic clock, so the sink can tell how long each datagram took.
"""

import json
import select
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


if __name__ == "__main__":
    {"reflect": reflect, "ping": ping, "punch": punch, "flood": flood, "sink": sink}[sys.argv[1]](*sys.argv[2:])
