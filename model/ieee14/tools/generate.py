#!/usr/bin/env python3
"""Generates the variable tables and the named constants of one model variant.

The model's data lives in CSV files below model/ieee14/data (see README.md
there): the variables of each component type, the instance list, per-instance
values, the block map and the instance tables of the equations. This script
expands the instances, orders every variable class, resolves the aliases and
writes, for one variant, into the output directory:

  ModelVariables.h    typed index constants, counts, block-number maps
  InstanceTables.h    the instance tables of data/tables/*.csv
  VariableTables.h    declarations of the record's variable tables
  VariableTables.cpp  the variable tables themselves

Only the standard library is used. A fault in the data ends the script with
status 1 and one line "generate.py: error: <where>: <what>" on stderr.

Usage:
  generate.py --data DIR --variant DIR --out DIR [--tables DIR]...
              [--only FILE]...
"""

import argparse
import csv
import functools
import io
import math
import os
import re
import sys

CLASSES = ("state", "alg", "param")
DBL_MAX = 1.7976931348623157e308


class DataError(Exception):
    pass


def fail(where, what):
    raise DataError("%s: %s" % (where, what))


# ---------------------------------------------------------------------------
# CSV reading
# ---------------------------------------------------------------------------

def read_csv(path):
    """Rows of a CSV file as (line number, list of cells); '#' lines and
    blank lines are skipped. The first row is the header."""
    try:
        with open(path, newline="", encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        fail(path, "cannot read: %s" % e.strerror)
    rows = []
    reader = csv.reader(io.StringIO(text))
    for cells in reader:
        line = reader.line_num
        if not cells or (len(cells) == 1 and cells[0].strip() == ""):
            continue
        if cells[0].startswith("#"):
            continue
        rows.append((line, cells))
    return rows


def read_records(path, required):
    """Rows of a CSV file as dicts keyed by the header; every name in
    `required` must be a column."""
    rows = read_csv(path)
    if not rows:
        fail(path, "no header")
    header = [h.strip() for h in rows[0][1]]
    for name in required:
        if name not in header:
            fail("%s:%d" % (path, rows[0][0]), "missing column '%s'" % name)
    records = []
    for line, cells in rows[1:]:
        if len(cells) > len(header):
            fail("%s:%d" % (path, line), "%d cells for %d columns" % (len(cells), len(header)))
        cells = cells + [""] * (len(header) - len(cells))
        rec = dict(zip(header, cells))
        rec["_where"] = "%s:%d" % (path, line)
        records.append(rec)
    return records


def parse_double(text, where):
    t = text.strip()
    try:
        if re.match(r"^[+-]?0[xX]", t):
            return float.fromhex(t)
        value = float(t)
    except ValueError:
        fail(where, "not a number: '%s'" % text)
    if math.isnan(value):
        fail(where, "NaN is not allowed: '%s'" % text)
    return value


def parse_props(text, where):
    """'k=v;k=v' into a dict; a value may be written in double quotes."""
    props = {}
    for part in text.split(";"):
        if part.strip() == "":
            continue
        if "=" not in part:
            fail(where, "expected key=value, got '%s'" % part)
        key, value = part.split("=", 1)
        key = key.strip()
        value = value.strip()
        if len(value) >= 2 and value[0] == '"' and value[-1] == '"':
            value = value[1:-1]
        props[key] = value
    return props


# ---------------------------------------------------------------------------
# Names: ranges, components, order, mangling
# ---------------------------------------------------------------------------

RANGE = re.compile(r"\[([^\]]*\.\.[^\]]*)\]")


def expand_ranges(name, where):
    """'A[1..2,3]' gives 'A[1,3]', 'A[2,3]'; the first subscript varies
    slowest."""
    m = RANGE.search(name)
    if not m:
        return [name]
    lists = []
    for sub in m.group(1).split(","):
        sub = sub.strip()
        if ".." in sub:
            a, b = sub.split("..", 1)
            try:
                lo, hi = int(a), int(b)
            except ValueError:
                fail(where, "bad range '%s'" % sub)
            if hi < lo:
                fail(where, "empty range '%s'" % sub)
            lists.append([str(i) for i in range(lo, hi + 1)])
        else:
            lists.append([sub])
    combos = [[]]
    for values in lists:
        combos = [c + [v] for c in combos for v in values]
    out = []
    for c in combos:
        head = name[:m.start()] + "[" + ",".join(c) + "]"
        for rest in expand_ranges(name[m.end():], where):
            out.append(head + rest)
    return out


def components(name):
    """Splits a name at the dots outside brackets into (text, subscripts)."""
    parts = []
    depth = 0
    start = 0
    for i, ch in enumerate(name):
        if ch == "[":
            depth += 1
        elif ch == "]":
            depth -= 1
        elif ch == "." and depth == 0:
            parts.append(name[start:i])
            start = i + 1
    parts.append(name[start:])
    out = []
    for p in parts:
        subs = []
        text = p
        b = p.find("[")
        if b >= 0:
            text = p[:b]
            for group in re.findall(r"\[([^\]]*)\]", p[b:]):
                for s in group.split(","):
                    subs.append(int(s))
        out.append((text, subs))
    return out


def compare_names(a, b):
    """The table order: component by component, a component with further
    components before one that ends the name, else byte order; then the
    subscripts as numbers."""
    ca, cb = a[1], b[1]
    n = min(len(ca), len(cb))
    for i in range(n):
        ta, tb = ca[i][0], cb[i][0]
        leaf_a = i == len(ca) - 1
        leaf_b = i == len(cb) - 1
        if ta != tb or leaf_a != leaf_b:
            if leaf_a != leaf_b:
                return 1 if leaf_a else -1
            ba, bb = ta.encode(), tb.encode()
            return -1 if ba < bb else 1
    sa = [s for _, subs in ca for s in subs]
    sb = [s for _, subs in cb for s in subs]
    if sa != sb:
        return -1 if sa < sb else 1
    return 0


IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


def mangle(name):
    out = name
    if out.startswith("$"):
        out = out[1:]
    out = out.replace(".", "_").replace("[", "_").replace(",", "_").replace("]", "")
    return out


# ---------------------------------------------------------------------------
# The model: component types, instances, variables
# ---------------------------------------------------------------------------

class Variable:
    __slots__ = ("name", "cls", "type", "unit", "display", "start", "attrs", "alias_spec",
                 "text", "where", "tail", "min", "index", "alias", "negated", "order")

    def __init__(self):
        self.alias = None
        self.negated = False
        self.index = -1
        self.order = 0


TYPE_BITS = {"Real": 0, "Integer": 1, "Boolean": 2}
ATTR_WORDS = {"protected", "timeinv", "hidden", "fixed", "bound", "init", "startparam",
              "alias", "tail", "unread"}


def type_bits(t):
    if t.startswith("enumeration("):
        return 3
    return TYPE_BITS[t]


def substitute(text, values, where):
    def rep(m):
        key = m.group(1)
        if key not in values:
            fail(where, "no value for '{%s}'" % key)
        return values[key]
    return re.sub(r"\{([A-Za-z0-9_.]+)\}", rep, text)


def kept_in(cell, where):
    """The variant tags that keep a row: its variant cell is both (or
    empty), gridsim or base."""
    keep = cell.strip() or "both"
    if keep not in ("both", "gridsim", "base"):
        fail(where, "unknown variant '%s'" % keep)
    return ("gridsim", "base") if keep == "both" else (keep,)


def when_holds(rec, values, where):
    """Whether a row's optional condition key=value holds for the values."""
    cond = rec.get("when", "").strip()
    if not cond:
        return True
    key, _, want = cond.partition("=")
    key = key.strip()
    if key not in values:
        fail(where, "no value for condition '%s'" % key)
    return values[key] == want.strip()


def spec_name(spec):
    """The full name, with a leading '-' when negated, that an alias
    specification (text, prefix of its instance) names."""
    s, prefix = spec
    neg = ""
    if s.startswith("-"):
        neg, s = "-", s[1:]
    return neg + (prefix + s[1:] if s.startswith("@") else s)


class Model:
    def __init__(self, data_dir):
        self.data_dir = data_dir
        self.types = {}
        self.signals = {}
        types_dir = os.path.join(data_dir, "types")
        for entry in sorted(os.listdir(types_dir)):
            if not entry.endswith(".csv"):
                continue
            path = os.path.join(types_dir, entry)
            name = entry[:-4]
            if name.endswith(".signals"):
                self.signals[name[:-8]] = read_records(path, ("stored", "aliases"))
            else:
                self.types[name] = read_records(
                    path, ("name", "class", "type", "unit", "displayUnit", "start", "attrs",
                           "alias", "description"))
        for name in self.signals:
            if name not in self.types:
                fail(os.path.join(types_dir, name + ".signals.csv"),
                     "signals of unknown type '%s'" % name)
        self.instances = read_records(os.path.join(data_dir, "instances.csv"),
                                      ("instance", "types", "variant", "props"))
        self.instance_data = read_records(os.path.join(data_dir, "instance_data.csv"),
                                          ("instance", "variable", "field", "value", "variant"))
        self.blockmap = read_records(os.path.join(data_dir, "blockmap.csv"),
                                     ("partition", "first", "last", "base"))
        self.constants = read_records(os.path.join(data_dir, "model.csv"), ("key", "value"))

    # -- expansion ---------------------------------------------------------

    def expand_type(self, type_name, prefix, values, out, where, depth=0):
        if type_name not in self.types:
            fail(where, "unknown component type '%s'" % type_name)
        if depth > 8:
            fail(where, "component types nest too deep")
        for rec in self.types[type_name]:
            w = rec["_where"]
            if not when_holds(rec, values, w):
                continue
            cls = rec["class"].strip()
            name_t = substitute(rec["name"].strip(), values, w)
            if cls == "use":
                args = dict(values)
                args.update(parse_props(substitute(rec["attrs"], values, w), w))
                sub = rec["type"].strip()
                for p in expand_ranges(name_t, w):
                    self.expand_type(sub, prefix + p + ".", args, out, w, depth + 1)
                continue
            if cls not in CLASSES:
                fail(w, "unknown class '%s'" % cls)
            start_t = substitute(rec["start"].strip(), values, w)
            attrs = substitute(rec["attrs"], values, w).split()
            if start_t == "none":
                continue
            if start_t in ("bound", "init"):
                attrs.append(start_t)
                start_t = "0.0"
            # A constant of the equations takes its value from the settings
            # alone; a variable, or a parameter that a binding or the
            # initialisation computes, is no such constant.
            if "unread" in attrs and (cls != "param" or "bound" in attrs or "init" in attrs):
                fail(w, "'%s' is marked unread but is no given parameter" % name_t)
            for name in expand_ranges(name_t, w):
                v = Variable()
                v.name = prefix + name
                v.cls = cls
                v.type = rec["type"].strip() or "Real"
                if v.type not in TYPE_BITS and not v.type.startswith("enumeration("):
                    fail(w, "unknown type '%s'" % v.type)
                v.unit = rec["unit"].strip()
                v.display = rec["displayUnit"].strip()
                v.start = start_t
                v.attrs = set()
                v.min = -DBL_MAX
                for a in attrs:
                    if a.startswith("min="):
                        v.min = parse_double(a[4:], w)
                    elif a in ATTR_WORDS:
                        v.attrs.add(a)
                    else:
                        fail(w, "unknown attribute '%s'" % a)
                v.alias_spec = (substitute(rec["alias"].strip(), values, w), prefix)
                v.text = substitute(rec["description"], values, w)
                v.where = w
                v.order = len(out)
                out.append(v)
        for rec in self.signals.get(type_name, []):
            w = rec["_where"]
            if not when_holds(rec, values, w):
                continue
            stored = substitute(rec["stored"].strip(), values, w)
            for alias in rec["aliases"].split():
                out.append(("signal", prefix + alias, stored, prefix, w))

    def variables(self, variant):
        """All variables of one variant tag ('gridsim' or 'base'), per class
        in table order, with resolved aliases."""
        found = []
        for rec in self.instances:
            w = rec["_where"]
            if variant not in kept_in(rec["variant"], w):
                continue
            inst = rec["instance"].strip()
            values = parse_props(rec["props"], w)
            values["self"] = inst
            prefix = inst + "." if inst else ""
            for t in rec["types"].split():
                self.expand_type(t, prefix, values, found, w)
        by_name = {}
        signals = []
        for v in found:
            if isinstance(v, tuple):
                signals.append(v)
                continue
            if v.name in by_name:
                fail(v.where, "'%s' defined twice (also %s)" % (v.name, by_name[v.name].where))
            by_name[v.name] = v
        for _, alias, stored, prefix, w in signals:
            if alias not in by_name:
                fail(w, "signal names unknown variable '%s'" % alias)
            v = by_name[alias]
            if v.alias_spec[0] and spec_name(v.alias_spec) != spec_name((stored, prefix)):
                fail(w, "'%s' has another alias target already (%s)" % (alias, v.where))
            v.alias_spec = (stored, prefix)
        self.apply_instance_data(by_name, variant)
        return self.order(by_name, variant)

    def apply_instance_data(self, by_name, variant):
        for rec in self.instance_data:
            w = rec["_where"]
            if variant not in kept_in(rec["variant"], w):
                continue
            inst = rec["instance"].strip()
            name = (inst + "." if inst else "") + rec["variable"].strip()
            if name not in by_name:
                fail(w, "unknown variable '%s'" % name)
            v = by_name[name]
            field = rec["field"].strip()
            value = rec["value"].strip()
            if field == "start":
                v.start = value
            elif field == "alias":
                v.alias_spec = (value, inst + "." if inst else "")
            elif field == "min":
                v.min = parse_double(value, w)
            else:
                fail(w, "unknown field '%s'" % field)
        for v in by_name.values():
            if v.start == "*":
                fail(v.where, "no per-instance start value for '%s'" % v.name)
            v.start = parse_double(v.start, v.where)

    def order(self, by_name, variant):
        per_class = {c: [] for c in CLASSES}
        for v in by_name.values():
            per_class[v.cls].append(v)
        for c in CLASSES:
            body = [v for v in per_class[c] if "tail" not in v.attrs]
            tail = [v for v in per_class[c] if "tail" in v.attrs]
            keyed = [(v, components(v.name)) for v in body]
            keyed.sort(key=functools.cmp_to_key(lambda a, b: compare_names(a, b)))
            tail.sort(key=lambda v: v.order)
            per_class[c] = [v for v, _ in keyed] + tail
            for i, v in enumerate(per_class[c]):
                v.index = i
        # Aliases: the target of a chain, with the negations combined.
        for v in by_name.values():
            spec, prefix = v.alias_spec
            if not spec:
                continue
            neg = False
            seen = [v.name]
            cur = (spec, prefix)
            target = None
            while True:
                name = spec_name(cur)
                if name.startswith("-"):
                    neg = not neg
                    name = name[1:]
                if name not in by_name:
                    fail(v.where, "alias target '%s' of '%s' does not exist in variant %s"
                         % (name, v.name, variant))
                if name in seen:
                    fail(v.where, "alias cycle through '%s'" % name)
                seen.append(name)
                t = by_name[name]
                if not t.alias_spec[0]:
                    target = t
                    break
                cur = t.alias_spec
            v.alias = target
            v.negated = neg
        for v in by_name.values():
            if "alias" in v.attrs and v.alias is None:
                fail(v.where, "'%s' is marked alias but has no target" % v.name)
        return per_class


# ---------------------------------------------------------------------------
# Per-variable table values
# ---------------------------------------------------------------------------

ALIAS_CLASS_BITS = {"state": 0x000, "alg": 0x400, "param": 0x600}


def attribute_word(v):
    word = type_bits(v.type)
    if v.cls == "param" or (v.cls == "alg" and v.type != "Real"):
        word |= 0x08
    if "protected" in v.attrs:
        word |= 0x10
    if "timeinv" in v.attrs:
        word |= 0x40
    if v.alias is not None:
        word |= 0x80 | ALIAS_CLASS_BITS[v.alias.cls]
        if v.negated:
            word |= 0x100
    return word


def description(v):
    if v.type != "Real":
        return v.text + " [:#(type=" + v.type + ")]"
    if v.unit:
        group = v.unit + ("|" + v.display if v.display else "")
        return v.text + " [" + group + "]"
    return v.text


def last_component(name):
    depth = 0
    for i in range(len(name) - 1, -1, -1):
        ch = name[i]
        if ch == "]":
            depth += 1
        elif ch == "[":
            depth -= 1
        elif ch == "." and depth == 0:
            return name[i + 1:]
    return name


def derivative_description(v):
    text = "Derivative of " + last_component(v.name)
    if v.unit:
        group = v.unit + "/s" + ("|" + v.display + "/s" if v.display else "")
        text += " [" + group + "]"
    return text


def fixed_byte(v):
    if v.cls == "state":
        return 1 if "fixed" in v.attrs else 0
    if v.cls == "alg":
        return 0
    return 0 if "init" in v.attrs else 1


# ---------------------------------------------------------------------------
# C++ output helpers
# ---------------------------------------------------------------------------

def c_string(text):
    out = ['"']
    for b in text.encode("utf-8"):
        ch = chr(b)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "?":
            out.append("\\?")  # no trigraph can form
        elif 0x20 <= b < 0x7f:
            out.append(ch)
        else:
            out.append("\\%03o" % b)
    out.append('"')
    return "".join(out)


def c_double(value):
    if math.isinf(value):
        return ("-" if value < 0 else "") + "std::numeric_limits<double>::infinity()"
    text = repr(value)
    if "e" not in text and "." not in text:
        text += ".0"
    return text


def c_array(values, per_line=8):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(values[i:i + per_line]) + ",")
    return "\n".join(lines)


