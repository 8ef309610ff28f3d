// The first chunk of the continuous equations: the operating-point terms and
// the mechanical power of the reduced generators (blocks 0-2) and the
// sub-transient flux linkages of the five machines (blocks 3-12).
#include <cstddef>
#include <utility>

#include "InstanceTables.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "model/ieee14/src/components/ReducedGenerators.h"
#include "model/ieee14/src/setup/ChunkFrame.h"
#include "model/ieee14/src/setup/Chunks.h"
#include "model/ieee14/src/setup/ModelAccess.h"
#include "runtime/equations/LinearSystem.h"

namespace ieee14 {
namespace {

using tables::ode_flux_linkages;
using tables::ode_flux_linkages_count;
using tables::ode_reduced_generators;
using ReducedGenerator = tables::ode_reduced_generators_row;

constexpr bool blocksInOrder() {
    for (std::size_t i = 0; i < tables::ode_reduced_generators_count; ++i)
        if (ode_reduced_generators[i].block != static_cast<int>(i)) return false;
    for (std::size_t i = 0; i < ode_flux_linkages_count; ++i)
        if (ode_flux_linkages[i].block !=
            static_cast<int>(tables::ode_reduced_generators_count + i))
            return false;
    return tables::ode_reduced_generators_count + ode_flux_linkages_count == 13;
}
static_assert(blocksInOrder(), "the tables must give blocks 0 to 12 in order");

// The common subexpressions of a generator's section, from its first slot.
ReducedGeneratorSlots slotsOf(const ReducedGenerator& g) {
    return {g.cse, g.cse + 1, g.cse + 13, g.cse + 14, g.cse + 15, g.cse + 16};
}

// PMECH = R_a (id0^2 + iq0^2) + P_0 / M_b: the power-flow current resolved
// along the rotor axes at delta0, each component over the common
// denominator M_b |VT|^2 in one division.
void mechanicalPower(const ReducedGenerator& g) {
    const ReducedGeneratorSlots slots = slotsOf(g);
    const double loss = rotorFrameArmatureLoss(
        var(g.v_0), var(g.P_0), var(g.Q_0), var(g.M_b), var(g.R_a), cse(slots.cosAngle),
        cse(slots.sinAngle), cse(slots.cosDelta), cse(slots.sinDelta), g.id_num, g.iq_num, g.dv);
    const double p0 = checkedDivision(&var(g.P_0), g.p0_num, &var(g.M_b), g.p0_den);
    var(g.PMECH) = loss + p0;
}

// Block `Row` of the flux-linkage table. Its descriptor is built the first
// time the block runs (one per block, kept for the process).
template <std::size_t Row>
void fluxLinkageBlock() {
    const tables::ode_flux_linkages_row& f = ode_flux_linkages[Row];
    runOdeBlock(f.block, [&f] {
        static ScalarLinearEquation equation(f.coefficientText, f.unknownText, f.rhsText,
                                             PARTITION_ODE,
                                             static_cast<std::size_t>(odeBlockNumber(f.block)));
        const double E = var(f.E), psiK = var(f.PSIk);
        const double Xl = var(f.Xl), Xp = var(f.Xp), Xpp = var(f.Xpp);
        const double b =
            f.daxis ? E * (Xpp - Xl) + (Xp - Xpp) * psiK : (Xp - Xpp) * psiK - E * (Xl - Xpp);
        solveScalarLinearEquation(&equation, Xp - Xl, &var(f.psi), b, modelSimData);
    });
}

template <std::size_t... Row>
void fluxLinkageBlocks(std::index_sequence<Row...>) {
    (fluxLinkageBlock<Row>(), ...);
}

}  // namespace

bool functionODE_blocks_0_12() {
    return runChunk([] {
        for (const ReducedGenerator& g : ode_reduced_generators) {
            reducedGeneratorOperatingPoint(g, slotsOf(g));
            runOdeBlock(g.block, [&g] { mechanicalPower(g); });
        }
        fluxLinkageBlocks(std::make_index_sequence<ode_flux_linkages_count>{});
    });
}

}  // namespace ieee14
