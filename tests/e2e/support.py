"""Hosts on the loopback interface, and sockets that play or stand between their peers."""

import contextlib
import random
import select
import socket
import tempfile
import unittest
from pathlib import Path

from lab.host_process import PATIENCE, HostProcess, field, with_fields

LOOPBACK = "127.0.0.1"
MB = 1_000_000


def record_at(port):
    """The record of a peer that is not behind a NAT."""
    return with_fields("d2:CFi0e2:FI0:2:IP0:2:LVi0e2:PI4:peer2:TPi0e2:UPi0ee", IP=LOOPBACK, TP=port)


def request_for(path):
    return (b"PTL!" + path).ljust(260, b"\0")


def receive(connection, count):
    """That many bytes, or those that come before the stream ends or is reset."""
    data = b""
    with contextlib.suppress(ConnectionResetError):
        while len(data) < count and (more := connection.recv(min(count - len(data), MB))):
            data += more
    return data


class Relay:
    """Stands between a client and a server. Bytes move only during `forward`, so a test can hold a transfer."""

    def __init__(self, client, server):
        self._client, self._server = client, server
        self.to_server, self.to_client = bytearray(), bytearray()

    def forward(self, until_client_has=None):
        """Forwards until the client has been given that many bytes, or else until either side closes."""
        routes = {self._client: (self._server, self.to_server), self._server: (self._client, self.to_client)}
        while until_client_has is None or len(self.to_client) < until_client_has:
            ready, _, _ = select.select(routes, [], [], PATIENCE)
            assert ready, "the transfer has stalled"
            target, log = routes[ready[0]]
            try:
                data = ready[0].recv(MB)
            except ConnectionResetError:
                data = b""
            if not data:
                return self.close()
            target.sendall(data)
            log += data

    def close(self):
        self._client.close()
        self._server.close()


class HostTest(unittest.TestCase):
    def setUp(self):
        self.root = Path(self.enterContext(tempfile.TemporaryDirectory()))

    def start(self, name, *options):
        """A host that works in the folder `name`. Another of the same name has the same data."""
        return self.enterContext(HostProcess(self.root / name, self.root / f"{name}-data", options))

    def start_server(self, files):
        """Sets `server`, which serves these files, and its `app_id`, `port` and `record`."""
        self.server = self.start("server")
        for name, content in files.items():
            (self.server.directory / name).write_bytes(content)
        self.app_id = self.server.register()
        # Outside an overlay a node says that it is behind a NAT.
        self.record = with_fields(self.server.record(), IP=LOOPBACK, CF=0)
        self.port = field(self.record, "TP")

    def listen(self):
        """A listening socket, and a record that leads to it."""
        listener = self.enterContext(socket.create_server((LOOPBACK, 0)))
        listener.settimeout(PATIENCE)
        return listener, record_at(listener.getsockname()[1])

    def accept(self, listener):
        connection = self.enterContext(listener.accept()[0])
        connection.settimeout(PATIENCE)
        return connection

    def connect_to_server(self):
        connection = self.enterContext(socket.socket())
        # Fixed, so that the server cannot get far ahead of a test that has stopped reading.
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 256 * 1024)
        connection.settimeout(PATIENCE)
        connection.connect((LOOPBACK, self.port))
        return connection

    def download_through_relay(self, client, path, save_path):
        listener, record = self.listen()
        self.assertEqual(client.download(record, self.app_id, 0, path, save_path), "downloading...")
        return Relay(self.accept(listener), self.connect_to_server())

    def start_download_and_hold_it_half_way(self):
        """Gives the client and the relay. The second half is far more than the sockets can hold."""
        size = 32 * MB
        self.start_server({"file": bytes(size)})
        client = self.start("client")
        relay = self.download_through_relay(client, "file", "saved")
        relay.forward(until_client_has=size // 2)
        return client, relay


def random_bytes(count):
    return random.Random(count).randbytes(count)