HEADER_NOTE = "// Generated by model/ieee14/tools/generate.py from model/ieee14/data; do not edit.\n"


# ---------------------------------------------------------------------------
# Variant
# ---------------------------------------------------------------------------

class Variant:
    def __init__(self, variant_dir):
        recs = read_records(os.path.join(variant_dir, "variant.csv"), ("key", "value"))
        self.values = {}
        for r in recs:
            self.values[r["key"].strip()] = (r["value"].strip(), r["_where"])
        for key in ("name", "tag", "has_three_phase_bus", "init_flag_count", "ode_flag_count",
                    "init_block_count", "ode_block_count"):
            if key not in self.values:
                fail(os.path.join(variant_dir, "variant.csv"), "missing key '%s'" % key)
        self.name = self.values["name"][0]
        self.tag = self.values["tag"][0]
        if self.tag not in ("gridsim", "base"):
            fail(self.values["tag"][1], "tag must be gridsim or base")
        flag = self.values["has_three_phase_bus"][0]
        if flag not in ("true", "false"):
            fail(self.values["has_three_phase_bus"][1], "expected true or false")
        self.has_three_phase_bus = flag == "true"

    def count(self, key):
        text, where = self.values[key]
        try:
            return int(text)
        except ValueError:
            fail(where, "not an integer: '%s'" % text)


