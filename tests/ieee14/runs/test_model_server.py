"""gridsim in server mode, driven over loopback by the repository's
independent front end (tests/server/protocol_client.py): the model's names
and initial values before the start, a data session that follows bus 4's
voltage and a rotor's speed through a run with the fault, and the run's end.

Run by CTest with GRIDSIM_PROGRAM naming the program, GRIDSIM_STOP the stop
time of the run and GRIDSIM_TEST_TIMEOUT the test's time-out. Every case of
this process shares one deadline, a little before that time-out, and every
wait (the program's, a connection's) ends at it, so that a wait that does
not end fails with what it waited for.
"""
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "server"))

from protocol_client import (CMD, CMD_REPLY, Connection, ConnectionClosed, DataSession,
                             ServerProcess, packet, result_trajectories)

PROGRAM = os.environ.get("GRIDSIM_PROGRAM", "")
STOP = float(os.environ.get("GRIDSIM_STOP", "1.5"))
DEADLINE = time.monotonic() + 0.9 * float(os.environ.get("GRIDSIM_TEST_TIMEOUT", "600"))
FAULT_ON, FAULT_OFF = 1.0, 1.2
SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "runtime error:")


def left():
    """The time left to this process's waits."""
    return max(0.0, DEADLINE - time.monotonic())


class UpToTheDeadline:
    """A connection whose every receive ends at the deadline."""

    def receive_exactly(self, n):
        data = bytearray()
        while len(data) < n:
            self.sock.settimeout(max(0.01, left()))
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionClosed()
            data += chunk
        return bytes(data)


class BoundConnection(UpToTheDeadline, Connection):
    pass


class BoundDataSession(UpToTheDeadline, DataSession):
    pass


def settings_file(directory):
    """The program's default settings with the stop time of this run."""
    with open(PROGRAM + ".sim") as f:
        text = f.read()
    text = re.sub(r' end="[^"]*"', ' end="%r"' % STOP, text, count=1)
    text = re.sub(r' outputSteps="[^"]*"', ' outputSteps="%d"' % round(STOP / 0.02), text, count=1)
    path = os.path.join(directory, "server.sim")
    with open(path, "w") as f:
        f.write(text)
    return path


def values(reply):
    kind, text = reply
    assert kind == CMD_REPLY, reply
    return [float(v) for v in text.strip("{}").split(", ")]


class ServesTheDefaultRun:
    """A test case's setUp: the program serving the default settings to STOP
    on a free loopback port, from a scratch folder that goes with the test
    (self.dir, self.result, self.server, self.port). PREFIX names the
    folder, RESULT the result file in it."""
    PREFIX = "ieee14-server-"
    RESULT = "server_res.mat"

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix=self.PREFIX)
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.result = os.path.join(self.dir, self.RESULT)
        self.server = ServerProcess(PROGRAM, ["-f", settings_file(self.dir), "-r", self.result,
                                              "-server", "127.0.0.1:0"], self.dir)
        self.addCleanup(self.server.kill)
        _, self.port = self.server.address(left())


