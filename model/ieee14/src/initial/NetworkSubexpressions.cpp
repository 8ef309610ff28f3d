// The common subexpressions of the initial network over the table
// init_network_subexpressions, in its order, with its relation memories.
#include "model/ieee14/src/initial/NetworkSubexpressions.h"

#include "InstanceTables.h"
#include "model/ieee14/src/components/SubexpressionTable.h"

namespace ieee14 {

void initialNetworkCommonSubexpressions() {
    network_subexpressions::SubexpressionTable<
        tables::init_network_subexpressions, tables::init_network_subexpressions_count>::evaluate();
}

}  // namespace ieee14