# ---------------------------------------------------------------------------
# Block map
# ---------------------------------------------------------------------------

def block_maps(model, variant):
    """gridsim block number -> variant block number (-1: absent), per
    partition, after checking that the ranges cover each partition from 0
    without gaps and that the numbers they give are 0..n-1 exactly once."""
    ranges = {"init": [], "ode": []}
    for rec in model.blockmap:
        w = rec["_where"]
        part = rec["partition"].strip()
        if part not in ranges:
            fail(w, "unknown partition '%s'" % part)
        try:
            first, last = int(rec["first"]), int(rec["last"])
            base = int(rec["base"]) if rec["base"].strip() else None
        except ValueError:
            fail(w, "bad block numbers")
        if last < first:
            fail(w, "empty range")
        ranges[part].append((first, last, base, w))
    maps = {}
    for part, rs in ranges.items():
        rs.sort()
        expect = 0
        gridsim = []
        base = []
        for first, last, b, w in rs:
            if first != expect:
                fail(w, "%s blocks do not continue at %d" % (part, expect))
            for k in range(first, last + 1):
                gridsim.append(k)
                base.append(-1 if b is None else b + (k - first))
            expect = last + 1
        numbers = sorted(x for x in base if x >= 0)
        if numbers != list(range(len(numbers))):
            fail("blockmap.csv", "%s base numbers are not 0..%d each once"
                 % (part, len(numbers) - 1))
        maps[part] = gridsim if variant.tag == "gridsim" else base
    for part in ("init", "ode"):
        n = max(maps[part]) + 1
        key = part + "_block_count"
        if variant.count(key) != n:
            fail(variant.values[key][1], "%s is %d but the block map gives %d"
                 % (key, variant.count(key), n))
    return maps


