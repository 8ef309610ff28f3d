// Every equation chunk of the model and the callbacks of the homotopy solver.
//
// Chunks are compiled in both variants; a block is stamped with the
// variant's number (ChunkFrame.h), and a block that the variant lacks is not
// run. Most chunks are written with the `gridsim` cut: in `gridsim-base` a
// block keeps its place in its chunk, and the `gridsim-base` chains run the
// chunks under their own names, which VariantChunks.cpp defines over the
// `gridsim` cut. The initial chunks from 167 on, the homotopy chunks from the
// fourth on and the last output chunk are cut by each variant's own block
// numbers and defined under the names of both programs.
#pragma once

namespace ieee14 {

// ---------------------------------------------------------------------------
// Initialisation partition ("init"): initial_function
// ---------------------------------------------------------------------------
bool initial_function_blocks_0_98();
bool initial_function_blocks_99_164();
bool initial_function_blocks_165_166();  // mixed block 165 around the torn system 166
bool initial_function_blocks_167_265();
bool initial_function_blocks_266_364();
bool initial_function_blocks_365_366();
// gridsim-base: its blocks 266 to 348, the last chunk of its chain.
bool initial_function_blocks_266_348();

// ---------------------------------------------------------------------------
// Initialisation partition ("init"): the homotopy part
// ---------------------------------------------------------------------------
bool homotopy_equations_blocks_367_466();
bool homotopy_equations_blocks_467_565();
bool homotopy_equations_blocks_566_664();
bool homotopy_equations_blocks_665_763();
bool homotopy_equations_blocks_764_862();
bool homotopy_equations_blocks_863_961();
bool homotopy_equations_blocks_962_1060();
bool homotopy_equations_blocks_1061_1083();
// gridsim-base, in the same order.
bool homotopy_equations_blocks_349_448();
bool homotopy_equations_blocks_449_547();
bool homotopy_equations_blocks_548_646();
bool homotopy_equations_blocks_647_745();
bool homotopy_equations_blocks_746_844();
bool homotopy_equations_blocks_845_943();
bool homotopy_equations_blocks_944_1042();
bool homotopy_equations_blocks_1043_1053();

// ---------------------------------------------------------------------------
// Continuous-simulation partition ("ode"): functionODE (same in both variants)
// ---------------------------------------------------------------------------
bool functionODE_blocks_0_12();
bool functionODE_blocks_13_14();  // mixed block 13 around the torn system 14
bool functionODE_blocks_15_113();
bool functionODE_blocks_114_212();
bool functionODE_blocks_213_266();

// ---------------------------------------------------------------------------
// Continuous-simulation partition ("ode"): functionDAE_output
// ---------------------------------------------------------------------------
bool functionDAE_output_blocks_267_365();
bool functionDAE_output_blocks_366_464();
bool functionDAE_output_blocks_465_471();
// gridsim-base: its third output chunk, its block 465 alone (gridsim's 471).
bool functionDAE_output_blocks_465_465();

// ---------------------------------------------------------------------------
// Callbacks of the homotopy solver (initial_function passes them on)
// ---------------------------------------------------------------------------
// Runs the homotopy chunks in order; true when all returned true.
bool homotopy_equations();
// Writes the six homotopy residuals at the current lambda from the model's
// variables (x is not read); always true.
bool homotopy_residuals(const double* x, double* residuals);
// Copy the six homotopy iteration variables out of and into the model.
void homotopy_get_vars(double* x);
void homotopy_set_vars(const double* x);

}  // namespace ieee14
