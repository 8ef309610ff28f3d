/*
 * Tests currentServer for null before each call to the server, so a plain run gets 0 or false and
 * runs neither input_hook nor output_hook here.
 */
#include "runtime/simulation/ServerHooks.h"

#include "Kernel/c_runtime/ModelEntryPoints.h"

SimulationServer* currentServer = nullptr;

SimulationServer::~SimulationServer() = default;

bool runWaitsForStart() {
    return currentServer != nullptr;
}

int waitForSimulationStart(SimulationData* sim, const SimulationSettings* settings) {
    if (currentServer == nullptr) return 0;
    const bool again = currentServer->wait_for_start(sim, settings);
    input_hook();
    return again ? 1 : 0;
}

// With both flags set the order is output_hook, exchange_data, input_hook: the first runs before
// the server refreshes its copy of the record, the last once the front end's changes are in it.
int synchronizeWithServer(SimulationData* sim, int callInputHook, int callOutputHook) {
    if (currentServer == nullptr) return 0;
    if (callOutputHook) output_hook();
    const bool changed = currentServer->exchange_data(sim);
    if (callInputHook) input_hook();
    return changed ? 1 : 0;
}

bool serverChangesPending() {
    return currentServer != nullptr && currentServer->changes_pending();
}

bool serverAbandonedRun() {
    return currentServer != nullptr && currentServer->run_abandoned();
}

void endServerRun() {
    if (currentServer != nullptr) currentServer->end_run();
}

void noteRunWithoutServer(const char* mode) {
    if (currentServer != nullptr) currentServer->run_without_server(mode);
}
