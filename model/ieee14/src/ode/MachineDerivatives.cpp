// Block routines of the synchronous machines' state equations during the
// simulation: speed, rotor angle, transient voltages and rotor fluxes.
#include "InstanceTables.h"
#include "model/ieee14/src/components/EquationBlocks.h"
#include "model/ieee14/src/components/MachineElectrical.h"
#include "model/ieee14/src/ode/OdeStages.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::ode {

using namespace tables;

namespace {

using Row = ode_machine_derivatives_row;

// The descriptors of one of the machine's scalar linear equations, one per
// machine: `block` is the equation's block column, the three texts its own.
using Descriptors = std::array<ScalarLinearEquation, ode_machine_derivatives_count>;

// The rotor-term operands of the machine (the other fields unused).
MachineFieldOperands rotorOperands(const Row& r) {
    MachineFieldOperands m{};
    m.Epd = var(r.Epd);
    m.Epq = var(r.Epq);
    m.PSIkd = var(r.PSIkd);
    m.PSIkq = var(r.PSIkq);
    m.id = var(r.id);
    m.iq = var(r.iq);
    m.Xl = var(r.Xl);
    m.Xpd = var(r.Xpd);
    m.Xpq = var(r.Xpq);
    return m;
}

}  // namespace

// H der(w) = 0.5 ((PMECH - D w) / (1.0 + w) - Te).
void speedDerivativeBlock(std::size_t i) {
    static Descriptors descriptors =
        odeDescriptors(ode_machine_derivatives, &Row::wCoefficientText, &Row::wUnknownText,
                       &Row::wRhsText, &Row::wBlock);
    const Row& r = ode_machine_derivatives[i];
    const double rhs = machineSwingRhs(var(r.PMECH), var(r.D), var(r.w), var(r.Te),
                                       {r.swingNumeratorText, r.swingDenominatorText});
    solveScalarLinearEquation(&descriptors[i], var(r.H), &der(r.w), rhs, modelSimData);
}

// der(delta) := (2 pi fn) w.
void angleDerivativeBlock(std::size_t i) {
    const Row& r = ode_machine_derivatives[i];
    der(r.delta) = machineAngleRate(var(r.fn), var(r.w));
}

// Tpd0 der(Epq) = efd - XadIfd.
void transientQDerivativeBlock(std::size_t i) {
    static Descriptors descriptors =
        odeDescriptors(ode_machine_derivatives, &Row::EpqCoefficientText, &Row::EpqUnknownText,
                       &Row::EpqRhsText, &Row::EpqBlock);
    const Row& r = ode_machine_derivatives[i];
    solveScalarLinearEquation(&descriptors[i], var(r.Tpd0), &der(r.Epq), var(r.efd) - var(r.XadIfd),
                              modelSimData);
}

// Tpq0 der(Epd) = -XaqIlq (a change of sign).
void transientDDerivativeBlock(std::size_t i) {
    static Descriptors descriptors =
        odeDescriptors(ode_machine_derivatives, &Row::EpdCoefficientText, &Row::EpdUnknownText,
                       &Row::EpdRhsText, &Row::EpdBlock);
    const Row& r = ode_machine_derivatives[i];
    solveScalarLinearEquation(&descriptors[i], var(r.Tpq0), &der(r.Epd), -var(r.XaqIlq),
                              modelSimData);
}

// Tppd0 der(PSIkd) = (Epq + (Xl - Xpd) id) - PSIkd.
void rotorFluxDDerivativeBlock(std::size_t i) {
    static Descriptors descriptors =
        odeDescriptors(ode_machine_derivatives, &Row::PSIkdCoefficientText, &Row::PSIkdUnknownText,
                       &Row::PSIkdRhsText, &Row::PSIkdBlock);
    const Row& r = ode_machine_derivatives[i];
    solveScalarLinearEquation(&descriptors[i], var(r.Tppd0), &der(r.PSIkd),
                              machineRotorTermD(rotorOperands(r)), modelSimData);
}

// Tppq0 der(PSIkq) = (Epd + (Xpq - Xl) iq) - PSIkq.
void rotorFluxQDerivativeBlock(std::size_t i) {
    static Descriptors descriptors =
        odeDescriptors(ode_machine_derivatives, &Row::PSIkqCoefficientText, &Row::PSIkqUnknownText,
                       &Row::PSIkqRhsText, &Row::PSIkqBlock);
    const Row& r = ode_machine_derivatives[i];
    solveScalarLinearEquation(&descriptors[i], var(r.Tppq0), &der(r.PSIkq),
                              machineRotorTermQ(rotorOperands(r)), modelSimData);
}

}  // namespace ieee14::ode
