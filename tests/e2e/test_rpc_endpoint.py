"""End-to-end tests of the XML-RPC endpoint against rpc_echo_server."""
import datetime
import http.client
import select
import socket
import subprocess
import time
import unittest
import xmlrpc.client

from ostrel_harness import ECHO_SERVER, EchoServer


class Server(EchoServer):
    """rpc_echo_server, called through xmlrpc.client or with hand-written requests."""

    def __init__(self, env=None):
        super().__init__(env=env)
        self.url = "http://%s:%d/RPC2" % (self.host, self.port)

    def proxy(self, test, **kw):
        proxy = xmlrpc.client.ServerProxy(self.url, allow_none=True, **kw)
        test.addCleanup(proxy("close"))
        return proxy

    def post(self, path, body, method="POST", headers=False):
        conn = http.client.HTTPConnection(self.host, self.port, timeout=10)
        try:
            conn.request(method, path, body, {"Content-Type": "text/xml"})
            resp = conn.getresponse()
            data = resp.read()
            return (resp.status, data, resp.headers) if headers else (resp.status, data)
        finally:
            conn.close()

    def call_raw(self, inner):
        """Posts a hand-written methodCall and returns the unmarshalled result."""
        status, data = self.post("/RPC2", "<?xml version='1.0'?><methodCall>%s</methodCall>" % inner)
        assert status == 200, status
        return xmlrpc.client.loads(data, use_builtin_types=True)[0][0]


class EndpointTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.rpc = self.server.proxy(self, use_builtin_types=True)

    def assertFault(self, call, text_start):
        with self.assertRaises(xmlrpc.client.Fault) as caught:
            call()
        self.assertEqual(caught.exception.faultCode, 1)
        self.assertTrue(caught.exception.faultString.startswith(text_start),
                        caught.exception.faultString)

    def test_values_round_trip(self):
        cases = [
            "héllo wörld 😀 𝄞 中文",
            "",
            "  blanks kept  ",
            "<tag> & \"quotes\" 'apos'",
            None,
            True,
            False,
            0,
            2**31 - 1,
            -2**31,
            1.5,
            1e-05,
            0.1,
            -2.5e300,
            datetime.datetime(2026, 12, 19, 2, 59, 43),
            b"\x00\x01\xfe\xff binary",
            b"",
            [],
            {},
            [1, "two", [3.0, [None, {"k": [b"x"]}]]],
            {"a": {"b": {"c": [1, 2, {"d": "😀"}]}}, "e": None, "": "empty name"},
        ]
        for value in cases:
            with self.subTest(value=value):
                self.assertEqual(self.rpc.echo(value), value)

    def test_large_text(self):
        big = "x😀" * (5 * 1024 * 1024 // 2)
        self.assertGreater(len(big.encode()), 10 * 1024 * 1024)
        self.assertEqual(self.rpc.echo(big), big)

    def test_integers_beyond_32_bits_are_read_but_never_answered(self):
        # As a Python server: <i8> is read, but an answer holding such an int is a fault.
        self.assertEqual(self.rpc.add(2**30, 2**30 - 1), 2**31 - 1)
        self.assertFault(lambda: self.rpc.add(2**30, 2**30), "OverflowError:int exceeds XML-RPC limits")
        cases = [("i8", "2147483647", 2**31 - 1), ("i4", "-7", -7), ("int", " 42 ", 42),
                 ("i8", "-2147483648", -2**31), ("i8", "9223372036854775807", None),
                 ("i8", "-2147483649", None)]
        for tag, text, expected in cases:
            with self.subTest(tag=tag, text=text):
                call = lambda: self.server.call_raw(
                    "<methodName>echo</methodName><params><param><value><%s>%s</%s></value></param></params>"
                    % (tag, text, tag))
                if expected is None:
                    self.assertFault(call, "OverflowError:int exceeds XML-RPC limits")
                else:
                    self.assertEqual(call(), expected)

    def test_a_body_that_is_not_utf8_is_refused_as_python_refuses_it(self):
        head = (b"<?xml version='1.0'?>\n<methodCall>\n<methodName>echo</methodName>\n<params>\n"
                b"<param>\n<value><string>")
        tail = b"</string></value>\n</param>\n</params>\n</methodCall>\n"
        for bad, text in [(b"ab\xff", "not well-formed (invalid token): line 6, column 17"),
                          (b"\xed\xa0\x80", "not well-formed (invalid token): line 6, column 15")]:
            with self.subTest(bad=bad):
                status, data = self.server.post("/RPC2", head + bad + tail)
                self.assertEqual(status, 200)
                with self.assertRaises(xmlrpc.client.Fault) as caught:
                    xmlrpc.client.loads(data)
                self.assertEqual((caught.exception.faultCode, caught.exception.faultString),
                                 (1, "ExpatError:" + text))

    def test_hand_written_forms(self):
        cases = [
            ("<value>bare text</value>", "bare text"),
            ("<value><ex:nil/></value>", None),
            ("<value><nil/></value>", None),
            ("<value><dateTime.iso8601>2026-12-19T02:59:43</dateTime.iso8601></value>",
             datetime.datetime(2026, 12, 19, 2, 59, 43)),
            ("<value><base64>aGVs\nbG8=</base64></value>", b"hello"),
            ("<value><string><![CDATA[<raw>]]></string></value>", "<raw>"),
            ("<value><struct><member><name>k</name><value>1</value></member>"
             "<member><name>k</name><value>2</value></member></struct></value>", {"k": "2"}),
        ]
        for inner, expected in cases:
            with self.subTest(inner=inner):
                got = self.server.call_raw(
                    "<methodName>echo</methodName><params><param>%s</param></params>" % inner)
                self.assertEqual(got, expected)

    def test_control_characters_become_replacement_and_cr_survives(self):
        sent = "a\x1bb\x01c\x00d\x7fe\x0bf"
        self.assertEqual(self.rpc.echo(sent), "a\ufffdb\ufffdc\ufffdd\x7fe\ufffdf")
        # xmlrpc.client sends CR raw, which XML reads as LF; a CR survives as &#13;.
        self.assertEqual(self.server.call_raw(
            "<methodName>echo</methodName><params><param><value><struct><member><name>k\x1b</name>"
            "<value>x&#13;y&#13;\nz</value></member></struct></value></param></params>"), {"k\ufffd": "x\ry\r\nz"})
        self.assertEqual(self.server.call_raw(
            "<methodName>echo</methodName><params><param><value>tab\tline\nend&#13;</value></param></params>"),
            "tab\tline\nend\r")

    def test_line_ends_and_references_read_as_pythons_reader_reads_them(self):
        texts = ["x\ry", "x\r\ny", "\r\r\n\n\r", "end\r", "x&#13;y", "&#13;&#10;\r&#13;\r\n", "a\r<!-- c -->\nb",
                 "<![CDATA[a\r\nb\rc]]>", "&apos;", "&quot;&apos;&amp;&lt;&gt;", "&#39;&#x27;"]
        for text in texts:
            for inner in ["<value><string>%s</string></value>" % text,
                          "<value><struct><member><name>%s</name><value>v</value></member></struct></value>" % text]:
                with self.subTest(inner=inner):
                    call = "<methodName>echo</methodName><params><param>%s</param></params>" % inner
                    python_reads = xmlrpc.client.loads("<methodCall>%s</methodCall>" % call, use_builtin_types=True)
                    self.assertEqual(self.server.call_raw(call), python_reads[0][0])
        self.assertEqual(self.rpc.echo("a\rb\r\nc"), "a\nb\nc")

    def test_introspection(self):
        names = self.rpc.system.listMethods()
        self.assertEqual(names, sorted(names))
        self.assertEqual(names, ["add", "echo", "element", "fail", "length", "passes", "sleep", "system.listMethods",
                                 "system.methodHelp", "system.methodSignature"])
        self.assertEqual(self.rpc.system.methodHelp("add"), "add(a, b) => a + b")
        self.assertEqual(self.rpc.system.methodHelp("nope"), "")
        self.assertEqual(self.rpc.system.methodSignature("add"), "signatures not supported")

    def test_faults(self):
        self.assertFault(lambda: self.rpc.nope(), 'Exception:method "nope" is not supported')
        self.assertFault(lambda: self.rpc.system.multicall([]), "Exception:")
        self.assertFault(lambda: self.rpc._private(), "Exception:")
        self.assertFault(lambda: self.rpc.echo(), "TypeError:echo() takes 1 positional argument but 0 were given")
        self.assertFault(lambda: self.rpc.add(1, 2, 3), "TypeError:add() takes 2 positional arguments")
        self.assertFault(lambda: self.rpc.fail(1, 2), "TypeError:fail() takes from 0 to 1")
        self.assertFault(lambda: self.rpc.fail("boom"), "ValueError:boom")
        self.assertFault(lambda: self.rpc.add("a", 1), "TypeError:")
        self.assertFault(lambda: self.rpc.element(), "TypeError:cannot marshal <class ")
        self.assertFault(lambda: self.rpc.echo(float("inf")), "ValueError:cannot marshal inf")
        for body in ["not xml", "<methodCall><methodName>echo</methodName><params><param>"
                     "<value><int>99999999999999999999</int></value></param></params></methodCall>",
                     "<methodCall><params/></methodCall>",
                     "<methodCall><methodName>echo</methodName><params><param><value><boolean>2"
                     "</boolean></value></param></params></methodCall>",
                     "<methodCall><methodName>echo</methodName><params><param><value>"
                     + "<array><data><value>" * 1100 + "</methodCall>"]:
            with self.subTest(body=body[:80]):
                status, data = self.server.post("/RPC2", body)
                self.assertEqual(status, 200)
                self.assertFault(lambda: xmlrpc.client.loads(data), "XmlRpcError:")
        # The server still answers after all of these.
        self.assertEqual(self.rpc.echo("alive"), "alive")

    def test_http_refusals(self):
        body = xmlrpc.client.dumps(("x",), "echo")
        for path in ["/", "/RPC", "/RPC2/", "/rpc2", "/RPC2?a=1", "/other"]:
            with self.subTest(path=path):
                self.assertEqual(self.server.post(path, body)[0], 404)
        status, _, headers = self.server.post("/RPC2", None, method="GET", headers=True)
        self.assertEqual((status, headers.get("Allow")), (405, "POST"))
        self.assertEqual(self.server.post("/RPC2", body)[0], 200)

    def test_oversized_body_is_refused_before_it_is_read(self):
        with socket.create_connection((self.server.host, self.server.port), timeout=10) as s:
            s.sendall(b"POST /RPC2 HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
                      b"Content-Length: %d\r\n\r\n" % (64 * 1024 * 1024 + 1))
            self.assertIn(b" 413 ", s.recv(4096).split(b"\r\n")[0] + b" ")

    def test_chunked_body_growing_past_the_limit_is_refused(self):
        chunk = b"%x\r\n%s\r\n" % (1 << 20, b"x" * (1 << 20))
        with socket.create_connection((self.server.host, self.server.port), timeout=10) as s:
            s.sendall(b"POST /RPC2 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n")
            answer = b""
            for sent in range(1, 80):
                s.sendall(chunk)
                if select.select([s], [], [], 0)[0]:
                    answer = s.recv(4096)
                    break
            self.assertTrue(answer.startswith(b"HTTP/1.1 413 "), answer[:80])
            self.assertGreaterEqual(sent, 64)

    def test_interleaved_clients_and_idle_keep_alive(self):
        holder = http.client.HTTPConnection(self.server.host, self.server.port, timeout=10)
        body = xmlrpc.client.dumps(("held",), "echo")
        holder.request("POST", "/RPC2", body)
        self.assertEqual(xmlrpc.client.loads(holder.getresponse().read())[0][0], "held")
        held_socket = holder.sock
        # A client that sent half a request and went quiet.
        half = socket.create_connection((self.server.host, self.server.port), timeout=10)
        half.sendall(b"POST /RPC2 HTTP/1.1\r\nHost: x\r\n")
        a, b = self.server.proxy(self), self.server.proxy(self)
        for i in range(20):
            self.assertEqual(a.echo("a%d" % i), "a%d" % i)
            self.assertEqual(b.echo({"b": i}), {"b": i})
        holder.request("POST", "/RPC2", body)
        self.assertEqual(xmlrpc.client.loads(holder.getresponse().read())[0][0], "held")
        self.assertIs(holder.sock, held_socket)
        holder.close()
        half.close()

    def test_hook_runs_while_idle(self):
        before = self.rpc.passes()
        time.sleep(1.6)
        self.assertGreaterEqual(self.rpc.passes() - before, 3)


class PeerTest(unittest.TestCase):
    def test_peer_outside_allow_list_is_closed_unanswered_with_a_warning(self):
        import os
        server = Server(env=dict(os.environ, OSTREL_ALLOWED_PEERS="10.255.255.1, 192.0.2.0/24"))
        try:
            # Reset on the read, or on the write when the reset comes first.
            with self.assertRaises((ConnectionResetError, BrokenPipeError)):  # RemoteDisconnected too
                server.proxy(self).echo("x")
        finally:
            err = server.stop()
        self.assertIn("WARNING Refused connection from peer", err)

    def test_bad_allow_list_stops_the_server(self):
        import os
        proc = subprocess.run([ECHO_SERVER, "0"], env=dict(os.environ, OSTREL_ALLOWED_PEERS="10.0.0.0/33"),
                              capture_output=True, text=True, timeout=10)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("10.0.0.0/33", proc.stderr)


if __name__ == "__main__":
    unittest.main()
