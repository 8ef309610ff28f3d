"""The simulation server driven over loopback by an independent front end.

Run by CTest with GRIDSIM_SERVER_PROGRAM naming the driven-oscillator
program; each test class may be run on its own (python3 test_protocol.py
ClassName).
"""
import os
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from protocol_client import (CMD, CMD_ERROR, CMD_REPLY, HELLO_SCS, HELLO_SDS, SDS_INPUT_DATA,
                             SDS_OUTPUT_DATA, Connection, DataSession, ServerProcess, Workspace,
                             header, output_values, packet, real_time, result_trajectories)

PROGRAM = os.environ.get("GRIDSIM_SERVER_PROGRAM", "")
MODEL = "driven_oscillator"
CREATED, RUNNING, SUSPENDED = 1, 2, 3
SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "runtime error:")


class ServerCase(unittest.TestCase):
    """Starts the program in server mode for one workspace."""

    def start(self, stop=1.0, interval=0.02, options="", address="127.0.0.1:0", extra=(),
              initialisations=1, earlier_result=None):
        """The program on a new workspace. A run initialises once, and once
        more at each wake that the front end sends before its start (a
        change, an initialisation asked for) and at each restart: the test
        gives the number it allows, beyond which the program is killed.
        With earlier_result (bytes) the result file is there before the
        program starts."""
        ws = Workspace(MODEL, stop=stop, interval=interval, options=options)
        self.addCleanup(ws.cleanup)
        if earlier_result is not None:
            with open(ws.result, "wb") as f:
                f.write(earlier_result)
        server = ServerProcess(PROGRAM, ["-f", ws.settings, "-r", ws.result, "-server", address]
                               + list(extra), ws.dir, initialisations)
        self.addCleanup(server.kill)
        self.addCleanup(self.assert_no_runaway, server)
        self.servers = getattr(self, "servers", []) + [server]
        return ws, server

    def assert_no_runaway(self, server):
        self.assertEqual(server.runaway(), "")

    def connect(self, port):
        c = Connection(port)
        self.addCleanup(c.close)
        return c

    def command_session(self, port):
        c = self.connect(port)
        c.hello_scs()
        return c

    def data_session(self, port, hello):
        d = DataSession(port, hello)
        self.addCleanup(d.close)
        return d

    def expect_reply(self, connection, command, reply_type, text):
        self.assertEqual(connection.command(command), (reply_type, text), command)

    def wait_until(self, condition, timeout=30.0, what="condition"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return
            for server in getattr(self, "servers", []):
                self.assert_no_runaway(server)
            time.sleep(0.01)
        self.fail("timed out waiting for " + what)

    def state(self, connection):
        reply_type, text = connection.command("getSimulationState()")
        self.assertEqual(reply_type, CMD_REPLY)
        return int(text.strip("{}"))

    def sim_time(self, connection):
        reply_type, text = connection.command("getTime()")
        self.assertEqual(reply_type, CMD_REPLY)
        return float(text.strip("{}"))

    def assert_holds(self, connection, suspended, interval):
        """Checks that a run suspended when its time was `suspended` holds:
        it goes on to its next communication point at most, however long
        that takes, and no further while 0.8 s of real time pass. Gives the
        time it holds at."""
        limit = suspended + interval + 1e-9
        for pause in (0.3, 0.5):
            time.sleep(pause)
            now = self.sim_time(connection)
            self.assertLessEqual(now, limit, "a suspended run goes on")
        return now

    def finish(self, server, code, timeout=60.0):
        """Waits for the program's end and checks its exit code and that no
        sanitizer spoke."""
        ended = server.wait(timeout)
        self.assert_no_runaway(server)
        self.assertEqual(ended, code, server.stderr())
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, server.stderr())


