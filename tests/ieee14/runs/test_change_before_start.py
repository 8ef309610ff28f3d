"""A parameter that a front end sets while the server run waits for its
start gives the run of a settings file that holds the value: the result
file is that run's byte for byte. The change wakes the run, which
initialises with it; the start then initialises it once more, and that
initialisation ended elsewhere than one (a load step of 8 MW at bus 2
collapsed the network). The same holds after a restart, for the
steady-state mode (which solved at the change, without it) and for a change
made after a start and a suspension sent together, while the run is held
before its first step, whatever the run was doing when the suspension came
(the change was taken after the initialisation, without it, when the run
had woken for the start before it).

Run by CTest with GRIDSIM_PROGRAM naming the program, GRIDSIM_STOP the stop
time of the runs and GRIDSIM_RUN_SECONDS the limit of each wait.
"""
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "server"))

from protocol_client import CMD, CMD_REPLY, Connection, ServerProcess, packet

PROGRAM = os.environ.get("GRIDSIM_PROGRAM", "")
STOP = float(os.environ.get("GRIDSIM_STOP", "1.5"))
RUN_SECONDS = float(os.environ.get("GRIDSIM_RUN_SECONDS", "20"))
CREATED = 1
PARAMETER = "pf.powerflow.loads.PCL2_1_257c"
VALUE = "30000000"  # 21.7 MW in the settings file
INITIALISED = "Checking events at initialization."
SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "runtime error:")


# The steady-state mode on a model that has a steady state: without the
# three-phase load, at a tolerance of 1e-4 (30 MW at bus 2 has none).
STEADY_STATE = {"method": "kinsol", "tolerance": "1e-4"}
UNLOADED = {"wyeLoad_3Ph1.P_a": "0", "wyeLoad_3Ph1.P_b": "0", "wyeLoad_3Ph1.P_c": "0"}


def settings_text(value=None, attributes=None, values=None):
    """The program's default settings to STOP, with the load's value given,
    and other attributes of the simulation element and values."""
    with open(PROGRAM + ".sim") as f:
        text = f.read()
    text = re.sub(r' end="[^"]*"', ' end="%r"' % STOP, text, count=1)
    text = re.sub(r' outputSteps="[^"]*"', ' outputSteps="%d"' % round(STOP / 0.02), text, count=1)
    for name, given in (attributes or {}).items():
        text, n = re.subn(r' %s="[^"]*"' % name, ' %s="%s"' % (name, given), text, count=1)
        assert n == 1, "no attribute %s in the settings file" % name
    given = dict(values or {})
    if value is not None:
        given[PARAMETER] = value
    for name, v in given.items():
        pattern = r'(<variable  name="%s"  value=")[^"]*("[^>]*useEquation=")true"' % re.escape(
            name)
        text, n = re.subn(pattern, r'\g<1>%s\g<2>false"' % v, text, count=1)
        assert n == 1, "no such parameter in the settings file"
    return text


