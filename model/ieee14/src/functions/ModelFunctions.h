// The IEEE 14-bus model's own Modelica functions.
//
// Array arguments and results are row-major Real BaseArray records passed by
// value. A function takes its result array from the memory pools and gives
// back everything else it took before it returns, so a call leaves exactly its
// result allocated; the calling block frees it by restoring its pool state.
// Integer arguments are the stored doubles truncated toward zero.
//
// A complex 3x3 matrix travels as a {1, 18} row: element (r, c), 1-based, has
// its real part in column 2(3(r-1)+(c-1))+1 and its imaginary part in the next.
//
// Failures: checked divisions throw DivisionByZeroSimulationException (42) by
// pointer; a selector outside its table throws TerminateSimulationException
// with code kInvalidSelectorCode.
#ifndef GRIDSIM_MODEL_IEEE14_FUNCTIONS_MODELFUNCTIONS_H
#define GRIDSIM_MODEL_IEEE14_FUNCTIONS_MODELFUNCTIONS_H

#include <cstdint>

#include "Kernel/c_runtime/BaseArray.h"
#include "Kernel/c_runtime/ExitCodes.h"

namespace ieee14 {

// Exit code of a winding connection or model type outside its table.
constexpr int kInvalidSelectorCode = EXIT_INVALID_DOMAIN;

// Position text of the subscript checks inside the model's functions.
inline constexpr const char* kFunctionSubscriptPosition = "[:0:0-0:0]";

// ---------------------------------------------------------------------------
// ieee14_package.ieee14.transformer_MT1.ConnectionType and its builders
// ---------------------------------------------------------------------------

// Columns of the {1, 32} coefficient row, 0-based, as (real, imaginary) pairs.
constexpr int kCoefA = 0;     // self coefficient of the positive-sequence pin
constexpr int kCoefMB1 = 2;   // MB1, MB2, MB3 at 2, 4, 6
constexpr int kCoefC1 = 8;    // C1, C2, C3 at 8, 10, 12
constexpr int kCoefD11 = 14;  // D11 ... D33 row-major at 14 ... 30
constexpr int kCoefCount = 32;

// Connection: 0 Yg-Yg, 1 D-D, 2 Y-Y, 3 D-Yg, 4 Yg-D, 5 D-Y, 6 Y-D, 7 Y-Yg,
// 8 Yg-Y. ModelType 0 takes the zero- and negative-sequence Norton admittances
// as infinite, 1 uses the sequence admittances of Y012 ({1, 18}, only its
// diagonal is read). Connections 3 to 6 ignore ModelType and Y012. A
// connection outside 0..8, or a model type outside 0/1 where the connection
// depends on it, is refused (TerminateSimulationException).
BaseArray transformer_MT1_ConnectionType(int64_t Connection, int64_t ModelType, double X, double R,
                                         double tap, BaseArray Y012);
// The refusal of transformer_MT1_ConnectionType on its own: returns when the
// connection and model type select a builder.
void transformer_MT1_checkSelectors(int64_t Connection, int64_t ModelType);

// The builders, one per group of connections ({1, 32} results).
BaseArray transformer_admittance_YgYg(double X, double R, double tap);
BaseArray transformer_admittance_DD_YY(double X, double R, double tap);
BaseArray transformer_admittance_DYg(double X, double R, double tap);
BaseArray transformer_admittance_YgD(double X, double R, double tap);
BaseArray transformer_admittance_DY_YD(double X, double R, double tap);
BaseArray transformer_admittance_YYg(double X, double R, double tap);
BaseArray transformer_admittance_YgY(double X, double R, double tap);
BaseArray transformer_admittance_YgYg_sequence(double X, double R, double tap, BaseArray Y012);
BaseArray transformer_admittance_DD_YY_sequence(double X, double R, double tap, BaseArray Y012);
BaseArray transformer_admittance_YYg_sequence(double X, double R, double tap, BaseArray Y012);
BaseArray transformer_admittance_YgY_sequence(double X, double R, double tap, BaseArray Y012);

// ---------------------------------------------------------------------------
// Complex 3x3 matrices held as {1, 18} rows
// ---------------------------------------------------------------------------

// The inverse; a determinant whose squared modulus is exactly zero fails at
// the first division.
BaseArray complex3x3_inverse(BaseArray I);
// P1 Z, P1 the positive-sequence part in phase co-ordinates.
BaseArray positive_sequence_projection(BaseArray Z);
// (I - P1) Z.
BaseArray zero_and_negative_sequence_projection(BaseArray Z);

// ---------------------------------------------------------------------------
// ieee14_package.ieee14.wyeLoad_3Ph1.Coefficients
// ---------------------------------------------------------------------------

// {1, 3}: ModelType 0 (constant power) gives {1, 1, 1}, ModelType 1 (ZIP) the
// argument's elements; any other model type is refused.
BaseArray wyeLoad_3Ph1_Coefficients(BaseArray coefficients, int64_t ModelType);
// The refusal of wyeLoad_3Ph1_Coefficients on its own.
void wyeLoad_3Ph1_checkModelType(int64_t ModelType);

// ---------------------------------------------------------------------------
// exciter_limits_init
// ---------------------------------------------------------------------------

struct ExciterLimits {
    double VRMAX;  // regulator maximum
    double VRMIN;  // regulator minimum
    double KE;     // exciter constant
};

// Regulator limits and exciter constant, derived from the saturation data
// where the given ones are zero.
ExciterLimits exciter_limits_init(double V_RMAX, double V_RMIN, double K_E, double E_2,
                                  double S_EE_2, double Efd0, double SE_Efd0);

// ---------------------------------------------------------------------------
// Modelica.Math.atan3
// ---------------------------------------------------------------------------

// The branch of atan2(u1, u2) nearest to y0 (atan2 itself when y0 is 0.0).
double Modelica_Math_atan3(double u1, double u2, double y0);

}  // namespace ieee14

#endif
