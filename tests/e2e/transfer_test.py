"""Files travel between two hosts."""

import os
import socket

from lab.host_process import CONNECT_TCP, FORCE_TCP
from support import LOOPBACK, MB, HostTest, random_bytes, record_at, request_for


class Download(HostTest):
    def check_100_MB(self, scrambler):
        content = random_bytes(100 * MB)
        self.start_server({"file": content})
        client = self.start("client", "--config", f"vexa.version={scrambler}")

        self.assertEqual(client.download(self.record, self.app_id, CONNECT_TCP, "file", "saved"), "downloading...")
        self.assertEqual(client.finish(), 0, client.errors)
        self.assertTrue((client.directory / "saved").read_bytes() == content)
        self.assertRegex(client.errors, r'^download of "file" complete: 100000000 bytes .*\[file 下载完成，保存为 saved]$')
        self.assertIn('upload of "file" sent: 100000000 bytes', self.server.next_report())
        self.assertEqual(self.server.finish(), 0)
        print(f"scrambler {scrambler}: {client.errors}")

    def test_100_MB_arrive_identical_in_plain(self):
        self.check_100_MB(scrambler=0)

    def test_100_MB_arrive_identical_with_scrambler_1(self):
        self.check_100_MB(scrambler=1)

    def test_100_MB_arrive_identical_with_scrambler_2(self):
        self.check_100_MB(scrambler=2)

    def test_100_MB_arrive_identical_with_scrambler_3(self):
        self.check_100_MB(scrambler=3)

    def test_the_wire_is_scrambled_both_ways_exactly_when_the_client_asks(self):
        phrase = b"in the clear. "
        content = phrase * 1000
        self.start_server({"file": content})
        for scrambler in range(4):
            with self.subTest(scrambler=scrambler):
                client = self.start(f"client{scrambler}", "--config", f"vexa.version={scrambler}")
                relay = self.download_through_relay(client, "file", "saved")
                relay.forward()
                self.assertEqual(client.finish(), 0, client.errors)
                self.assertEqual((client.directory / "saved").read_bytes(), content)

                if scrambler == 0:
                    self.assertEqual(relay.to_server[28:], request_for(b"file"))
                    self.assertEqual(relay.to_client, b"\xB0\x36\0\0\0\0\0\0" + content)
                else:
                    self.assertEqual((relay.to_server[3] >> 5, relay.to_client[3] >> 5), (scrambler, scrambler))
                    self.assertNotIn(b"PTL!file", relay.to_server)
                    self.assertNotIn(phrase, relay.to_client)

    def test_downloads_of_awkward_sizes_and_names_run_side_by_side(self):
        sizes = {"a": 1, "b": 1024, "c": 1025, "d": 16384, "two words": 16385, "文件": 20000, "n" * 255: 3}
        self.start_server({name: random_bytes(size) for name, size in sizes.items()})
        client = self.start("client")
        for number, name in enumerate(sizes):
            (client.directory / name).write_bytes(bytes(30000))
            # Without an app_id the server goes by the first bytes.
            client.download(self.record, self.app_id if number % 2 else 0, CONNECT_TCP, name, name)

        self.assertEqual(client.finish(), 0, client.errors)
        for name, size in sizes.items():
            self.assertEqual((client.directory / name).read_bytes(), random_bytes(size), name)
        self.assertIn("[文件 下载完成，保存为 文件]", client.errors)


class FailedDownload(HostTest):
    def check_failure(self, client, report):
        self.assertEqual(client.finish(), 1)
        self.assertRegex(client.errors, report)
        self.assertNotRegex(client.errors, "complete|下载完成")

    def test_a_file_that_is_missing_empty_or_out_of_bounds_is_refused_and_the_save_file_kept(self):
        self.start_server({"empty": b"", "file": b"served"})
        secret = self.root / "secret"
        secret.write_bytes(b"secret")
        (self.server.directory / "link").symlink_to(secret)
        os.mkfifo(self.server.directory / "pipe")

        for path, reason in [
            ("missing", r"No such file or directory \[打开文件 missing 失败，错误码:2]"),
            ("empty", "it is empty"),
            ("../secret", ""),
            (secret, ""),
            ("link", ""),
            ("pipe", ""),
            (".", ""),
        ]:
            with self.subTest(path=path):
                client = self.start("client")
                (client.directory / "saved").write_bytes(b"precious")
                client.download(self.record, self.app_id, CONNECT_TCP, path, "saved")
                self.check_failure(client, r"failed: the peer closed the connection: .*missing.* \[连接已关闭\.]")
                self.assertEqual((client.directory / "saved").read_bytes(), b"precious")
                self.assertRegex(self.server.next_report(), "failed: cannot open the file: " + reason)
        self.assertEqual(self.server.finish(), 0)

    def test_a_refused_connection(self):
        not_listening = self.enterContext(socket.socket())
        not_listening.bind((LOOPBACK, 0))
        client = self.start("client")
        client.download(record_at(not_listening.getsockname()[1]), 10000, FORCE_TCP, "file", "saved")
        self.check_failure(client, r"failed: cannot connect: no way to the peer worked \[连接失败，错误码: 10000]")
        self.assertFalse((client.directory / "saved").exists())

    def test_a_sender_killed_half_way(self):
        client, relay = self.start_download_and_hold_it_half_way()
        self.server.kill()
        relay.forward()
        self.check_failure(client, r"failed after \d+ of 32000000 bytes: the peer closed the connection")

    def test_a_file_that_shrinks_while_it_is_sent(self):
        client, relay = self.start_download_and_hold_it_half_way()
        os.truncate(self.server.directory / "file", 0)
        relay.forward()
        self.check_failure(client, r"failed after \d+ of 32000000 bytes")
        self.assertRegex(self.server.next_report(), "cannot read the file: .*shrunk .*读文件失败")

    def test_a_save_file_that_cannot_be_made_or_written(self):
        self.start_server({"file": b"content"})
        for save_path, report in [
            ("nowhere/saved", r"cannot open the file: No such .*\[打开文件 nowhere/saved 失败，错误码: 2]"),
            ("/dev/full", "cannot (open|write) the file"),
        ]:
            with self.subTest(save_path=save_path):
                client = self.start("client")
                client.download(self.record, self.app_id, CONNECT_TCP, "file", save_path)
                self.check_failure(client, report)

    def test_a_path_that_does_not_fit_the_request_starts_nothing(self):
        for path, report in [("n" * 256, "File name too long"), ("file\0more", "Invalid argument")]:
            with self.subTest(report=report):
                client = self.start("client")
                self.assertEqual(client.download(record_at(1), 0, FORCE_TCP, path, "saved"), "download failed")
                self.assertEqual(client.status()["ktl_stat.connect_all"], "0")
                self.check_failure(client, report)
