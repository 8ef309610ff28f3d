// The reference checks of a network's table of common subexpressions (the
// initial network's and the ODE network's have the same kinds of rows): each
// row's element against the term of its op over the named variables of its
// component, and every load, machine and transformer of the model with its
// elements.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "model/ieee14/src/setup/ModelAccess.h"
#include "tests/ieee14/support/ModelNames.h"

namespace subexpressions {

inline const double kLog12 = std::log(1.2);

template <class Row>
bool is(const Row& r, const char* op) {
    return std::strcmp(r.op, op) == 0;
}

// The transformer of a ratio or shifted row (its winding-2 ratio's t cell).
template <class Row>
std::string transformerOf(const ModelNames& names, const Row& r) {
    return names.prefixOf(r.t, ".t2");
}

// The loads of the rows (each with its real and imaginary part), the angles
// of the cos rows (rotor angles and winding angles) and the transformers of
// the ratio rows, in the order of the rows.
template <class Row, std::size_t N>
std::vector<std::string> loadsOf(const ModelNames& names, const Row (&rows)[N]) {
    std::vector<std::string> out;
    for (const Row& r : rows) {
        if (!is(r, "load")) continue;
        const std::string x = names.nameOf(r.x);
        const std::string load = x.substr(0, x.size() - std::strlen(".S_p.re"));
        if (std::find(out.begin(), out.end(), load) == out.end()) out.push_back(load);
    }
    return out;
}
template <class Row, std::size_t N>
std::vector<std::string> anglesOf(const ModelNames& names, const Row (&rows)[N]) {
    std::vector<std::string> out;
    for (const Row& r : rows) {
        if (is(r, "cos")) out.push_back(names.nameOf(r.x));
    }
    return out;
}
template <class Row, std::size_t N>
std::vector<std::string> transformersOf(const ModelNames& names, const Row (&rows)[N]) {
    std::vector<std::string> out;
    for (const Row& r : rows) {
        if (is(r, "ratio")) out.push_back(transformerOf(names, r));
    }
    return out;
}

// The element of the row of an op that belongs to `of`: the angle's name
// for cos and sin, the transformer for ratio and shifted (the first of its
// shifted rows), the load's part (S_p.re or S_p.im) for load.
template <class Row, std::size_t N>
int elementOf(const ModelNames& names, const Row (&rows)[N], const char* op,
              const std::string& of) {
    for (const Row& r : rows) {
        if (!is(r, op)) continue;
        const bool transformer = is(r, "ratio") || is(r, "shifted");
        if ((transformer ? transformerOf(names, r) : names.nameOf(r.x)) == of) return r.element;
    }
    ADD_FAILURE() << "no " << op << " element of " << of;
    return 0;
}

// The element of a transformer's shifted row over the sine or cosine (`angle`
// "sin" or "cos") of its winding angle ANG1.
template <class Row, std::size_t N>
int shiftedElementOf(const ModelNames& names, const Row (&rows)[N], const char* angle,
                     const std::string& transformer) {
    const int source = elementOf(names, rows, angle, transformer + ".ANG1");
    for (const Row& r : rows)
        if (is(r, "shifted") && r.source == source) return r.element;
    ADD_FAILURE() << "no shifted element of " << angle << " of " << transformer;
    return 0;
}

// Every row's element holds its term, the transformers with winding code 1
// (the ratio |t2|, the shifted terms source * t1 / t2); returns the elements.
template <class Row, std::size_t N>
std::set<int> expectSubexpressionTerms(const ModelNames& names, const Row (&rows)[N]) {
    using ieee14::cse;
    std::set<int> elements;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.element);
        EXPECT_TRUE(elements.insert(r.element).second) << "written twice";
        if (is(r, "load")) {
            const std::string x = names.nameOf(r.x);
            const std::string part = x.substr(x.size() - 2);
            const std::string load = x.substr(0, x.size() - std::strlen(".S_p.re"));
            EXPECT_EQ(cse(r.element), names.value(load + ".S_p." + part) *
                                          names.value(load + ".a." + part) /
                                          names.value(load + ".v_0"));
        } else if (is(r, "cos")) {
            EXPECT_EQ(cse(r.element), std::cos(names.value(names.nameOf(r.x))));
        } else if (is(r, "sin")) {
            EXPECT_EQ(cse(r.element), std::sin(names.value(names.nameOf(r.x))));
        } else if (is(r, "exponent")) {
            EXPECT_EQ(cse(r.element), cse(r.source) / kLog12);
        } else {
            const std::string t = transformerOf(names, r);
            EXPECT_EQ(names.value(t + ".CW"), 1.0) << t;
            if (is(r, "ratio")) {
                EXPECT_EQ(cse(r.element), std::fabs(names.value(t + ".t2")));
            } else {
                EXPECT_TRUE(is(r, "shifted")) << r.op;
                EXPECT_EQ(cse(r.element),
                          cse(r.source) * names.value(t + ".t1") / names.value(t + ".t2"));
            }
        }
    }
    return elements;
}

// Every component of a kind has its rows: both parts of each constant-power
// load, the cosine and sine of each machine's rotor angle, the ratio and the
// winding angle's cosine and sine of each transformer.
template <class Row, std::size_t N>
void expectEveryComponentHasItsElements(const ModelNames& names, const Row (&rows)[N]) {
    auto count = [&](const char* op, const std::string& name) {
        int n = 0;
        for (const Row& r : rows) {
            if (!is(r, op)) continue;
            const bool transformer = is(r, "ratio") || is(r, "shifted");
            n += (transformer ? transformerOf(names, r) : names.nameOf(r.x)) == name;
        }
        return n;
    };
    const std::set<std::string> loads = names.componentsWith({"S_p.re", "S_p.im", "a.re", "v_0"});
    EXPECT_FALSE(loads.empty());
    for (const std::string& l : loads) {
        EXPECT_EQ(count("load", l + ".S_p.re"), 1) << l;
        EXPECT_EQ(count("load", l + ".S_p.im"), 1) << l;
    }
    const std::set<std::string> machines = names.componentsWith({"delta", "w", "Epq"});
    EXPECT_FALSE(machines.empty());
    for (const std::string& m : machines) {
        EXPECT_EQ(count("cos", m + ".delta"), 1) << m;
        EXPECT_EQ(count("sin", m + ".delta"), 1) << m;
    }
    const std::set<std::string> transformers = names.componentsWith({"CW", "t2", "VB2", "ANG1"});
    EXPECT_FALSE(transformers.empty());
    for (const std::string& t : transformers) {
        EXPECT_EQ(count("ratio", t), 1) << t;
        EXPECT_EQ(count("cos", t + ".ANG1"), 1) << t;
        EXPECT_EQ(count("sin", t + ".ANG1"), 1) << t;
    }
}

}  // namespace subexpressions
