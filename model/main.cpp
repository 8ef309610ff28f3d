// Program entry of a simulation program.
#include "runtime/server/ServerEntry.h"
#include "runtime/simulation/ProgramEntry.h"

int main(int argc, char** argv) {
    return runProgram(argc, argv, runServerMode);
}
