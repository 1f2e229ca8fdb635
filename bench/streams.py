"""A `vantrel-bench listen` on one end of a link, and the measurements that are run against it from the other."""

import os
import select
import signal
import subprocess
import tempfile
from pathlib import Path

from bench.figures import Failure, said
from lab.host_process import with_fields
from lab.network import Host, Lab, LabError, Link

LOOPBACK = "127.0.0.1"
# Every node takes ports of the system's choice, so that it meets no other node on this machine.
FREE_PORTS = ("--set", "vantrel.tcp=0", "--set", "vantrel.udp=0", "--set", "p2p_transfer_layer.port_udp=0")
PATIENCE = 60  # seconds beyond a run's own length: only a fault waits this long


class Unavailable(Exception):
    """A link that cannot be had here; its text says so."""


def program():
    default = Path(__file__).resolve().parent.parent / "build/release/bin"
    return (Path(os.environ.get("VANTREL_BIN", default)) / "vantrel-bench").resolve()


def last_words(errors):
    lines = [line.removeprefix("vantrel-bench: ") for line in errors.splitlines() if line.strip()]
    return lines[-1] if lines else "no reason given"


def run_bench(command, seconds):
    """Runs vantrel-bench to its end, and gives what it said; it must have said a goodput."""
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=seconds + PATIENCE)
    except subprocess.TimeoutExpired:
        raise Failure(f"no result within {seconds + PATIENCE} s") from None
    figures = said(done.stdout)
    if done.returncode != 0 or "goodput_MBps" not in figures:
        raise Failure(last_words(done.stderr))
    return figures


class Loopback:
    """Both ends on this machine's loopback interface: the clean link.

    A link is a context manager that gives the command prefix which runs a program on the node "listener" or
    "sender", and the node's address."""

    def __enter__(self):
        return self

    def __exit__(self, *_):
        pass

    def launcher(self, node):
        return ()

    def address(self, node):
        return LOOPBACK


class LabLink:
    """Two hosts of the lab on the Internet. The sender's link holds the whole round trip, and loses `loss` percent
    of the packets each way."""

    def __init__(self, loss, round_trip):
        self._topology = (Host("listener"), Host("sender", link=Link(delay=round_trip * 1000 / 2, loss=loss)))
        self._lab = None

    def __enter__(self):
        try:
            self._lab = Lab(self._topology)
        except LabError as error:
            raise Unavailable(f"lab not available: {str(error).splitlines()[0]}") from None
        return self

    def __exit__(self, *_):
        self._lab.close()

    def launcher(self, node):
        return self._lab.launcher(node)

    def address(self, node):
        return self._lab.address[node]


class Listener:
    """A running `vantrel-bench listen` across the link from its senders, ended by a signal with the `with` block."""

    def __init__(self, link):
        self._link = link
        self._root = tempfile.TemporaryDirectory(prefix="vantrel-bench-")
        root = Path(self._root.name)
        errors = root / "listener.log"
        command = [*link.launcher("listener"), program(), "listen", "--data-dir", root / "listener", *FREE_PORTS]
        with errors.open("w") as log:
            self._process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=log, text=True)
        ready, _, _ = select.select([self._process.stdout], [], [], PATIENCE)
        line = self._process.stdout.readline() if ready else ""
        if len(line.split()) != 2:
            reason = last_words(errors.read_text())
            self.__exit__()
            raise Failure(f"the listener did not start: {reason}")
        record, self._app_id = line.split()
        self._record = with_fields(record, IP=link.address("listener"))
        self._sender_data = root / "sender"

    @property
    def pid(self):
        """The listener's own: each program of a launcher makes way for the next."""
        return self._process.pid

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self._process.send_signal(signal.SIGTERM)
        try:
            self._process.wait(PATIENCE)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        self._process.stdout.close()
        self._root.cleanup()

    def sender_command(self, subcommand, option, *arguments):
        return [*self._link.launcher("sender"), program(), subcommand, self._record, self._app_id, hex(option),
                *map(str, arguments), "--data-dir", self._sender_data, *FREE_PORTS]

    def send(self, option, seconds, streams=1):
        """Streams to the listener, and gives what the sender said."""
        return run_bench(self.sender_command("send", option, seconds, "--streams", streams), seconds)
