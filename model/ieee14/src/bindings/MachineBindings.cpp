// Bindings of the five generator machines: the initial operating point from
// the power flow and the reactance coefficients of the flux equations.
//
// Quantities on the machine base M_b: S = P_0/M_b + j Q_0/M_b, the terminal
// voltage VT = v_0 e^(j angle_0), the current It = conj(S / VT) (formed as
// S conj(VT) / |VT|^2), Is = It + VT/Zs with Zs = R_a + j Xpp, the
// sub-transient flux PSIpp0 = Zs Is, the rotor angle delta0 with the
// machine's saturation at |PSIpp0|, and the d-q quantities rotated by
// e^(-j delta0). Every protected quantity is evaluated in place wherever a
// binding names it, so each binding computes its whole chain and reports the
// first checked operation of that chain that fails.
#include <cmath>
#include <cstdio>
#include <string>

#include "InstanceTables.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "model/ieee14/src/bindings/BindingFamilies.h"
#include "model/ieee14/src/functions/CheckedValues.h"
#include "model/ieee14/src/functions/ModelConstants.h"
#include "model/ieee14/src/functions/ModelFunctions.h"
#include "model/ieee14/src/functions/QuadraticSaturation.h"

namespace ieee14::bindings {
namespace {

using namespace ieee14::tables;
using Row = machine_bindings_row;

enum Kind {
    kS_re,
    kS_im,
    kVT_re,
    kVT_im,
    kIt_re,
    kIt_im,
    kIs_re,
    kIs_im,
    kPSIpp0_re,
    kPSIpp0_im,
    kAbs_PSIpp0,
    kAng_It,
    kAng_PSIpp0,
    kAng_PSIpp0andIt,
    kDsat,
    kA,
    kB,
    kDelta0,
    kDQ_dq_re,
    kDQ_dq_im,
    kI_dq_re,
    kI_dq_im,
    kId0,
    kIq0,
    kPSIpp0_dq_re,
    kPSIpp0_dq_im,
    kPSIppd0,
    kPSIppq0,
    kPSId0,
    kPSIq0,
    kPSIkd0,
    kPSIkq0,
    kEpd0,
    kEpq0,
    kUd0,
    kUq0,
    kEfd0,
    kPm0,
    kP0,
    kQ0,
    kVr0,
    kVi0,
    kIr0,
    kIi0,
    kCoB,
    kW_b,
    kK1d,
    kK2d,
    kK3d,
    kK4d,
    kK1q,
    kK2q,
    kK3q,
    kK4q,
    kKinds
};

constexpr ParameterIndex Row::*kTargets[kKinds] = {&Row::S_re,
                                                   &Row::S_im,
                                                   &Row::VT_re,
                                                   &Row::VT_im,
                                                   &Row::It_re,
                                                   &Row::It_im,
                                                   &Row::Is_re,
                                                   &Row::Is_im,
                                                   &Row::PSIpp0_re,
                                                   &Row::PSIpp0_im,
                                                   &Row::abs_PSIpp0,
                                                   &Row::ang_It,
                                                   &Row::ang_PSIpp0,
                                                   &Row::ang_PSIpp0andIt,
                                                   &Row::dsat,
                                                   &Row::a,
                                                   &Row::b,
                                                   &Row::delta0,
                                                   &Row::DQ_dq_re,
                                                   &Row::DQ_dq_im,
                                                   &Row::I_dq_re,
                                                   &Row::I_dq_im,
                                                   &Row::id0,
                                                   &Row::iq0,
                                                   &Row::PSIpp0_dq_re,
                                                   &Row::PSIpp0_dq_im,
                                                   &Row::PSIppd0,
                                                   &Row::PSIppq0,
                                                   &Row::PSId0,
                                                   &Row::PSIq0,
                                                   &Row::PSIkd0,
                                                   &Row::PSIkq0,
                                                   &Row::Epd0,
                                                   &Row::Epq0,
                                                   &Row::ud0,
                                                   &Row::uq0,
                                                   &Row::efd0,
                                                   &Row::pm0,
                                                   &Row::p0,
                                                   &Row::q0,
                                                   &Row::vr0,
                                                   &Row::vi0,
                                                   &Row::ir0,
                                                   &Row::ii0,
                                                   &Row::CoB,
                                                   &Row::w_b,
                                                   &Row::K1d,
                                                   &Row::K2d,
                                                   &Row::K3d,
                                                   &Row::K4d,
                                                   &Row::K1q,
                                                   &Row::K2q,
                                                   &Row::K3q,
                                                   &Row::K4q};

// One machine's chain, each quantity computed from the parameters when asked.
class Machine {
public:
    explicit Machine(const Row& r) : r_(r) {}

