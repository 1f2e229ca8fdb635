"""Prints the benchmark tables: the plug-in's streams beside plain sockets on the same links, with what they cost in
processor time and memory; each way of a connection between the nodes of an overlay, its goodput and its time from
Connect to the first byte; and what idle nodes and connections cost, and many streams at once, as medians of runs.

Run from the top of the tree as `python3 -m bench.bench_table`; VANTREL_BIN names the folder of the programs.
"""

import argparse
import contextlib
import sys
from dataclasses import dataclass

from bench import resources_table, ways_table
from bench.figures import MIB, Failure, Series, columns, cpu_per_gb, cpu_seconds, memory_kib
from bench.streams import LabLink, Listener, Loopback, Unavailable, program, run_bench
from lab.host_process import FORCE_TCP, FORCE_UDP

RECEIVE_SPACE = 327680  # bytes that a reliable-UDP connection may have in flight
ROUND_TRIP = 0.040  # seconds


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
        Row("way 3, clean loopback", FORCE_UDP, Loopback(), "bare UDP loop, 1402 B", "udp", 0.80),
        Row("way 3, 40 ms round trip", FORCE_UDP, LabLink(0, ROUND_TRIP), *window, 0.85),
        Row("way 3, 40 ms, 1% loss each way", FORCE_UDP, LabLink(1, ROUND_TRIP), *window, 0.35),
    ]


@dataclass
class Figures:
    goodput: Series
    reference: Series
    sender_cpu: Series  # seconds per GB counted
    receiver_cpu: Series
    sender_memory: Series  # peak RSS in MiB
    receiver_memory: Series


def measure(row, runs, seconds):
    """The plug-in's figures and the reference's. The two take turns, so that both see the machine alike."""
    plain = isinstance(row.reference, str)
    figures = Figures(Series(), Series() if plain else Series([row.reference]), *(Series() for _ in range(4)))
    listener = None
    with contextlib.ExitStack() as stack:
        try:
            listener = stack.enter_context(Listener(stack.enter_context(row.link)))
        except Unavailable as missing:
            figures.goodput.gap = str(missing)
        except Failure as failure:
            figures.goodput.gap = f"failed: {failure}"

        def plugin_run():
            used = cpu_seconds(listener.pid)
            sent = listener.send(row.option, seconds)
            counted = int(sent["counted_bytes"])
            figures.receiver_cpu.add(lambda: cpu_per_gb(cpu_seconds(listener.pid) - used, counted))
            figures.sender_cpu.add(lambda: cpu_per_gb(float(sent["cpu_seconds"]), counted))
            figures.sender_memory.add(lambda: int(sent["peak_rss_kib"]) / MIB)
            return float(sent["goodput_MBps"])

        sides = [(figures.goodput, plugin_run)]
        if plain:
            reference = [program(), "plain", row.reference, str(seconds)]
            sides.append((figures.reference, lambda: float(run_bench(reference, seconds)["goodput_MBps"])))
        for run in range(1, runs + 1):
            if all(series.gap for series, _ in sides):
                break
            print(f"{row.case}: run {run} of {runs}", file=sys.stderr, flush=True)
            for series, measurement in sides:
                series.add(measurement)
        if listener and not figures.goodput.gap:
            figures.receiver_memory.add(lambda: memory_kib(listener.pid, "VmHWM") / MIB)
    return figures


def table(results, runs, seconds):
    header = ("case", "plug-in MB/s", "reference", "MB/s", "share", "target", "CPU s/GB send", "recv",
              "peak RSS MiB send", "recv")
    lines = [header]
    for row, figures in results:
        measured, reference = figures.goodput, figures.reference
        share = "-"
        if measured.median is not None and reference.median:
            share = f"{measured.median / reference.median:.0%}"
            share += "" if measured.median >= row.target * reference.median else " (short)"
        costs = (figures.sender_cpu, figures.receiver_cpu, figures.sender_memory, figures.receiver_memory)
        lines.append((row.case, measured.text(), row.reference_name, reference.text(), share, f">= {row.target:.0%}",
                      *(series.text(ranged=False) for series in costs)))
    text = [f"Goodput as the receiver counted it, in MB/s of 10^6 bytes: medians of {runs} runs of {seconds} s,"
            " their range in brackets.", ""]
    text += columns(lines)
    text += ["", "CPU: user and system seconds of the whole process per 10^9 bytes counted, the sender's from its first"
             " Connect to the count (getrusage), the listener's over the run (/proc/PID/stat). Peak RSS (VmHWM): the"
             " sender's, the listener's over all its runs."]
    return "\n".join(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3, help="runs of each measurement (default: 3)")
    parser.add_argument("--seconds", type=int, default=5, help="length of each run on one link (default: 5)")
    arguments = parser.parse_args()
    if not program().exists():
        sys.exit(f"{program()} is missing: build it first")

    def progress(text):
        print(text, file=sys.stderr, flush=True)

    results = [(row, measure(row, arguments.runs, arguments.seconds)) for row in rows()]
    ways = ways_table.measure(arguments.runs, progress)
    resources = resources_table.measure(arguments.runs, arguments.seconds, progress)
    print(table(results, arguments.runs, arguments.seconds))
    print()
    print(ways_table.table(ways, arguments.runs))
    print()
    print(resources_table.table(resources, ways.idle_node, arguments.runs))


if __name__ == "__main__":
    main()
