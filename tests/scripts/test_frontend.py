"""scripts/frontend.py, the front end the README shows, against gridsim in
server mode on loopback: it sets a parameter, subscribes, starts a short run
through the fault and prints the points streamed; a name the program does
not know ends it with 1 and the server's reply, before anything starts.

Run by CTest with GRIDSIM_PROGRAM naming the program, GRIDSIM_STOP the stop
time of the run and GRIDSIM_TEST_TIMEOUT the test's time-out. Every case of
this process shares the model-server test's one deadline, a little before
that time-out; the front end gets a shorter limit of its own, so that a wait
that does not end fails with what it waited for.
"""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "server"))
sys.path.insert(0, os.path.join(HERE, "..", "ieee14", "runs"))

from protocol_client import Connection, result_trajectories
from test_model_server import FAULT_OFF, FAULT_ON, STOP, ServesTheDefaultRun, left

FRONTEND = os.path.join(HERE, "..", "..", "scripts", "frontend.py")
NAMES = ["BUS4_24e2.v", "gen1_1_25d4.machine.w"]


class FrontEnd(ServesTheDefaultRun, unittest.TestCase):
    PREFIX = "gridsim-frontend-"
    RESULT = "frontend_res.mat"

    def frontend(self, *arguments):
        """The front end's run: it gives up at its own limit, before the
        deadline, and is killed at the deadline should it not."""
        own = 0.8 * left()
        try:
            return subprocess.run([sys.executable, FRONTEND, str(self.port), *arguments,
                                   "--timeout", "%.3f" % own],
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=max(own, left()))
        except subprocess.TimeoutExpired:
            self.fail("the front end did not end at its own limit of %.1f s" % own)

    def test_it_streams_a_run_through_the_fault_to_its_last_point(self):
        run = self.frontend("--set", "gen1_1_25d4.machine.H=4.1", *NAMES)
        self.assertEqual(run.returncode, 0, run.stderr)
        code = self.server.wait(left())
        self.assertEqual(code, 0, "still running at the deadline" if code is None
                         else self.server.stderr())
        lines = run.stdout.splitlines()
        self.assertEqual(lines[0], "\t".join(["time"] + NAMES))
        rows = [tuple(float(v) for v in line.split("\t")) for line in lines[1:]]
        self.assertTrue(rows, "no point came")

        # The parameter set before the start is the run's: the file holds it.
        result = result_trajectories(self.result)
        self.assertEqual(result["gen1_1_25d4.machine.H"][0], 4.1)
        # Every row printed is a point of the run, in the order of time, and
        # the run's last point comes; the points in between depend on how
        # fast the streamer sends (it merges the points that come meanwhile).
        points = list(zip(result["Time"], *(result[n] for n in NAMES)))
        stored = set(points)
        for row in rows:
            self.assertTrue(row in stored, "%r is no point of the run" % (row,))
        times = [row[0] for row in rows]
        self.assertEqual(times, sorted(times))
        self.assertEqual(rows[-1], points[-1])
        self.assertAlmostEqual(rows[-1][0], STOP, delta=1e-9)
        # Bus 4 is short-circuited while the fault lasts.
        for t, v, _ in rows:
            if FAULT_ON < t < FAULT_OFF:
                self.assertLess(v, 1e-3, t)
            elif t < FAULT_ON:
                self.assertGreater(v, 0.98, t)

    def test_an_unknown_name_ends_it_with_1_before_the_start(self):
        cases = [(["nope"], 'setSubscription({"nope"}): {"Unknown variable: nope"}'),
                 (["--set", "nope=1"], 'setParameterValues({"nope", 1.0}): '
                                       '{"Unknown variable nope"}')]
        for arguments, text in cases:
            with self.subTest(arguments=arguments):
                run = self.frontend(*arguments)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(text, run.stderr)
                self.assertEqual(run.stdout, "")
        # The run was never started: it still waits for its start.
        c = Connection(self.port, timeout=max(0.1, left()))
        self.addCleanup(c.close)
        c.hello_scs()
        c.sock.settimeout(max(0.1, left()))
        self.assertEqual(c.command("getSimulationState()")[1], "{1}")


if __name__ == "__main__":
    unittest.main()