    double VTre() const { return par(r_.v_0) * std::cos(par(r_.angle_0)); }
    double VTim() const { return par(r_.v_0) * std::sin(par(r_.angle_0)); }

    // M_b |VT|^2 and the numerators of It (It = numerator / M_b |VT|^2).
    double currentDenominator() const {
        const double vi = VTim();
        const double vr = VTre();
        return par(r_.M_b) * (vi * vi + vr * vr);
    }
    double currentNumeratorRe() const {
        const double angle = par(r_.angle_0);
        return par(r_.v_0) * (par(r_.Q_0) * std::sin(angle) + par(r_.P_0) * std::cos(angle));
    }
    double currentNumeratorIm() const {
        const double angle = par(r_.angle_0);
        return par(r_.v_0) * (par(r_.P_0) * std::sin(angle) - par(r_.Q_0) * std::cos(angle));
    }
    double ItRe() const {
        return checkedQuotient(currentNumeratorRe(), r_.It_re_num, currentDenominator(), r_.It_den);
    }
    double ItIm() const {
        return checkedQuotient(currentNumeratorIm(), r_.It_im_num, currentDenominator(), r_.It_den);
    }

    double IsRe() const {
        const double it = ItRe();
        const double angle = par(r_.angle_0);
        const double numerator =
            par(r_.v_0) * (std::sin(angle) * par(r_.Xpp) + std::cos(angle) * par(r_.R_a));
        return it + checkedQuotient(numerator, r_.Is_re_num, impedanceSquared(), r_.Is_den);
    }
    double IsIm() const {
        const double it = ItIm();
        const double angle = par(r_.angle_0);
        const double numerator =
            par(r_.v_0) * (std::sin(angle) * par(r_.R_a) - std::cos(angle) * par(r_.Xpp));
        return it + checkedQuotient(numerator, r_.Is_im_num, impedanceSquared(), r_.Is_den);
    }

    double PSIpp0Re() const {
        const double re = IsRe();
        const double im = IsIm();
        return par(r_.R_a) * re - par(r_.Xpp) * im;
    }
    double PSIpp0Im() const {
        const double im = IsIm();
        const double re = IsRe();
        return par(r_.R_a) * im + par(r_.Xpp) * re;
    }
    // |PSIpp0|^2, imaginary part first.
    double fluxSquared() const {
        const double im = PSIpp0Im();
        const double re = PSIpp0Re();
        return im * im + re * re;
    }
    double absPSIpp0() const { return checkedPower(fluxSquared(), r_.flux_base, 0.5, "0.5"); }

    double angIt() const {
        const double im = ItIm();
        return Modelica_Math_atan3(im, ItRe(), 0.0);
    }
    double angPSIpp0() const {
        const double im = PSIpp0Im();
        return Modelica_Math_atan3(im, PSIpp0Re(), 0.0);
    }
    double angPSIpp0andIt() const {
        const double flux = angPSIpp0();
        return flux - angIt();
    }

    // The saturation at |PSIpp0|: quadratic for the full generators,
    // exponential S10 x^(ln(S12/S10)/ln 1.2) for the reduced ones.
    double dsat() const {
        const double S10 = par(r_.S10);
        const double S12 = par(r_.S12);
        if (r_.quadratic) {
            const double x = absPSIpp0();
            const MachineSaturationTexts texts = {
                {r_.sat_shape_num, r_.sat_shape_den, r_.sat_shape_root},
                r_.sat_offset_num,
                r_.sat_offset_den,
                r_.sat_value_num,
                r_.sat_value_den};
            return machineQuadraticSaturation(x, S10, S12, texts);
        }
        const double base = fluxSquared();
        const double ratio = checkedQuotient(S12, r_.sat_ratio_num, S10, r_.sat_ratio_den);
        const double exponent = kHalfInverseLog12 * checkedLog(&ratio, r_.sat_log);
        return S10 * checkedPower(base, r_.flux_base, exponent, r_.sat_exponent);
    }