class CreatedState(ServerCase):
    """Commands and packets against a run that waits for its start."""

    @classmethod
    def setUpClass(cls):
        cls.ws = Workspace(MODEL, stop=1.0, interval=0.02, options=real_time())
        cls.addClassCleanup(cls.ws.cleanup)
        # One initialisation, which test_replies_and_errors asks for.
        cls.server = ServerProcess(PROGRAM, ["-f", cls.ws.settings, "-r", cls.ws.result,
                                             "-server", "127.0.0.1:0"], cls.ws.dir, 1)
        # Also when the set-up or the tear-down below fails.
        cls.addClassCleanup(cls.server.kill)
        cls.host, cls.port = cls.server.address()
        cls.control = Connection(cls.port)
        cls.addClassCleanup(cls.control.close)
        cls.control_id = cls.control.hello_scs()

    @classmethod
    def tearDownClass(cls):
        cls.control.command("stopSimulation()")
        code = cls.server.wait(60)
        assert not cls.server.runaway(), cls.server.runaway()
        assert code == 22, (code, cls.server.stderr())
        for mark in SANITIZER_MARKS:
            assert mark not in cls.server.stderr(), cls.server.stderr()

    def test_listening_line_names_loopback(self):
        self.assertEqual(self.host, "127.0.0.1")
        self.assertNotIn("no authentication", self.server.stdout() + self.server.stderr())

    def test_session_numbers_grow(self):
        first = self.connect(self.port).hello_scs()
        second = self.connect(self.port).hello_scs()
        self.assertGreater(first, self.control_id)
        self.assertEqual(second, first + 1)

    def test_replies_and_errors(self):
        c = self.command_session(self.port)
        ok, error = CMD_REPLY, CMD_ERROR
        cases = [
            ("getModelName()", ok, '{"driven_oscillator"}'),
            ("getSimulationState()", ok, "{1}"),
            ("getTime()", ok, "{0}"),
            ("getStartTime()", ok, "{0}"),
            ("getStopTime()", ok, "{1}"),
            ("isSynchronizedWithRealTime()", ok, "{true}"),
            ("getVariableNames()", ok, '{"x", "v", "der(x)", "der(v)", "omega", "energy", "pos", '
                                       '"minus_v", "k", "d", "w", "stiffness"}'),
            ("getStateVariableNames()", ok, '{"x", "v"}'),
            ("getStateDerivativeVariableNames()", ok, '{"der(x)", "der(v)"}'),
            ("getAlgebraicVariableNames()", ok, '{"omega", "energy", "pos", "minus_v"}'),
            ("getParameterNames()", ok, '{"k", "d", "w", "stiffness"}'),
            ("getInputVariableNames()", ok, '{"u"}'),
            ("getOutputVariableNames()", ok, '{"y"}'),
            ("getVariableDescriptions()", ok,
             '{"position [m]", "velocity [m/s]", "der(position) [m/s]", "der(velocity) [m/s2]", '
             '"angular frequency [rad/s]", "energy [J]", "position [m]", '
             '"negated velocity [m/s]", "stiffness [N/m]", "damping [1/s]", '
             '"natural frequency [rad/s]", "stiffness [N/m]"}'),
            # Values of the initialised run: aliases resolve to their
            # targets, a negated alias of 0 is -0.
            ('getVariableValues({"x", "pos", "v", "minus_v", "w", "u", "x"})', ok,
             "{1, 1, 0, -0, 1, 0, 1}"),
            ("getVariableValues({})", ok, "{}"),
            ("getVariableValues()", error, '{"Failed to parse arguments"}'),
            ('getVariableValues({"x",})', error, '{"Failed to parse arguments"}'),
            ('getVariableValues({"x", "nope"})', error, '{"Unknown variable: nope"}'),
            ('setParameterValues({"k"})', error, '{"Odd number of arguments to setParameters"}'),
            ('setParameterValues({"nope", 1})', error, '{"Unknown variable nope"}'),
            ("setParameterValues(k, 1)", error, '{"Failed to parse arguments"}'),
            ('setInputValues({"u"})', error, '{"Odd number of arguments to setInputValue"}'),
            ('setInputValues({"x", 1})', error, '{"Unknown variable x"}'),
            ('setSubscription({"nope"})', error, '{"Unknown variable: nope"}'),
            ("setSubscription(x)", error, '{"Parse error"}'),
            ("continueSimulation()", error, '{"Simulation is not suspended"}'),
            ("suspendSimulation()", error, '{"Simulation is not running"}'),
            ("getTime", error, '{"UNKNOWN COMMAND"}'),
            ("gettime()", error, '{"UNKNOWN COMMAND"}'),
            ("", error, '{"UNKNOWN COMMAND"}'),
            # Text after a literal is ignored.
            ("getTime() and more", ok, "{0}"),
        ]
        for command, reply_type, text in cases:
            with self.subTest(command=command):
                self.expect_reply(c, command, reply_type, text)
        # The output is computed once the model is initialised.
        self.expect_reply(c, "initializeSimulation()", CMD_REPLY, '{"true"}')
        self.wait_until(lambda: c.command('getVariableValues({"y"})') == (CMD_REPLY, "{1}"),
                        what="the initialised output")
        self.expect_reply(c, "getSimulationState()", CMD_REPLY, "{1}")
        reply_type, text = c.command("getSolverStats()")
        self.assertEqual(reply_type, CMD_REPLY)
        evaluations, events = (int(n) for n in text.strip("{}").split(", "))
        self.assertGreater(evaluations, 0)
        self.assertGreaterEqual(events, 0)

    def test_subscription_sequence_advances(self):
        c = self.command_session(self.port)
        self.expect_reply(c, 'setSubscription({"x"})', CMD_REPLY, "{1}")
        self.expect_reply(c, 'setSubscription({"x", "x"})', CMD_REPLY, "{2}")
        self.expect_reply(c, "setSubscription({})", CMD_REPLY, "{3}")

    def test_other_packet_types_keep_the_session(self):
        c = self.command_session(self.port)
        for packet_type in (CMD_REPLY, CMD_ERROR, SDS_OUTPUT_DATA, 7, SDS_INPUT_DATA, 9, 200, 0):
            with self.subTest(packet_type=packet_type):
                self.assertEqual(c.request(packet_type, b"\x01\x02"), (CMD_ERROR, ""))
        self.expect_reply(c, "getSimulationState()", CMD_REPLY, "{1}")
        # A command before any HELLO is served like any other.
        fresh = self.connect(self.port)
        self.expect_reply(fresh, "getModelName()", CMD_REPLY, '{"driven_oscillator"}')

    def test_malformed_hello_sds(self):
        c = self.connect(self.port)
        for payload in ("x", "{}", "{", ""):
            with self.subTest(payload=payload):
                self.assertEqual(c.request(HELLO_SDS, payload), (CMD_ERROR, ""))
        self.assertEqual(c.request(HELLO_SDS, '{"x", "nope"}'),
                         (CMD_ERROR, "{Unknown variable: nope }"))
        # Nothing subscribed: the session still takes commands.
        self.expect_reply(c, "getSimulationState()", CMD_REPLY, "{1}")
        self.assertTrue(self.server.wait_for_output("Failed to parse session id: x"))

    def test_hello_sds_with_a_key(self):
        # Digits, quoted or not, name the subscription to follow, also one
        # that nobody has set yet and one beyond the range of a key.
        for payload in ("{5}", '{"5"}', "{99999999999}", '{"7", "x"}'):
            with self.subTest(payload=payload):
                d = self.connect(self.port)
                reply_type, text = d.request(HELLO_SDS, payload)
                self.assertEqual(reply_type, CMD_REPLY)
                self.assertRegex(text, r"^\{\d+\}$")

    def test_split_header_is_gathered(self):
        c = self.command_session(self.port)
        data = packet(CMD, "getTime()")
        for piece in (data[:1], data[1:5], data[5:9], data[9:]):
            c.send(piece)
            time.sleep(0.05)
        self.assertEqual(c.receive_packet()[0::3], (CMD_REPLY, b"{0}"))

    def test_incompatible_version_ends_the_session(self):
        for version in (0, 2):
            with self.subTest(version=version):
                c = self.connect(self.port)
                c.send(header(CMD, 3, version=version) + b"abc")
                self.assertTrue(c.closed_by_server())
        self.assertTrue(self.server.wait_for_output(
            "Received packet with incompatible protocol version."))

    def test_payload_limit(self):
        c = self.connect(self.port)
        c.send(header(CMD, 50000001))
        self.assertTrue(c.closed_by_server())
        self.assertTrue(self.server.wait_for_output("To large input packet received."))
        # The largest payload is read whole and executed.
        c = self.connect(self.port)
        text = b"getTime()" + b" " * (50000000 - 9)
        c.send(header(CMD, len(text)) + text)
        self.assertEqual(c.receive_packet()[0::3], (CMD_REPLY, b"{0}"))

    def test_withheld_payload_holds_no_one_and_times_out(self):
        stalled = self.connect(self.port)
        stalled.send(header(CMD, 100) + b"getTime()")
        half_header = self.connect(self.port)
        half_header.send(b"\x01\x03")
        time.sleep(0.2)
        c = self.command_session(self.port)
        self.expect_reply(c, "getSimulationState()", CMD_REPLY, "{1}")
        # Answered before their deadline: a server that waited for what the
        # others withhold would answer only once it has dropped them.
        self.assertTrue(stalled.not_closed_yet() and half_header.not_closed_yet())
        self.assertTrue(stalled.closed_by_server(timeout=15))
        self.assertTrue(half_header.closed_by_server(timeout=15))
        self.assertTrue(self.server.wait_for_output("not completed within"))


