// The two derivative-free minimisers of the initialisation with the settings
// both of their callers use: NEWUOA (from libnewuoa) and the MINIM simplex.
#pragma once

#include "runtime/simulation/initialization/minim/minim.h"

// The objective in NEWUOA's closure form.
typedef double (*NewuoaObjectiveFunction)(void* data, long n, const double* x);

// NEWUOA with 2n + 1 interpolation points, the given initial trust-region
// radius, a final radius of 1e-9 and at most 50000 calls; x holds the start
// point on entry and the result on return. Needs n >= 2. More than
// NEWUOA_MAX_VARIABLES are refused before anything is allocated
// (TerminateSimulationException, code 44). Returns false when it was left
// early because an evaluation met a user interrupt (x then holds whatever
// NEWUOA last had), true otherwise.
bool minimizeWithNewuoa(NewuoaObjectiveFunction objective, void* data, int n, double* x,
                        double initialRadius);

// The most variables NEWUOA is given. Its working memory grows with n^2 and
// its own work between two evaluations with n^3: at 256 variables that work
// takes some 0.1 s at most, so that a user interrupt is seen within a fraction
// of a second, and 5 MB; at 1000 it would take 8 s, at 100,000 some 600 GB.
constexpr int NEWUOA_MAX_VARIABLES = 256;

// MINIM from x with steps of 0.5, at most 500000 evaluations, the stopping
// test (spread 1e-6) every 6000 evaluations and no quadratic fit; progress
// printed every 100 evaluations when `verbose`. Returns MINIM's IFAULT and
// the final value in *value.
int minimizeWithSimplex(minim_function_fp objective, int n, double* x, double* value, bool verbose);

// MINIM's limit of evaluations in minimizeWithSimplex.
constexpr int SIMPLEX_MAX_EVALUATIONS = 500000;
