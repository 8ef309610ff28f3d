// Throughput of the interactive server on loopback: command round trips per
// second on one command session, and SDS_OUTPUT_DATA packets per second to 1
// and to 10 subscribers while the solver side exchanges as fast as it can.
// The server runs in this process on the driven oscillator's record; the
// front ends are plain sockets on threads of their own.
// Usage: bench_server [round trips] [streaming seconds]
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/server/CommunicationServer.h"
#include "runtime/server/Packet.h"
#include "tests/server/LoopbackClient.h"
#include "tests/support/BenchUsage.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int connectTo(int port) {
    const int s = loopback_client::connectTo(port);
    if (s < 0) {
        std::perror("connect");
        std::exit(1);
    }
    return s;
}

// Sends one packet and reads the answer's payload.
std::string request(int s, uint8_t type, const std::string& payload) {
    int replyType = 0;
    std::string reply;
    if (!loopback_client::sendPacket(s, type, payload) ||
        !loopback_client::receivePacket(s, &replyType, &reply))
        std::exit(1);
    return reply;
}

// Reads SDS_OUTPUT_DATA packets until the server closes the session.
void countPackets(int s, std::atomic<long>* count) {
    int type = 0;
    std::string payload;
    while (loopback_client::receivePacket(s, &type, &payload))
        count->fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

int main(int argc, char** argv) {
    if (benchUsageRequested(
            argc, argv, "[round trips, default 20000] [streaming seconds, default 2]",
            "Command round trips per second and streamed data packets per second to 1\n"
            "and 10 subscribers of the server on loopback."))
        return 0;
    const long roundTrips = argc > 1 ? std::atol(argv[1]) : 20000;
    const double streamSeconds = argc > 2 ? std::atof(argv[2]) : 2.0;

    SimulationData* sim = createModelInstance(ALLOC_ALL, nullptr);
    SimulationSettings settings;
    settings.stepSize = 0.01;
    CommunicationServer server("127.0.0.1", 0, false);
    server.set_state(SIMULATION_RUNNING);
    server.wait_for_start(sim, &settings);
    server.build_variable_directory();
    if (server.listen(false) != 0) return 1;
    const int port = server.listening_port();
    std::atomic<bool> serving{true};
    std::thread poller([&] {
        while (serving.load()) server.poll(20);
    });

    // Command round trips.
    const int command = connectTo(port);
    request(command, HELLO_SCS, "");
    const struct {
        const char* label;
        const char* text;
    } commands[] = {{"getTime()", "getTime()"},
                    {"getVariableValues (4 names)",
                     "getVariableValues({\"x\", \"minus_v\", \"omega\", \"k\"})"}};
    std::printf("interactive server on loopback\n");
    for (const auto& c : commands) {
        const Clock::time_point start = Clock::now();
        for (long i = 0; i < roundTrips; ++i) request(command, CMD, c.text);
        const double seconds = secondsSince(start);
        std::printf("  %-30s %10.0f round trips/s (%ld in %.2f s)\n", c.label, roundTrips / seconds,
                    roundTrips, seconds);
    }

    // Streaming: the solver side exchanges as fast as it can; the streamer
    // merges exchanges it cannot keep up with, so packets per subscriber
    // is what one front end sees.
    for (int subscribers : {1, 10}) {
        std::vector<int> sockets;
        std::vector<std::thread> readers;
        std::vector<std::atomic<long>> counts(static_cast<size_t>(subscribers));
        for (int i = 0; i < subscribers; ++i) {
            const int s = connectTo(port);
            request(s, HELLO_SDS, "{\"x\", \"v\", \"omega\"}");
            sockets.push_back(s);
        }
        while (server.streamer().session_count() < static_cast<size_t>(subscribers))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < subscribers; ++i)
            readers.emplace_back(countPackets, sockets[static_cast<size_t>(i)],
                                 &counts[static_cast<size_t>(i)]);
        long exchanges = 0;
        const Clock::time_point start = Clock::now();
        while (secondsSince(start) < streamSeconds) {
            sim->time += 0.01;
            server.exchange_data(sim);
            ++exchanges;
        }
        const double seconds = secondsSince(start);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        long total = 0;
        for (const std::atomic<long>& n : counts) total += n.load();
        for (int s : sockets) shutdown(s, SHUT_RDWR);
        for (std::thread& t : readers) t.join();
        for (int s : sockets) close(s);
        std::printf("  %2d subscriber(s): %10.0f frames/s each, %10.0f packets/s in all, "
                    "%10.0f exchanges/s\n",
                    subscribers, total / seconds / subscribers, total / seconds,
                    exchanges / seconds);
        // Let the streamer notice the closed sessions before the next round.
        sim->time += 0.01;
        server.exchange_data(sim);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    close(command);
    serving.store(false);
    poller.join();
    server.end_run();
    server.shutdown();
    destroyModelInstance(sim, ALLOC_ALL);
    return 0;
}