# ---------------------------------------------------------------------------
# ModelVariables.h
# ---------------------------------------------------------------------------

NAMESPACE = {"state": "state", "alg": "alg", "param": "param"}
INDEX_TYPE = {"state": "StateIndex", "alg": "AlgebraicIndex", "param": "ParameterIndex"}


def constant_names(per_variant):
    """Identifier per class and name over both variants; fails on an
    identifier that two names share or that C++ does not accept."""
    idents = {}
    for c in CLASSES:
        seen = {}
        for vs in per_variant.values():
            for v in vs[c]:
                ident = mangle(v.name)
                if not IDENT.match(ident):
                    fail(v.where, "'%s' gives no identifier ('%s')" % (v.name, ident))
                other = seen.get(ident)
                if other is not None and other != v.name:
                    fail(v.where, "'%s' and '%s' both give the constant %s::%s"
                         % (other, v.name, NAMESPACE[c], ident))
                seen[ident] = v.name
        idents[c] = seen
    return idents


def model_variables_h(model, variant, per_class, idents, maps):
    consts = {}
    for r in model.constants:
        consts[r["key"].strip()] = (r["value"].strip(), r["_where"])
    out = io.StringIO()
    w = out.write
    w(HEADER_NOTE)
    w("// Named index constants of every variable of the variant %s, and its counts\n"
      "// and block numbers. Names from the other variant exist with index -1, so that\n"
      "// code guarded by `if constexpr (ieee14::kHasThreePhaseBus)` compiles in both.\n"
      % variant.name)
    w("#pragma once\n\n#include <cstddef>\n\nnamespace ieee14 {\n\n")
    w("struct StateIndex {\n    int i;\n};\nstruct AlgebraicIndex {\n    int i;\n};\n"
      "struct ParameterIndex {\n    int i;\n};\n\n")
    w("// A variable of any class by its own element (instance-table cells of type\n"
      "// `var`); `none` with index -1 for an empty cell.\n"
      "enum class VariableClass { none, state, algebraic, parameter };\n"
      "struct VariableRef {\n    VariableClass cls;\n    int i;\n};\n\n")
    w("inline constexpr int kStateCount = %d;\n" % len(per_class["state"]))
    w("inline constexpr int kAlgebraicCount = %d;\n" % len(per_class["alg"]))
    w("inline constexpr int kParameterCount = %d;\n" % len(per_class["param"]))
    for key, ident in (("common_subexpressions", "kCommonSubexpressionCount"),
                       ("zero_crossings", "kZeroCrossingCount"),
                       ("homotopy_variables", "kHomotopyVariableCount")):
        if key not in consts:
            fail("model.csv", "missing key '%s'" % key)
        w("inline constexpr int %s = %d;\n" % (ident, int(consts[key][0])))
    w("inline constexpr bool kHasThreePhaseBus = %s;\n"
      % ("true" if variant.has_three_phase_bus else "false"))
    w("inline constexpr const char* kVariantName = %s;\n" % c_string(variant.name))
    w("inline constexpr const char* kModelName = %s;\n" % c_string(consts["model_name"][0]))
    w("\n// Flag words and blocks of the initialisation and ODE partitions.\n")
    for key, ident in (("init_flag_count", "kInitFlagCount"), ("ode_flag_count", "kOdeFlagCount"),
                       ("init_block_count", "kInitBlockCount"),
                       ("ode_block_count", "kOdeBlockCount")):
        w("inline constexpr int %s = %d;\n" % (ident, variant.count(key)))
    for part, fn in (("init", "initBlockNumber"), ("ode", "odeBlockNumber")):
        m = maps[part]
        arr = "k%sBlockMap" % part.capitalize()
        w("\n// The %s block number of this variant for a gridsim block number, -1 where\n"
          "// this variant has no such block.\n" % part)
        w("inline constexpr int %s[%d] = {\n%s\n};\n" % (arr, len(m), c_array([str(x) for x in m], 16)))
        w("constexpr int %s(int gridsimBlock) {\n"
          "    return gridsimBlock >= 0 && gridsimBlock < %d ? %s[gridsimBlock] : -1;\n}\n"
          % (fn, len(m), arr))
    for c in CLASSES:
        index_of = {v.name: v.index for v in per_class[c]}
        w("\nnamespace %s {\n" % NAMESPACE[c])
        for ident, name in sorted(idents[c].items(), key=lambda kv: (index_of.get(kv[1], 1 << 30), kv[0])):
            idx = index_of.get(name, -1)
            note = "" if idx >= 0 else "  // not in %s" % variant.name
            w("inline constexpr %s %s{%d};%s\n" % (INDEX_TYPE[c], ident, idx, note))
        w("}  // namespace %s\n" % NAMESPACE[c])
    w("\n}  // namespace ieee14\n")
    return out.getvalue()


