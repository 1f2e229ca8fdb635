"""Reliable UDP (way 3) from behind a NAT to a public host: whole files, lossy links and a peer that dies."""


from lab.host_process import FORCE_UDP, field
from lab.network import CONE, Host, Link, Router
from support import MB, SHORT_SILENCE, LabTest, random_bytes, wait_until



class ReliableUdp(LabTest):
    def download(self, size, link=Link(), client=(), server=()):
        """Starts a download of `size` random bytes over way 3, with these options of the hosts. Gives the client and
        the content."""
        self.start_lab(Host("server"), Router("home", CONE), Host("client", behind="home", link=link))
        content = random_bytes(size)
        self.server, app_id, record = self.serve("server", {"file": content}, *server)
        self.assertNotEqual(field(record, "UP"), 0)
        client = self.lab.start_host("client", *client)
        self.assertEqual(client.download(record, app_id, FORCE_UDP, "file", "saved"), "downloading...")
        return client, content

    def check_arrival(self, size, link=Link(), client=(), server=()):
        client, content = self.download(size, link, client, server)
        self.assertRegex(client.next_report(), rf'^download of "file" complete: {size} bytes')
        self.assertEqual(client.status()["ktl_stat.udp_direct_succ"], "1")
        self.assertEqual(client.finish(), 0, client.errors)
        self.assertTrue((client.directory / "saved").read_bytes() == content)
        self.assertIn(f'upload of "file" sent: {size} bytes', self.server.next_report())
        print(client.errors)

    def test_100_MB_arrive_identical_in_plain(self):
        self.check_arrival(100 * MB)

    def test_100_MB_arrive_identical_with_scrambler_1(self):
        self.check_arrival(100 * MB, client=("--config", "vexa.version=1"))

    def test_100_MB_arrive_identical_with_scrambler_2(self):
        self.check_arrival(100 * MB, client=("--config", "vexa.version=2"))

    def test_100_MB_arrive_identical_with_scrambler_3(self):
        self.check_arrival(100 * MB, client=("--config", "vexa.version=3"))

    def test_20_MB_arrive_identical_with_5_percent_loss_each_way(self):
        # The reset by which the client ends the connection may be lost: the server then learns from silence.
        self.check_arrival(20 * MB, Link(loss=5), server=SHORT_SILENCE)

    def test_a_killed_peer_ends_the_download_in_an_error(self):
        # The delay keeps the download going long enough to kill the server half-way.
        client, _ = self.download(100 * MB, Link(delay=20), client=SHORT_SILENCE)
        wait_until(lambda: int(client.status()["ktl_stat.bytes_recv"]) > 5 * MB, "the first 5 MB")
        self.server.kill()
        self.assertEqual(client.finish(), 1)
        self.assertRegex(client.errors, r'download of "file" failed after \d+ of 100000000 bytes: .*\b21370011\b')
