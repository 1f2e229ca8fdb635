"""Drives one vantrel-host process through its console."""

import os
import re
import subprocess
import threading
import time
from pathlib import Path

PATIENCE = 150  # seconds: only a fault ever waits this long

CONNECT_TCP = 0
FORCE_TCP = 0x40000001
FORCE_UDP = 0x40000002

_DEFECT = re.compile(r"Sanitizer|runtime error:|still in use after it was unloaded")
_UNKNOWN_COMMAND = "unknown command"


def program_path(name):
    """A program of the build, such as vantrel-host."""
    default = Path(__file__).resolve().parent.parent / "build/release/bin"
    return Path(os.environ.get("VANTREL_BIN", default)) / name


def wait_until(condition, what, patience=PATIENCE):
    """Polls `condition` until it holds; fails after `patience` seconds, naming `what` did not happen."""
    for _ in waiting(condition, what, patience):
        time.sleep(0.05)


def waiting(condition, what, patience=PATIENCE):
    """The same wait for a task that is stepped among other work: yields until `condition` holds."""
    deadline = time.monotonic() + patience
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} has not happened in {patience} s")
        yield


def host_program():
    return program_path("vantrel-host")


def check_for_defects(errors):
    """Raises if what a host wrote to standard error shows a defect of its own, such as a sanitizer's report."""
    if _DEFECT.search(errors):
        raise AssertionError(f"vantrel-host reported a defect:\n{errors}")


def with_fields(record, **fields):
    """The address record with other values, as in with_fields(record, IP="127.0.0.1", CF=0)."""
    for key, value in fields.items():
        start, end = _locate(record, key)
        encoded = f"i{value}e" if isinstance(value, int) else f"{len(value)}:{value}"
        record = record[:start] + encoded + record[end:]
    return record


def field(record, key):
    start, end = _locate(record, key)
    encoded = record[start:end]
    return int(encoded[1:-1]) if encoded.startswith("i") else encoded.partition(":")[2]


def _locate(record, wanted):
    entry = re.compile(r"2:(..)(i-?\d+e|(\d+):)")
    position = len("d")
    while found := entry.match(record, position):
        position = found.end() + int(found[3] or 0)
        if found[1] == wanted:
            return found.start(2), position
    raise KeyError(f"no {wanted} in {record}")


class _Lines:
    """Collects the lines of a stream as they come, so that the process never blocks on it."""

    def __init__(self, stream):
        self._lines = []
        self._taken = 0
        self._ended = False
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._reader.start()

    def _read(self, stream):
        with stream:
            for line in stream:
                with self._changed:
                    self._lines.append(line.decode(errors="backslashreplace").removesuffix("\n"))
                    self._changed.notify_all()
        with self._changed:
            self._ended = True
            self._changed.notify_all()

    def take(self):
        """The next line; None when there will be none, or none has come in time."""
        with self._changed:
            self._changed.wait_for(lambda: self._ended or self._taken < len(self._lines), PATIENCE)
            if self._taken == len(self._lines):
                return None
            self._taken += 1
            return self._lines[self._taken - 1]

    def text(self):
        with self._changed:
            return "\n".join(self._lines)

    def wait_for_end(self):
        self._reader.join(PATIENCE)


class HostProcess:
    """A running vantrel-host. It serves and saves files in `directory`, and is killed when a `with` block ends.

    `launcher` is a command that the host is run through, such as one that enters a network namespace. `program` is
    another that takes the same options and answers its console in the same way, such as the lab's overlay node.
    """

    def __init__(self, directory, data_directory, options=(), launcher=(), program=None):
        self.directory = Path(directory)
        self.directory.mkdir(parents=True, exist_ok=True)
        self.data_directory = Path(data_directory)  # the user's data, the component's store among it
        command = [*launcher, program or host_program(), "--data-dir", data_directory, *options]
        pipe = subprocess.PIPE
        self._process = subprocess.Popen(command, cwd=self.directory, stdin=pipe, stdout=pipe, stderr=pipe)
        self._answers = _Lines(self._process.stdout)
        self._reports = _Lines(self._process.stderr)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.kill()

    @property
    def pid(self):
        """The process id of the program itself: the launcher's programs each make way for the next."""
        return self._process.pid

    @property
    def errors(self):
        """All that it has written to standard error so far."""
        return self._reports.text()

    def ask(self, line):
        """The console's answer to a line, which may have several lines itself."""
        self._process.stdin.write(f"{line}\nend-of-answer\n".encode())
        self._process.stdin.flush()
        answer = [self._next(self._answers)]
        while (more := self._next(self._answers)) != _UNKNOWN_COMMAND:
            answer.append(more)
        return "\n".join(answer)

    def record(self):
        return self.ask("info").split()[0]

    def register(self):
        """Starts to serve files, and gives the app_id."""
        return int(self.ask("register").removeprefix("register success. app_id = "))

    def listen(self):
        """Has the host tell of every packet to a new app_id, and gives the app_id."""
        return int(self.ask("listen").removeprefix("listening for packets. app_id = "))

    def download(self, record, app_id, option, path, save_path):
        """Only starts it: see next_report and finish."""
        return self.ask(f'download {record} {app_id} {option} "{path}" "{save_path}"')

    def status(self):
        return dict(line.split(" = ", 1) for line in self.ask("status").split("\n"))

    def next_report(self):
        """Waits for the next line of standard error, such as the result of a transfer."""
        return self._next(self._reports)

    def wait_for_report(self, pattern):
        """Waits for the next line of standard error that matches the regular expression as a whole."""
        while not re.fullmatch(pattern, line := self.next_report()):
            pass
        return line

    def finish(self):
        """Ends the input, and gives the exit code once the running downloads have ended."""
        self._process.stdin.close()
        return self.wait()

    def send_signal(self, number):
        self._process.send_signal(number)

    def kill(self):
        self._process.kill()
        self.wait()

    def wait(self):
        code = self._process.wait(PATIENCE)
        try:
            self._process.stdin.close()
        except BrokenPipeError:
            pass
        self._answers.wait_for_end()
        self._reports.wait_for_end()
        check_for_defects(self.errors)
        return code

    def _next(self, lines):
        line = lines.take()
        if line is None:
            self.kill()
            raise AssertionError(f"vantrel-host fell silent. Its standard error:\n{self.errors}")
        return line