# ---------------------------------------------------------------------------
# VariableTables.h / .cpp
# ---------------------------------------------------------------------------

TABLES_H = HEADER_NOTE + """\
// The record's variable tables of one variant (see create_simulation_data).
#pragma once

#include <cstdint>

namespace ieee14::variable_tables {

extern const char* const statesNames[];
extern const char* const statesDerivativesNames[];
extern const char* const statesDescriptions[];
extern const char* const statesDerivativesDescriptions[];
extern const double statesMin[];
extern const double statesMax[];
extern const double statesStart[];
extern const double statesNominal[];
extern const int32_t statesAttributes[];
extern const unsigned char statesFixed[];
extern unsigned char statesUseEquation[];
extern unsigned char statesDerivativesUseEquation[];
extern int32_t statesResultFlags[];
extern int32_t statesDerivativesResultFlags[];

extern const char* const algebraicsNames[];
extern const char* const algebraicsDescriptions[];
extern const double algebraicsMin[];
extern const double algebraicsMax[];
extern const double algebraicsStart[];
extern const int32_t algebraicsAttributes[];
extern const int64_t algebraicsAliasIndex[];
extern const unsigned char algebraicsFixed[];
extern unsigned char algebraicsUseEquation[];
extern int32_t algebraicsResultFlags[];

extern const char* const parametersNames[];
extern const char* const parametersDescriptions[];
extern const double parametersMin[];
extern const double parametersMax[];
extern const double parametersStart[];
extern const int32_t parametersAttributes[];
extern const int64_t parametersAliasIndex[];
extern const unsigned char parametersFixed[];
extern unsigned char parametersUseEquation[];
extern int32_t parametersResultFlags[];
// 1 for a parameter that no equation reads (a constant of the equations).
extern const unsigned char parametersUnread[];

// Type texts ("Real", "Integer", "Boolean", "enumeration(...)") and units of
// the variables, for the settings file; not part of the record.
extern const char* const statesTypes[];
extern const char* const statesUnits[];
extern const char* const algebraicsTypes[];
extern const char* const algebraicsUnits[];
extern const char* const parametersTypes[];
extern const char* const parametersUnits[];

}  // namespace ieee14::variable_tables
"""


