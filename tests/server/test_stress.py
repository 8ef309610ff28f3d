"""Many front ends at once, misbehaving, while a run streams: the server
keeps serving the well-behaved ones, neither crashes nor hangs, and ends
cleanly. Bounded in clients and time; loopback only.
"""
import os
import random
import select
import socket
import statistics
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from protocol_client import (CMD, CMD_ERROR, CMD_REPLY, HELLO_SCS, HELLO_SDS, SDS_INPUT_DATA,
                             Connection, ConnectionClosed, DataSession, ServerProcess, Workspace,
                             header, packet, real_time)

PROGRAM = os.environ.get("GRIDSIM_SERVER_PROGRAM", "")
MODEL = "driven_oscillator"
CLIENTS = 100
# Connections that fill within a few replies: a small window (not below a
# segment, where the peer's window probes still move data), and small
# segments, by which the server's kernel sizes its send buffer.
SILENT = ((socket.SOL_SOCKET, socket.SO_RCVBUF, 65536),
          (socket.IPPROTO_TCP, socket.TCP_MAXSEG, 1460))
STORM_LIMIT = 40.0
SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "runtime error:", "Internal error")


def misbehave(port, kind, rng, withheld, failures):
    """One client's life; failures collects what the client could not do
    that the server should have allowed."""
    try:
        c = Connection(port, timeout=20)
    except OSError as e:
        failures.append("connect: %s" % e)
        return
    try:
        if kind == 0:  # commands, then a reset
            c.hello_scs()
            for text in ("getTime()", 'getVariableValues({"x", "minus_v"})',
                         'setSubscription({"v"})', "getSimulationState()"):
                reply_type, _ = c.command(text)
                if reply_type != CMD_REPLY:
                    failures.append("%s refused" % text)
            c.abort()
        elif kind == 1:  # a data session that leaves after a few frames
            c.send_packet(HELLO_SDS, '{"x", "v"}')
            c.receive_packet()
            for _ in range(rng.randint(1, 3)):
                c.receive_packet()
            c.abort()
        elif kind == 2:  # part of a header
            c.send(header(CMD, 9)[:rng.randint(1, 7)])
            time.sleep(rng.random() * 0.2)
            c.abort()
        elif kind == 3:  # part of a payload
            c.send(header(CMD, 50) + b"getTime()")
            time.sleep(rng.random() * 0.2)
            c.close()
        elif kind == 4:  # a payload withheld until the end
            c.send(header(CMD, 1000) + b"getTime()")
            withheld.append(c)
            return
        elif kind == 5:  # a data session that sends a wrong input packet
            c.send_packet(HELLO_SDS, '{"u"}')
            c.receive_packet()
            c.send_packet(SDS_INPUT_DATA, struct.pack("<ddd", 1.0, 2.0, 3.0))
            time.sleep(rng.random() * 0.2)
            c.close()
        elif kind == 6:  # connects and goes
            c.abort()
        elif kind == 7:  # bytes that are no packet
            c.send(bytes(rng.randrange(256) for _ in range(rng.randint(8, 64))))
            time.sleep(rng.random() * 0.2)
            c.close()
        elif kind == 8:  # unknown packet types, then an orderly close
            c.hello_scs()
            if c.request(200, b"xyz") != (CMD_ERROR, ""):
                failures.append("unknown packet type not refused")
            c.command("getTime()")
            c.close()
        else:  # a data session that never reads
            c.send_packet(HELLO_SDS, '{"x"}')
            withheld.append(c)
            return
    except (ConnectionClosed, OSError):
        # The server may drop a misbehaving client first; that is its right.
        c.close()


def closed_unread(commanders, subscribers, timeout):
    """Whether the server closes each connection within the time, seen
    without reading from it. The kernel resets a connection that is closed
    with bytes unread, or that receives bytes once closed: the commanders'
    commands are still unread, and each subscriber sends an empty input
    packet, which a data session may send at any time."""
    poller = select.poll()
    for c in commanders + subscribers:
        poller.register(c.sock, select.POLLERR | select.POLLHUP)
    for c in subscribers:
        try:
            c.send_packet(SDS_INPUT_DATA)
        except OSError:
            pass  # reset already; the poll sees it too
    left = len(commanders) + len(subscribers)
    deadline = time.monotonic() + timeout
    while left and time.monotonic() < deadline:
        for fd, _ in poller.poll(100):
            poller.unregister(fd)
            left -= 1
    return left == 0


