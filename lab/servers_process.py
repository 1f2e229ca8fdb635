"""Drives one vantrel-servers process: the overlay's servers, which print what they hear and take orders."""

import os
import re
import subprocess
import threading
from pathlib import Path

from lab.host_process import PATIENCE, check_for_defects

_LISTENING = re.compile(r"listening((?: [a-z-]+=\d+)+)")
_CONFIRMATION = re.compile(r"(?:queued|set|error:) .*")


def servers_program():
    default = Path(__file__).resolve().parent.parent / "build/release/bin"
    return Path(os.environ.get("VANTREL_BIN", default)) / "vantrel-servers"


class ServersProcess:
    """A running vantrel-servers, killed when a `with` block ends. `ports` maps each server's name to its port.

    `launcher` is a command that the program is run through, such as one that enters a network namespace.
    """

    def __init__(self, options=(), launcher=()):
        pipe = subprocess.PIPE
        self._process = subprocess.Popen([*launcher, servers_program(), *options], stdin=pipe, stdout=pipe, stderr=pipe)
        self._lines, self._errors = [], []
        self._output_ended = False
        self._changed = threading.Condition()
        # Where wait_for and order go on reading: each reads all lines, so neither takes one from the other.
        self._cursors = {"wait_for": 0, "order": 0}
        streams = [(self._process.stdout, self._lines), (self._process.stderr, self._errors)]
        self._readers = [threading.Thread(target=self._read, args=stream, daemon=True) for stream in streams]
        for reader in self._readers:
            reader.start()
        first = self._next("wait_for", re.compile(".*"))[0]
        if not (listening := _LISTENING.fullmatch(first)):
            self.kill()
            raise AssertionError(f"vantrel-servers began with {first!r}. Its standard error:\n{self.errors}")
        self.ports = {name: int(port) for name, port in (item.split("=") for item in listening[1].split())}

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.kill()

    def _read(self, stream, lines):
        with stream:
            for line in stream:
                with self._changed:
                    lines.append(line.decode(errors="backslashreplace").removesuffix("\n"))
                    self._changed.notify_all()
        with self._changed:
            self._output_ended |= lines is self._lines
            self._changed.notify_all()

    @property
    def errors(self):
        """All that it has written to standard error so far."""
        with self._changed:
            return "\n".join(self._errors)

    def _next(self, cursor, pattern):
        """The match of the first line of standard output behind the cursor that matches, with the cursor past it."""
        with self._changed:
            while True:
                for index in range(self._cursors[cursor], len(self._lines)):
                    if found := pattern.fullmatch(self._lines[index]):
                        self._cursors[cursor] = index + 1
                        return found
                self._cursors[cursor] = len(self._lines)
                if self._output_ended or not self._changed.wait(PATIENCE):
                    break
        self.kill()
        raise AssertionError(f"vantrel-servers fell silent. Its standard error:\n{self.errors}")

    def wait_for(self, pattern):
        """The match of the next line of standard output that matches the regular expression as a whole."""
        return self._next("wait_for", re.compile(pattern))

    def order(self, line):
        """Gives an order to the statistics server or the server SN, and gives its confirmation or its error line."""
        self._process.stdin.write(f"{line}\n".encode())
        self._process.stdin.flush()
        return self._next("order", _CONFIRMATION)[0]

    def close_input(self):
        self._process.stdin.close()

    def running(self):
        return self._process.poll() is None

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
        for reader in self._readers:
            reader.join(PATIENCE)
        check_for_defects(self.errors)
        return code