def variable_tables_cpp(variant, per_class):
    out = io.StringIO()
    w = out.write
    w(HEADER_NOTE)
    w("// The variable tables of the variant %s.\n" % variant.name)
    w('#include "VariableTables.h"\n\n#include <limits>\n\n'
      "namespace ieee14::variable_tables {\n")

    def table(ctype, name, values, per_line=1):
        w("\n%s %s[] = {\n%s\n};\n" % (ctype, name, c_array(values, per_line)))

    prefix = {"state": "states", "alg": "algebraics", "param": "parameters"}
    hidden = {}
    for c in CLASSES:
        vs = per_class[c]
        p = prefix[c]
        if not vs:
            fail(variant.name, "no variables of class %s" % c)
        table("const char* const", p + "Names", [c_string(v.name) for v in vs])
        if c == "state":
            table("const char* const", "statesDerivativesNames",
                  [c_string("der(" + v.name + ")") for v in vs])
        table("const char* const", p + "Descriptions", [c_string(description(v)) for v in vs])
        if c == "state":
            table("const char* const", "statesDerivativesDescriptions",
                  [c_string(derivative_description(v)) for v in vs])
        table("const double", p + "Min", [c_double(v.min) for v in vs], 4)
        table("const double", p + "Max", [c_double(DBL_MAX) for v in vs], 4)
        table("const double", p + "Start", [c_double(v.start) for v in vs], 4)
        if c == "state":
            table("const double", "statesNominal", ["0.0" for v in vs], 8)
        table("const int32_t", p + "Attributes", ["0x%x" % attribute_word(v) for v in vs], 8)
        if c != "state":
            table("const int64_t", p + "AliasIndex",
                  [str(v.alias.index if v.alias is not None else 0) for v in vs], 16)
        table("const unsigned char", p + "Fixed", [str(fixed_byte(v)) for v in vs], 32)
        table("unsigned char", p + "UseEquation", ["1" for v in vs], 32)
        if c == "state":
            table("unsigned char", "statesDerivativesUseEquation", ["1" for v in vs], 32)
        if c == "param":
            table("const unsigned char", "parametersUnread",
                  ["1" if "unread" in v.attrs else "0" for v in vs], 32)
        table("const char* const", p + "Types", [c_string(v.type) for v in vs], 4)
        table("const char* const", p + "Units", [c_string(v.unit) for v in vs], 8)
        hidden[c] = [v.index for v in vs if "hidden" in v.attrs]
    n = {c: len(per_class[c]) for c in CLASSES}
    w("\n// Zero-initialised; the model values are assigned by static initialisation.\n")
    w("int32_t statesResultFlags[%d];\n" % n["state"])
    w("int32_t statesDerivativesResultFlags[%d];\n" % n["state"])
    w("int32_t algebraicsResultFlags[%d];\n" % n["alg"])
    w("int32_t parametersResultFlags[%d];\n" % n["param"])
    w("\nnamespace {\n\n")
    for c in CLASSES:
        if hidden[c]:
            w("const int hidden_%s[] = {%s};\n" % (c, ", ".join(str(i) for i in hidden[c])))
    w("\n// 1: no HideResult annotation; 2: HideResult = true.\n"
      "struct ResultFlagsInitialiser {\n    ResultFlagsInitialiser() {\n")
    for table_name, c in (("statesResultFlags", "state"),
                          ("statesDerivativesResultFlags", None),
                          ("algebraicsResultFlags", "alg"),
                          ("parametersResultFlags", "param")):
        count = n[c] if c else n["state"]
        w("        for (int i = 0; i < %d; ++i) %s[i] = 1;\n" % (count, table_name))
        if c and hidden[c]:
            w("        for (int i : hidden_%s) %s[i] = 2;\n" % (c, table_name))
    w("    }\n} resultFlagsInitialiser;\n\n}  // namespace\n\n"
      "}  // namespace ieee14::variable_tables\n")
    return out.getvalue()


