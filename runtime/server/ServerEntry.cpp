/*
 * Runs the communication server in two ways. In server mode the main thread polls while a solver
 * thread runs the simulation, and the pair is repeated for as long as a restart is requested. In
 * embedded use the host program runs the simulation and a ServerThread does the polling. Both
 * publish the server through currentServer and clear it when the server is shut down.
 */
#include "runtime/server/ServerEntry.h"

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/server/CommunicationServer.h"
#include "runtime/simulation/CommandLine.h"

ServerThread* currentServerThread = nullptr;

namespace {

constexpr int POLL_TIMEOUT_MS = 500;

// The server of the embedding entries (also currentServer while it lives).
CommunicationServer* embeddedServer = nullptr;

void logEntry(int level, const char* text) {
    printLog(level, LOG_COMMUNICATION, LOG_NO_TIME, 0.0, "%s", text);
}

}  // namespace

SolverThread::SolverThread(CommunicationServer* server, int argc, char** argv)
    : KvThread(STACK_SIZE), server(server), argc(argc), argv(argv) {}

void SolverThread::run() {
    exitCode = runSimulationMain(argc, argv);
    logEntry(LOG_DEBUG, "Solver thread finished.");
    // The entry loop must never take a finished thread for one that waits
    // to start.
    done.store(true, std::memory_order_release);
    // The main thread may be in either of two waits, the poll or the wait for the solver to be
    // ready, so both are ended.
    server->wake_polling();
    server->solver_ready_event().set();
}

int runServerMode(const ServerAddress& address, int argc, char** argv) {
    CommunicationServer server(address.host, address.port, false);
    currentServer = &server;
    int result = 0;
    bool listening = false;
    for (;;) {
        // Comes before the solver thread exists, so the run finds the server prepared.
        server.prepare_run();
        logEntry(LOG_NORMAL, "Starting solver thread.");
        SolverThread solver(&server, argc, argv);
        const int started = solver.start();
        if (started != 0) {
            logEntry(LOG_ERROR, "Failed to start solver thread.");
            result = started;
            break;
        }
        server.solver_ready_event().wait();
        // The ready event is also set when the solver thread ends, so the wake-up alone does not
        // show that a run is waiting; the flag tells the two apart.
        if (solver.finished()) {
            // The run ended before it was set up (a command-line error, say).
            solver.join();
            result = solver.exit_code();
            break;
        }
        server.build_variable_directory();
        // Done in the first round only; a restarted run is served through the listener already
        // open.
        if (!listening) {
            const int listened = server.listen(server.run_synchronizes_with_real_time());
            if (listened != 0) {
                logEntry(LOG_ERROR, "Failed to start communication server.");
                // The solver thread waits for its start: end its run before
                // the program ends.
                server.abandon_run();
                solver.join();
                currentServer = nullptr;
                return listened;
            }
            listening = true;
        }
        // Reached once the variable directory is built and the server listens, so front ends are
        // served from the first poll on.
        server.run_is_waiting();
        while (!solver.finished()) server.poll(POLL_TIMEOUT_MS);
        logEntry(LOG_DEBUG, "Joining solver thread.");
        solver.join();
        result = solver.exit_code();
        // The solver set this event again as it ended. Left set, it would let the next round's
        // wait return before the new run is set up.
        server.solver_ready_event().reset();
        if (!server.is_restart_requested()) break;
    }
    logEntry(LOG_DEBUG, "Shutting down server.");
    server.shutdown();
    currentServer = nullptr;
    return result;
}

ServerThread::ServerThread(CommunicationServer* server) : KvThread(0), server(server) {}

void ServerThread::run() {
    while (running.load()) server->poll(POLL_TIMEOUT_MS);
}

void ServerThread::stop_running() {
    // The flag is cleared before the wake-up; the other way round, the loop could see it still set
    // and enter another poll of up to 500 ms.
    running.store(false);
    server->wake_polling();
}

int startCommunicationServer(const char* host, int port) {
    // A null host counts as an empty one.
    CommunicationServer* server = new CommunicationServer(host != nullptr ? host : "", port, true);
    embeddedServer = server;
    currentServer = server;
    server->set_state(SIMULATION_CREATED);
    server->set_restart_requested(false);
    // Attached before the directory is built, so that it can describe the run's variables; without
    // a current record the server starts with no run attached.
    if (currentSimulationData != nullptr)
        server->attach_run(currentSimulationData, currentSettings);
    server->build_variable_directory();
    const int listened = server->listen(false);
    if (listened != 0) {
        logEntry(LOG_ERROR, "Failed to start communication server.");
        // No poll thread exists yet, so the server can be deleted directly, and both pointers to
        // it are cleared.
        delete server;
        embeddedServer = nullptr;
        currentServer = nullptr;
        return listened;
    }
    currentServerThread = new ServerThread(server);
    const int started = currentServerThread->start();
    if (started != 0) {
        logEntry(LOG_ERROR, "Failed to start server thread.");
        delete currentServerThread;
        currentServerThread = nullptr;
        return started;
    }
    return 0;
}

// The poll thread is joined before the server is shut down and deleted, because its loop uses the
// server until it ends. Each part is skipped when its pointer is null, so a second call does
// nothing.
void stopCommunicationServer() {
    if (currentServerThread != nullptr) {
        currentServerThread->stop_running();
        currentServerThread->join();
        delete currentServerThread;
        currentServerThread = nullptr;
    }
    if (embeddedServer != nullptr) {
        embeddedServer->shutdown();
        delete embeddedServer;
        embeddedServer = nullptr;
        currentServer = nullptr;
    }
}
