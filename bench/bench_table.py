"""Prints the benchmark tables: the plug-in's streams beside plain sockets on the same links, and each way's time
from Connect to the first byte, as medians of runs.

Run from the top of the tree as `python3 -m bench.bench_table`; VANTREL_BIN names the folder of the programs.
"""

import argparse
import contextlib
import os
import re
import select
import signal
import statistics
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

from bench import first_byte_table
from lab.host_process import FORCE_TCP, with_fields
from lab.network import Host, Lab, LabError, Link

FORCE_UDP = 0x40000002
LOOPBACK = "127.0.0.1"
# Every node takes ports of the system's choice, so that it meets no other node on this machine.
FREE_PORTS = ("--set", "vantrel.tcp=0", "--set", "vantrel.udp=0", "--set", "p2p_transfer_layer.port_udp=0")
PATIENCE = 60  # seconds beyond a run's own length: only a fault waits this long
RECEIVE_SPACE = 327680  # bytes that a reliable-UDP connection may have in flight
ROUND_TRIP = 0.040  # seconds
GOODPUT = re.compile(r"^goodput_MBps = (\d+(?:\.\d+)?)$", re.MULTILINE)


class Failure(Exception):
    """A measurement that gave no figure; its text says why, in a few words."""


class Unavailable(Exception):
    """A link that cannot be had here; its text says so."""


def program():
    default = Path(__file__).resolve().parent.parent / "build/release/bin"
    return (Path(os.environ.get("VANTREL_BIN", default)) / "vantrel-bench").resolve()


def last_words(errors):
    lines = [line.removeprefix("vantrel-bench: ") for line in errors.splitlines() if line.strip()]
    return lines[-1] if lines else "no reason given"


def goodput_of(command, seconds):
    """Runs a measurement of vantrel-bench and gives the goodput that it printed."""
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=seconds + PATIENCE)
    except subprocess.TimeoutExpired:
        raise Failure(f"no result within {seconds + PATIENCE} s") from None
    found = GOODPUT.search(done.stdout)
    if done.returncode != 0 or not found:
        raise Failure(last_words(done.stderr))
    return float(found[1])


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

    def __init__(self, loss):
        self._topology = (Host("listener"), Host("sender", link=Link(delay=ROUND_TRIP * 1000 / 2, loss=loss)))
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

    def goodput_from_sender(self, option, seconds):
        command = [*self._link.launcher("sender"), program(), "send", self._record, self._app_id, hex(option),
                   str(seconds), "--data-dir", self._sender_data, *FREE_PORTS]
        return goodput_of(command, seconds)


@dataclass
class Series:
    """The figures of one side of a row, or why there are none."""

    values: list = field(default_factory=list)
    gap: str = ""  # what the table shows in place of figures

    def add(self, measurement):
        """Runs a measurement, unless one has failed: the next would fail alike."""
        if self.gap:
            return
        try:
            self.values.append(measurement())
        except Failure as failure:
            self.gap = f"failed: {failure}"

    @property
    def median(self):
        return None if self.gap or not self.values else statistics.median(self.values)

    def text(self):
        if self.gap:
            return self.gap
        if len(self.values) == 1:
            return f"{self.median:.2f}"
        return f"{self.median:.2f} [{min(self.values):.2f} to {max(self.values):.2f}]"


@dataclass
class Row:
    case: str
    option: int
    link: object
    reference_name: str
    reference: object  # the plain-socket protocol on the loopback interface, or a fixed figure in MB/s
    target: float  # the least share of the reference that is aimed at


def rows():
    window = "327680 B per round trip", RECEIVE_SPACE / ROUND_TRIP / 1e6
    return [
        Row("way 1, clean loopback", FORCE_TCP, Loopback(), "plain TCP, same writes", "tcp", 0.60),
        Row("way 3, clean loopback", FORCE_UDP, Loopback(), "bare UDP loop, 1402 B", "udp", 0.50),
        Row("way 3, 40 ms round trip", FORCE_UDP, LabLink(loss=0), *window, 0.85),
        Row("way 3, 40 ms, 1% loss each way", FORCE_UDP, LabLink(loss=1), *window, 0.35),
    ]


def measure(row, runs, seconds):
    """The plug-in's figures and the reference's. The two take turns, so that both see the machine alike."""
    plugin = Series()
    plain = isinstance(row.reference, str)
    reference = Series() if plain else Series([row.reference])
    listener = None
    with contextlib.ExitStack() as stack:
        try:
            listener = stack.enter_context(Listener(stack.enter_context(row.link)))
        except Unavailable as missing:
            plugin.gap = str(missing)
        except Failure as failure:
            plugin.gap = f"failed: {failure}"
        sides = [(plugin, lambda: listener.goodput_from_sender(row.option, seconds))]
        if plain:
            sides.append((reference, lambda: goodput_of([program(), "plain", row.reference, str(seconds)], seconds)))
        for run in range(1, runs + 1):
            if all(series.gap for series, _ in sides):
                break
            print(f"{row.case}: run {run} of {runs}", file=sys.stderr, flush=True)
            for series, measurement in sides:
                series.add(measurement)
    return plugin, reference


def table(results, runs, seconds):
    header = ("case", "plug-in MB/s", "reference", "MB/s", "share", "target")
    lines = [header]
    for row, (measured, reference) in results:
        share = "-"
        if measured.median is not None and reference.median:
            share = f"{measured.median / reference.median:.0%}"
            share += "" if measured.median >= row.target * reference.median else " (short)"
        lines.append((row.case, measured.text(), row.reference_name, reference.text(), share, f">= {row.target:.0%}"))
    widths = [max(len(line[column]) for line in lines) for column in range(len(header))]
    text = [f"Goodput as the receiver counted it, in MB/s of 10^6 bytes: medians of {runs} runs of {seconds} s,"
            " their range in brackets.", ""]
    text += ["  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip() for line in lines]
    return "\n".join(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5, help="runs of each measurement (default: 5)")
    parser.add_argument("--seconds", type=int, default=5, help="length of each run (default: 5)")
    arguments = parser.parse_args()
    if not program().exists():
        sys.exit(f"{program()} is missing: build it first")

    results = [(row, measure(row, arguments.runs, arguments.seconds)) for row in rows()]
    first_bytes = first_byte_table.measure(arguments.runs, lambda text: print(text, file=sys.stderr, flush=True))
    print(table(results, arguments.runs, arguments.seconds))
    print()
    print(first_byte_table.table(first_bytes, arguments.runs))


if __name__ == "__main__":
    main()
