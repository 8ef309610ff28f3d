// A model without states (one constant algebraic variable), for the
// integration-method fallback of the simulation main.
#include "tests/models/common/TestModelCommon.h"

namespace {

const char* const algebraicNames[] = {"y"};
const char* const algebraicDescriptions[] = {"constant output"};
const double algebraicStart[] = {2.0};
const double noBound[] = {0.0};
const unsigned char notFixed[] = {0};
const int32_t plainAttributes[] = {0};
unsigned char useEquation[] = {0};
int32_t resultFlags[] = {1};

// Each table has one entry to match the count of 1, so a second variable needs an entry in every
// array. noBound fills two slots.
void fill(SimulationData* sim) {
    sim->modelName = modelName;
    setAlgebraicTables(sim, 1,
                       {algebraicNames, algebraicDescriptions, algebraicStart, noBound, noBound,
                        notFixed, plainAttributes, nullptr, useEquation, resultFlags});
}

}  // namespace

const char* const modelName = "stateless";

// Hands over fill as a callback, which supplies this model's name and tables.
SimulationData* create_simulation_data(int flags) {
    return createTestModelData(flags, fill, kTestModelPartitions);
}

// Without states there are no derivatives to compute, so only the common opening call remains.
int functionODE() {
    beginFunctionODE();
    return 0;
}
