"""What idle connections cost on the loopback interface, and how many streams at once fare beside one; with the idle
joined node that the ways' lab measures, the rows of the table of resources."""

import select
import signal
import subprocess
from dataclasses import dataclass, field

from bench.figures import Failure, Series, columns, memory_kib, said
from bench.streams import PATIENCE, Listener, Loopback, last_words
from lab.host_process import FORCE_TCP, FORCE_UDP

IDLE_CONNECTIONS = 200
MANY_STREAMS = 100
IDLE_NODE_MIB, IDLE_NODE_CPU = 16, 1  # the most, in MiB and in percent of one core
IDLE_CONNECTION_KIB = 128  # the most
MANY_STREAMS_SHARE = 0.70  # the least share of one stream's goodput
WAYS = ((1, "TCP", FORCE_TCP), (3, "reliable UDP", FORCE_UDP))


@dataclass
class Results:
    # way number → Series
    caller_kib: dict = field(default_factory=dict)  # per idle connection, on the node that holds them
    callee_kib: dict = field(default_factory=dict)  # per idle connection, on the listener
    one_stream: dict = field(default_factory=dict)  # MB/s
    many_streams: dict = field(default_factory=dict)  # MB/s, all together


def hold(listener, option, count):
    """Has a fresh node hold `count` idle connections to a fresh listener; gives the memory that each took on the node
    and on the listener, in KiB."""
    before = memory_kib(listener.pid)
    holder = subprocess.Popen(listener.sender_command("hold", option, count), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    try:
        figures = {}
        # It prints its figures together, once it holds the connections: only the first line is waited for.
        ready, _, _ = select.select([holder.stdout], [], [], PATIENCE)
        while ready and "rss_held_kib" not in figures:
            line = holder.stdout.readline()
            if not line:
                break
            figures.update(said(line))
        if "rss_held_kib" not in figures:
            holder.kill()
            raise Failure(last_words(holder.communicate(timeout=PATIENCE)[1]))
        after = memory_kib(listener.pid)
        holder.send_signal(signal.SIGTERM)
        holder.communicate(timeout=PATIENCE)
    finally:
        if holder.poll() is None:
            holder.kill()
            holder.wait()
    held = int(figures["held"])
    return (int(figures["rss_held_kib"]) - int(figures["rss_before_kib"])) / held, (after - before) / held


def measure(runs, seconds, progress):
    results = Results()
    for number, name, option in WAYS:
        caller, callee = results.caller_kib[number], results.callee_kib[number] = Series(digits=1), Series(digits=1)
        one, many = results.one_stream[number], results.many_streams[number] = Series(), Series()
        for run in range(1, runs + 1):
            progress(f"{IDLE_CONNECTIONS} idle connections and {MANY_STREAMS} streams over {name}: run {run} of {runs}")
            try:
                with Listener(Loopback()) as listener:
                    caller_kib, callee_kib = hold(listener, option, IDLE_CONNECTIONS)
                    caller.values.append(caller_kib)
                    callee.values.append(callee_kib)
            except Failure as failure:
                caller.gap = callee.gap = f"failed: {failure}"
            try:
                with Listener(Loopback()) as listener:
                    one.add(lambda: float(listener.send(option, seconds)["goodput_MBps"]))
                    many.add(lambda: float(listener.send(option, seconds, MANY_STREAMS)["goodput_MBps"]))
            except Failure as failure:
                one.gap = many.gap = f"failed: {failure}"
    return results


def marked(series, meets):
    """The series' text, marked when its median misses its target."""
    short = series.median is not None and not meets(series.median)
    return series.text() + (" (short)" if short else "")


def table(results, idle_node, runs):
    header = ("row", "figure", "target")
    lines = [header]
    lines.append(("idle joined node, RSS MiB", marked(idle_node["rss"], lambda v: v < IDLE_NODE_MIB),
                  f"< {IDLE_NODE_MIB}"))
    lines.append(("idle joined node, % of one core", marked(idle_node["cpu"], lambda v: v < IDLE_NODE_CPU),
                  f"< {IDLE_NODE_CPU}"))
    for number, name, _ in WAYS:
        for side, series in (("holding node", results.caller_kib[number]), ("listener", results.callee_kib[number])):
            lines.append((f"idle connection, way {number} ({name}), {side}, KiB",
                          marked(series, lambda v: v < IDLE_CONNECTION_KIB), f"< {IDLE_CONNECTION_KIB}"))
    for number, name, _ in WAYS:
        one, many = results.one_stream[number], results.many_streams[number]
        lines.append((f"way {number} ({name}), 1 stream, MB/s", one.text(), ""))
        lines.append((f"way {number} ({name}), {MANY_STREAMS} streams together, MB/s", many.text(), ""))
        share = "-"
        if one.median and many.median is not None:
            ratio = many.median / one.median
            share = f"{ratio:.0%}" + ("" if ratio >= MANY_STREAMS_SHARE else " (short)")
        lines.append((f"way {number} ({name}), {MANY_STREAMS} streams / 1 stream", share,
                      f">= {MANY_STREAMS_SHARE:.0%}"))
    text = [f"What idle nodes and connections cost, and many streams at once: medians of {runs} runs, their range in"
            " brackets.", ""]
    text += columns(lines)
    text += ["", "Idle node: a node of the ways' lab joined to the overlay (root and SN) and taken by the SN, doing"
             " nothing; VmRSS, and /proc/PID/stat user and system time over 30 s after 2 s of rest. Idle connection:"
             f" a fresh node on the loopback interface opens {IDLE_CONNECTIONS} to a fresh listener, each left with a"
             " receive of 16 bytes; the RSS growth from before the first Connect to 2 s after the last, divided by"
             f" {IDLE_CONNECTIONS}, on the node (statm) and on the listener (VmRSS). Streams: {MANY_STREAMS} from one"
             " node to one listener on the loopback interface, their goodputs summed, beside one alone."]
    return "\n".join(text)
