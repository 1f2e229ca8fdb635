"""vantrel-servers over loopback, spoken to in commands whose bytes are written out here, as a node lays them out."""

import contextlib
import signal
import socket
import struct
import subprocess
import time
import unittest

from lab.host_process import PATIENCE
from lab.servers_process import ServersProcess, servers_program

LOOPBACK = "127.0.0.1"

QUERY_FIELD, QUERY_ALL_FIELD, QUERY_FIELD_RESP = 256, 257, 259
GET_SN = 260
PEER_CMD_STATISTIC, SN_STATISTIC, SN_STATE, SERVER_CONTROL = 275, 276, 277, 278
SESSION_PACKED, GET_CONFIG, GET_CONFIG_RESP, LOGIN, LOGOUT, CONFIG_UPDATE, KEEPALIVE = 100, 101, 102, 103, 105, 108, 111
TRANSFER_CHANNEL, SIGNALLING_VERSION, UDP_DETECT, UDP_DETECT_RESP = 8080, 20000, 64, 65


# The layout of a command. Numbers are little-endian. A string comes behind its u32 length, a repeated field behind
# its u32 count, and an embedded record behind the u32 length of its body. A command begins with a u32 version and
# a u32 sequence number (0 from every sender), the u32 length of what follows these 12 bytes, and the u16 command id.
def u8(value):
    return struct.pack("<B", value)


def u16(value):
    return struct.pack("<H", value)


def u32(value):
    return struct.pack("<I", value)


def u64(value):
    return struct.pack("<Q", value)


def string(text):
    return u32(len(text)) + text


def embedded(body):
    return u32(len(body)) + body


def repeated(items):
    return u32(len(items)) + b"".join(items)


def command(command_id, body):
    return u32(0) + u32(0) + u32(2 + len(body)) + u16(command_id) + body


def ssn_command(command_id, body):
    """A command between a node and a server SN: as above, with version 100 and a sequence number."""
    return u32(100) + u32(7) + u32(2 + len(body)) + u16(command_id) + body


def without_sequence(whole):
    """A command with its sequence number left out, which a server draws for each one that it sends."""
    return whole[:4] + whole[8:]


def ipport(ip, port, tcp_port):
    return embedded(socket.inet_aton(ip) + u16(port) + u16(tcp_port))


def intarray(fields):
    return embedded(repeated([u32(field) for field in fields]))


def netid(fields, level, peer_id, addresses=()):
    return embedded(repeated([u32(field) for field in fields]) + u8(level) + string(peer_id) +
                    repeated([ipport(*address) for address in addresses]))


def getconfig(peer_id, server_sn_version=0, relay_sn_version=0):
    return ssn_command(GET_CONFIG, string(peer_id) + u16(server_sn_version) + u16(relay_sn_version))


def login(node, server_sn_version=0, relay_sn_version=0):
    return ssn_command(LOGIN, node + u16(server_sn_version) + u16(relay_sn_version) + string(b""))


def domains(records):
    return repeated([embedded(u32(low) + u32(high) + u32(domain)) for low, high, domain in records])


def config_answer(server_sn_version=0, server_sns=(), server_domains=(), relay_sn_version=0, relay_sns=(),
                  relay_domains=()):
    """`relay_sns`: (netid, first big field id, second big field id) for each."""
    return ssn_command(GET_CONFIG_RESP, u8(0) + u16(server_sn_version) + repeated(list(server_sns)) +
                       domains(server_domains) + u16(relay_sn_version) +
                       repeated([embedded(relay + u32(first) + u32(second)) for relay, first, second in relay_sns]) +
                       domains(relay_domains))


def datagram(command_id, body, channel=TRANSFER_CHANNEL, version=SIGNALLING_VERSION):
    """A datagram of the shared UDP port: the channel, then a signalling command."""
    return u16(channel) + u16(version) + u8(command_id) + body


def query(peer_id, command_id=QUERY_FIELD):
    return command(command_id, string(peer_id) + ipport("127.0.0.9", 15000, 5688))


