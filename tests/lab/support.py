"""A lab of its own for each test, and what the tests do in it."""

import os
import random
import unittest

from lab.host_process import wait_until, with_fields  # noqa: F401 (wait_until is for the tests)
from lab.network import Lab

MB = 1_000_000
ECHO = 7000  # the UDP port of the probes that serve: reflector and sink
# `./run soak` sets it: the tests of load and faults then run their long form.
SOAK = os.environ.get("VANTREL_SOAK") == "1"


def keep_alive_silence(seconds):
    """The host's options under which a connection ends after this many seconds of silence from its peer, instead
    of three minutes."""
    return ("--set", f"peer_download.P2P_KEEP_ALIVE_RECV={seconds * 1000}")


# For the tests that wait for a connection to end, or cut one off.
SHORT_SILENCE = keep_alive_silence(10)


def soak_scale(short, long):
    """The size of a run under load: `short` in the tests, `long` under `./run soak`."""
    return long if SOAK else short


class LabTest(unittest.TestCase):
    def start_lab(self, *topology):
        self.lab = self.enterContext(Lab(topology))
        return self.lab

    def serve(self, name, files, *options):
        """Starts a host that serves these files. Gives it, its app_id and its own record, marked as public: outside
        an overlay a node takes itself to be behind a NAT."""
        host = self.lab.start_host(name, *options)
        for path, content in files.items():
            (host.directory / path).write_bytes(content)
        app_id = host.register()
        return host, app_id, with_fields(host.record(), CF=0)

    def ping(self, node, target, count=5, interval=0.01):
        """The report of `count` datagrams from `node` to the reflector on `target`."""
        return self.lab.probe(node, "ping", self.lab.address[target], ECHO, count, interval)


def random_bytes(count):
    return random.Random(count).randbytes(count)


def processes_in(user_namespace):
    """The processes, zombies aside, that are in that user namespace."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/ns/user") == user_namespace:
                found.append(int(pid))
        except OSError:
            pass  # gone, or a zombie
    return found
