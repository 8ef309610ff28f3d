// The chunks of `gridsim-base` under their own names, over the `gridsim` cut:
// each runs the gridsim chunks that hold its blocks (a block keeps its place
// and is stamped with the variant's number). Unused in `gridsim`. The chunks
// whose cut differs from gridsim's are cut by the variant's own numbers: the
// later initial chunks in initial/InitialChunks.cpp, the later homotopy chunks
// in homotopy/HomotopyChunks.cpp.
#include "model/ieee14/src/setup/Chunks.h"

namespace ieee14 {

bool homotopy_equations_blocks_349_448() {
    return homotopy_equations_blocks_367_466();
}
bool homotopy_equations_blocks_449_547() {
    return homotopy_equations_blocks_467_565();
}
bool homotopy_equations_blocks_548_646() {
    return homotopy_equations_blocks_566_664();
}

}  // namespace ieee14