def field_answer(*lists):
    return command(QUERY_FIELD_RESP, repeated([intarray(fields) for fields in lists]))


def cmd_statistic(reporter, counters):
    """`counters`: (command id, sent, bytes sent, received, bytes received, milliseconds, start, end) for each."""
    return command(PEER_CMD_STATISTIC, reporter + repeated([embedded(u16(first) + b"".join(u32(n) for n in rest))
                                                            for first, *rest in counters]))


def sn_statistic(reporter, start, end, received, sent, relayed, relay_answers):
    """`received`, `sent` and `relayed`: (count, bytes)."""
    return command(SN_STATISTIC, reporter + u32(start) + u32(end) + u32(received[0]) + u64(received[1]) +
                   u32(sent[0]) + u64(sent[1]) + u32(0) * 5 + u32(relayed[0]) + u64(relayed[1]) + u32(relay_answers))


def sn_state(reporter, parents, children):
    return command(SN_STATE, reporter + repeated(parents) + u32(children))


def control(level, promote=(), degrade=0, change=(), blacklist=(), keepalive=1, next_connect=0):
    return command(SERVER_CONTROL, u8(level) + repeated(promote) + u8(degrade) + repeated(change) +
                   repeated(blacklist) + u8(keepalive) + u32(next_connect))


def receive(connection, count):
    """That many bytes, or those that come before the stream ends or is reset."""
    data = b""
    with contextlib.suppress(ConnectionResetError):
        while len(data) < count and (more := connection.recv(count - len(data))):
            data += more
    return data


def read_command(connection):
    """One whole command, or b"" when the stream ends first."""
    header = receive(connection, 12)
    if len(header) < 12:
        return b""
    return header + receive(connection, struct.unpack_from("<I", header, 8)[0])


SN_ADDRESS = ("127.0.0.5", 15000, 5688)
SN = netid([1, 1, 1], 1, b"sn", [SN_ADDRESS])
SSN = netid([1], 0, b"ssn", [("127.0.0.1", 16000, 5688)])
OTHER_SN = netid([1, 1, 2], 1, b"other", [("127.0.0.6", 15000, 5688)])


class ServersTest(unittest.TestCase):
    def start(self, *options):
        return self.enterContext(ServersProcess(["--address", LOOPBACK, "--field-query", "0", "--statistics", "0",
                                                 "--server-sn-port", "0", *options]))

    def connect(self, servers, name):
        connection = self.enterContext(socket.create_connection((LOOPBACK, servers.ports[name]), PATIENCE))
        connection.settimeout(PATIENCE)
        return connection

    def exchange(self, connection, request):
        connection.sendall(request)
        return read_command(connection)

    def assert_closed(self, connection):
        self.assertEqual(receive(connection, 1), b"")


class FieldQuery(ServersTest):
    def test_peers_get_the_lists_in_turn_and_keep_them_and_a_pinned_peer_gets_its_own(self):
        servers = self.start("--field", "1.1", "--field", "2.2", "--field", "3.3", "--assign", "pinned=9.9.9")
        for peer_id, fields in [
            (b"a", [1, 1]),
            (b"b", [2, 2]),
            (b"pinned", [9, 9, 9]),
            (b"a", [1, 1]),
            (b"c", [3, 3]),
            (b"d", [1, 1]),
            (b"b", [2, 2]),
        ]:
            with self.subTest(peer_id=peer_id), self.connect(servers, "field-query") as connection:
                self.assertEqual(self.exchange(connection, query(peer_id)), field_answer(fields))
                self.assertEqual(servers.wait_for("query_field .*")[0],
                                 f"query_field {peer_id.decode()} fields={'.'.join(map(str, fields))}")

    def test_without_lists_every_peer_gets_the_default_and_one_connection_carries_several_queries(self):
        servers = self.start()
        connection = self.connect(servers, "field-query")
        self.assertEqual(self.exchange(connection, query(b"a")), field_answer([1, 1, 1, 1]))
        self.assertEqual(self.exchange(connection, query(b"b", QUERY_ALL_FIELD)), field_answer([1, 1, 1, 1]))
        # A query that ends after a whole field lacks only what follows.
        self.assertEqual(self.exchange(connection, command(QUERY_FIELD, string(b"c"))), field_answer([1, 1, 1, 1]))

    def test_a_query_for_all_fields_gets_each_list_once_and_takes_no_turn(self):
        servers = self.start("--field", "1.1", "--field", "2.2", "--field", "1.1", "--assign", "p=3.3",
                             "--assign", "q=2.2")
        connection = self.connect(servers, "field-query")
        self.assertEqual(self.exchange(connection, query(b"ssn", QUERY_ALL_FIELD)),
                         field_answer([1, 1], [2, 2], [3, 3]))
        self.assertEqual(servers.wait_for("query_all_field .*")[0], "query_all_field ssn fields=1.1,2.2,3.3")
        self.assertEqual(self.exchange(connection, query(b"a")), field_answer([1, 1]))


