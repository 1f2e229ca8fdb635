"""The other side of a transfer breaks the protocol."""

import socket
import struct

from lab.host_process import FORCE_TCP
from support import HostTest, receive, request_for


def size_header(size):
    return struct.pack("<Q", size)


class HostileServer(HostTest):
    def test_no_bad_answer_passes_for_a_file(self):
        for answer, report, saved in [
            (size_header(4)[:5], "the peer closed the connection", b"old"),
            (size_header(0) + b"data", "does not follow the protocol", b"old"),
            (size_header(2**64 - 1) + b"data", "does not follow the protocol", b"old"),
            (size_header(4), "after 0 of 4 bytes: the peer closed the connection", b"old"),
            (size_header(5) + b"data", "after 4 of 5 bytes: the peer closed the connection", b"data"),
            (size_header(2**32 + 4) + b"data", "after 4 of 4294967300 bytes", b"data"),
        ]:
            with self.subTest(answer=answer):
                listener, record = self.listen()
                client = self.start("client")
                (client.directory / "saved").write_bytes(b"old")
                client.download(record, 0, FORCE_TCP, "file", "saved")
                with self.accept(listener) as connection:
                    self.assertEqual(receive(connection, 260), request_for(b"file"))
                    connection.sendall(answer)

                self.assertEqual(client.finish(), 1)
                self.assertIn(report, client.errors)
                self.assertEqual((client.directory / "saved").read_bytes(), saved)


class HostileClient(HostTest):
    def capture_handshake(self):
        """The 28 bytes that lead a connection to the server's acceptor, whatever follows them."""
        listener, record = self.listen()
        self.start("client").download(record, self.app_id, FORCE_TCP, "file", "saved")
        return receive(self.accept(listener), 28)

    def test_a_bad_request_gets_nothing_and_the_server_goes_on(self):
        self.start_server({"file": b"content", "n" * 255: b"content"})
        for request in [
            b"PTL!" + b"n" * 256,
            request_for(b"file")[:259],
            self.capture_handshake() + b"GET " + request_for(b"file")[4:],
        ]:
            with self.subTest(request=request):
                connection = self.connect_to_server()
                connection.sendall(request)
                connection.shutdown(socket.SHUT_WR)
                self.assertEqual(receive(connection, 100), b"")
                self.assertIn("does not follow the protocol", self.server.next_report())

        connection = self.connect_to_server()
        connection.sendall(request_for(b"file"))
        self.assertEqual(receive(connection, 15), size_header(7) + b"content")
        self.assertEqual(self.server.finish(), 0)

    def test_a_path_cannot_steer_the_terminal(self):
        self.start_server({})
        self.connect_to_server().sendall(request_for(b"\x1b[2J\r\nforged \xc2\x9b\x9b"))
        report = self.server.next_report()
        self.assertIn('"\\x1B[2J\\x0D\\x0Aforged \\x9B\ufffd" failed', report)
        self.assertTrue(report.isprintable(), report)

    def test_a_client_that_leaves_early_is_not_counted_as_served(self):
        client, relay = self.start_download_and_hold_it_half_way()
        client.kill()
        relay.close()
        self.assertRegex(self.server.next_report(), r'upload of "file" failed after \d+ of 32000000 bytes')
        self.assertEqual(self.server.finish(), 0)
