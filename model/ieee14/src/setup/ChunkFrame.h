// The frame that every equation chunk and every named entry point of the
// model runs in.
//
// A chunk is a function `bool <caller>_blocks_<first>_<last>()` that runs a
// stretch of consecutive equation blocks of one partition:
//
//     bool functionODE_blocks_15_113() {
//         return runChunk([] {
//             runOdeBlock(15, [] { var(alg::...) = ...; });
//             runOdeBlock(16, [] { ... });
//             ...
//         });
//     }
//
// runChunk keeps the memory pools' state for the whole chunk (on return and
// while an exception passes) and returns true. Each runXxxBlock runs the
// statements of one block; a RecoverableSimulationException (thrown by
// pointer) that passes it gets the model time, the partition and the block
// number stamped into it and is thrown on. The stamp never overwrites one
// that the failure already carries (the innermost block on the way out, or a
// failure created with its own time, keeps its location and time).
// TerminateSimulationException and every other exception pass untouched.
//
// Blocks are written with their `gridsim` number; the frame stamps the
// variant's number. A block that the variant does not have is not run.
//
// The named entry points run their bodies inside runNamed, which stores the
// entry point's name in every recoverable failure or termination that
// leaves it (replacing a name stored before).
#pragma once

#include <cstddef>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "ModelVariables.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14 {

// Runs body() as block `block` (the variant's number) of `partition`.
template <class Body>
inline void runBlock(int partition, int block, Body&& body) {
    try {
        body();
    } catch (RecoverableSimulationException* e) {
        e->set_context(modelSimData->time, partition, static_cast<std::size_t>(block));
        throw;
    }
}

// A block of the initialisation partition ("init", -3), by its gridsim number.
template <class Body>
inline void runInitBlock(int gridsimBlock, Body&& body) {
    const int block = initBlockNumber(gridsimBlock);
    if (block < 0) return;
    runBlock(PARTITION_INIT, block, static_cast<Body&&>(body));
}

// A block of the continuous-simulation partition ("ode", -2), by its gridsim
// number (derivatives 0-266, outputs from 267).
template <class Body>
inline void runOdeBlock(int gridsimBlock, Body&& body) {
    const int block = odeBlockNumber(gridsimBlock);
    if (block < 0) return;
    runBlock(PARTITION_ODE, block, static_cast<Body&&>(body));
}

// One relation of the zero-crossing partition ("zc", -1): the block number is
// the relation's index, the same in both variants.
template <class Body>
inline void runZcBlock(int relation, Body&& body) {
    runBlock(PARTITION_ZERO_CROSSINGS, relation, static_cast<Body&&>(body));
}

// The body of a chunk: blocks() under one memory-pool guard; true when it
// returns (a failing block leaves by exception).
template <class Blocks>
inline bool runChunk(Blocks&& blocks) {
    MemoryStateGuard guard;
    blocks();
    return true;
}

// Runs the chunks in order while each returns true; true when all did.
template <class... Chunks>
inline bool runChain(Chunks... chunks) {
    return (chunks() && ...);
}

// Runs the body of the named entry point `name` and stores the name in a
// recoverable failure or termination that leaves it.
template <class Body>
inline void runNamed(const char* name, Body&& body) {
    try {
        body();
    } catch (RecoverableSimulationException* e) {
        e->set_function_name(name);
        throw;
    } catch (TerminateSimulationException& e) {
        e.set_function_name(name);
        throw;
    }
}

}  // namespace ieee14