# ---------------------------------------------------------------------------
# InstanceTables.h
# ---------------------------------------------------------------------------

CLASS_WORDS = {"state": "a state", "alg": "an algebraic variable", "param": "a parameter"}

CELL_TYPES = {
    "state": "StateIndex",
    "alg": "AlgebraicIndex",
    "param": "ParameterIndex",
    # An algebraic variable's own slot, also that of an alias (for code that
    # writes the alias's own value, not the stored variable's).
    "algslot": "AlgebraicIndex",
    "int": "int",
    "double": "double",
    "bool": "bool",
    "text": "const char*",
    "initblock": "int",
    "odeblock": "int",
    # A variable of any class by its own element, an alias's too.
    "var": "VariableRef",
}

VAR_CLASS = {"state": "VariableClass::state", "alg": "VariableClass::algebraic",
             "param": "VariableClass::parameter"}

CPP_KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case catch
char char16_t char32_t class compl const constexpr const_cast continue decltype default delete
do double dynamic_cast else enum explicit export extern false float for friend goto if inline
int long mutable namespace new noexcept not not_eq nullptr operator or or_eq private protected
public register reinterpret_cast return short signed sizeof static static_assert static_cast
struct switch template this thread_local throw true try typedef typeid typename union unsigned
using virtual void volatile wchar_t while xor xor_eq""".split())


def var_cell(name, kept, names, variant, where):
    """A `var` cell: the variable of that name in whichever class holds it, by
    its own element (aliases included); empty gives none."""
    if name == "":
        return "{VariableClass::none, -1}"
    found = None
    for tag in kept:
        classes = [c for c in CLASSES if name in names[tag][c]]
        if not classes:
            if any(name in names[t][c] for t in names for c in CLASSES):
                fail(where, "'%s' does not exist in the %s variant, where the row is kept"
                     % (name, tag))
            fail(where, "unknown variable name '%s'" % name)
        if tag == variant.tag:
            found = classes[0]
    if found is None:
        return "{VariableClass::none, -1}"
    return "{%s, %d}" % (VAR_CLASS[found], names[variant.tag][found][name].index)


def instance_tables_h(table_dirs, variant, per_variant, maps):
    names = {tag: {c: {v.name: v for v in vs[c]} for c in CLASSES}
             for tag, vs in per_variant.items()}
    mine = names[variant.tag]
    files = []
    for d in table_dirs:
        if not os.path.isdir(d):
            fail(d, "not a directory")
        for entry in sorted(os.listdir(d)):
            if entry.endswith(".csv"):
                files.append(os.path.join(d, entry))
    out = io.StringIO()
    w = out.write
    w(HEADER_NOTE)
    w("// Instance tables of the variant %s (model/ieee14/data/tables/*.csv).\n" % variant.name)
    w('#pragma once\n\n#include <cstddef>\n#include <limits>\n\n#include "ModelVariables.h"\n\n'
      "namespace ieee14::tables {\n")
    seen = {}
    for path in files:
        table = os.path.basename(path)[:-4]
        if not IDENT.match(table) or table in CPP_KEYWORDS:
            fail(path, "table name '%s' is no identifier" % table)
        if table in seen:
            fail(path, "table '%s' also in %s" % (table, seen[table]))
        seen[table] = path
        rows = read_csv(path)
        if not rows:
            fail(path, "no header")
        hline, header = rows[0]
        fields = []
        variant_col = None
        for k, cell in enumerate(header):
            where = "%s:%d" % (path, hline)
            if ":" not in cell:
                fail(where, "column '%s' has no type (field:type)" % cell)
            fname, ftype = [x.strip() for x in cell.split(":", 1)]
            if ftype == "variant":
                if fname != "variant" or variant_col is not None:
                    fail(where, "the variant column must be one column variant:variant")
                variant_col = k
                continue
            if ftype not in CELL_TYPES:
                fail(where, "unknown column type '%s'" % ftype)
            if not IDENT.match(fname) or fname in CPP_KEYWORDS:
                fail(where, "field name '%s' is no identifier" % fname)
            if fname in [f for f, _, _ in fields]:
                fail(where, "field '%s' twice" % fname)
            fields.append((fname, ftype, k))
        if not fields:
            fail("%s:%d" % (path, hline), "no fields")
        body = []
        for line, cells in rows[1:]:
            where = "%s:%d" % (path, line)
            if len(cells) != len(header):
                fail(where, "%d cells for %d columns" % (len(cells), len(header)))
            kept = kept_in(cells[variant_col] if variant_col is not None else "", where)
            values = []
            for fname, ftype, k in fields:
                cell = cells[k]
                if ftype in CLASSES or ftype == "algslot":
                    cls = "alg" if ftype == "algslot" else ftype
                    name = cell.strip()
                    if name == "":
                        values.append("{-1}")
                        continue
                    for tag in kept:
                        if name not in names[tag][cls]:
                            other = [c for c in CLASSES if name in names[tag][c]]
                            if other:
                                fail(where, "'%s' is %s, not %s"
                                     % (name, CLASS_WORDS[other[0]], CLASS_WORDS[cls]))
                            if any(name in names[t][cls] for t in names):
                                fail(where, "'%s' does not exist in the %s variant, where the row is kept"
                                     % (name, tag))
                            fail(where, "unknown %s name '%s'" % (cls, name))
                        v = names[tag][cls][name]
                        if v.alias is not None and ftype != "algslot":
                            fail(where, "'%s' is an alias of '%s'; name the stored variable"
                                 % (name, v.alias.name))
                    if variant.tag in kept:
                        values.append("{%d}" % mine[cls][name].index)
                elif ftype == "var":
                    values.append(var_cell(cell.strip(), kept, names, variant, where))
                elif ftype == "int":
                    try:
                        values.append(str(int(cell.strip())))
                    except ValueError:
                        fail(where, "not an integer: '%s'" % cell)
                elif ftype == "double":
                    values.append(c_double(parse_double(cell, where)))
                elif ftype == "bool":
                    t = cell.strip()
                    if t not in ("true", "false", "1", "0"):
                        fail(where, "not a bool: '%s'" % cell)
                    values.append("true" if t in ("true", "1") else "false")
                elif ftype == "text":
                    values.append(c_string(cell))
                else:
                    try:
                        block = int(cell.strip())
                    except ValueError:
                        fail(where, "not a block number: '%s'" % cell)
                    m = maps["init" if ftype == "initblock" else "ode"]
                    if block < 0 or block >= len(m):
                        fail(where, "no such block %d" % block)
                    values.append(str(m[block]))
            if variant.tag in kept:
                body.append("    {" + ", ".join(values) + "},")
        w("\nstruct %s_row {\n" % table)
        for fname, ftype, _ in fields:
            w("    %s %s;\n" % (CELL_TYPES[ftype], fname))
        w("};\n")
        if body:
            w("inline constexpr %s_row %s[] = {\n%s\n};\n" % (table, table, "\n".join(body)))
        else:
            w("// No row in this variant; the array holds one unused row.\n")
            w("inline constexpr %s_row %s[1] = {};\n" % (table, table))
        w("inline constexpr std::size_t %s_count = %d;\n" % (table, len(body)))
    w("\n}  // namespace ieee14::tables\n")
    return out.getvalue()


# ---------------------------------------------------------------------------

OUTPUTS = ("ModelVariables.h", "InstanceTables.h", "VariableTables.h", "VariableTables.cpp")


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8", newline="") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    os.replace(tmp, path)


def generate(args):
    model = Model(args.data)
    variant = Variant(args.variant)
    per_variant = {tag: model.variables(tag) for tag in ("gridsim", "base")}
    per_class = per_variant[variant.tag]
    idents = constant_names(per_variant)
    maps = block_maps(model, variant)
    table_dirs = args.tables if args.tables is not None else [os.path.join(args.data, "tables")]
    wanted = args.only or list(OUTPUTS)
    texts = {}
    for name in wanted:
        if name == "ModelVariables.h":
            texts[name] = model_variables_h(model, variant, per_class, idents, maps)
        elif name == "InstanceTables.h":
            texts[name] = instance_tables_h(table_dirs, variant, per_variant, maps)
        elif name == "VariableTables.h":
            texts[name] = TABLES_H
        elif name == "VariableTables.cpp":
            texts[name] = variable_tables_cpp(variant, per_class)
        else:
            fail("--only", "unknown output '%s'" % name)
    os.makedirs(args.out, exist_ok=True)
    for name, text in texts.items():
        write_if_changed(os.path.join(args.out, name), text)


def main(argv):
    p = argparse.ArgumentParser(prog="generate.py")
    p.add_argument("--data", required=True)
    p.add_argument("--variant", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--tables", action="append")
    p.add_argument("--only", action="append")
    args = p.parse_args(argv)
    try:
        generate(args)
    except DataError as e:
        sys.stderr.write("generate.py: error: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
