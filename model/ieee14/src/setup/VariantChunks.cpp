// The chunks of `gridsim-base` under their own names, over the `gridsim` cut:
// each runs the gridsim chunks that hold its blocks (a block keeps its place
// and is stamped with the variant's number). Unused in `gridsim`.
#include "model/ieee14/src/setup/ChunkFrame.h"
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {

bool initial_function_blocks_266_348() {
    return runChain(initial_function_blocks_266_364, initial_function_blocks_365_366);
}

bool homotopy_equations_blocks_349_448() { return homotopy_equations_blocks_367_466(); }
bool homotopy_equations_blocks_449_547() { return homotopy_equations_blocks_467_565(); }
bool homotopy_equations_blocks_548_646() { return homotopy_equations_blocks_566_664(); }
bool homotopy_equations_blocks_647_745() { return homotopy_equations_blocks_665_763(); }
bool homotopy_equations_blocks_746_844() { return homotopy_equations_blocks_764_862(); }
bool homotopy_equations_blocks_845_943() { return homotopy_equations_blocks_863_961(); }
bool homotopy_equations_blocks_944_1042() { return homotopy_equations_blocks_962_1060(); }
bool homotopy_equations_blocks_1043_1053() { return homotopy_equations_blocks_1061_1083(); }

}  // namespace ieee14
