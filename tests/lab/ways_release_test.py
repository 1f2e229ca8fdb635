"""A connection by way 2, 4 or 5 that its caller lets go of at any stage, by unloading: nothing is left behind, no
sanitizer objects, and the callee goes on serving."""

import signal
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

from lab.host_process import field
from lab.network import CONE, Host, Lab, Router
from lab.overlay import NAT_BIT, Overlay, wait_until
from support import MB, SHORT_SILENCE, random_bytes

TCP, UDP = 0, 1
PUBLIC = None
# The caller unloads this long after it has asked for the download: before the SN lookup, while its request is with
# the SN, while the peer's answer or hellos are under way; and then once the way has connected and bytes flow.
DELAYS = (0.0, 0.02, 0.1, 0.4)
WHILE_BYTES_FLOW = "transfer"
STAGES = (*DELAYS, WHILE_BYTES_FLOW)
FILE_SIZE = 64 * MB  # long enough to be cut short
WAYS = {  # way: caller kind, callee kind, connect option, the counter of the way
    2: (PUBLIC, CONE, TCP, "tcp_broker"),
    4: (PUBLIC, CONE, UDP, "udp_broker"),
    5: (CONE, CONE, UDP, "udp_traverse"),
}


def caller_name(stage):
    return f"caller{STAGES.index(stage)}"


def topology(caller_kind, callee_kind):
    nodes = [Host("servers"), Host("root"), Host("sn")]
    named = [("callee", callee_kind), *((caller_name(stage), caller_kind) for stage in STAGES), ("last", caller_kind)]
    for name, kind in named:
        if kind is PUBLIC:
            nodes.append(Host(name))
        else:
            nodes += [Router(f"{name}-nat", kind), Host(name, behind=f"{name}-nat")]
    return nodes


def release_at_each_stage(way):
    """Gives the exit codes of the callers, by stage, and the report of a last caller that downloads in full."""
    caller_kind, callee_kind, option, counter = WAYS[way]
    with Lab(topology(caller_kind, callee_kind)) as lab:
        overlay = Overlay(lab)
        overlay.add_sn("sn")
        callee = overlay.join("callee", *SHORT_SILENCE)
        content = random_bytes(FILE_SIZE)
        (callee.directory / "file").write_bytes(content)
        app_id = callee.register()
        wait_until(lambda: field(callee.record(), "CF") & NAT_BIT == NAT_BIT, "the callee's record")
        record = callee.record()

        codes = {}
        for stage in STAGES:
            caller = overlay.join(caller_name(stage))
            caller.download(record, app_id, option, "file", "saved")
            if stage == WHILE_BYTES_FLOW:
                connected = f"ktl_stat.{counter}_succ"
                wait_until(lambda caller=caller: caller.status()[connected] == "1", f"a connection by {counter}")
            else:
                time.sleep(stage)  # the stage at which to let go, not a wait for something
            caller.send_signal(signal.SIGTERM)
            codes[stage] = caller.wait()

        last = overlay.join("last")
        last.download(record, app_id, option, "file", "saved")
        report = last.wait_for_report(r'download of "file" .*')
        arrived = (last.directory / "saved").read_bytes() == content
        last.finish()
        callee.finish()  # raises if the callee reported a defect
        return codes, report, arrived


class ReleaseAtEachStage(unittest.TestCase):
    def test_a_caller_that_unloads_at_any_stage_of_ways_2_4_and_5_leaves_a_callee_that_still_serves(self):
        with ThreadPoolExecutor(len(WAYS)) as pool:
            outcomes = {way: pool.submit(release_at_each_stage, way) for way in WAYS}
        for way, outcome in outcomes.items():
            with self.subTest(way=way):
                codes, report, arrived = outcome.result()
                self.assertEqual(codes, {stage: 0 for stage in STAGES})
                self.assertRegex(report, rf'^download of "file" complete: {FILE_SIZE} bytes')
                self.assertTrue(arrived)