def median_round_trip(session, text, count=5):
    """The median time of a few round trips of the command, which the server
    answers with a reply."""
    times = []
    for _ in range(count):
        started = time.monotonic()
        reply_type, _ = session.command(text)
        times.append(time.monotonic() - started)
        assert reply_type == CMD_REPLY, text[:40]
    return statistics.median(times)


class ManyClients(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace(MODEL, stop=60.0, interval=0.02, options=real_time())
        self.addCleanup(self.ws.cleanup)
        self.server = ServerProcess(PROGRAM, ["-f", self.ws.settings, "-r", self.ws.result,
                                              "-server", "127.0.0.1:0"], self.ws.dir)
        self.addCleanup(self.server.kill)
        _, self.port = self.server.address()

    def finish(self):
        self.assertEqual(self.server.wait(60), 22, self.server.stderr())
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, self.server.stderr() + self.server.stdout())

    def start_streaming(self, subscription):
        """A command session that has started the run and a data session
        that receives its values."""
        control = Connection(self.port)
        self.addCleanup(control.close)
        control.hello_scs()
        watcher = DataSession(self.port, subscription)
        self.addCleanup(watcher.close)
        self.assertEqual(control.command("startSimulation()"), (CMD_REPLY, "{true}"))
        self.assertTrue(watcher.wait_for(lambda f: len(f) > 3))
        return control, watcher

    def test_misbehaving_clients_while_streaming(self):
        control, watcher = self.start_streaming('{"x", "minus_v"}')

        rng = random.Random(14)
        withheld, failures = [], []
        clients = [threading.Thread(target=misbehave,
                                    args=(self.port, i % 10, random.Random(rng.random()),
                                          withheld, failures))
                   for i in range(CLIENTS)]
        latencies = []
        stop = threading.Event()

        def round_trips():
            while not stop.is_set():
                started = time.monotonic()
                reply = control.command('getVariableValues({"x"})')
                latencies.append(time.monotonic() - started)
                if reply[0] != CMD_REPLY:
                    failures.append("control refused: %r" % (reply,))
                time.sleep(0.01)

        monitor = threading.Thread(target=round_trips)
        monitor.start()
        frames_before = len(watcher.snapshot())
        started = time.monotonic()
        for t in clients:
            t.start()
        for t in clients:
            t.join(60)
        self.assertFalse(any(t.is_alive() for t in clients), "a client hangs")
        storm = time.monotonic() - started
        # The stream goes on, and the control session is served some more,
        # however slowly the machine runs both.
        streaming = watcher.wait_for(lambda f: len(f) > frames_before + 5)
        deadline = time.monotonic() + 20
        while len(latencies) <= 10 and monitor.is_alive() and time.monotonic() < deadline:
            time.sleep(0.01)
        stop.set()
        monitor.join(30)
        self.assertFalse(monitor.is_alive(), "the control session hangs")

        self.assertEqual(failures, [])
        self.assertGreater(len(latencies), 10)
        self.assertLess(max(latencies), 3.0, "a round trip waited for a misbehaving client")
        self.assertTrue(streaming, "streaming stalled")
        frames = watcher.snapshot()
        for _, _, _, (x, minus_v) in frames:
            self.assertEqual(len((x, minus_v)), 2)
        # The server drops the clients that withhold a payload; the ones
        # that never read keep their connection.
        self.assertEqual(control.command("getSimulationState()"), (CMD_REPLY, "{2}"))
        self.assertEqual(control.command("stopSimulation()"), (CMD_REPLY, "{true}"))
        self.finish()
        for c in withheld:
            c.close()
        self.assertLess(storm, 30.0)

    def test_clients_that_do_not_read_hold_no_one(self):
        """Front ends that pipeline commands, or subscribe to many values, and
        never read what comes back: the others are served without delay, the
        streaming goes on, and the silent ones are dropped."""
        control, watcher = self.start_streaming('{"x"}')

        commanders, subscribers, commander_ids = [], [], []
        wide = "{%s}" % ", ".join(['"x"'] * 16000)
        for i in range(20):
            c = Connection(self.port, options=SILENT)
            self.addCleanup(c.close)
            if i % 2:
                commander_ids.append(c.hello_scs())
                c.sock.setblocking(False)
                commanders.append(c)
            else:
                # Frames of 128 kB fill the connection within a few of them.
                self.assertEqual(c.request(HELLO_SDS, wide)[0], CMD_REPLY)
                subscribers.append(c)
        # The server answers one command of each session in turn, so while
        # the silent ones send, a round trip may wait for one of theirs each:
        # a pass, which the sanitizers or a loaded machine make longer. The
        # commands are narrow, so that a pass stays far below the 2 s send
        # time-out that a server waiting for a client that does not read
        # shows (a wider command costs more per pass, not fewer passes to
        # fill a connection). The bound is a few passes, and at least a
        # second; a command's cost is measured before the storm, since after
        # it a server that waits for silent clients would make it as long.
        command = "getVariableValues({%s})" % ", ".join(['"x"'] * 1000)
        cost = median_round_trip(control, command)
        bound = max(1.0, 4 * (len(commanders) + 1) * cost)
        burst = packet(CMD, command) * 20
        stop = threading.Event()

        def pump():
            # Whole packets, as fast as each connection takes them.
            unsent = {c: memoryview(b"") for c in commanders}
            while not stop.is_set():
                for c in commanders:
                    try:
                        if not unsent[c]:
                            unsent[c] = memoryview(burst)
                        unsent[c] = unsent[c][c.sock.send(unsent[c]):]
                    except OSError:
                        pass
                time.sleep(0.005)

        def all_dropped():
            output = self.server.stdout() + self.server.stderr()
            return all("Reply to session %d not taken" % i in output for i in commander_ids)

        pumper = threading.Thread(target=pump)
        pumper.start()
        self.addCleanup(stop.set)
        worst, longest_silence = 0.0, 0.0
        frames, since = len(watcher.snapshot()), time.monotonic()
        started = time.monotonic()
        # For some seconds, and until the server has dropped every commander
        # for the replies it does not take; a late round trip ends it early.
        while ((time.monotonic() - started < 6.0 or not all_dropped())
               and time.monotonic() - started < STORM_LIMIT
               and worst < bound):
            t0 = time.monotonic()
            self.assertEqual(control.command("getTime()")[0], CMD_REPLY)
            worst = max(worst, time.monotonic() - t0)
            now, count = time.monotonic(), len(watcher.snapshot())
            if count > frames:
                frames, since = count, now
            longest_silence = max(longest_silence, now - since)
            time.sleep(0.02)
        stop.set()
        pumper.join(10)
        self.assertLess(worst, bound,
                        "a round trip waited for a client that does not read (one command "
                        "takes %.3f s)" % cost)
        self.assertLess(longest_silence, 1.0, "the streaming waited for a client that does not read")
        self.assertTrue(all_dropped(), "a client that does not read stays")
        self.assertTrue(closed_unread(commanders, subscribers, 20), "a silent client stays")
        self.assertEqual(control.command("stopSimulation()"), (CMD_REPLY, "{true}"))
        self.finish()

    def test_sessions_beyond_the_limit_are_refused(self):
        # Data sessions give their places only when no command session can,
        # and only after 30 s without traffic (256 of them take well under a
        # second to open, so the limit is a wait limit here, like the
        # others); a command session idle for long gives its place first.
        limit = 256
        open_connections = []
        self.addCleanup(lambda: [c.close() for c in open_connections])
        for _ in range(limit):
            c = Connection(self.port)
            open_connections.append(c)
            self.assertEqual(c.request(HELLO_SDS, '{"x"}')[0], CMD_REPLY)
        extra = Connection(self.port)
        open_connections.append(extra)
        self.assertEqual(extra.receive_packet()[0::3], (CMD_ERROR, b'{"Too many sessions"}'))
        self.assertTrue(extra.closed_by_server())
        self.assertTrue(self.server.wait_for_output("sessions are open"))
        # A session that leaves makes room for a new one, even a data session
        # while nothing is streamed.
        open_connections.pop(0).close()
        c = Connection(self.port)
        open_connections.append(c)
        self.assertGreater(c.hello_scs(), limit)
        self.assertEqual(c.command("stopSimulation()"), (CMD_REPLY, "{true}"))
        self.finish()


if __name__ == "__main__":
    if not PROGRAM:
        sys.exit("GRIDSIM_SERVER_PROGRAM is not set")
    unittest.main()
