// The functions of a network system (TornNetwork.h). Included by the one
// source file of each network, which instantiates them for its definition;
// everything else reaches them through the instantiation.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>

#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "VariableTables.h"
#include "model/ieee14/src/components/ConstantLoads.h"
#include "model/ieee14/src/components/GeneratorTerminals.h"
#include "model/ieee14/src/components/MixedBlock.h"
#include "model/ieee14/src/components/NetworkEvaluation.h"
#include "model/ieee14/src/components/ThreePhaseTransformer.h"
#include "model/ieee14/src/components/TornNetwork.h"
#include "model/ieee14/src/setup/ChunkFrame.h"
#include "model/ieee14/src/setup/ModelAccess.h"
#include "runtime/equations/EventRecord.h"
#include "runtime/equations/NonlinearSystem.h"
#include "runtime/equations/SolutionDiagnosis.h"
#include "runtime/equations/TimeEvents.h"
#include "runtime/equations/TornSystem.h"

namespace ieee14::network {

// The bounds of the iteration variables: plus and minus 1.79769313486e308,
// just inside the largest double.
inline constexpr double kIterationBound = 1.79769313486e308;

namespace detail {

// The magnitude below which the characteristic a switch switches to takes
// over: kP's or kI's.
constexpr double switchThreshold(const SwitchRelation& r) {
    return r.powerFactor ? kLowPowerThreshold : kLowCurrentThreshold;
}

// The switch variables of the discrete vector, by position.
template <class Def>
constexpr std::array<AlgebraicIndex, Def::kDiscreteCount> switchVariables() {
    std::array<AlgebraicIndex, Def::kDiscreteCount> switches{};
    for (std::size_t j = 0; j < Def::kDiscreteCount; ++j) switches[j] = Def::switchVariable(j);
    return switches;
}

template <class Def>
inline constexpr auto kSwitches = switchVariables<Def>();

template <class Def>
constexpr std::array<SwitchRelation, Def::kDiscreteCount> switchRelations() {
    std::array<SwitchRelation, Def::kDiscreteCount> relations{};
    for (std::size_t j = 0; j < Def::kDiscreteCount; ++j)
        relations[j] = TornNetwork<Def>::switchRelation(j);
    return relations;
}

template <class Def>
inline constexpr auto kSwitchRelations = switchRelations<Def>();

// The zero crossing of the relation that decides switch j (the magnitude of
// its load below the threshold of its factor, zc_load_voltages), or -1 where
// the magnitude is a parameter (a generator bus of the initial network).
template <class Def>
constexpr int switchZeroCrossing(std::size_t j) {
    const SwitchRelation r = kSwitchRelations<Def>[j];
    const auto& load = TornNetwork<Def>::Tables::loads[r.load];
    for (const auto& z : tables::zc_load_voltages)
        if (load.v.i >= 0 && z.voltage.i == load.v.i && z.threshold == switchThreshold(r))
            return z.relation;
    return -1;
}

template <class Def>
constexpr std::array<int, Def::kDiscreteCount> switchZeroCrossings() {
    std::array<int, Def::kDiscreteCount> crossings{};
    for (std::size_t j = 0; j < Def::kDiscreteCount; ++j) crossings[j] = switchZeroCrossing<Def>(j);
    return crossings;
}

template <class Def>
inline constexpr auto kSwitchZeroCrossings = switchZeroCrossings<Def>();

// The relations of the discrete vector for the mixed block's reports.
template <class Def>
const DiscreteRelations& switchRelationsOfBlock() {
    static const DiscreteRelations relations{
        [](std::size_t j) { return kSwitchZeroCrossings<Def>[j]; },
        [](std::size_t j) { return variable_tables::algebraicsNames[kSwitches<Def>[j].i]; }};
    return relations;
}

}  // namespace detail

template <class Def>
bool TornNetwork<Def>::relations_[TornNetwork<Def>::kHeldRelationCount];

template <class Def>
double TornNetwork<Def>::branchRoot_[TornNetwork<Def>::kIterationCount];

template <class Def>
double TornNetwork<Def>::branchDiscrete_[TornNetwork<Def>::kDiscreteCount];

// The shared equations, then the network's own: the generators' rotor
// relations of the steady state, where they belong to the system.
template <class Def>
void TornNetwork<Def>::tornStep(const Step& s) {
    if (NetworkEvaluation<Tables>::tornStep(s, relations_)) return;
    if constexpr (Def::kRotorRelations) {
        const auto& g = Tables::generators[s.row];
        switch (s.op) {
            case Op::generatorQFlux: return generatorQAxisFlux(g);
            case Op::generatorDFlux: return generatorDAxisFlux(g);
            case Op::generatorPSIppq: return generatorPSIppq(g);
            case Op::generatorPSIppd: return generatorPSIppd(g);
            case Op::generatorPSIpp: return generatorPSIpp(g);
            default: return;  // not a torn step: the program is checked at compile time
        }
    }
}

template <class Def>
double TornNetwork<Def>::residual(const Step& s) {
    double value = 0.0;
    if (NetworkEvaluation<Tables>::residual(s, relations_, value)) return value;
    if constexpr (Def::kRotorRelations) {
        const auto& g = Tables::generators[s.row];
        switch (s.op) {
            case Op::generatorD: return generatorDAxisResidual(g);
            case Op::generatorQ: return generatorQAxisResidual(g);
            default: return 0.0;  // not a residual: the program is checked at compile time
        }
    }
    return value;
}

template <class Def>
void TornNetwork<Def>::residuals(const double* x, double* f, int*) {
    for (std::size_t k = 0; k < kIterationCount; ++k) iterationVariable(k) = x[k];
    MemoryStateGuard guard;
    runBlock(Def::kPartition, Def::kTornSystemBlock, [f] {
        for (const Step& step : kProgram.torn) tornStep(step);
        for (std::size_t k = 0; k < kIterationCount; ++k) f[k] = residual(kProgram.residuals[k]);
    });
}

template <class Def>
void TornNetwork<Def>::trappedResiduals(int*, const double* x, double* f, int* flag) {
    callResidualTrapped(Def::kResiduals, x, f, flag);
}

template <class Def>
int TornNetwork<Def>::solve(double* continuous, double* discrete, int64_t limit) {
    scatterContinuous(continuous);
    scatterDiscrete(discrete);
    int result = 0;
    runBlock(Def::kPartition, Def::kTornSystemBlock, [&] {
        NonlinearSystem& system = networkSystem();
        // The system keeps the pointers for the solve.
        double* variables[kIterationCount];
        for (std::size_t k = 0; k < kIterationCount; ++k) variables[k] = &iterationVariable(k);
        system.set_user_data(variables);
        double lower[kIterationCount], upper[kIterationCount];
        for (std::size_t k = 0; k < kIterationCount; ++k) {
            lower[k] = -kIterationBound;
            upper[k] = kIterationBound;
        }
        system.set_bounds(lower, upper);
        system.set_discrete_state(topologyState());
        // A selector that the three-phase functions do not define ends the
        // run before any residual is evaluated.
        if constexpr (Def::kSelectorsFirst) checkThreePhaseSelectors();
        result = solveTornSystem(system, modelSimData, trappedResiduals,
                                 solveModeOf(modelSimData, limit), Def::kPartition,
                                 static_cast<std::size_t>(Def::kTornSystemBlock), &lossWatch());
        if (modelSimData->checkMinMax) Def::checkSolution();
    });
    gatherContinuous(continuous);
    return result;
}

template <class Def>
std::uint64_t TornNetwork<Def>::topologyState() {
    static_assert(std::size(Tables::faults) + std::size(Tables::lines) <= 64,
                  "a network's topology does not fit its key");
    // The topology changes only at events and at the initialisation (its
    // relations hold their values between events), and its relations read
    // nothing but the times and whether an event is handled: it is read
    // anew only where those moved, or for another model instance.
    static std::uint64_t key = 0;
    static double time = NAN, preTime = NAN;
    static int inEvent = -1;
    static std::uint64_t instance = 0;
    const SimulationData* sim = modelSimData;
    if (!(sim->discreteMode || modelInitialising(sim)) ||
        (instance == modelInstanceNumber && sim->time == time && sim->preTime == preTime &&
         sim->inEventHandling == inEvent))
        return key;
    instance = modelInstanceNumber;
    time = sim->time;
    preTime = sim->preTime;
    inEvent = sim->inEventHandling;
    key = 0;
    unsigned bit = 0;
    const auto add = [&](bool on) { key |= std::uint64_t(on ? 1 : 0) << bit++; };
    // The relations as the residual reads them (a fault's timeLess(t_off)
    // only from t_on on, both of a line's always), so that they queue what
    // its first evaluation queues.
    for (const auto& fault : Tables::faults) add(!timeLess(fault.t_on) && timeLess(fault.t_off));
    for (const auto& line : Tables::lines) {
        const bool opened = timeGreaterOrEqual(line.t_open);
        const bool notClosed = timeLess(line.t_close);
        add(opened && notClosed);
    }
    return key;
}

template <class Def>
void TornNetwork<Def>::discreteUpdate(double* continuous, double* discrete) {
    scatterContinuous(continuous);
    runBlock(Def::kPartition, Def::kMixedBlock, [] {
        for (std::size_t j = 0; j < kDiscreteCount; ++j) {
            if (!discreteMode()) continue;
            const SwitchRelation& r = detail::kSwitchRelations<Def>[j];
            var(detail::kSwitches<Def>[j]) =
                loadMagnitude(Tables::loads[r.load]) < detail::switchThreshold(r) ? 1.0 : 0.0;
        }
    });
    gatherDiscrete(discrete);
}

template <class Def>
bool TornNetwork<Def>::runChunk() {
    return ieee14::runChunk([] {
        Def::commonSubexpressions();
        // The stored operating point's start values are those of the
        // initialisation's event mode.
        if constexpr (Def::kStoredBranch) {
            if (modelInitialising(modelSimData) && discreteMode()) return solveOnStoredBranch();
        }
        solveMixedBlock();
    });
}

template <class Def>
void TornNetwork<Def>::solveMixedBlock() {
    runMixedBlock<kContinuousCount, kDiscreteCount>(
        {gatherContinuous, gatherDiscrete, scatterContinuous, scatterDiscrete}, solve,
        discreteUpdate, Def::kPartition, Def::kMixedBlockFlag, solving().hold,
        detail::switchRelationsOfBlock<Def>());
}

template <class Def>
void TornNetwork<Def>::gatherContinuous(double* continuous) {
    for (std::size_t i = 0; i < kContinuousCount; ++i) continuous[i] = Def::continuousSlot(i);
}

template <class Def>
void TornNetwork<Def>::scatterContinuous(const double* continuous) {
    for (std::size_t i = 0; i < kContinuousCount; ++i) Def::continuousSlot(i) = continuous[i];
}

template <class Def>
void TornNetwork<Def>::gatherDiscrete(double* discrete) {
    for (std::size_t j = 0; j < kDiscreteCount; ++j) discrete[j] = discreteSlot(j);
}

template <class Def>
void TornNetwork<Def>::scatterDiscrete(const double* discrete) {
    for (std::size_t j = 0; j < kDiscreteCount; ++j) discreteSlot(j) = discrete[j];
}

template <class Def>
double& TornNetwork<Def>::continuousSlot(std::size_t p) {
    return Def::continuousSlot(p);
}

template <class Def>
double& TornNetwork<Def>::iterationVariable(std::size_t k) {
    return Def::continuousSlot(kTornCount + k);
}

template <class Def>
double& TornNetwork<Def>::discreteSlot(std::size_t j) {
    return var(detail::kSwitches<Def>[j]);
}

template <class Def>
const char* const* TornNetwork<Def>::iterationVariableNames() {
    static const char* const* names = [] {
        static const char* table[kIterationCount];
        for (std::size_t k = 0; k < kIterationCount; ++k) table[k] = Def::iterationName(k);
        return table;
    }();
    return names;
}

// The system (its current solver, kept Jacobian, event record and the
// settings it took from the instance), the watch over its torn loop and the
// mixed block's hold: one for the model instance of the moment
// (modelInstanceNumber), built on its first use, so that nothing a run left
// in them reaches the next run in the same process.
template <class Def>
struct TornNetwork<Def>::Solving {
    Solving();
    NonlinearSystem system;
    SolutionLossWatch watch;
    MixedEventHold hold;
};

template <class Def>
TornNetwork<Def>::Solving::Solving()
    : system(kIterationCount, iterationVariableNames(), modelSimData, Def::kPartition,
             static_cast<std::size_t>(Def::kTornSystemBlock)),
      watch(kIterationCount) {
    recordEvents(system);
    useNetworkSparsity(system, kDependence);
    if (Def::kKeptJacobians) system.set_jacobian_reuse(true);
    // The residuals compute the torn variables from the iteration
    // variables and the block's inputs, which a solve does not change,
    // and read the held relations, which test parameters only.
    system.set_repeatable_residual(true);
    // The torn loop's bounds for this network. Sound runs show up to
    // three converged retries in a row that do not undercut the
    // smallest move before them (RK4 at a step of 2 ms): a loop gives up
    // after four. A failing solve makes a few hundred distinct
    // attempts, which the record holds.
    SolveLedger::Options options = system.ledger().options();
    options.stallBound = 4;
    options.recordedAttempts = 1024;
    system.ledger().set_options(options);
}

template <class Def>
typename TornNetwork<Def>::Solving& TornNetwork<Def>::solving() {
    static std::unique_ptr<Solving> current;
    static std::uint64_t instance = 0;
    if (current == nullptr || instance != modelInstanceNumber) {
        current.reset();
        current = std::make_unique<Solving>();
        instance = modelInstanceNumber;
    }
    return *current;
}

template <class Def>
NonlinearSystem& TornNetwork<Def>::networkSystem() {
    return solving().system;
}

template <class Def>
SolutionLossWatch& TornNetwork<Def>::lossWatch() {
    return solving().watch;
}

template <class Def>
bool* TornNetwork<Def>::heldRelations() {
    return relations_;
}

template <class Def>
void TornNetwork<Def>::evaluateTornStep(int position) {
    tornStep(kProgram.torn[static_cast<std::size_t>(position)]);
}

template <class Def>
double TornNetwork<Def>::evaluateResidual(int index) {
    return residual(kProgram.residuals[static_cast<std::size_t>(index)]);
}

}  // namespace ieee14::network
