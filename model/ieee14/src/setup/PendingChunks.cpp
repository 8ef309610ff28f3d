// Stubs of the chunks and callbacks whose equations are not written yet. A
// stub ends the run (internal error, 101) with a message that names it.
// Whoever writes one removes its stub here in the same commit.
#include <string>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {
namespace {

[[noreturn]] void notAvailable(const char* name) {
    throw TerminateSimulationException(
        std::string("The equations of ") + name + " are not available in this build.",
        EXIT_INTERNAL_ERROR);
}

}  // namespace

#define GRIDSIM_PENDING_CHUNK(name) \
    bool name() { notAvailable(#name); }


GRIDSIM_PENDING_CHUNK(functionODE_blocks_114_212)
GRIDSIM_PENDING_CHUNK(functionODE_blocks_213_266)

}  // namespace ieee14
