// Program entry of a simulation program.
#include "runtime/simulation/ProgramEntry.h"

int main(int argc, char** argv) {
    return runProgram(argc, argv);
}
