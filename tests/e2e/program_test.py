"""vantrel-host as a process: options, standard streams, exit codes and signals."""

import os
import pty
import select
import signal
import subprocess

from lab.host_process import CONNECT_TCP, PATIENCE, check_for_defects, field, host_program
from support import HostTest


class ProgramTest(HostTest):
    def run_host(self, *options, **streams):
        """Runs it to its end, with the default data directory."""
        streams.setdefault("stderr", subprocess.PIPE)
        if "input" not in streams:
            streams.setdefault("stdin", subprocess.DEVNULL)
        environment = {**os.environ, "XDG_DATA_HOME": str(self.root / "xdg"), "VANTREL_USER_ROOT": ""}
        result = subprocess.run([host_program(), *options], cwd=self.root, env=environment, timeout=PATIENCE,
                                stdout=subprocess.PIPE, encoding="utf-8", **streams)
        check_for_defects(result.stderr or "")
        return result


class Options(ProgramTest):
    def test_what_keeps_it_from_starting_gets_one_line_and_its_exit_code(self):
        (self.root / "file").touch()
        (self.root / "blocked").mkdir()
        (self.root / "blocked/Profiles").touch()
        (self.root / "spoilt/Profiles/Program/vantrel_data.xml").mkdir(parents=True)
        for options, code, message in [
            (["--bogus"], 2, "--bogus"),
            (["stray"], 2, "stray"),
            (["--set"], 2, "--set"),
            (["--set", "a.b=1", "c.d=2"], 2, "c.d=2"),
            (["--set", "nodot=1"], 2, "--set.*nodot=1.*SECTION.KEY=VALUE"),
            (["--config", "a.b"], 2, "--config.*SECTION.KEY=VALUE"),
            (["--data-dir", ""], 2, "--data-dir"),
            (["--data-dir", "file"], 1, "cannot use the data directory"),
            (["--data-dir", "long/" * 60], 1, "cannot use the data directory"),
            (["--data-dir", "blocked"], 1, "cannot use the data directory"),
            (["--data-dir", "spoilt", "--set", "a.b=1"], 1, "cannot edit the data store"),
            (["--config", "vantrel_com.enable_version=4"], 1, "switched off"),
        ]:
            with self.subTest(options=options):
                result = self.run_host(*options)
                self.assertEqual((result.returncode, result.stdout), (code, ""))
                self.assertRegex(result.stderr, rf"\Avantrel-host: .*{message}.*\n\Z")

    def test_help_starts_nothing(self):
        result = self.run_host("--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn("--data-dir", result.stdout)
        self.assertEqual(list(self.root.iterdir()), [])

    def test_set_edits_the_store_that_the_plug_in_loads_and_the_edit_stays(self):
        for options, store in [
            ([], "xdg/vantrel/Profiles/Program/vantrel_data.xml"),
            (["--data-dir", "data"], "data/Profiles/Program/vantrel_data.xml"),
            (["--config", "stat_data_xml.uac=0"], "vantrel_data.xml"),
        ]:
            with self.subTest(options=options):
                self.run_host(*options, "--set", 'p2p_transfer_layer.forced_peer_id="42"', "--set", "ktl_stat.relay_time=1")
                result = self.run_host(*options, "--set", "ktl_stat.relay_bytes=5000000000", input="info\nstatus\n")
                self.assertEqual(field(result.stdout, "PI"), "42")
                self.assertIn("\nktl_stat.relay_bytes = 5000000000\nktl_stat.relay_time = 1\n", result.stdout)
                self.assertTrue((self.root / store).exists())


class Streams(ProgramTest):
    def test_the_input_may_be_of_any_kind(self):
        script, answers = "register\n\nnonsense", "register success. app_id = 10000\nunknown command\n"
        (self.root / "script").write_text(script)
        keyboard, terminal = self.open_terminal()
        os.write(keyboard, script.encode() + b"\n\x04")
        for kind, streams, output in [
            ("pipe", {"input": script}, answers),
            ("file", {"stdin": self.enterContext(open(self.root / "script"))}, answers),
            ("terminal", {"stdin": terminal}, answers),
            ("null", {"stdin": subprocess.DEVNULL}, ""),
            ("closed", {"preexec_fn": lambda: os.close(0)}, ""),
        ]:
            with self.subTest(kind):
                result = self.run_host(**streams)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, output, ""))

    def test_an_input_that_cannot_be_read_is_no_clean_end(self):
        folder = os.open(self.root, os.O_RDONLY)
        self.addCleanup(os.close, folder)
        result = self.run_host(stdin=folder)
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot read standard input", result.stderr)

    def test_progress_shows_on_a_terminal_and_makes_room_for_the_result(self):
        self.start_server({"file": bytes(100_000)})
        screen, terminal = self.open_terminal()
        result = self.run_host(input=f"download {self.record} {self.app_id} {CONNECT_TCP} file saved", stderr=terminal)
        self.assertEqual((result.returncode, result.stdout), (0, "downloading...\n"))

        shown = b""
        while not shown.endswith(b"\n"):
            self.assertTrue(select.select([screen], [], [], PATIENCE)[0], shown)
            shown += os.read(screen, 4096)
        self.assertRegex(shown, rb'of 0\.1 MB, [\d.]+ MB/s\r\x1b\[Kdownload of "file" complete')

    def open_terminal(self):
        ends = pty.openpty()
        for end in ends:
            self.addCleanup(os.close, end)
        return ends


class Signals(HostTest):
    def test_a_signal_unloads_at_once_even_in_the_middle_of_a_transfer(self):
        client, _ = self.start_download_and_hold_it_half_way()
        for host, number in [(client, signal.SIGINT), (self.server, signal.SIGTERM)]:
            host.send_signal(number)
            self.assertEqual(host.wait(), 0)
            self.assertRegex(host.errors, r"failed after \d+ of 32000000 bytes")
        self.assertEqual(self.start("client").status()["ktl_stat.connect_succ"], "1", "unloading saves the counters")

    def test_a_signal_ends_a_host_whose_output_nobody_reads(self):
        script = self.root / "script"
        script.write_text("status\n" * 1000)
        host = self.enterContext(subprocess.Popen([host_program(), "--data-dir", self.root],
                                                  stdin=self.enterContext(script.open()), stdout=subprocess.PIPE))
        self.addCleanup(host.kill)
        # The first answer comes from a batch of lines whose answers are more than the pipe holds.
        self.assertTrue(select.select([host.stdout], [], [], PATIENCE)[0])
        host.send_signal(signal.SIGTERM)
        self.assertEqual(host.wait(PATIENCE), 1)
