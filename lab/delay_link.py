"""A link with a long wire: carries packets between two TUN devices, each way after the same delay.

    delay_link.py DEVICE NAMESPACE OTHER_DEVICE DELAY_MS

It attaches to DEVICE in its own network namespace and to OTHER_DEVICE in NAMESPACE (under /run/netns), says
"ready", and forwards until it is killed. A packet read from one device is written to the other DELAY_MS after it
came; the order is kept. Loss is not its business: nftables drops packets on the way in and out.
"""

import ctypes
import fcntl
import os
import select
import struct
import sys
import time
from collections import deque

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000
CLONE_NEWNET = 0x40000000
BURST = 256  # packets read from one device before the other gets its turn
LARGEST_PACKET = 65536
TUN_DEVICE = "/dev/net/tun"


def attach(device):
    descriptor = os.open(TUN_DEVICE, os.O_RDWR | os.O_NONBLOCK)
    fcntl.ioctl(descriptor, TUNSETIFF, struct.pack("16sH", device.encode(), IFF_TUN | IFF_NO_PI))
    return descriptor


def enter_network_namespace(name):
    descriptor = os.open(f"/run/netns/{name}", os.O_RDONLY)
    if ctypes.CDLL(None, use_errno=True).setns(descriptor, CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), f"cannot enter the network namespace {name}")
    os.close(descriptor)


def forward(first, second, delay):
    """Each packet read from one descriptor is written to the other `delay` seconds after it was read."""
    destination = {first: second, second: first}
    waiting = {first: deque(), second: deque()}  # (when it is due, packet), by the descriptor it came from
    while True:
        now = time.monotonic()
        next_due = None
        for source, queue in waiting.items():
            while queue and queue[0][0] <= now:
                try:
                    os.write(destination[source], queue.popleft()[1])
                except BlockingIOError:
                    pass  # a full queue loses the packet, as a router's does
            if queue and (next_due is None or queue[0][0] < next_due):
                next_due = queue[0][0]
        # select, unlike epoll, waits to the microsecond.
        for source in select.select(destination, [], [], None if next_due is None else max(0.0, next_due - now))[0]:
            due = time.monotonic() + delay
            queue = waiting[source]
            for _ in range(BURST):
                try:
                    queue.append((due, os.read(source, LARGEST_PACKET)))
                except BlockingIOError:
                    break


def main(device, namespace, other_device, delay_ms):
    try:
        first = attach(device)
        enter_network_namespace(namespace)
        second = attach(other_device)
    except OSError as error:
        sys.exit(f"a delayed link needs {TUN_DEVICE}, open to all users or run with sudo: {error}")
    print("ready", flush=True)
    forward(first, second, float(delay_ms) / 1000)


if __name__ == "__main__":
    main(*sys.argv[1:])
