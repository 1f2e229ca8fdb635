"""What the bench's processes take of the machine, read from /proc, and the figures that their programs print."""

import os
import statistics
from dataclasses import dataclass, field

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
GB = 1e9
MIB = 1024  # KiB


def said(output):
    """The "name = value" lines of a program's output, as a dictionary."""
    return dict(line.split(" = ", 1) for line in output.splitlines() if " = " in line)


def cpu_seconds(pid):
    """The processor time of the process so far, user and system, of all its threads."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime and stime, the 14th and 15th fields


def memory_kib(pid, kind="VmRSS"):
    """Resident memory now (VmRSS) or at its peak (VmHWM), in KiB."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(f"{kind}:"):
                return int(line.split()[1])
    raise LookupError(f"process {pid} tells no {kind}")


def cpu_per_gb(seconds, counted_bytes):
    return seconds / (counted_bytes / GB) if counted_bytes else None


@dataclass
class Series:
    """The figures of one measurement over its runs, or why there are none."""

    values: list = field(default_factory=list)
    gap: str = ""  # what the table shows in place of figures
    digits: int = 2

    def add(self, measurement):
        """Runs a measurement, unless one has failed: the next would fail alike. A measurement that gives None adds
        no figure."""
        if self.gap:
            return
        try:
            value = measurement()
        except Failure as failure:
            self.gap = f"failed: {failure}"
        else:
            if value is not None:
                self.values.append(value)

    @property
    def median(self):
        return None if self.gap or not self.values else statistics.median(self.values)

    def text(self, ranged=True):
        if self.gap:
            return self.gap
        if not self.values:
            return "-"
        median = f"{self.median:.{self.digits}f}"
        if len(self.values) == 1 or not ranged:
            return median
        return f"{median} [{min(self.values):.{self.digits}f} to {max(self.values):.{self.digits}f}]"


class Failure(Exception):
    """A measurement that gave no figure; its text says why, in a few words."""


def columns(lines):
    """The rows of a table, the first its header, as lines of text with their cells lined up."""
    widths = [max(len(line[column]) for line in lines) for column in range(len(lines[0]))]
    return ["  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip() for line in lines]
