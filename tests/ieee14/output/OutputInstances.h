// The instances that a chunk of the output equations computes, from the rows
// of the output tables (and of the continuous equations' tables whose blocks
// lie among the outputs) in the chunk, with their buses by name.
#pragma once

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "InstanceTables.h"
#include "tests/ieee14/support/ModelNames.h"

namespace output_instances {

namespace tables = ieee14::tables;

// Whether a block (the variant's number) belongs to the chunk.
using Chunk = bool (*)(int block);

// The instances. The bus of a connector is the bus its voltage is an alias
// of, and a bus's angle slot is the common subexpression that
// output_angle_slots gives it.
struct Line {
    std::string name;
    std::string p;  // the bus at connector p
    std::string n;  // the bus at connector n
    bool p12;       // P12 among the chunk's outputs
    bool q21;       // Q21 among them
};
struct Load {
    std::string name, bus;
    int slot;  // $kvsCSE of the bus angle
};
struct Shunt {
    std::string name, bus;
};
struct Generator {
    std::string name, bus;
    int slot;
    bool powers;          // P and PELEC among the chunk's outputs
    int electricalBlock;  // the block of PELEC
};

inline std::string busOf(const ModelNames& names, const std::string& connector) {
    const std::string v = names.nameOf(names.find(connector + ".vr"));
    return v.substr(0, v.size() - std::strlen(".p.vr"));
}
inline int slotOf(const ModelNames& names, const std::string& bus) {
    for (const auto& r : tables::output_angle_slots) {
        if (names.nameOf(r.vr) == bus + ".p.vr") return r.slot;
    }
    return -1;
}

inline std::vector<Line> linesOf(const ModelNames& names, Chunk inChunks) {
    std::vector<Line> out;
    for (const auto& r : tables::output_line_flows) {
        if (!inChunks(r.p12Block) && !inChunks(r.p21Block)) continue;
        const std::string l = names.prefixOf(r.P12, ".P12");
        out.push_back({l, busOf(names, l + ".p"), busOf(names, l + ".n"), inChunks(r.p12Block),
                       inChunks(r.q21Block)});
    }
    return out;
}
inline std::vector<Load> loadsOf(const ModelNames& names, Chunk inChunks) {
    std::vector<Load> out;
    for (const auto& r : tables::output_load_powers) {
        if (!inChunks(r.pBlock)) continue;
        const std::string l = names.prefixOf(r.P, ".P");
        const std::string bus = busOf(names, l + ".p");
        out.push_back({l, bus, slotOf(names, bus)});
    }
    return out;
}
inline std::vector<Shunt> shuntsOf(const ModelNames& names, Chunk inChunks) {
    std::vector<Shunt> out;
    for (const auto& r : tables::output_shunt_powers) {
        if (!inChunks(r.imBlock)) continue;
        const std::string s = names.prefixOf(r.S_im, ".S.im");
        out.push_back({s, busOf(names, s + ".p")});
    }
    return out;
}
inline std::vector<Generator> generatorsOf(const ModelNames& names, Chunk inChunks) {
    std::vector<Generator> out;
    for (const auto& r : tables::output_machine_terminals) {
        if (!inChunks(r.qBlock)) continue;
        const std::string g = names.prefixOf(r.Q, ".machine.Q");
        const std::string bus = busOf(names, g + ".p");
        Generator generator{g, bus, slotOf(names, bus), false, -1};
        for (const auto& p : tables::ode_generator_powers) {
            if (names.prefixOf(p.S_b, ".machine.S_b") == g && inChunks(p.electricalBlock)) {
                generator.powers = true;
                generator.electricalBlock = p.electricalBlock;
            }
        }
        out.push_back(generator);
    }
    return out;
}
inline std::vector<std::string> busesOf(const ModelNames& names) {
    const std::set<std::string> buses = names.componentsWith({"p.vr", "p.vi", "angleDisplay", "v"});
    return {buses.begin(), buses.end()};
}

// A transfer function whose output the chunk solves from its scaled state:
// its unscaled state x[1] or, for a ramp-tracking filter's TF1[5], its output y.
struct Transfer {
    std::string path;
    int block;
    bool output;
    std::string unknown() const { return path + (output ? ".y" : ".x[1]"); }
    std::string rhsText() const {
        return output ? path + ".b[1] * " + path + ".x_scaled[1]" : path + ".x_scaled[1]";
    }
};
inline std::vector<Transfer> transfersOf(const ModelNames& names, Chunk inChunks) {
    std::vector<Transfer> t;
    for (const auto& r : tables::output_unscaled_states) {
        if (inChunks(r.block)) t.push_back({names.prefixOf(r.a1, ".a[1]"), r.block, false});
    }
    for (const auto& r : tables::ode_ramp_filter_outputs) {
        if (inChunks(r.block)) t.push_back({names.prefixOf(r.a1, ".a[1]"), r.block, true});
    }
    std::sort(t.begin(), t.end(),
              [](const Transfer& a, const Transfer& b) { return a.block < b.block; });
    return t;
}

// Every variable the chunk writes, in block order: the outputs of the rows of
// the output tables and of the continuous equations' tables in it.
inline std::vector<std::string> targetsOf(const ModelNames& names, Chunk inChunks) {
    std::vector<std::pair<int, std::string>> t;
    auto add = [&](int block, ieee14::AlgebraicIndex a) {
        if (inChunks(block)) t.push_back({block, names.nameOf(a)});
    };
    for (const auto& r : tables::output_line_flows) {
        add(r.p12Block, r.P12), add(r.p21Block, r.P21), add(r.q12Block, r.Q12),
            add(r.q21Block, r.Q21);
    }
    for (const auto& r : tables::output_load_powers)
        add(r.pBlock, r.P), add(r.qBlock, r.Q), add(r.angleBlock, r.angle);
    for (const auto& r : tables::output_shunt_powers)
        add(r.imBlock, r.S_im), add(r.reBlock, r.S_re);
    for (const auto& r : tables::output_machine_terminals) {
        add(r.qBlock, r.Q), add(r.anglevBlock, r.anglev), add(r.iBlock, r.I),
            add(r.angleiBlock, r.anglei);
    }
    for (const auto& r : tables::ode_generator_powers)
        add(r.powerBlock, r.P), add(r.electricalBlock, r.PELEC);
    for (const auto& r : tables::ode_bus_magnitudes) add(r.block, r.v);
    for (const auto& r : tables::output_phase_voltages)
        add(r.magnitudeBlock, r.magnitude), add(r.angleBlock, r.angle);
    for (const auto& r : tables::output_unscaled_states) add(r.block, r.x);
    for (const auto& r : tables::ode_ramp_filter_outputs) add(r.block, r.output);
    std::sort(t.begin(), t.end());
    std::vector<std::string> out;
    for (const auto& [block, name] : t) out.push_back(name);
    return out;
}

}  // namespace output_instances