class ChangeBeforeStart(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ieee14-change-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def reference(self, code, **settings):
        """The result file of the settings file that holds the value; the
        run ends with `code`."""
        settings = self.write("changed.sim", settings_text(VALUE, **settings))
        result = os.path.join(self.dir, "reference_res.mat")
        # Without a server the run initialises once: a second initialisation
        # kills it at once.
        run = ServerProcess(PROGRAM, ["-f", settings, "-r", result], self.dir, 1)
        self.addCleanup(run.kill)
        ended = run.wait(RUN_SECONDS)
        self.assertEqual(run.runaway(), "", "the settings file's run")
        self.assertIsNotNone(ended, "the settings file's run did not end within %g s"
                             % RUN_SECONDS)
        self.assertEqual(ended, code, run.stderr())
        self.assertEqual(run.stdout().count(INITIALISED), 1)
        with open(result, "rb") as f:
            return f.read()

    def serve(self, initialisations, **settings):
        """The server on the default value; its process, result file and
        command session. The program may initialise `initialisations`
        times in all (once per run, once more at each wake before the start
        that the test sends): at one beyond, it is killed, so that a run
        that initialises on and on fails the test at once instead of
        keeping its waits going until their limits."""
        settings = self.write("run.sim", settings_text(**settings))
        result = os.path.join(self.dir, "server_res.mat")
        server = ServerProcess(PROGRAM, ["-f", settings, "-r", result, "-server", "127.0.0.1:0"],
                               self.dir, initialisations)
        self.addCleanup(server.kill)
        _, port = server.address(timeout=RUN_SECONDS)
        c = Connection(port, timeout=RUN_SECONDS)
        self.addCleanup(c.close)
        c.hello_scs()
        return server, result, c

    def set_value(self, c):
        self.assertEqual(c.command('setParameterValues({"%s", %s})' % (PARAMETER, VALUE)),
                         (CMD_REPLY, "{true}"))

    def ends_as_the_settings_files_run(self, server, result, code=0, **settings):
        """The server's run ends as the settings file's run that holds the
        value: with its exit code `code`, its result file byte for byte."""
        expected = self.reference(code, **settings)
        ended = server.wait(RUN_SECONDS)
        self.assertEqual(server.runaway(), "")
        self.assertEqual(ended, code, server.stderr())
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, server.stderr())
        with open(result, "rb") as f:
            self.assertTrue(f.read() == expected,
                            "the result file is not the settings file's run's")

    def change_and_start(self, server, result, c, code=0, **settings):
        """Sets the value while the run waits, lets the run initialise with
        it and starts it: it initialises once more, and its result file is
        the settings file's run's."""
        initialised = server.stdout().count(INITIALISED)
        self.set_value(c)
        self.assertTrue(server.wait_for_output(INITIALISED, RUN_SECONDS, initialised + 1),
                        "no initialisation with the change")
        self.assertEqual(server.runaway(), "")
        self.assertEqual(c.command("startSimulation()"), (CMD_REPLY, "{true}"))
        self.ends_as_the_settings_files_run(server, result, code, **settings)
        self.assertEqual(server.stdout().count(INITIALISED), initialised + 2)

    def test_a_change_while_the_run_waits_gives_the_settings_files_run(self):
        # At the change and at the start.
        server, result, c = self.serve(2)
        self.change_and_start(server, result, c)

    def test_a_change_after_a_restart_gives_the_settings_files_run(self):
        # The first run's, then the new run's at the change and at the start.
        server, result, c = self.serve(3)
        # The first run is started and held (before or after its
        # initialisation), then restarted.
        c.send(packet(CMD, "startSimulation()") + packet(CMD, "suspendSimulation()"))
        for _ in range(2):
            self.assertEqual(c.receive_packet()[0::3], (CMD_REPLY, b"{true}"))
        # The reply comes when the new run waits for its start.
        self.assertEqual(c.command("restartSimulation()"), (CMD_REPLY, "{true}"))
        self.assertEqual(c.command("getSimulationState()"), (CMD_REPLY, "{%d}" % CREATED))
        self.change_and_start(server, result, c)

    def test_the_steady_state_mode_waits_for_its_start_and_solves_with_the_change(self):
        settings = {"attributes": STEADY_STATE, "values": UNLOADED}
        # The one asked for, then at the change and at the start.
        server, result, c = self.serve(3, **settings)
        # A new initialisation asked for leaves the run waiting too.
        self.assertEqual(c.command("initializeSimulation()"), (CMD_REPLY, '{"true"}'))
        self.assertTrue(server.wait_for_output(INITIALISED, RUN_SECONDS, 1),
                        "no initialisation asked for")
        self.assertEqual(c.command("getSimulationState()"), (CMD_REPLY, "{%d}" % CREATED))
        # KINSOL finds no steady state with the load at 30 MW.
        self.change_and_start(server, result, c, 100, **settings)

    def test_a_change_made_while_held_at_the_start_gives_the_settings_files_run(self):
        # The run's, and one more where the change came before the run's
        # first exchange after it.
        server, result, c = self.serve(2)
        # Started and held at once, either before the run woke or at the end
        # of its initialisation; the change reaches it before its first step.
        c.send(packet(CMD, "startSimulation()") + packet(CMD, "suspendSimulation()"))
        for _ in range(2):
            self.assertEqual(c.receive_packet()[0::3], (CMD_REPLY, b"{true}"))
        if c.command("getTime()") != (CMD_REPLY, "{0}"):
            # The run went past its first step before the suspension came
            # (the server's poll thread held up that long): no such case.
            self.skipTest("the run was held after its first step")
        self.set_value(c)
        self.assertEqual(c.command("continueSimulation()"), (CMD_REPLY, '{"true"}'))
        self.ends_as_the_settings_files_run(server, result)


if __name__ == "__main__":
    unittest.main()