class RunControl(ServerCase):
    """Start, suspend, continue, stop and restart, with what reaches the
    result file and the data sessions."""

    def test_streams_the_exchanges_in_order(self):
        # The streamer merges the exchanges that come while it sends: only
        # the newest values are sure to go out, so which points a data
        # session sees depends on the machine's load. Whatever it sees keeps
        # these rules. The points are 50 ms of wall time apart, so that on an
        # idle machine most of them come.
        ws, server = self.start(stop=0.4, interval=0.02, options=real_time(0.4))
        _, port = server.address()
        c = self.command_session(port)
        d = self.data_session(port, '{"x", "minus_v", "v", "time"}')
        self.assertEqual(d.reply[0], CMD_ERROR)  # "time" is no variable
        d = self.data_session(port, '{"x", "minus_v", "v"}')
        self.assertEqual(d.reply[0], CMD_REPLY)
        self.expect_reply(c, "startSimulation()", CMD_REPLY, "{true}")
        self.expect_reply(c, "startSimulation()", CMD_ERROR,
                          '{"Simulation has already been started"}')
        self.assertTrue(d.ended.wait(60), "the data session stays open after the run")
        self.finish(server, 0)
        # Before the start a data session may see the values the run was set
        # up with, at time 0.
        frames = d.snapshot()
        created = [f for f in frames if f[1] == CREATED]
        self.assertEqual(frames[:len(created)], created)
        self.assertTrue(all(f[2] == 0.0 for f in created))
        frames = frames[len(created):]
        # The values of an exchange never come after those of a later one,
        # and the run's last values always come.
        times = [f[2] for f in frames]
        self.assertTrue(times, "no values of the run came")
        self.assertEqual(times, sorted(times))
        self.assertEqual(times[-1], 0.4)
        # Each packet holds the values of one point of the result file, the
        # negated alias with them.
        result = result_trajectories(ws.result)
        points = {}
        for i, t in enumerate(result["Time"]):
            points.setdefault(t, []).append((result["x"][i], result["minus_v"][i], result["v"][i]))
        for sequence, state, t, values in frames:
            self.assertEqual((sequence, state), (1, RUNNING))
            self.assertIn(t, points)
            self.assertIn(tuple(values), points[t], t)
            self.assertEqual(values[1], -values[2])

    def test_suspend_holds_and_continue_resumes(self):
        _, server = self.start(stop=60.0, interval=0.02, options=real_time())
        _, port = server.address()
        c = self.command_session(port)
        self.expect_reply(c, "startSimulation()", CMD_REPLY, "{true}")
        self.wait_until(lambda: self.sim_time(c) > 0.2, what="the run to go")
        self.expect_reply(c, "suspendSimulation()", CMD_REPLY, "{true}")
        suspended = self.sim_time(c)
        self.assertEqual(self.state(c), SUSPENDED)
        self.expect_reply(c, "suspendSimulation()", CMD_ERROR, '{"Simulation is not running"}')
        held = self.assert_holds(c, suspended, 0.02)
        self.expect_reply(c, "continueSimulation()", CMD_REPLY, '{"true"}')
        self.wait_until(lambda: self.state(c) == RUNNING, what="running again")
        self.wait_until(lambda: self.sim_time(c) > held, what="time to go on")
        self.expect_reply(c, "stopSimulation()", CMD_REPLY, "{true}")
        self.finish(server, 22)
        self.assertIn("Simulation stopped by user.", server.stdout())

    def test_suspend_right_after_start_holds(self):
        # The start's go signal must not release the suspended run later.
        _, server = self.start(stop=60.0, interval=0.02, options=real_time())
        _, port = server.address()
        c = self.command_session(port)
        c.send(packet(CMD, "startSimulation()") + packet(CMD, "suspendSimulation()"))
        self.assertEqual(c.receive_packet()[0::3], (CMD_REPLY, b"{true}"))
        self.assertEqual(c.receive_packet()[0::3], (CMD_REPLY, b"{true}"))
        self.assert_holds(c, self.sim_time(c), 0.02)
        self.assertEqual(self.state(c), SUSPENDED)
        self.expect_reply(c, "stopSimulation()", CMD_REPLY, "{true}")
        self.finish(server, 22)

    def test_stop_before_start(self):
        _, server = self.start()
        _, port = server.address()
        c = self.command_session(port)
        self.expect_reply(c, "stopSimulation()", CMD_REPLY, "{true}")
        self.finish(server, 22)

    def test_parameters_before_start_initialise_again(self):
        ws, server = self.start(stop=0.2, interval=0.02, initialisations=2)
        _, port = server.address()
        c = self.command_session(port)
        self.expect_reply(c, 'setParameterValues({"stiffness", 9, "d", true})', CMD_REPLY,
                          "{true}")
        # The bound parameter follows at the new initialisation.
        self.wait_until(lambda: c.command('getVariableValues({"k", "w", "omega", "d"})')
                        == (CMD_REPLY, "{9, 3, 3, 0}"), what="the new initial values")
        self.expect_reply(c, "startSimulation()", CMD_REPLY, "{true}")
        self.finish(server, 0)
        result = result_trajectories(ws.result)
        self.assertEqual(set(result["omega"]), {3.0})
        self.assertEqual(set(result["k"]), {9.0})

    def test_parameter_changes_reach_the_result_file(self):
        # The run goes on in real time while the front end acts, so it is
        # stopped once it has gone far enough, however long that took.
        ws, server = self.start(stop=60.0, interval=0.01, options=real_time())
        _, port = server.address()
        c = self.command_session(port)
        self.expect_reply(c, "startSimulation()", CMD_REPLY, "{true}")
        self.wait_until(lambda: self.sim_time(c) > 0.3, what="the run to go")
        before = self.sim_time(c)
        self.expect_reply(c, 'setParameterValues({"k", 4})', CMD_REPLY, "{true}")
        after = self.sim_time(c)
        self.wait_until(lambda: self.sim_time(c) > after + 0.3, what="the run to go on")
        # A second change must keep the bound value the model computed
        # from the first.
        self.expect_reply(c, 'setParameterValues({"d", 0.5})', CMD_REPLY, "{true}")
        second = self.sim_time(c)
        self.wait_until(lambda: self.sim_time(c) > second + 1.0, what="the run to go on")
        self.expect_reply(c, "stopSimulation()", CMD_REPLY, "{true}")
        self.finish(server, 22)
        result = result_trajectories(ws.result)
        times, omega, energy = result["Time"], result["omega"], result["energy"]
        # The change takes effect at the first communication point after the
        # command (an event point: left value old, right value new), and a
        # value the model computed is never reverted afterwards.
        changed = omega.index(2.0)
        self.assertGreater(times[changed], before)
        self.assertLessEqual(times[changed], after + 0.01 + 1e-9)
        self.assertEqual(set(omega[:changed]), {1.0})
        self.assertEqual(set(omega[changed:]), {2.0})
        late = [e for t, e in zip(times, energy) if t > second + 0.05]
        self.assertLess(late[-1], late[0] * 0.9)  # damped from then on

    def test_inputs_from_commands_and_data_sessions(self):
        _, server = self.start(stop=60.0, interval=0.02, options=real_time())
        _, port = server.address()
        c = self.command_session(port)
        d = self.data_session(port, '{"u", "y", "x"}')
        self.expect_reply(c, "startSimulation()", CMD_REPLY, "{true}")
        self.assertTrue(d.wait_for(lambda f: len(f) > 5))
        d.send_packet(SDS_INPUT_DATA, struct.pack("<d", 0.5))
        self.assertTrue(d.wait_for(lambda f: f and f[-1][3][0] == 0.5), "input packet")
        self.expect_reply(c, 'setInputValues({"u", -1})', CMD_REPLY, "{true}")
        self.assertTrue(d.wait_for(lambda f: f and f[-1][3][0] == -1.0), "input command")
        for sequence, state, t, (u, y, x) in d.snapshot():
            if t > 0.0:  # once the model is initialised
                self.assertEqual(y, x)
        wrong = self.data_session(port, '{"u"}')
        wrong.sock.settimeout(None)
        wrong.send_packet(SDS_INPUT_DATA, struct.pack("<dd", 1.0, 2.0))
        self.assertTrue(wrong.ended.wait(10), "a wrong input packet ends its session")
        self.assertEqual(d.snapshot()[-1][3][0], -1.0)
        self.expect_reply(c, "stopSimulation()", CMD_REPLY, "{true}")
        self.finish(server, 22)
        self.assertIn("Received wrong number of input vars: 2 != 1", server.stderr())

    def test_restart_keeps_sessions_and_subscriptions(self):
        _, server = self.start(stop=60.0, interval=0.02, options=real_time(), initialisations=2)
        _, port = server.address()
        c = self.connect(port)
        first = c.hello_scs()
        d = self.data_session(port, "{%d}" % first)
        self.expect_reply(c, 'setSubscription({"x", "minus_v"})', CMD_REPLY, "{1}")
        self.expect_reply(c, "startSimulation()", CMD_REPLY, "{true}")

        def subscribed():
            """The frames that follow the command session's subscription."""
            return [f for f in d.snapshot() if f[0] != 0]

        def new_run():
            """The frames from the first that goes back in time on."""
            times = [f[2] for f in subscribed()]
            back = next((i for i in range(1, len(times)) if times[i] < times[i - 1]), None)
            return [] if back is None else subscribed()[back:]

        # Streamed exchanges may be merged: each wait is for what the
        # streamer promises, the newest values.
        self.wait_until(lambda: any(f[2] > 0.2 for f in subscribed()), what="the first run's values")
        self.expect_reply(c, "restartSimulation()", CMD_REPLY, "{true}")
        self.wait_until(lambda: self.state(c) == CREATED and self.sim_time(c) == 0.0,
                        what="the new run")
        # The new run's initial values come before it starts.
        self.wait_until(lambda: new_run(), what="the new run's initial values")
        self.assertEqual(new_run()[0][2], 0.0)
        self.assertGreater(self.connect(port).hello_scs(), first + 1)
        self.expect_reply(c, 'getVariableValues({"x", "minus_v"})', CMD_REPLY, "{1, -0}")
        self.expect_reply(c, "startSimulation()", CMD_REPLY, "{true}")
        self.wait_until(lambda: any(f[2] > 0.1 for f in new_run()), what="the new run's values")
        # Values follow once the command session has set the subscription.
        self.assertTrue(all(len(f[3]) == 2 and f[0] == 1 for f in subscribed()))
        self.expect_reply(c, "stopSimulation()", CMD_REPLY, "{true}")
        self.finish(server, 22)

    def test_subscriptions_end_with_their_sessions(self):
        _, server = self.start(stop=60.0, interval=0.02, options=real_time())
        _, port = server.address()
        c = self.command_session(port)
        self.expect_reply(c, "startSimulation()", CMD_REPLY, "{true}")
        owner = self.connect(port)
        owner_id = owner.hello_scs()
        self.expect_reply(owner, 'setSubscription({"x", "v"})', CMD_REPLY, "{1}")
        follower = self.data_session(port, "{%d}" % owner_id)
        left = self.connect(port)
        left_id = left.hello_scs()
        self.expect_reply(left, 'setSubscription({"x"})', CMD_REPLY, "{1}")

        def leave(connection):
            """Closes the connection and waits until the server has seen it
            go, so that what connects later comes after."""
            connection.sock.shutdown(socket.SHUT_WR)
            self.assertTrue(connection.closed_by_server(), "the server keeps a closed session")

        leave(left)
        leave(owner)

        def empty(frames):
            return bool(frames) and frames[-1][0] == 0 and frames[-1][3] == []

        # A subscription nobody follows goes with the session that set it.
        late = self.data_session(port, "{%d}" % left_id)
        self.assertTrue(late.wait_for(empty),
                        "the closed session's subscription stays: %r" % late.snapshot()[-1:])
        # One that a data session follows stays while it does...
        self.assertTrue(follower.wait_for(lambda f: len(f) > 10))
        time.sleep(0.2)
        self.assertTrue(all(f[0] == 1 and len(f[3]) == 2 for f in follower.snapshot()))
        # ...and goes with the last that follows it.
        follower.sock.shutdown(socket.SHUT_WR)
        self.assertTrue(follower.ended.wait(20), "the server keeps a closed data session")
        again = self.data_session(port, "{%d}" % owner_id)
        self.assertTrue(again.wait_for(empty), "a subscription outlives its followers")
        self.expect_reply(c, "stopSimulation()", CMD_REPLY, "{true}")
        self.finish(server, 22)

    def test_communication_rate_paces_the_exchanges(self):
        rate = ('<Option name="InteractiveCommunication">'
                '<OptionValue name="rate" value="5"/></Option>')
        _, server = self.start(stop=1.0, interval=0.01, options=real_time() + rate)
        _, port = server.address()
        c = self.command_session(port)
        d = self.data_session(port, '{"x"}')
        started = time.monotonic()
        self.expect_reply(c, "startSimulation()", CMD_REPLY, "{true}")
        self.finish(server, 0)
        self.assertTrue(d.ended.wait(10), "the data session stays open after the run")
        elapsed = time.monotonic() - started
        # At most one exchange per 0.2 s of the run's real time besides the
        # ones that begin and end it, instead of one every 0.01 s of the
        # simulation; the last values always come.
        frames = d.snapshot()
        self.assertLessEqual(len(frames), 5 * elapsed + 4)
        self.assertEqual(frames[-1][2], 1.0)