class Statistics(ServersTest):
    def test_each_report_gets_its_line_and_a_control_answer(self):
        servers = self.start()
        connection = self.connect(servers, "statistics")
        for report, level, line in [
            (sn_state(SN, [SSN, OTHER_SN], 4), 1, "sn_state sn level=1 fields=1.1.1 children=4 parents=ssn,other"),
            (sn_state(SN, [], 0), 1, "sn_state sn level=1 fields=1.1.1 children=0 parents=-"),
            (sn_statistic(SN, 1000, 1030, (3, 300), (4, 5_000_000_000), (1, 50), 2), 1,
             "sn_statistic sn level=1 fields=1.1.1 received=3/300 sent=4/5000000000 relayed=1/50 relay_answers=2 "
             "period=1000-1030"),
            (cmd_statistic(SN, [(260, 1, 40, 1, 80, 250, 1000, 1030), (262, 2, 90, 0, 0, 0, 1000, 1030)]), 1,
             "cmd_statistic sn level=1 fields=1.1.1 commands=260:1/40/1/80/250,262:2/90/0/0/0"),
            (cmd_statistic(SN, []), 1, "cmd_statistic sn level=1 fields=1.1.1 commands=-"),
            (sn_state(netid([2, 7], 2, b"top"), [], 9), 2, "sn_state top level=2 fields=2.7 children=9 parents=-"),
            # Peer ids come from the network, so none can break a line or make one of its own.
            (sn_state(netid([2], 0, b"a b\nlistening"), [netid([], 0, b"")], 1), 0,
             r"sn_state a\x20b\x0Alistening level=0 fields=2 children=1 parents=-"),
        ]:
            with self.subTest(line=line):
                self.assertEqual(self.exchange(connection, report), control(level))
                self.assertEqual(servers.wait_for(".*")[0], line)

    def test_orders_wait_for_their_sn_and_go_out_once(self):
        servers = self.start()
        connection = self.connect(servers, "statistics")
        self.assertEqual(self.exchange(connection, sn_state(SN, [SSN], 3)), control(1))
        for order, confirmation in [
            ("promote sn child 1.1.1.1", "queued promote sn child 1.1.1.1"),
            ("promote sn second 1.1.1.2", "queued promote sn second 1.1.1.2"),
            ("blacklist sn ssn", "queued blacklist sn ssn"),
            # A leaf reports nothing: its netid comes with the order.
            ("blacklist sn leaf 1.1.1.1 4 127.0.0.5:15555", "queued blacklist sn leaf 1.1.1.1 4 127.0.0.5:15555"),
            ("degrade sn", "queued degrade sn"),
            ("changenetid sn 2.2 1", "queued changenetid sn 2.2 1"),
            ("changenetid sn 3.3 1", "queued changenetid sn 3.3 1"),  # the later place holds
            ("promote other third 1.1.2.1", "queued promote other third 1.1.2.1"),
        ]:
            self.assertEqual(servers.order(order), confirmation)

        # A report that names the target after the order gives the netid that goes out.
        moved_ssn = netid([1], 0, b"ssn", [("127.0.0.2", 16000, 5688)])
        other = self.connect(servers, "statistics")
        self.assertEqual(self.exchange(other, sn_state(netid([1, 1, 3], 1, b"third-sn"), [moved_ssn], 0)), control(1))

        self.assertEqual(self.exchange(connection, cmd_statistic(SN, [])),
                         control(1, promote=[netid([1, 1, 1, 1], 4, b"child"), netid([1, 1, 1, 2], 4, b"second")],
                                 degrade=1, change=[netid([3, 3], 1, b"sn", [SN_ADDRESS])],
                                 blacklist=[moved_ssn, netid([1, 1, 1, 1], 4, b"leaf", [("127.0.0.5", 15555, 0)])]))
        self.assertEqual(servers.wait_for("control .*")[0],
                         "control sn promote=child@1.1.1.1,second@1.1.1.2 blacklist=ssn,leaf degrade=1 changenetid=3.3@1")
        self.assertEqual(self.exchange(connection, sn_state(SN, [SSN], 3)), control(1))

    def test_keepalive_orders_shape_the_answers_that_follow(self):
        servers = self.start()
        connection = self.connect(servers, "statistics")
        for order, confirmation, answer in [
            ("keepalive 0 7200", "set keepalive 0 7200", control(1, keepalive=0, next_connect=7200)),
            ("keepalive 0 0", "set keepalive 0 0", control(1, keepalive=0, next_connect=0)),
            ("keepalive 1", "set keepalive 1", control(1)),
        ]:
            with self.subTest(order=order):
                self.assertEqual(servers.order(order), confirmation)
                self.assertEqual(self.exchange(connection, sn_state(SN, [], 0)), answer)

    def test_a_bad_order_gets_one_error_line_and_the_end_of_input_ends_nothing(self):
        servers = self.start()
        for order, error in [
            ("bogus sn", 'no order "bogus": the orders are promote, blacklist, degrade, changenetid and keepalive'),
            ("promote sn child", "usage: promote SN_PEERID CHILD_PEERID FIELDS"),
            ("promote sn child 1.1 extra", "usage: promote SN_PEERID CHILD_PEERID FIELDS"),
            ("promote sn child 1..2", '"1..2" is not a field list such as 1.2.3'),
            ("promote sn child 1.4294967296", '"1.4294967296" is not a field list such as 1.2.3'),
            ("promote sn child -1", '"-1" is not a field list such as 1.2.3'),
            ("blacklist sn nobody", "no report has named nobody"),
            ("blacklist sn leaf 1.2 4", "usage: blacklist SN_PEERID TARGET_PEERID [FIELDS LEVEL IP:PORT]"),
            ("blacklist sn leaf 1.2 4 nowhere", '"nowhere" is not an address such as 198.18.0.2:15555'),
            ("blacklist sn leaf 1.2 4 1.2.3.4:70000", '"1.2.3.4:70000" is not an address such as 198.18.0.2:15555'),
            ("degrade", "usage: degrade SN_PEERID"),
            ("changenetid sn 1.2 256", '"256" is not a level from 0 to 255'),
            ("changenetid sn 1.2", "usage: changenetid SN_PEERID FIELDS LEVEL"),
            ("keepalive 2", "usage: keepalive 1, or keepalive 0 SECONDS"),
            ("keepalive 0", "usage: keepalive 1, or keepalive 0 SECONDS"),
            ("keepalive 1 5", "usage: keepalive 1, or keepalive 0 SECONDS"),
            ("keepalive 0 soon", '"soon" is not a number of seconds'),
            ("promote sn child \x1b[2J", r'"\x1B[2J" is not a field list such as 1.2.3'),
        ]:
            with self.subTest(order=order):
                self.assertEqual(servers.order(order), f"error: {error}")

        self.assertEqual(servers.order("degrade \x1b[2J"), r"queued degrade \x1B[2J")
        # Blank lines and line ends of either kind are no orders.
        self.assertEqual(servers.order(" \t\n\ndegrade sn\r"), "queued degrade sn")
        servers.close_input()
        connection = self.connect(servers, "statistics")
        self.assertEqual(self.exchange(connection, sn_state(SN, [], 0)), control(1, degrade=1))
        self.assertTrue(servers.running())


