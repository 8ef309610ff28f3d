// The ODE network's system, instantiated over its definition, and the parts
// of the definition that read the simulation data.
#include "model/ieee14/src/odenetwork/OdeNetwork.h"

#include <cstddef>
#include <limits>

#include "InstanceTables.h"
#include "VariableTables.h"
#include "model/ieee14/src/components/AlgebraicViolations.h"
#include "model/ieee14/src/components/SubexpressionTable.h"
#include "model/ieee14/src/components/TornNetworkMembers.h"

// Compiles the network solver's members once, as the header's extern template declaration
// requires, and supplies the definition's hooks that name iteration variables, evaluate the shared
// subexpressions and reject negative voltages.
template class ieee14::network::TornNetwork<ieee14::odenet::Definition>;

namespace ieee14::odenet {

const char* Definition::iterationName(std::size_t k) {
    // The 149 torn variables come first in the table, so k = 0 reads row 149 and k = 101 the last
    // row, 250.
    return variable_tables::algebraicsNames[tables::ode_network_continuous[kTornCount + k]
                                                .variable.i];
}

void Definition::commonSubexpressions() {
    network_subexpressions::SubexpressionTable<
        tables::ode_network_subexpressions, tables::ode_network_subexpressions_count>::evaluate();
}

void Definition::checkSolution() {
    AlgebraicViolations violations;
    for (const tables::ode_network_switches_row& s : tables::ode_network_switches) {
        const double value = var(s.voltage);
        // A magnitude of exactly 0.0 passes; -0.01 is recorded, and the loop still checks the
        // remaining voltages before anything is thrown.
        if (0.0 > value)
            violations.add(value, 0.0, std::numeric_limits<double>::max(),
                           variable_tables::algebraicsNames[s.voltage.i]);
    }
    violations.throwFound();
}

}  // namespace ieee14::odenet