class Restarts(ServerCase):
    """Commands that come right after a restart act on the new run."""

    ROUNDS = 25

    def restart_then_start(self, follow):
        # The first run and one run per restart.
        _, server = self.start(stop=60.0, interval=0.02, options=real_time(),
                               initialisations=self.ROUNDS + 2)
        _, port = server.address()
        c = self.command_session(port)
        if follow:
            d = self.data_session(port, '{"x"}')
        self.expect_reply(c, "startSimulation()", CMD_REPLY, "{true}")
        for round in range(self.ROUNDS):
            # Sent at once, the way a front end that does not wait for the
            # restart's answer sends them.
            c.send(packet(CMD, "restartSimulation()") + packet(CMD, "startSimulation()"))
            self.assertEqual(c.receive_packet()[0::3], (CMD_REPLY, b"{true}"), round)
            self.assertEqual(c.receive_packet()[0::3], (CMD_REPLY, b"{true}"), round)
            self.wait_until(lambda: self.state(c) == RUNNING, what="round %d to run" % round)
        if follow:
            self.assertTrue(d.wait_for(lambda f: f and f[-1][1] == RUNNING and f[-1][2] > 0))
        # A stop right after a restart ends the program.
        c.send(packet(CMD, "restartSimulation()") + packet(CMD, "stopSimulation()"))
        self.assertEqual(c.receive_packet()[0::3], (CMD_REPLY, b"{true}"))
        self.assertEqual(c.receive_packet()[0::3], (CMD_REPLY, b"{true}"))
        self.finish(server, 22)

    def test_start_right_after_restart(self):
        self.restart_then_start(follow=False)

    def test_start_right_after_restart_with_a_data_session(self):
        self.restart_then_start(follow=True)


