"""The generator of the model tables: it reproduces its output byte for byte,
the build's generated files are its output, and faults in the data end it
with a message that names them.

Usage: generator_test.py MODEL_DIR GENERATED_DIR
MODEL_DIR is model/ieee14 of the source tree, GENERATED_DIR the build's
model/ieee14/generated.
"""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

MODEL = None
GENERATED = None
VARIANTS = ("gridsim", "gridsim-base")


def run(data, variant, out, tables=None):
    command = [sys.executable, os.path.join(MODEL, "tools", "generate.py"), "--data", data,
               "--variant", os.path.join(MODEL, variant), "--out", out]
    if tables is not None:
        command += ["--tables", tables]
    # A run takes well under a second; one that does not end fails here, not
    # at the test's time-out.
    return subprocess.run(command, capture_output=True, text=True, timeout=60)


class Reproduces(unittest.TestCase):
    def test_output_is_the_same_on_every_run_and_in_the_build(self):
        with tempfile.TemporaryDirectory() as tmp:
            for variant in VARIANTS:
                first = os.path.join(tmp, variant, "1")
                second = os.path.join(tmp, variant, "2")
                for out in (first, second):
                    r = run(os.path.join(MODEL, "data"), variant, out)
                    self.assertEqual(r.returncode, 0, r.stderr)
                names = sorted(os.listdir(first))
                self.assertEqual(names, ["InstanceTables.h", "ModelVariables.h",
                                         "VariableTables.cpp", "VariableTables.h"])
                built = os.path.join(GENERATED, variant)
                for name in names:
                    self.assertTrue(filecmp.cmp(os.path.join(first, name),
                                                os.path.join(second, name), shallow=False), name)
                    self.assertTrue(filecmp.cmp(os.path.join(first, name),
                                                os.path.join(built, name), shallow=False), name)