    double a() const {
        const double flux = absPSIpp0();
        const double share = checkedQuotient((par(r_.Xq) - par(r_.Xl)) * dsat(), r_.a_num,
                                             par(r_.Xd) - par(r_.Xl), r_.a_den);
        return flux * (1.0 + share);
    }
    double b() const {
        const double im = ItIm();
        const double re = ItRe();
        return checkedPower(im * im + re * re, r_.current_base, 0.5, "0.5") *
               (par(r_.Xpp) - par(r_.Xq));
    }

    // The rotor angle, within pi/2 of the flux angle.
    double delta0() const {
        const double numerator = b() * std::cos(angPSIpp0andIt());
        const double denominator = b() * std::sin(angPSIpp0andIt()) - a();
        const double t =
            std::atan(checkedQuotient(numerator, r_.delta_num, denominator, r_.delta_den));
        return t + angPSIpp0();
    }

    // I_dq = conj(It e^(-j delta0)): iq0 its real, id0 its imaginary part.
    double iq0() const {
        const double re = ItRe();
        const double delta = delta0();
        const double im = ItIm();
        return re * std::cos(delta) + im * std::sin(delta);
    }
    double id0() const {
        const double re = ItRe();
        const double delta = delta0();
        const double im = ItIm();
        return re * std::sin(delta) - im * std::cos(delta);
    }
    // The numerators of iq0 and id0 over M_b |VT|^2.
    double iqNumerator(double delta) const {
        return currentNumeratorRe() * std::cos(delta) + currentNumeratorIm() * std::sin(delta);
    }
    double idNumerator(double delta) const {
        return currentNumeratorRe() * std::sin(delta) - currentNumeratorIm() * std::cos(delta);
    }

    // PSIpp0 e^(-j delta0).
    double PSIppd0() const {
        const double re = PSIpp0Re();
        const double delta = delta0();
        const double im = PSIpp0Im();
        return re * std::cos(delta) + im * std::sin(delta);
    }
    double PSIppq0() const {
        const double im = PSIpp0Im();
        const double delta = delta0();
        const double re = PSIpp0Re();
        return im * std::cos(delta) - re * std::sin(delta);
    }

    double PSIkd0() const {
        const double flux = PSIppd0();
        const double delta = delta0();
        const double Xl = par(r_.Xl);
        const double Xpd = par(r_.Xpd);
        const double numerator = (par(r_.Xppd) - Xl) * (Xl - Xpd) * idNumerator(delta);
        return flux + checkedQuotient(numerator, r_.PSIkd0_num, currentDenominator() * (Xpd - Xl),
                                      r_.PSIkd0_den);
    }
    double PSIkq0() const {
        const double flux = PSIppq0();
        const double delta = delta0();
        const double Xl = par(r_.Xl);
        const double Xpq = par(r_.Xpq);
        const double numerator = (par(r_.Xppq) - Xl) * (Xpq - Xl) * iqNumerator(delta);
        return -flux + checkedQuotient(numerator, r_.PSIkq0_num, currentDenominator() * (Xpq - Xl),
                                       r_.PSIkq0_den);
    }

    double p0() const { return checkedQuotient(par(r_.P_0), r_.p0_num, par(r_.M_b), r_.p0_den); }
    double q0() const { return checkedQuotient(par(r_.Q_0), r_.q0_num, par(r_.M_b), r_.q0_den); }

    // The terminal current on the system base, -CoB It.
    double terminalCurrent(bool imaginary) const {
        const double angle = par(r_.angle_0);
        const double P = par(r_.P_0);
        const double Q = par(r_.Q_0);
        const double Mb = par(r_.M_b);
        const double vi = VTim();
        const double vr = VTre();
        const double denominator = Mb * par(r_.S_b) * (vi * vi + vr * vr);
        if (imaginary)
            return checkedQuotient((Q * std::cos(angle) - P * std::sin(angle)) * par(r_.v_0) * Mb,
                                   r_.ii0_num, denominator, r_.ii0_den);
        return checkedQuotient(-(P * std::cos(angle) + Q * std::sin(angle)) * par(r_.v_0) * Mb,
                               r_.ir0_num, denominator, r_.ir0_den);
    }