class ConfigurationHost(ServersTest):
    def test_every_getconfig_gets_the_lists_whatever_versions_the_node_holds(self):
        two_addresses = netid([1, 2], 1, b"sn-b", [("10.0.0.2", 8888, 8889), ("198.18.0.2", 8000, 8001)])
        relay = netid([1, 3], 1, b"relay", [("10.0.0.3", 9000, 9001)])
        servers = self.start("--server-sn", "1.1/1/sn-a/10.0.0.1:8888:8888",
                             "--server-sn", "1.2/1/sn-b/10.0.0.2:8888:8889,198.18.0.2:8000:8001",
                             "--server-domain", "0/9/1", "--server-domain", "10/4294967295/2",
                             "--relay-sn", "1.3/1/relay/10.0.0.3:9000:9001/1/2", "--relay-domain", "0/0/7",
                             "--server-sn-version", "3", "--relay-sn-version", "65535")
        expected = config_answer(3, [netid([1, 1], 1, b"sn-a", [("10.0.0.1", 8888, 8888)]), two_addresses],
                                 [(0, 9, 1), (10, 0xFFFFFFFF, 2)], 65535, [(relay, 1, 2)], [(0, 0, 7)])
        connection = self.connect(servers, "server-sn")
        for versions in [(0, 0), (3, 65535), (9, 9)]:
            with self.subTest(versions=versions):
                answer = self.exchange(connection, getconfig(b"node", *versions))
                self.assertEqual(without_sequence(answer), without_sequence(expected))
                self.assertEqual(servers.wait_for("getconfig .*")[0],
                                 f"getconfig node versions={versions[0]} {versions[1]}")
        self.assertGreaterEqual(struct.unpack_from("<I", answer, 4)[0], 100)

    def test_without_lists_the_answer_holds_empty_ones(self):
        servers = self.start()
        answer = self.exchange(self.connect(servers, "server-sn"), getconfig(b""))
        self.assertEqual(without_sequence(answer), without_sequence(config_answer()))
        self.assertEqual(servers.wait_for("getconfig .*")[0], "getconfig - versions=0 0")