class Limits(ServerCase):
    """What one front end, or many, may hold of the server."""

    SESSIONS = 256
    PACKET_TIMEOUT = 5.0

    def test_silent_and_dribbling_connections_are_dropped(self):
        _, server = self.start()
        _, port = server.address()
        # A packet that comes a byte every 0.2 s, each byte well within the
        # packet time-out: its deadline still counts from its first byte.
        dribbler = self.command_session(port)
        dribbled = {}

        def dribble():
            started = time.monotonic()
            data = header(CMD, 1000) + b" " * 1000
            try:
                for i in range(len(data)):
                    dribbler.send(data[i:i + 1])
                    if dribbler.closed_by_server(timeout=0.2) or time.monotonic() - started > 30:
                        break
            except OSError:
                pass
            dribbled["after"] = time.monotonic() - started
            dribbled["bytes"] = i + 1

        thread = threading.Thread(target=dribble)
        thread.start()
        self.addCleanup(thread.join)
        # Connections that never send a byte take every other place...
        silent = [self.connect(port) for _ in range(self.SESSIONS - 1)]
        time.sleep(0.2)
        # ...and still a front end that comes now is served at once, in the
        # place of the oldest of them.
        c = self.command_session(port)
        self.expect_reply(c, "getSimulationState()", CMD_REPLY, "{1}")
        self.assertTrue(server.wait_for_output("which has sent no packet, to make room"))
        # The silent ones go at the end of the time-out, however many.
        for s in silent:
            self.assertTrue(s.closed_by_server(timeout=20), "a silent connection stays")
        thread.join(60)
        self.assertLess(dribbled["after"], 20, "a dribbled packet keeps its session")
        self.assertGreaterEqual(dribbled["after"], self.PACKET_TIMEOUT - 0.5)
        self.assertLess(dribbled["bytes"], 1008)
        self.assertTrue(server.wait_for_output("sent no packet within 5000 ms"))
        self.assertTrue(server.wait_for_output("not completed within 5000 ms"))
        self.expect_reply(c, "stopSimulation()", CMD_REPLY, "{true}")
        self.finish(server, 22)

    def test_lists_beyond_their_limits_are_refused(self):
        _, server = self.start()
        _, port = server.address()
        c = self.command_session(port)

        def names(n):
            return "{%s}" % ", ".join(['"x"'] * n)

        def pairs(n):
            return "{%s}" % ", ".join(['"k", 1'] * n)

        items = '{"Too many items: a command takes at most 32768"}'
        entries = '{"Too many entries: a subscription takes at most 16384"}'
        cases = [
            ("getVariableValues(%s)" % names(32768), CMD_REPLY,
             "{%s}" % ", ".join(["1"] * 32768)),
            ("getVariableValues(%s)" % names(32769), CMD_ERROR, items),
            ("setParameterValues(%s)" % pairs(16384), CMD_REPLY, "{true}"),
            ("setParameterValues(%s)" % pairs(16385), CMD_ERROR, items),
            ("setInputValues({%s})" % ", ".join(['"u", 0'] * 16385), CMD_ERROR, items),
            ("setSubscription(%s)" % names(16384), CMD_REPLY, "{1}"),
            ("setSubscription(%s)" % names(16385), CMD_ERROR, entries),
        ]
        for command, reply_type, text in cases:
            with self.subTest(command=command[:40], length=len(command)):
                self.expect_reply(c, command, reply_type, text)
        refused = self.connect(port)
        self.assertEqual(refused.request(HELLO_SDS, names(16385)), (CMD_ERROR, entries))
        self.assertEqual(refused.request(HELLO_SDS, names(16384))[0], CMD_REPLY)
        self.expect_reply(c, "stopSimulation()", CMD_REPLY, "{true}")
        self.finish(server, 22)

    def test_a_large_command_holds_no_one(self):
        _, server = self.start()
        _, port = server.address()
        probe = self.command_session(port)
        large = self.command_session(port)
        # 40 MB of 10 million names: before, the server read and answered
        # all of them while every other session waited seconds.
        payload = ("getVariableValues({%s})" % ",".join(['"x"'] * 10000000)).encode()
        # Refused at its first item beyond the limit, the list costs the
        # server about what the longest list it takes costs, not 300 times
        # as much: the bound is a few of those (measured now, so that it
        # grows with the machine's load), and at least a second.
        longest = "getVariableValues({%s})" % ",".join(['"x"'] * 32768)
        costs = []
        for _ in range(3):
            started = time.monotonic()
            self.assertEqual(probe.command(longest)[0], CMD_REPLY)
            costs.append(time.monotonic() - started)
        bound = max(1.0, 10 * sorted(costs)[1])
        latencies = []
        answered = threading.Event()

        def round_trips():
            # Until the large command is answered, and a few times at least.
            while not answered.is_set() or len(latencies) < 3:
                started = time.monotonic()
                probe.command("getTime()")
                latencies.append(time.monotonic() - started)
                time.sleep(0.005)

        thread = threading.Thread(target=round_trips)
        thread.start()
        self.addCleanup(thread.join, 60)
        self.addCleanup(answered.set)
        reply = large.request(CMD, payload)
        answered.set()
        thread.join(60)
        self.assertFalse(thread.is_alive(), "the probe hangs")
        self.assertEqual(reply, (CMD_ERROR, '{"Too many items: a command takes at most 32768"}'))
        self.assertLess(max(latencies), bound, "another session waited for the large command")
        self.expect_reply(probe, "stopSimulation()", CMD_REPLY, "{true}")
        self.finish(server, 22)


