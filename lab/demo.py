"""A file crosses two NATs by hole punching, between two real nodes of a real overlay in the lab.

Run from the top of the tree as `python3 -m lab.demo` (`./run demo` builds first); VANTREL_BIN names the folder of
the programs. It prints each step, and exits with 0 only if the file arrived identical.
"""

import hashlib
import os
import sys
import time

from lab.host_process import field
from lab.network import CONE, Host, Lab, LabError, Router
from lab.overlay import FIELD, Overlay

SIZE = 20_000_000
UDP = 1  # the connect option: reliable UDP, punched through when both ends are behind NATs
WAYS = {1: "tcp_direct", 2: "tcp_broker", 3: "udp_direct", 4: "udp_broker", 5: "udp_traverse"}
WAY_NAMES = {1: "direct TCP", 2: "TCP broker", 3: "direct UDP", 4: "UDP broker", 5: "hole punching"}

TOPOLOGY = (
    Host("servers"),
    Host("root"),
    Host("sn"),
    Router("home", CONE),
    Host("alice", behind="home"),
    Router("office", CONE),
    Host("bob", behind="office"),
)


class Steps:
    """Prints each step with the time since the start."""

    def __init__(self):
        self._start = time.monotonic()

    def __call__(self, text):
        print(f"[{time.monotonic() - self._start:5.1f} s] {text}", flush=True)


def way_taken(status):
    """The ways that connected, by the caller's counters."""
    return [way for way, name in WAYS.items() if status[f"ktl_stat.{name}_succ"] != "0"]


def sha256(path):
    with open(path, "rb") as file:
        return hashlib.file_digest(file, "sha256").hexdigest()


def run(step):
    with Lab(TOPOLOGY) as lab:
        public = ", ".join(f"{name} {lab.address[name]}" for name in ("servers", "root", "sn", "home", "office"))
        step(f"lab up: {public}; alice {lab.address['alice']} behind home, bob {lab.address['bob']} behind office")

        overlay = Overlay(lab)
        ports = " ".join(f"{name}={port}" for name, port in overlay.servers.ports.items())
        step(f"servers listening ({ports}); the root SN has joined them")
        overlay.add_sn("sn")
        step(f"sn joined and was promoted to an SN of field {FIELD}")

        alice, bob = overlay.join("alice"), overlay.join("bob")
        source = alice.directory / "file"
        source.write_bytes(os.urandom(SIZE))
        app_id = alice.register()
        record = alice.record()
        step(f"alice joined under sn, behind a NAT (CF={field(record, 'CF')}), serving app_id {app_id}: {record}")
        step(f"bob joined under sn, behind a NAT (CF={field(bob.record(), 'CF')}): {bob.record()}")

        step(f"bob connects to alice's record with option {UDP} and downloads {SIZE} bytes")
        started = time.monotonic()
        if (answer := bob.download(record, app_id, UDP, "file", "saved")) != "downloading...":
            raise LabError(f"bob took no download: {answer}")
        report = bob.wait_for_report(r'download of "file" .*')
        elapsed = time.monotonic() - started
        step(f"bob: {report}")

        ways = way_taken(bob.status())
        taken = ", ".join(f"way {way}, {WAY_NAMES[way]}" for way in ways) or "none"
        step(f"way taken, by bob's counters: {taken}")
        saved = bob.directory / "saved"
        if not saved.exists():
            step("nothing arrived")
            return False
        received = saved.stat().st_size
        step(f"{received} bytes in {elapsed:.2f} s from the connect: {received / elapsed / 1e6:.1f} MB/s")
        sent, got = sha256(source), sha256(saved)
        step(f"SHA-256 at alice: {sent}")
        step(f"SHA-256 at bob:   {got}")
        identical = sent == got and received == SIZE
        step("the file arrived identical" if identical else "the file arrived CHANGED")
    step("lab down: every process ended, every network removed")
    return identical


def main():
    step = Steps()
    try:
        identical = run(step)
    except (LabError, AssertionError) as error:
        step(f"failed: {error}")
        sys.exit(1)
    sys.exit(0 if identical else 1)


if __name__ == "__main__":
    main()