class ModelServer(ServesTheDefaultRun, unittest.TestCase):

    def connect(self, cls, *args):
        c = cls(self.port, *args)
        self.addCleanup(c.close)
        return c

    def test_a_run_through_the_fault_streams_its_points(self):
        c = self.connect(BoundConnection)
        c.hello_scs()
        self.assertEqual(c.command("getModelName()"), (CMD_REPLY, '{"ieee14_package.ieee14"}'))
        self.assertEqual(c.command("getStopTime()"), (CMD_REPLY, "{%r}" % STOP))
        kind, names = c.command("getStateVariableNames()")
        self.assertEqual(kind, CMD_REPLY)
        self.assertEqual(names.count('"'), 2 * 84)
        self.assertIn('"gen1_1_25d4.machine.delta"', names)

        # The run is initialised before the start: bus 4 at its operating
        # point, the rotors at nominal speed.
        while True:
            v4, w1 = values(c.command('getVariableValues({"BUS4_24e2.v", '
                                      '"gen1_1_25d4.machine.w"})'))
            if v4 > 0.9 or left() == 0.0:
                break
            time.sleep(0.05)
        self.assertAlmostEqual(v4, 0.994, delta=0.01)
        self.assertEqual(w1, 0.0)

        d = self.connect(BoundDataSession, '{"BUS4_24e2.v", "gen1_1_25d4.machine.w"}')
        self.assertEqual(d.reply[0], CMD_REPLY)
        self.assertEqual(c.command("startSimulation()"), (CMD_REPLY, "{true}"))
        self.assertTrue(d.ended.wait(left()), "the data session stays open after the run")
        code = self.server.wait(left())
        self.assertEqual(code, 0, self.server.stderr())
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, self.server.stderr())

        # The run goes through the fault: bus 4 falls to nothing while it
        # lasts, and the rotors speed up.
        result = result_trajectories(self.result)
        points = list(zip(result["Time"], result["BUS4_24e2.v"], result["gen1_1_25d4.machine.w"]))
        during = [v for t, v, _ in points if FAULT_ON < t < FAULT_OFF]
        before = [v for t, v, _ in points if t < FAULT_ON]
        self.assertTrue(during and before)
        self.assertLess(max(during), 1e-3)
        self.assertGreater(min(before), 0.98)
        self.assertGreater(max(w for _, _, w in points), 1e-3)

        # The streamer merges the exchanges that come while it sends, so
        # which points the data session sees depends on the machine's load;
        # whatever it sees keeps these rules. The values of an exchange never
        # come after those of a later one, each packet holds the values of
        # one point of the result file, and the run's last values come.
        frames = [f for f in d.snapshot() if f[2] > 0.0]
        times = [f[2] for f in frames]
        self.assertTrue(times, "no values of the run came")
        self.assertEqual(times, sorted(times))
        stored = {}
        for t, v, w in points:
            stored.setdefault(t, []).append((v, w))
        for _, _, t, (v, w) in frames:
            self.assertIn((v, w), stored.get(t, []), t)
        self.assertEqual((times[-1], tuple(frames[-1][3])), (points[-1][0], points[-1][1:]))
        self.assertAlmostEqual(times[-1], STOP, delta=1e-9)

    def refused_after_the_start(self, values, code, text):
        """Sets values while the run is held right after its start (before,
        during or after its initialisation) and expects the run to end with
        code and text when the change reaches it."""
        c = self.connect(BoundConnection)
        c.hello_scs()
        c.send(packet(CMD, "startSimulation()") + packet(CMD, "suspendSimulation()"))
        for _ in range(2):
            self.assertEqual(c.receive_packet()[0::3], (CMD_REPLY, b"{true}"))
        self.assertEqual(c.command("setParameterValues({%s})" % values), (CMD_REPLY, "{true}"))
        self.assertEqual(c.command("continueSimulation()"), (CMD_REPLY, '{"true"}'))
        result = self.server.wait(left())
        self.assertEqual(result, code, "still running at the time limit" if result is None else "")
        log = self.server.stdout() + self.server.stderr()
        self.assertIn(text, log)
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, log)

    def test_a_branch_of_no_real_impedance_set_after_the_start_ends_the_run(self):
        # A near-zero impedance made the network solves crawl without a
        # message. Set by a front end, it is refused as when it is bound at
        # the start: 42.
        self.refused_after_the_start('"line10_11_1267a.R", 0, "line10_11_1267a.X", 1e-12', 42,
                                     "Division by zero, (line10_11_1267a.R) / "
                                     "(line10_11_1267a.R ^ 2 + line10_11_1267a.X ^ 2)")

    def test_a_negative_inertia_set_after_the_start_ends_the_run(self):
        # A negative inertia drove the machine into the pole of its torque
        # at a speed of -1 pu, where the integrators stopped, crawled or
        # stepped across it. Set by a front end, it is refused as when it is
        # bound at the start: 30, the model's failed assertion.
        self.refused_after_the_start('"gen1_1_25d4.machine.H", -1', 30,
                                     "The inertia constant gen1_1_25d4.machine.H = -1 s is "
                                     "negative: the machine's swing equation has no meaning "
                                     "there.")

if __name__ == "__main__":
    unittest.main()
