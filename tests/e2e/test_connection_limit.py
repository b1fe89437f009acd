"""End-to-end tests of who the endpoint serves: clients past the connection limit, and peers
outside the allow-list, refused as soon as their connection is accepted."""
import time
import unittest
import xmlrpc.client

from http_peers import Server, closed_within, read_all


class ConnectionLimit(unittest.TestCase):
    def test_the_longest_idle_connections_make_room_for_new_clients(self):
        # 400 files leave the server 336 connections (it keeps 64 for itself).
        server = Server(files=400)
        idle = []
        try:
            for _ in range(436):
                idle.append(server.connect())
            start = time.monotonic()
            self.assertEqual(server.echo("served"), "served")
            self.assertLess(time.monotonic() - start, 2)
            # The first to connect were closed to make room, one for each beyond the limit.
            time.sleep(0.3)
            closed = [i for i, s in enumerate(idle) if closed_within(s, 0.001)]
            self.assertEqual(closed, list(range(len(idle) + 1 - 336)))
        finally:
            for s in idle:
                s.close()
            server.stop()


class AllowList(unittest.TestCase):
    def test_a_refused_peer_is_closed_before_anything_is_read_and_warned_of_once(self):
        server = Server(host="127.0.0.1", OSTREL_ALLOWED_PEERS="127.0.0.2")
        try:
            self.assertEqual(server.echo("allowed", source="127.0.0.2"), "allowed")
            for _ in range(5):
                with server.connect(source="127.0.0.1") as s:
                    s.sendall(xmlrpc.client.dumps(("x",), "echo").encode())
                    self.assertEqual(read_all(s), b"")
            self.assertEqual(server.echo("still", source="127.0.0.2"), "still")
        finally:
            err = server.stop()
        self.assertEqual(err.count("Refused connection from peer 127.0.0.1: not an allowed peer"), 1, err)


if __name__ == "__main__":
    unittest.main()
