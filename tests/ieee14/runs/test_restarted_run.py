"""A run of the model that a front end restarts in server mode computes what
a fresh process computes: the restarted run's result file is the fresh
run's byte for byte. The program keeps its equation systems across the runs
of one process, and with them what they learnt from the run before (kept
Jacobians, the last solutions and their slope); a new run must start from
its own initialisation.

The first run is held inside its first steps by real-time pacing at a scale
no wall clock reaches (it waits there for the interrupt that the restart
raises), so that it has solved the model at several times, however loaded
the machine. The settings file is then replaced by the unpaced one, which
the restarted run reads as a fresh process does.

Run by CTest with GRIDSIM_PROGRAM naming the program and GRIDSIM_STOP the
stop time of the runs.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "server"))

from protocol_client import (CMD_REPLY, LAUNCHER, Connection, ServerProcess,
                             result_trajectories)

PROGRAM = os.environ.get("GRIDSIM_PROGRAM", "")
STOP = float(os.environ.get("GRIDSIM_STOP", "1.5"))
# The limit of each wait: the whole test takes 2 s in an optimised build, 9 s
# under the sanitizers.
RUN_SECONDS = float(os.environ.get("GRIDSIM_RUN_SECONDS", "20"))
CREATED = 1
SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "runtime error:")
# Pacing that holds the run at its first completed step: one second of model
# time per 1e12 s of wall time.
HOLDING = ('<Options><Option name="SyncWithRealTime"><OptionValue name="enable" value="true"/>'
           '<OptionValue name="scale" value="1e-12"/></Option></Options>')


def settings_text(paced):
    """The program's default settings with the stop time of these runs."""
    with open(PROGRAM + ".sim") as f:
        text = f.read()
    text = re.sub(r' end="[^"]*"', ' end="%r"' % STOP, text, count=1)
    text = re.sub(r' outputSteps="[^"]*"', ' outputSteps="%d"' % round(STOP / 0.02), text, count=1)
    if paced:
        text = text.replace("</simulation>", HOLDING + "\n</simulation>", 1)
    return text


def first_difference(left, right):
    """The first variable and time at which two result files differ."""
    a, b = result_trajectories(left), result_trajectories(right)
    if sorted(a) != sorted(b):
        return "different variables"
    if len(a["Time"]) != len(b["Time"]):
        return "%d points against %d" % (len(a["Time"]), len(b["Time"]))
    for point, t in enumerate(a["Time"]):
        for name in a:
            if a[name][point] != b[name][point]:
                return "%s at t = %r: %r against %r" % (name, t, a[name][point], b[name][point])
    return "the same values, other bytes"


class RestartedRun(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ieee14-restart-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.settings = os.path.join(self.dir, "run.sim")

    def write_settings(self, paced):
        with open(self.settings, "w") as f:
            f.write(settings_text(paced))

    def wait_until(self, condition, what):
        deadline = time.monotonic() + RUN_SECONDS
        while not condition():
            if time.monotonic() > deadline:
                self.fail("timed out waiting for " + what)
            time.sleep(0.01)

    def fresh_run(self, result):
        """The exit code of the program run to STOP as a process of its own."""
        try:
            done = subprocess.run(LAUNCHER + [PROGRAM, "-f", self.settings, "-r", result],
                                  cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=RUN_SECONDS)
        except subprocess.TimeoutExpired:
            self.fail("the fresh run did not end within %g s" % RUN_SECONDS)
        return done.returncode

    def test_a_restarted_run_writes_the_fresh_runs_result_file(self):
        restarted = os.path.join(self.dir, "restarted_res.mat")
        self.write_settings(paced=True)
        server = ServerProcess(PROGRAM, ["-f", self.settings, "-r", restarted,
                                         "-server", "127.0.0.1:0"], self.dir)
        self.addCleanup(server.kill)
        _, port = server.address(timeout=RUN_SECONDS)
        c = Connection(port, timeout=RUN_SECONDS)
        self.addCleanup(c.close)
        c.hello_scs()
        self.assertEqual(c.command("startSimulation()"), (CMD_REPLY, "{true}"))
        # The first call of the integrator has ended (it says so), and the
        # run waits for the wall clock at the step it reached.
        self.assertTrue(server.wait_for_output("Initial step size", timeout=RUN_SECONDS),
                        server.stdout() + server.stderr())
        self.write_settings(paced=False)
        self.assertEqual(c.command("restartSimulation()"), (CMD_REPLY, "{true}"))

        def created():
            state = c.command("getSimulationState()")
            return state == (CMD_REPLY, "{%d}" % CREATED) and c.command("getTime()") == (
                CMD_REPLY, "{0}")

        self.wait_until(created, "the restarted run to wait for its start")
        self.assertEqual(c.command("startSimulation()"), (CMD_REPLY, "{true}"))
        self.assertEqual(server.wait(RUN_SECONDS), 0, server.stderr())
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, server.stderr())

        fresh = os.path.join(self.dir, "fresh_res.mat")
        self.assertEqual(self.fresh_run(fresh), 0)
        with open(restarted, "rb") as f:
            restarted_bytes = f.read()
        with open(fresh, "rb") as f:
            fresh_bytes = f.read()
        self.assertTrue(restarted_bytes == fresh_bytes,
                        "the restarted run's result file is not the fresh run's: "
                        + first_difference(restarted, fresh))
        self.assertAlmostEqual(result_trajectories(fresh)["Time"][-1], STOP, delta=1e-9)


if __name__ == "__main__":
    unittest.main()