    // K1 = (Xp - Xpp)(X - Xp)/(Xp - Xl)^2, K2 = (Xpp - Xl)(Xp - Xl)/(Xp - Xpp),
    // K3 = (Xpp - Xl)/(Xp - Xl), K4 = (Xp - Xpp)/(Xp - Xl) of one axis.
    double coefficient(int k, bool qAxis) const {
        const double X = par(qAxis ? r_.Xq : r_.Xd);
        const double Xp = par(qAxis ? r_.Xpq : r_.Xpd);
        const double Xpp = par(qAxis ? r_.Xppq : r_.Xppd);
        const double Xl = par(r_.Xl);
        const int column = (qAxis ? 4 : 0) + k;
        const char* num = coefficientText(column, false);
        const char* den = coefficientText(column, true);
        switch (k) {
            case 0: return checkedQuotient((Xp - Xpp) * (X - Xp), num, (Xp - Xl) * (Xp - Xl), den);
            case 1: return checkedQuotient((Xpp - Xl) * (Xp - Xl), num, Xp - Xpp, den);
            case 2: return checkedQuotient(Xpp - Xl, num, Xp - Xl, den);
            default: return checkedQuotient(Xp - Xpp, num, Xp - Xl, den);
        }
    }

    double evaluate(int kind) const {
        switch (kind) {
            case kS_re:
            case kP0: return p0();
            case kS_im:
            case kQ0: return q0();
            case kVT_re:
            case kVr0: return VTre();
            case kVT_im:
            case kVi0: return VTim();
            case kIt_re: return ItRe();
            case kIt_im: return ItIm();
            case kIs_re: return IsRe();
            case kIs_im: return IsIm();
            case kPSIpp0_re: return PSIpp0Re();
            case kPSIpp0_im: return PSIpp0Im();
            case kAbs_PSIpp0: return absPSIpp0();
            case kAng_It: return angIt();
            case kAng_PSIpp0: return angPSIpp0();
            case kAng_PSIpp0andIt: return angPSIpp0andIt();
            case kDsat: return dsat();
            case kA: return a();
            case kB: return b();
            case kDelta0: return delta0();
            case kDQ_dq_re: return std::cos(delta0());
            case kDQ_dq_im: return -std::sin(delta0());
            case kI_dq_re:
            case kIq0: return iq0();
            case kI_dq_im:
            case kId0: return id0();
            case kPSIpp0_dq_re:
            case kPSIppd0: return PSIppd0();
            case kPSIpp0_dq_im:
            case kPSIppq0: return PSIppq0();
            case kPSId0: {
                const double flux = PSIppd0();
                return flux - par(r_.Xppd) * id0();
            }
            case kPSIq0: {
                // The two machine types differ in the sign of PSIppq0 here.
                const double flux = PSIppq0();
                const double current = par(r_.Xppq) * iq0();
                return r_.quadratic ? -flux - current : flux - current;
            }
            case kPSIkd0: return PSIkd0();
            case kPSIkq0: return PSIkq0();
            case kEpq0: {
                const double flux = PSIkd0();
                return flux + (par(r_.Xpd) - par(r_.Xl)) * id0();
            }
            case kEpd0: {
                const double flux = PSIkq0();
                return flux - (par(r_.Xpq) - par(r_.Xl)) * iq0();
            }
            case kUd0: {
                const double flux = PSIppq0();
                const double q = par(r_.Xppq) * iq0();
                return -flux + q - par(r_.R_a) * id0();
            }
            case kUq0: {
                const double flux = PSIppd0();
                const double delta = delta0();
                const double numerator =
                    par(r_.R_a) * iqNumerator(delta) + par(r_.Xppd) * idNumerator(delta);
                return flux -
                       checkedQuotient(numerator, r_.uq0_num, currentDenominator(), r_.uq0_den);
            }
            case kEfd0: {
                const double flux = PSIppd0();
                const double saturated = flux * (1.0 + dsat());
                return saturated + (par(r_.Xd) - par(r_.Xpp)) * id0();
            }
            case kPm0: {
                const double p = p0();
                const double d = id0();
                const double q = iq0();
                return p + par(r_.R_a) * (d * d + q * q);
            }
            case kIr0: return terminalCurrent(false);
            case kIi0: return terminalCurrent(true);
            case kCoB: return checkedQuotient(par(r_.M_b), r_.CoB_num, par(r_.S_b), r_.CoB_den);
            case kW_b: return kTwoPi * par(r_.fn);
            default: return coefficient((kind - kK1d) % 4, kind >= kK1q);
        }
    }