class Faults(unittest.TestCase):
    """Each case changes a copy of the data and expects one error line."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.data = os.path.join(self.tmp, "data")
        shutil.copytree(os.path.join(MODEL, "data"), self.data)
        self.tables = os.path.join(self.tmp, "tables")
        os.mkdir(self.tables)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def append(self, relative, text):
        with open(os.path.join(self.data, relative), "a") as f:
            f.write(text)

    def replace(self, relative, old, new):
        path = os.path.join(self.data, relative)
        with open(path) as f:
            text = f.read()
        self.assertIn(old, text)
        with open(path, "w") as f:
            f.write(text.replace(old, new, 1))

    def table(self, text):
        with open(os.path.join(self.tables, "t.csv"), "w") as f:
            f.write(text)

    def expect_error(self, message, variant="gridsim-base"):
        out = os.path.join(self.tmp, "out")
        r = run(self.data, variant, out, self.tables)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertTrue(r.stderr.startswith("generate.py: error: "), r.stderr)
        self.assertIn(message, r.stderr)
        self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(out, "ModelVariables.h")))

    def test_table_names_an_unknown_variable(self):
        self.table("s:state\ngen1_1_25d4.machine.nothing\n")
        self.expect_error("t.csv:2: unknown state name 'gen1_1_25d4.machine.nothing'")

    def test_table_names_a_variable_missing_in_a_variant_that_keeps_the_row(self):
        # A row kept in gridsim only may name the three-phase bus ...
        self.table("a:alg,variant:variant\nbus_3Ph1.Va,gridsim\n")
        for variant in VARIANTS:
            r = run(self.data, variant, os.path.join(self.tmp, variant), self.tables)
            self.assertEqual(r.returncode, 0, r.stderr)
        # ... a row kept in both may not, whichever variant is generated.
        self.table("a:alg,variant:variant\nbus_3Ph1.Va,gridsim\nbus_3Ph1.Vb,\n")
        for variant in VARIANTS:
            self.expect_error("t.csv:3: 'bus_3Ph1.Vb' does not exist in the base variant", variant)

    def test_table_names_a_variable_of_another_class_or_an_alias(self):
        self.table("s:state\nBUS4_24e2.p.vr\n")
        self.expect_error("'BUS4_24e2.p.vr' is an algebraic variable, not a state")
        self.table("a:alg\nFault.p.vr\n")
        self.expect_error("'Fault.p.vr' is an alias of 'BUS4_24e2.p.vr'; name the stored variable")

    def test_var_cells_name_a_variable_of_the_variants_that_keep_the_row(self):
        self.table("v:var\ngen1_1_25d4.machine.nothing\n")
        self.expect_error("t.csv:2: unknown variable name 'gen1_1_25d4.machine.nothing'")
        self.table("v:var,variant:variant\nbus_3Ph1.V_A,gridsim\nbus_3Ph1.V_B,\n")
        for variant in VARIANTS:
            self.expect_error("t.csv:3: 'bus_3Ph1.V_B' does not exist in the base variant", variant)

    def test_table_cells_of_the_wrong_form(self):
        for header, cell, message in (("n:int", "1.5", "not an integer: '1.5'"),
                                      ("x:double", "nan", "NaN is not allowed"),
                                      ("x:double", "one", "not a number: 'one'"),
                                      ("b:bool", "yes", "not a bool: 'yes'"),
                                      ("b:initblock", "1084", "no such block 1084"),
                                      ("b:float", "1", "unknown column type 'float'"),
                                      ("class:int", "1", "field name 'class' is no identifier")):
            self.table("%s\n%s\n" % (header, cell))
            self.expect_error(message)

    def test_two_names_give_one_constant(self):
        with open(os.path.join(self.data, "types", "clash.csv"), "w") as f:
            f.write("name,class,type,unit,displayUnit,start,attrs,alias,description\n"
                    "x_y.z,alg,,,,0.0,,,\nx.y_z,alg,,,,0.0,,,\n")
        self.append("instances.csv", "clash,clash,,\n")
        self.expect_error("both give the constant alg::clash_x_y_z")

    def test_alias_faults(self):
        self.replace("instance_data.csv", "T870_1_26c7,p.ii,alias,-gen8_1_25f5.p.ii",
                     "T870_1_26c7,p.ii,alias,-gen8_1_25f5.p.nothing")
        self.expect_error("alias target 'gen8_1_25f5.p.nothing' of 'T870_1_26c7.p.ii' does not exist")

    def test_alias_cycle(self):
        self.append("instance_data.csv", "BUS2_24c6,p.vr,alias,CL2_1_257c.p.vr,\n")
        self.expect_error("alias cycle through")

    def test_variable_only_in_gridsim_is_an_alias_target_in_base(self):
        self.replace("types/zip_load.csv", "P,alg,,1,,0.0,,,Active power consumption",
                     "P,alg,,1,,0.0,,bus_3Ph1.Va,Active power consumption")
        self.expect_error("alias target 'bus_3Ph1.Va' of 'CL")
        self.expect_error("does not exist in variant base")

    def test_missing_per_instance_value(self):
        self.replace("instance_data.csv", "BUS7_2512,V_b,start,138000.0,\n", "")
        self.expect_error("no per-instance start value for 'BUS7_2512.V_b'")

    def test_unread_marks_only_a_given_parameter(self):
        # A bound parameter, one that a transfer function's numerator binds
        # (nb = 2) ...
        self.replace("types/transfer_function.csv", "bb[1],param,,,,bound,protected,,,nb=2",
                     "bb[1],param,,,,bound,protected unread,,,nb=2")
        self.expect_error("'bb[1]' is marked unread but is no given parameter")
        self.replace("types/transfer_function.csv", "bound,protected unread,,,nb=2",
                     "bound,protected,,,nb=2")
        # ... one that the initialisation computes, and a variable.
        self.replace("types/generator.csv", "exciter.KE0,param,,1,,0.0,protected init,",
                     "exciter.KE0,param,,1,,0.0,protected init unread,")
        self.expect_error("'exciter.KE0' is marked unread but is no given parameter")
        self.replace("types/generator.csv", "protected init unread,", "protected init,")
        self.replace("types/zip_load.csv", "kP,alg,,,,1.0,protected,,",
                     "kP,alg,,,,1.0,protected unread,,")
        self.expect_error("'kP' is marked unread but is no given parameter")

    def test_block_map_faults(self):
        self.replace("blockmap.csv", "init,209,212,203", "init,210,212,204")
        self.expect_error("init blocks do not continue at 209")

    def test_block_map_that_numbers_a_block_twice(self):
        self.replace("blockmap.csv", "init,205,206,335", "init,205,206,337")
        self.expect_error("init base numbers are not 0..")


if __name__ == "__main__":
    MODEL = os.path.abspath(sys.argv[1])
    GENERATED = os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
