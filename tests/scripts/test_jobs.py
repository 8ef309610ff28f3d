"""GRIDSIM_JOBS in scripts/run.sh and scripts/test.sh: a positive whole
number, or unset for every core; anything else ends the script with 2 before
it installs or builds anything. The scripts run from a copy whose
install-deps.sh only ends with 99, so a value let through shows as 99 and
nothing is installed or built.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
LET_THROUGH = 99
WAIT = 30


class Jobs(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="gridsim-jobs-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.mkdir(os.path.join(self.dir, "scripts"))
        for name in ("run.sh", "test.sh", "jobs.sh"):
            shutil.copy(os.path.join(SCRIPTS, name), os.path.join(self.dir, "scripts", name))
        with open(os.path.join(self.dir, "scripts", "install-deps.sh"), "w") as f:
            f.write("exit %d\n" % LET_THROUGH)

    def test_a_value_that_is_no_positive_whole_number_ends_the_script_with_2(self):
        cases = [("abc", 2), ("0", 2), ("-4", 2), ("4x", 2), (" 4", 2), ("2.5", 2),
                 ("3", LET_THROUGH), (None, LET_THROUGH)]
        for script in ("run.sh", "test.sh"):
            for value, code in cases:
                with self.subTest(script=script, value=value):
                    env = dict(os.environ)
                    env.pop("GRIDSIM_JOBS", None)
                    if value is not None:
                        env["GRIDSIM_JOBS"] = value
                    run = subprocess.run(["bash", os.path.join(self.dir, "scripts", script)],
                                         env=env, stdin=subprocess.DEVNULL,
                                         capture_output=True, text=True, timeout=WAIT)
                    self.assertEqual(run.returncode, code, run.stderr)
                    if code == 2:
                        self.assertIn("GRIDSIM_JOBS must be a positive whole number", run.stderr)


if __name__ == "__main__":
    unittest.main()