class ServerSn(ServersTest):
    def test_a_configuration_update_reaches_the_nodes_logged_in_and_no_other(self):
        servers = self.start()
        node, other, bystander = [self.connect(servers, "server-sn") for _ in range(3)]
        node.sendall(login(SN, 1, 2) + ssn_command(KEEPALIVE, b"") + ssn_command(SESSION_PACKED, string(b"x")))
        self.assertEqual(servers.wait_for("server_sn .*")[0], "server_sn login sn level=1 fields=1.1.1 versions=1 2")
        other.sendall(login(OTHER_SN))
        self.assertEqual(servers.wait_for("server_sn .*")[0], "server_sn login other level=1 fields=1.1.2 versions=0 0")

        self.assertEqual(servers.order("configupdate 7 8"), "queued configupdate 7 8 for 2 nodes")
        for connection in [node, other]:
            self.assertEqual(without_sequence(read_command(connection)),
                             without_sequence(ssn_command(CONFIG_UPDATE, u16(7) + u16(8))))
        # The lists carry the versions announced; the bystander heard nothing before its answer.
        self.assertEqual(without_sequence(self.exchange(bystander, getconfig(b"late"))),
                         without_sequence(config_answer(7, relay_sn_version=8)))

        # A connection logs out only the node that logged in on it.
        node.sendall(ssn_command(LOGOUT, OTHER_SN))
        node.sendall(ssn_command(LOGOUT, SN))
        self.assertEqual(servers.wait_for("server_sn .*")[0], "server_sn logout sn")
        self.assertIn("a logout of other on a connection that it did not log in on is ignored", servers.errors)
        other.close()
        self.assertEqual(servers.wait_for("server_sn .*")[0], "server_sn closed other")
        self.assertEqual(servers.order("configupdate 9 9"), "queued configupdate 9 9 for 0 nodes")
        self.assertEqual(without_sequence(self.exchange(node, getconfig(b"sn"))),
                         without_sequence(config_answer(9, relay_sn_version=9)))

    def test_a_bad_configuration_update_order_gets_one_error_line(self):
        servers = self.start()
        for order, error in [
            ("configupdate", "usage: configupdate SERVERVERSION RELAYVERSION"),
            ("configupdate 1", "usage: configupdate SERVERVERSION RELAYVERSION"),
            ("configupdate 1 2 3", "usage: configupdate SERVERVERSION RELAYVERSION"),
            ("configupdate 1 65536", '"65536" is not a version from 0 to 65535'),
            ("configupdate -1 2", '"-1" is not a version from 0 to 65535'),
            ("configupdates 1 2", 'no order "configupdates": the orders are promote, blacklist, degrade, changenetid '
                                  "and keepalive"),
        ]:
            with self.subTest(order=order):
                self.assertEqual(servers.order(order), f"error: {error}")
        self.assertEqual(servers.order("\tconfigupdate\t1 2\r"), "queued configupdate 1 2 for 0 nodes")


