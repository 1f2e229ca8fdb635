"""The console's commands and the host's `status`."""

from lab.host_process import CONNECT_TCP, FORCE_TCP, field
from support import HostTest, record_at

HELP = """\
1: info
2: register
3: unregister app_id
4: download net_address app_id connect_option request_file_path save_file_path
5: packet net_address app_id data"""


class Console(HostTest):
    def test_commands_get_their_answers(self):
        host = self.start("host")
        record = host.record()
        for line, answer in [
            ("register", "register success. app_id = 10000"),
            ("  register\r", "register success. app_id = 10001"),
            ("info", f"{record} 10000 10001"),
            ("unregister 7", "can not find this app_id"),
            ("unregister 10000", "unregister success"),
            ("unregister 10000", "can not find this app_id"),
            ("info", f"{record} 10001"),
            ("Info", "unknown command"),
            ("unregister", HELP),
            (f"download {record_at(1)} 10000 0 file", HELP),
            (f'download {record_at(1)} 10000 0 "file saved"', HELP),
            (f"packet {record_at(1)} 10000", HELP),
            (f"packet {record_at(1)} 10000 data", "sending..."),
        ]:
            self.assertEqual(host.ask(line), answer, line)
        self.assertEqual(host.finish(), 0)
        self.assertEqual(host.errors, "")

    def test_an_unregistered_app_id_serves_nothing(self):
        self.start_server({"file": b"content"})
        self.server.ask(f"unregister {self.app_id}")
        client = self.start("client")
        client.download(self.record, self.app_id, FORCE_TCP, "file", "saved")
        self.assertEqual(client.finish(), 1)
        self.assertRegex(client.errors, "the peer closed the connection|Connection reset|Broken pipe")


class Status(HostTest):
    def test_it_shows_the_port_that_replaced_a_taken_one(self):
        _, record = self.listen()
        taken = field(record, "TP")
        host = self.start("host", "--set", f"vantrel.tcp={taken}")
        port = field(host.record(), "TP")
        self.assertNotEqual(port, taken)

        status = host.status()
        self.assertEqual(status["tcp_port"], str(port))
        self.assertEqual([status["sn_list"], status["child_list"], status["sibling_list"]], ["", "", ""])

    def test_the_counters_add_up_across_restarts(self):
        self.start_server({"file": b"content"})
        for run in (1, 2):
            client = self.start("client")
            client.download(self.record, self.app_id, CONNECT_TCP, "file", "saved")
            self.assertIn("complete", client.next_report())

            counters = {name: int(value) for name, value in client.status().items() if name.startswith("ktl_stat.")}
            self.assertEqual(len(counters), 32)
            for name in ("connect_all", "connect_succ", "tcp_direct_all", "tcp_direct_succ"):
                self.assertEqual(counters[f"ktl_stat.{name}"], run, name)
            self.assertEqual(client.finish(), 0)