    // The public and given parameters kind reads.
    int reads(int kind, ParameterIndex* out) const {
        int n = 0;
        auto add = [&](ParameterIndex p) { out[n++] = p; };
        auto current = [&] { add(r_.P_0), add(r_.Q_0), add(r_.v_0), add(r_.angle_0), add(r_.M_b); };
        auto flux = [&] { current(), add(r_.Xpp), add(r_.R_a); };
        auto rotor = [&] { flux(), add(r_.Xd), add(r_.Xq), add(r_.Xl), add(r_.S10), add(r_.S12); };
        switch (kind) {
            case kS_re:
            case kP0: add(r_.P_0), add(r_.M_b); break;
            case kS_im:
            case kQ0: add(r_.Q_0), add(r_.M_b); break;
            case kVT_re:
            case kVT_im:
            case kVr0:
            case kVi0: add(r_.v_0), add(r_.angle_0); break;
            case kIt_re:
            case kIt_im:
            case kAng_It: current(); break;
            case kIs_re:
            case kIs_im:
            case kPSIpp0_re:
            case kPSIpp0_im:
            case kAbs_PSIpp0:
            case kAng_PSIpp0:
            case kAng_PSIpp0andIt: flux(); break;
            case kDsat: flux(), add(r_.S10), add(r_.S12); break;
            case kB: current(), add(r_.Xpp), add(r_.Xq); break;
            case kIr0:
            case kIi0:
                add(r_.P_0), add(r_.Q_0), add(r_.v_0), add(r_.angle_0), add(r_.M_b), add(r_.S_b);
                break;
            case kCoB: add(r_.M_b), add(r_.S_b); break;
            case kW_b: add(r_.fn); break;
            case kK1d:
            case kK2d:
            case kK3d:
            case kK4d: add(r_.Xd), add(r_.Xpd), add(r_.Xppd), add(r_.Xl); break;
            case kK1q:
            case kK2q:
            case kK3q:
            case kK4q: add(r_.Xq), add(r_.Xpq), add(r_.Xppq), add(r_.Xl); break;
            default:  // the rotor angle and everything after it
                rotor(), add(r_.Xpd), add(r_.Xpq), add(r_.Xppd), add(r_.Xppq);
        }
        return n;
    }

private:
    double impedanceSquared() const {
        const double x = par(r_.Xpp);
        const double ra = par(r_.R_a);
        return x * x + ra * ra;
    }
    const char* coefficientText(int column, bool denominator) const {
        const char* const texts[8][2] = {{r_.K1d_num, r_.K1d_den}, {r_.K2d_num, r_.K2d_den},
                                         {r_.K3d_num, r_.K3d_den}, {r_.K4d_num, r_.K4d_den},
                                         {r_.K1q_num, r_.K1q_den}, {r_.K2q_num, r_.K2q_den},
                                         {r_.K3q_num, r_.K3q_den}, {r_.K4q_num, r_.K4q_den}};
        return texts[column][denominator ? 1 : 0];
    }
    const Row& r_;
};

}  // namespace

void checkInertias() {
    for (const binding_inertias_row& r : binding_inertias) {
        const double H = par(r.H);
        if (!(H < 0.0)) continue;
        char value[32];
        std::snprintf(value, sizeof value, "%g", H);
        throw new AssertSimulationException(
            modelSimData->time, nullptr,
            std::string("The inertia constant ") + r.name + " = " + value +
                " s is negative: the machine's swing equation has no meaning there.");
    }
}

const Family kMachines = {
    "generator machines", [] { return machine_bindings_count * kKinds; },
    [](std::size_t i) { return machine_bindings[i / kKinds].*kTargets[i % kKinds]; },
    [](std::size_t i, ParameterIndex* out) {
        return Machine(machine_bindings[i / kKinds]).reads(static_cast<int>(i % kKinds), out);
    },
    [](std::size_t i) {
        return Machine(machine_bindings[i / kKinds]).evaluate(static_cast<int>(i % kKinds));
    }};

}  // namespace ieee14::bindings
