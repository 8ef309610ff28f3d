// The common subexpressions of the initial network over the table
// init_network_subexpressions, in its order.
#include "model/ieee14/src/initial/NetworkSubexpressions.h"

#include <array>
#include <cstddef>

#include "InstanceTables.h"
#include "model/ieee14/src/components/NetworkSubexpressions.h"

namespace ieee14 {
namespace {

using namespace network_subexpressions;
using tables::init_network_subexpressions;
using tables::init_network_subexpressions_count;

constexpr int kMemoryCount = 8;

constexpr std::array<Op, init_network_subexpressions_count> kOps =
    opsOf<init_network_subexpressions_count>(init_network_subexpressions);
static_assert(tableIsSound(init_network_subexpressions, kOps, kMemoryCount),
              "init_network_subexpressions.csv: unknown op or relation memory");

// The relation memories of abs(VNOMk) < 2^-53.
bool relationMemory[kMemoryCount] = {};

}  // namespace

void initialNetworkCommonSubexpressions() {
    evaluate(init_network_subexpressions, kOps, relationMemory);
}

}  // namespace ieee14
