"""The peer relay (way 6) between real processes behind NATs that cannot be punched: the caller finds relay peers
through the callee's SN, and the stream runs over up to three relayed paths. Killing the relayer that carries the data
loses nothing; killing every relayer ends the transfer with an error."""

import time
import unittest

from lab.host_process import field
from lab.network import SYMMETRIC, Host, Lab, Router
from lab.overlay import NAT_BIT, Overlay, wait_until
from support import MB, SHORT_SILENCE, random_bytes
from ways_test import UDP

RELAY = 2  # connect option: the last way relays
RELAYERS = ("relayer1", "relayer2", "relayer3")
# The relayers' byte budget, high enough that a test does not wait on it (bytes per second).
FAST_RELAY = ("--set=peer_download.relay_speed_limit_1=100000000",)
WAYS = {5: "udp_traverse", 6: "udt_peer_relay"}


def topology():
    nodes = [Host("servers"), Host("root"), Host("sn1"), *(Host(name) for name in RELAYERS)]
    for name in ("caller", "callee"):
        nodes += [Router(f"{name}-nat", SYMMETRIC), Host(name, behind=f"{name}-nat")]
    return nodes


def counters(host):
    return {key.removeprefix("ktl_stat."): int(value) for key, value in host.status().items()
            if key.startswith("ktl_stat.")}


class RelayedTransfer:
    """A lab with an SN, public relayers and two peers behind symmetric NATs, all joined; the callee offers `size`
    random bytes as "file"."""

    def __init__(self, size):
        self.size = size
        self.lab = Lab(topology())

    def __enter__(self):
        self.lab.__enter__()
        try:
            overlay = Overlay(self.lab)
            overlay.add_sn("sn1")
            self.relayers = {name: overlay.join(name, *FAST_RELAY) for name in RELAYERS}
            self.callee = overlay.join("callee", *SHORT_SILENCE)
            self.caller = overlay.join("caller", *SHORT_SILENCE)
            for host in (self.caller, self.callee):
                wait_until(lambda host=host: field(host.record(), "CF") & NAT_BIT, "a record behind a NAT")
            for host in self.relayers.values():
                wait_until(lambda host=host: not field(host.record(), "CF") & NAT_BIT, "a public record")
            self.content = random_bytes(self.size)
            (self.callee.directory / "file").write_bytes(self.content)
            self.app_id = self.callee.register()
        except BaseException:
            self.lab.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *details):
        return self.lab.__exit__(*details)

    def start(self):
        answer = self.caller.download(self.callee.record(), self.app_id, UDP | RELAY, "file", "saved")
        if answer != "downloading...":
            raise AssertionError(f"the caller took no download: {answer}")

    def report(self):
        return self.caller.wait_for_report(r'download of "file" .*')

    def arrived(self):
        saved = self.caller.directory / "saved"
        return saved.exists() and saved.read_bytes() == self.content

    def relayed_bytes(self):
        return {name: counters(host)["relay_bytes"] for name, host in self.relayers.items()}


class PeerRelay(unittest.TestCase):
    def assert_complete(self, transfer, report):
        self.assertRegex(report, rf'^download of "file" complete: {transfer.size} bytes')
        self.assertTrue(transfer.arrived(), "the file arrived changed")

    def test_relayers_found_through_the_callees_sn_carry_a_file_between_two_symmetric_nats(self):
        with RelayedTransfer(4 * MB) as transfer:
            transfer.start()
            self.assert_complete(transfer, transfer.report())
            caller = counters(transfer.caller)
            relayers = {name: counters(host) for name, host in transfer.relayers.items()}
            tried = {way for way, name in WAYS.items() if caller[f"{name}_all"] != 0}
            self.assertEqual(tried, {5, 6})
            self.assertEqual(caller["udt_peer_relay_succ"], 1)
            # Every path that the caller opened is one that a relayer opened for it.
            opened = sum(each["requested_relay_succ"] for each in relayers.values())
            self.assertGreaterEqual(opened, 1)
            self.assertEqual(caller["active_relay_request_succ"], opened)
            self.assertGreaterEqual(caller["active_relay_request_all"], caller["active_relay_request_succ"])
            self.assertLessEqual(sum(each["requested_relay_all"] for each in relayers.values()),
                                 caller["active_relay_request_all"])
            # The data went through the relayers, once each way at least.
            self.assertGreater(sum(each["relay_bytes"] for each in relayers.values()), transfer.size)

    def test_killing_the_relayer_that_carries_the_data_loses_nothing(self):
        with RelayedTransfer(16 * MB) as transfer:
            transfer.start()
            # Once the data flows, the relayer that has carried the most is killed.
            wait_until(lambda: max(transfer.relayed_bytes().values()) > 2 * MB, "relayed data")
            carried = transfer.relayed_bytes()
            busiest = max(carried, key=carried.get)
            transfer.relayers.pop(busiest).kill()
            self.assert_complete(transfer, transfer.report())
            self.assertGreater(max(transfer.relayed_bytes().values()), 0)

    def test_killing_every_relayer_ends_the_transfer_with_an_error(self):
        with RelayedTransfer(200 * MB) as transfer:
            transfer.start()
            wait_until(lambda: max(transfer.relayed_bytes().values()) > 2 * MB, "relayed data")
            started = time.monotonic()
            for host in transfer.relayers.values():
                host.kill()
            report = transfer.report()
            self.assertRegex(report, r'^download of "file" failed')
            # The paths give up after 21 s without an answer to their pings, the stream at once after them.
            self.assertLess(time.monotonic() - started, 60)


if __name__ == "__main__":
    unittest.main()