# What a result file of an earlier run holds, as far as a run that never
# starts is concerned: any bytes, which it leaves as they are.
EARLIER_RESULT = b"the result file of an earlier run\0\x01\x02"


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class Addresses(ServerCase):
    def test_taken_port_fails_to_bind(self):
        _, first = self.start()
        _, port = first.address()
        ws, second = self.start(address="127.0.0.1:%d" % port, earlier_result=EARLIER_RESULT)
        self.finish(second, 100)
        self.assertIn("bind() failed.", second.stderr())
        self.assertIn("Failed to start communication server.", second.stderr())
        # The run never started: the file at its result path is untouched.
        self.assertEqual(read_bytes(ws.result), EARLIER_RESULT)
        c = self.command_session(port)
        self.expect_reply(c, "stopSimulation()", CMD_REPLY, "{true}")
        self.finish(first, 22)

    def test_host_must_be_four_decimal_octets(self):
        # Forms that the classic libc parser takes as some address (a plain
        # number, hexadecimal, the shorter dotted forms) and a port without
        # its colon are refused before anything is bound.
        hosts = {"2130706433:0": "2130706433", "0x7f.1:0": "0x7f.1", "4444": "4444",
                 "1.2.3:0": "1.2.3", "0:0": "0", "127.0.0.01:0": "127.0.0.01",
                 "localhost:0": "localhost", "0x7f.0.0.1": "0x7f.0.0.1",
                 "127.000.000.001": "127.000.000.001"}
        runs = {address: self.start(address=address, earlier_result=EARLIER_RESULT)
                for address in hosts}
        for address, host in hosts.items():
            with self.subTest(address=address):
                ws, server = runs[address]
                self.finish(server, 105)
                self.assertIn("Invalid network address: %s" % host, server.stderr())
                self.assertNotIn("Server listening", server.stdout())
                self.assertEqual(read_bytes(ws.result), EARLIER_RESULT)

    def test_modes_without_a_server_say_so(self):
        modes = {"-i": "linearization mode (-i)", "-?": "usage mode (-?)"}
        servers = {option: self.start(extra=[option])[1] for option in modes}
        for option, name in modes.items():
            with self.subTest(option=option):
                server = servers[option]
                self.finish(server, 0)
                self.assertIn("No server is started in %s: -server is ignored." % name,
                              server.stderr())
                self.assertNotIn("Server listening", server.stdout())

    def test_any_address_warns(self):
        _, server = self.start(address="0.0.0.0:0")
        host, port = server.address()
        self.assertEqual(host, "0.0.0.0")
        c = self.command_session(port)
        self.expect_reply(c, "stopSimulation()", CMD_REPLY, "{true}")
        self.finish(server, 22)
        self.assertIn("The server has no authentication", server.stderr())


if __name__ == "__main__":
    if not PROGRAM:
        sys.exit("GRIDSIM_SERVER_PROGRAM is not set")
    unittest.main()