class Probe(ServersTest):
    def test_a_probe_is_answered_with_its_sequence_and_anything_else_is_dropped(self):
        servers = self.start()
        probe = self.enterContext(socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
        probe.bind((LOOPBACK, 0))
        probe.settimeout(PATIENCE)
        server = (LOOPBACK, servers.ports["server-sn"])
        for dropped in [b"", b"\x90", datagram(UDP_DETECT, b""), datagram(UDP_DETECT, u32(1), channel=80),
                        datagram(UDP_DETECT_RESP, u32(1)), datagram(UDP_DETECT, u32(1), version=19999)]:
            probe.sendto(dropped, server)
        for sequence in [0, 1, 0xFFFFFFFF]:
            with self.subTest(sequence=sequence):
                probe.sendto(datagram(UDP_DETECT, u32(sequence)), server)
                self.assertEqual(probe.recvfrom(2048), (datagram(UDP_DETECT_RESP, u32(sequence)), server))
                self.assertEqual(servers.wait_for("probe .*")[0],
                                 f"probe {LOOPBACK}:{probe.getsockname()[1]} sequence={sequence}")


class BadInput(ServersTest):
    def test_a_bad_frame_closes_its_connection_alone(self):
        servers = self.start()
        good = {"field-query": (query(b"a"), field_answer([1, 1, 1, 1])),
                "statistics": (sn_state(SN, [], 0), control(1)),
                "server-sn": (getconfig(b"node"), config_answer())}
        bystanders = {name: self.connect(servers, name) for name in good}
        for name, frame, ends_input, reason in [
            ("field-query", b"\0" * 5, True, "the stream ended inside a command"),
            ("field-query", b"", True, None),
            ("field-query", query(b"a")[:-3], True, "the stream ended inside a command"),
            ("field-query", u32(0) * 3, False, "a command of length 0 is not between 2 and 1048576"),
            ("field-query", u32(0) * 2 + u32(1) + b"\0", False, "a command of length 1 is not between 2 and 1048576"),
            # Closed before the body, which never comes.
            ("field-query", u32(0) * 2 + u32(0x100001) + u16(QUERY_FIELD), False, "length 1048577 is not between"),
            ("statistics", u32(0) * 2 + u32(0xFFFFFFFF), False, "length 4294967295 is not between"),
            ("field-query", command(GET_SN, b""), False, "command 260 (COMMAND_GET_SN) is not a field query"),
            ("field-query", command(9999, b""), False, "command 9999 (Unknown Cmd) is not a field query"),
            ("field-query", command(QUERY_FIELD, u32(1000) + b"abc"), False, "a field query breaks off inside a field"),
            ("statistics", query(b"a"), False, "command 256 (COMMAND_QUERY_FIELD) is not a report"),
            ("statistics", command(SN_STATE, embedded(b"\xff" * 3)), False,
             "a report commandsnstate breaks off inside a field"),
            ("statistics", sn_state(SN, [], 0)[:-2], True, "the stream ended inside a command"),
            ("server-sn", u32(100) * 2 + u32(0x100001), False, "length 1048577 is not between"),
            ("server-sn", ssn_command(104, b""), False, "command 104 is not one that a node sends a server SN"),
            ("server-sn", ssn_command(CONFIG_UPDATE, u16(1) + u16(1)), False, "command 108 is not one that a node"),
            ("server-sn", ssn_command(LOGIN, embedded(b"\xff" * 8)), False, "command 103 breaks off inside a field"),
            ("server-sn", ssn_command(GET_CONFIG, u32(1000) + b"ab"), False, "command 101 breaks off inside a field"),
            ("server-sn", login(SN)[:-4], True, "the stream ended inside a command"),
        ]:
            with self.subTest(name=name, frame=frame), self.connect(servers, name) as connection:
                seen_before = servers.errors.count(reason) if reason else 0
                connection.sendall(frame)
                if ends_input:
                    connection.shutdown(socket.SHUT_WR)
                self.assert_closed(connection)
                if reason:
                    self.wait_for_error(servers, reason, seen_before)
                request, answer = good[name]
                self.assertEqual(without_sequence(self.exchange(bystanders[name], request)), without_sequence(answer))

    def test_a_peer_that_leaves_its_answers_unread_is_closed_and_the_others_are_served(self):
        many = [f"--server-sn=1.1/1/{index:08}/10.0.{index // 250}.{index % 250}:8888:8888" for index in range(2500)]
        servers = self.start(*many)
        reader, idle = self.connect(servers, "server-sn"), self.connect(servers, "server-sn")
        answer = self.exchange(reader, getconfig(b"reader"))
        self.assertGreater(len(answer), 100_000)
        with contextlib.suppress(ConnectionError):
            for _ in range(400):  # 40 MB of answers, more than the kernel's buffers and the server's limit together
                idle.sendall(getconfig(b"idle"))
        self.wait_for_error(servers, "it leaves its answers unread; the connection is closed", 0)
        self.assertEqual(without_sequence(self.exchange(reader, getconfig(b"reader"))), without_sequence(answer))

    def test_a_command_may_come_in_pieces_while_other_connections_are_served(self):
        servers = self.start()
        slow, quick = self.connect(servers, "field-query"), self.connect(servers, "field-query")
        request = query(b"slow")
        for piece in [request[:5], request[5:13], request[13:-1]]:
            slow.sendall(piece)
            self.assertEqual(self.exchange(quick, query(b"quick")), field_answer([1, 1, 1, 1]))
        self.assertEqual(self.exchange(slow, request[-1:]), field_answer([1, 1, 1, 1]))

    def test_a_connection_that_completes_no_command_in_time_is_closed(self):
        servers = self.start("--idle-timeout", "1")
        silent, halfway, answered = [self.connect(servers, "statistics") for _ in range(3)]
        halfway.sendall(sn_state(SN, [], 0)[:20])
        self.assertEqual(self.exchange(answered, sn_state(SN, [], 0)), control(1))
        for connection in [silent, halfway, answered]:
            self.assert_closed(connection)
        self.wait_for_error(servers, "no command came for 1 s; the connection is closed", 2)

    def wait_for_error(self, servers, text, seen_before):
        """Waits for one more line of standard error that holds the text."""
        deadline = time.monotonic() + PATIENCE
        while servers.errors.count(text) <= seen_before and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertGreater(servers.errors.count(text), seen_before, servers.errors)


class Program(ServersTest):
    def test_a_signal_ends_it_with_exit_code_0(self):
        for number in [signal.SIGINT, signal.SIGTERM]:
            with self.subTest(signal=number), ServersProcess(["--address", LOOPBACK, "--field-query", "0",
                                                              "--statistics", "0", "--server-sn-port", "0"]) as servers:
                servers.close_input()
                connection = self.connect(servers, "field-query")
                self.assertEqual(self.exchange(connection, query(b"a")), field_answer([1, 1, 1, 1]))
                servers.send_signal(number)
                self.assertEqual(servers.wait(), 0)

    def test_the_listening_line_gives_the_ports_bound(self):
        with socket.socket() as probe:
            probe.bind((LOOPBACK, 0))
            free = probe.getsockname()[1]
        servers = self.enterContext(ServersProcess(["--address", LOOPBACK, "--field-query", str(free),
                                                    "--statistics", "0", "--server-sn-port", "0"]))
        self.assertEqual(servers.ports["field-query"], free)
        self.assertNotIn(servers.ports["statistics"], (0, free))
        self.assertNotIn(servers.ports["server-sn"], (0, free, servers.ports["statistics"]))

    def test_what_keeps_it_from_starting_gets_one_line_and_its_exit_code(self):
        taken = self.enterContext(socket.create_server((LOOPBACK, 0)))
        for options, code, message in [
            (["--bogus"], 2, "--bogus"),
            (["stray"], 2, "stray"),
            (["--field", "1.x"], 2, '--field: "1.x" is not a field list'),
            (["--field", ""], 2, '--field: "" is not a field list'),
            (["--assign", "1.2"], 2, '--assign: "1.2" is not of the form PEERID=FIELDS'),
            (["--assign", "a=1", "--assign", "a=2"], 2, "--assign: a is pinned twice"),
            (["--field-query", "65536"], 2, "--field-query"),
            (["--idle-timeout", "0"], 2, "--idle-timeout"),
            (["--address", "localhost"], 2, '--address: "localhost" is not an IP address'),
            (["--server-sn", "1.2/5/sn/1.2.3.4:8888:8888"], 2, '--server-sn: "1.2/5/sn/1.2.3.4:8888:8888" is not of'),
            (["--server-sn", "1.2/1/sn/1.2.3.4:8888"], 2, "is not of the form FIELDS/LEVEL/PEERID/IP:UDPPORT:TCPPORT"),
            (["--server-sn", "1.2/1//1.2.3.4:1:2"], 2, "--server-sn"),
            (["--server-sn", "1.2/1/sn/1.1.1.1:1:2,1.1.1.2:1:2,1.1.1.3:1:2"], 2, "--server-sn"),
            (["--relay-sn", "1.2/1/relay/1.2.3.4:1:2/3"], 2, "--relay-sn"),
            (["--server-domain", "5/4/1"], 2, '--server-domain: "5/4/1" is not of the form LOW/HIGH/DOMAIN'),
            (["--relay-domain", "1/2"], 2, "--relay-domain"),
            (["--server-sn-version", "65536"], 2, "--server-sn-version"),
            (["--field-query", str(taken.getsockname()[1])], 1,
             f"the field-query server cannot listen on {LOOPBACK}:{taken.getsockname()[1]}"),
        ]:
            with self.subTest(options=options):
                result = subprocess.run([servers_program(), "--address", LOOPBACK, "--statistics", "0",
                                         "--server-sn-port", "0", *options],
                                        stdin=subprocess.DEVNULL, capture_output=True, encoding="utf-8",
                                        timeout=PATIENCE)
                self.assertEqual((result.returncode, result.stdout), (code, ""))
                self.assertRegex(result.stderr, rf"\Avantrel-servers: [^\n]*{message}[^\n]*\n\Z")


if __name__ == "__main__":
    unittest.main()
