/*
 * Runs passes of wait, initialise and exchange until one ends with nothing to redo. The record is
 * captured before the first wait, and each later pass puts it back before initialising. A plain
 * run makes one pass, because its wait returns 0 and its exchange reports no change.
 */
#include "runtime/simulation/RunStart.h"

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/ModelReset.h"
#include "runtime/simulation/RealTime.h"
#include "runtime/simulation/ServerHooks.h"
#include "runtime/simulation/SimulationLoop.h"
#include "runtime/simulation/fmu/ImportedFmus.h"

InitializationPasses::~InitializationPasses() = default;

RunStart initializeUntilStarted(SimulationData* sim, const SimulationSettings* settings,
                                InitializationPasses& passes, bool* waited) {
    // What every initialisation starts from; one that follows another puts
    // it back first, with the front end's changes.
    InitialisationStart start;
    start.take(sim);
    bool repeated = false;
    bool again = false;
    do {
        again = waitForSimulationStart(sim, settings) == 1;
        const bool started = !again;
        // Checked before the interrupt, so an abandoned run returns a result instead of throwing
        // the user stop.
        if (serverAbandonedRun()) return RunStart::Abandoned;
        start.after_exchange(sim);
        if (waited != nullptr) *waited = true;
        if (takeUserInterrupt(sim))
            throw TerminateSimulationException(sim->time, "", EXIT_USER_STOP);
        const bool fmus = hasImportedFmus(sim);
        // Applies on the first pass too, since `again` means that another initialisation would
        // follow this one.
        if (again && fmus)
            throw TerminateSimulationException(
                sim->time, "Cannot do repeated initialization due to presence of imported FMUs.",
                EXIT_FMU_DISCARD);
        if (repeated) {
            start.restore(sim);
            passes.repeat();
        }

        passes.initialize(started);
        start.before_exchange(sim);
        const bool changed = synchronizeWithServer(sim, 1, 1) != 0;
        start.after_exchange(sim);
        passes.exchanged();
        if (fmus) {
            // Evaluated as at any later point, so that the bound parameters
            // follow the change and their checks see it.
            if (changed) handleCommunicationEvent(sim);
        } else if (changed || serverChangesPending()) {
            // A change handed over at this exchange, or one that arrived while it held the run,
            // outdates this pass even if the start had come: the next pass waits again and
            // restores the record.
            again = true;
        }
        start.before_exchange(sim);
        repeated = true;
    } while (again);
    return RunStart::Started;
}
