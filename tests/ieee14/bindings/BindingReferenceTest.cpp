// Every bound parameter against its formula, evaluated here by component type
// from the given parameters, for every instance of the type: at the model's
// data, at a point where every term of every formula is non-zero (so that a
// wrong factor or a swapped operand cannot hide behind a zero or a one), and
// at the branches of the conditional bindings.
//
// The formulas read the values stored in the parameter array for given and
// public bound parameters and spell out every protected one, as the model
// must. They are written in the order of operations the model uses, so the
// comparison is bit for bit; the few rows where the model divides once
// instead of twice say so and allow rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Kernel/c_runtime/MemoryPool.h"
#include "model/ieee14/src/bindings/BindingPlan.h"
#include "model/ieee14/src/functions/ModelFunctions.h"
#include "tests/ieee14/bindings/BindingsFixture.h"
#include "tests/ieee14/initial/PowerFlowChecks.h"

namespace {

using namespace ieee14;

// The threshold of the fall-backs below and the term that the line's A matrix adds to its
// conductances. The fall-backs compare with a strict less-than, so a value of exactly 2^-53 is
// kept and half of it is replaced.
constexpr double kSmall = 1.1102230246251565e-16;  // 2^-53

// The value a binding must store, and the relative rounding allowed (0: bit
// for bit).
struct Expected {
    // The full parameter name, instance prefix included, as it stands in sim->parametersNames.
    std::string target;
    double value;
    // checkAt scales this by the larger of 1 and |value|, so it acts as an absolute bound for
    // values below 1 and as a relative one above.
    double rounding = 0.0;
};
using Expectations = std::vector<Expected>;

// Parameter values by name.
class Values {
public:
    // The names are indexed once, while the values are read from the simulation at each call. One
    // Values object therefore stays valid through all the points that a test sets.
    explicit Values(const SimulationData* sim) : sim_(sim) {
        for (int i = 0; i < sim->nParameters; ++i) index_[sim->parametersNames[i]] = i;
    }
    int index(const std::string& name) const {
        const auto found = index_.find(name);
        if (found == index_.end()) {
            // A misspelt or missing name is recorded as a non-fatal failure, so the remaining
            // formulas still run. The caller gets -1 and must not use it as an array index.
            ADD_FAILURE() << "no parameter " << name;
            return -1;
        }
        return found->second;
    }
    bool has(const std::string& name) const { return index_.count(name) != 0; }
    double operator()(const std::string& name) const {
        const int i = index(name);
        // NaN lets a formula with an unknown name run to its end; the failure has already been
        // recorded by index.
        return i < 0 ? NAN : sim_->parameters[i];
    }

private:
    // Borrowed: the simulation data must outlive this object.
    const SimulationData* sim_;
    std::unordered_map<std::string, int> index_;
};

// A collector of the expectations of one component instance: names are
// relative to the instance.
class Instance {
public:
    // Both references are kept, so the Values and the list must outlive the Instance. In the
    // functions below all of them are locals or parameters of the same call.
    Instance(const Values& v, const std::string& name, Expectations& out)
        : v_(v), prefix_(name + "."), out_(out) {}
    // Reads what the parameter array holds now. checkAt runs the formulas after bound_parameters,
    // so reading a bound parameter gives the value the model stored, not the value expected for it
    // here. A wrong binding is thus reported on its own row and does not spread to the rows that
    // read it.
    double operator()(const std::string& relative) const { return v_(prefix_ + relative); }
    // Records the expectation and leaves the parameter array alone. The order of these calls
    // therefore has no influence on the values, only on the order of the failure messages.
    void expect(const std::string& relative, double value, double rounding = 0.0) const {
        out_.push_back({prefix_ + relative, value, rounding});
    }

private:
    const Values& v_;
    std::string prefix_;
    Expectations& out_;
};

// Row and column count from 1 and no space follows the comma: element("Aux", 1, 32) gives
// "Aux[1,32]". The text must match the model's spelling exactly, as it is looked up by name.
std::string element(const std::string& matrix, int r, int c) {
    return matrix + "[" + std::to_string(r) + "," + std::to_string(c) + "]";
}

// ---------------------------------------------------------------------------
// Network components: buses, constant (ZIP) loads, lines, two-winding
// transformers.

struct Load {
    const char* name;
    const char* bus;
};
// The load's name also serves as the suffix of its power-flow entries, for example
// pf.powerflow.loads.PCL2_1_257c, so a row must keep the full name. The bus supplies the voltage
// base, magnitude and angle.
const Load kLoads[] = {
    {"CL2_1_257c", "BUS2_24c6"},   {"CL3_1_2583", "BUS3_24d4"},   {"CL4_1_258a", "BUS4_24e2"},
    {"CL5_1_2591", "BUS5_24f0"},   {"CL6_1_2598", "BUS6_24fe"},   {"CL9_1_259f", "BUS9_252e"},
    {"CL10_1_25a6", "BUS10_253c"}, {"CL11_1_25ad", "BUS11_254a"}, {"CL12_1_25b4", "BUS12_2557"},
    {"CL13_1_25bb", "BUS13_2564"}, {"CL14_1_25c2", "BUS14_2571"}};

const char* const kLines[] = {
    "line1_2_125f8",  "line1_5_12602",   "line2_3_1260c",   "line2_4_12616",
    "line2_5_12620",  "line3_4_1262a",   "line4_5_12634",   "line6_11_1263e",
    "line6_12_12648", "line6_13_12652",  "line7_9_1265c",   "line9_10_12666",
    "line9_14_12670", "line10_11_1267a", "line12_13_12684", "line13_14_1268e"};

struct Transformer {
    const char* name;
    const char* t1;  // the power-flow ratios its t1 and t2 take
    const char* t2;
};
// T650_1_26b7 is crossed: its t1 takes the ratio ending in T2 and its t2 the one ending in T1. The
// other three go straight, so the sources cannot be derived from the transformer's name and are
// spelled out.
const Transformer kTransformers[] = {
    {"T470_1_2698", "pf.powerflow.trafos.T470_1_T1", "pf.powerflow.trafos.T470_1_T2"},
    {"T490_1_26a8", "pf.powerflow.trafos.T490_1_T1", "pf.powerflow.trafos.T490_1_T2"},
    {"T650_1_26b7", "pf.powerflow.trafos.T650_1_T2", "pf.powerflow.trafos.T650_1_T1"},
    {"T870_1_26c7", "pf.powerflow.trafos.T870_1_T1", "pf.powerflow.trafos.T870_1_T2"}};

std::string busVoltage(const std::string& bus) {
    return "pf.powerflow.bus.V" + bus;
}
std::string busAngle(const std::string& bus) {
    return "pf.powerflow.bus.A" + bus;
}

// Reads the system data once and then walks over the buses, lines, loads and transformers, naming
// each parameter relative to its instance.
Expectations networkBindings(const Values& v) {
    Expectations out;
    const double systemBase = v("SysData.S_b");
    const double frequency = v("SysData.fn");
    for (const char* name : powerflow::kBuses) {
        const Instance b(v, name, out);
        b.expect("S_b", systemBase);
        b.expect("fn", frequency);
        b.expect("v_0", v(busVoltage(name)));
        b.expect("angle_0", v(busAngle(name)));
    }
    for (const char* name : kLines) {
        const Instance l(v, name, out);
        l.expect("S_b", systemBase);
        l.expect("Z.re", l("R"));
        l.expect("Z.im", l("X"));
        l.expect("Y.re", l("G"));
        l.expect("Y.im", l("B"));
    }
    for (const Load& load : kLoads) {
        const Instance c(v, load.name, out);
        c.expect("P_0", v(std::string("pf.powerflow.loads.P") + load.name));
        c.expect("Q_0", v(std::string("pf.powerflow.loads.Q") + load.name));
        // From here on the load reads its own P_0 and Q_0 rather than the power flow again,
        // following the chain of the model's bindings one link at a time.
        c.expect("S_p.re", c("P_0"));
        c.expect("S_p.im", c("Q_0"));
        c.expect("S_b", systemBase);
        c.expect("fn", frequency);
        c.expect("V_b", v(std::string(load.bus) + ".V_b"));
        c.expect("v_0", v(busVoltage(load.bus)));
        c.expect("angle_0", v(busAngle(load.bus)));
        const double v0 = c("v_0"), angle = c("angle_0"), Sb = c("S_b");
        // Filled by the loop over the two parts and read after it for p0, q0 and the start
        // currents.
        double power[2];  // Pn, Qn: the load's power at v_0
        // The real and the imaginary part follow the same formulas with their own shares. The
        // share a of S_p goes to the current term, b to the admittance term, and the rest stays as
        // constant power: a = 0.3 and b = 0.25 leave 0.45.
        for (const char* part : {"re", "im"}) {
            auto of = [&](const char* quantity) { return c(std::string(quantity) + "." + part); };
            // All five are given values of the same part: the explicit current, admittance and
            // power terms, then the two shares by which S_p is split.
            const double Si = of("S_i"), Sy = of("S_y"), Sp = of("S_p"), a = of("a"), b = of("b");
            auto bound = [&](const char* quantity, double value) {
                c.expect(std::string(quantity) + "." + part, value);
            };
            // Dividing by v0 here, and by v0 squared in S_Y, makes each share draw its part of S_p
            // exactly at the start voltage. v_0 must therefore be non-zero.
            bound("S_I", (Si + (Sp * a) / v0) / Sb);
            // The subtraction runs as (1 - b) - a. Grouping it as 1 - (a + b) could change the
            // last bit, and this row is compared bit for bit.
            bound("S_P", (Sp * ((1.0 - b) - a)) / Sb);
            bound("S_Y", (Sy + (b * Sp) / (v0 * v0)) / Sb);
            // The comparison serves as the index: "re" gives 0 for the active and "im" gives 1 for
            // the reactive power. S_p enters whole, without its shares, since at v_0 the three
            // shares add up to it again.
            power[part[0] == 'i'] = (v0 * Si + (v0 * v0) * Sy) + Sp;
        }
        c.expect("p0", power[0] / Sb);
        c.expect("q0", power[1] / Sb);
        const double vr = v0 * std::cos(angle), vi = v0 * std::sin(angle);
        c.expect("vr0", vr);
        c.expect("vi0", vi);
        // Mathematically this is S_b times v0 squared, but it is built from the rounded components
        // as the model builds it. The simpler form could differ in the last bit.
        const double squared = Sb * (vi * vi + vr * vr);
        // The current is the conjugate of power over voltage. At angle 0 this reduces to ir0 = P /
        // (S_b v0) and ii0 = -Q / (S_b v0), so a load that draws positive reactive power has a
        // negative ii0.
        c.expect("ir0", v0 * (power[0] * std::cos(angle) + power[1] * std::sin(angle)) / squared);
        c.expect("ii0", v0 * (power[0] * std::sin(angle) - power[1] * std::cos(angle)) / squared);
    }
    for (const Transformer& t : kTransformers) {
        const Instance x(v, t.name, out);
        x.expect("S_b", systemBase);
        // By default the nominal power follows the system base. Where a point sets S_n from
        // outside, this expectation is still produced, but checkAt skips it.
        x.expect("S_n", x("S_b"));
        x.expect("t1", v(t.t1));
        x.expect("t2", v(t.t2));
        x.expect("Ym.re", x("G"));
        x.expect("Ym.im", x("B"));
        const double CW = x("CW"), CZ = x("CZ"), t1 = x("t1"), t2 = x("t2");
        const double VB1 = x("VB1"), VB2 = x("VB2");
        // A nominal voltage of practically zero means the base voltage of the same side. The
        // magnitude is compared, so a negative voltage of normal size is kept.
        const double VNOM1 = std::fabs(x("VNOM1")) < kSmall ? VB1 : x("VNOM1");
        const double VNOM2 = std::fabs(x("VNOM2")) < kSmall ? VB2 : x("VNOM2");
        x.expect("VNOM1_int", VNOM1);
        x.expect("VNOM2_int", VNOM2);
        // Brings a winding ratio to the per-unit base. Code 1 takes it as it is, code 3 takes it
        // relative to the nominal voltage, and any other code, 1.5 included, divides it by the
        // base. With ratio 1, nominal 2.8e5 and base 3.2e5, code 3 gives 0.875.
        auto winding = [&](double ratio, double nominal, double base) {
            if (CW == 1.0) return ratio;
            if (CW == 3.0) return (nominal * ratio) / base;
            return ratio / base;
        };
        const double T1 = winding(t1, VNOM1, VB1), T2 = winding(t2, VNOM2, VB2);
        x.expect("T1", T1);
        x.expect("T2", T2);
        // With code 1 the impedance is used as given; any other code converts it from S_n to S_b.
        // For R = 0.01, S_b = 2.5e8 and S_n = 1.7e8 the result is about 0.0147. While S_n equals
        // S_b the factor is 1, and a missing conversion would not show.
        const double r = CZ == 1.0 ? x("R") : (x("S_b") * x("R")) / x("S_n");
        const double reactance = CZ == 1.0 ? x("X") : (x("X") * x("S_b")) / x("S_n");
        x.expect("r", r);
        x.expect("x", reactance);
        const double T2abs = std::fabs(T2);
        // The impedance is scaled by the square of the second winding's ratio; T1 has no part in
        // it.
        x.expect("xeq.re", r * (T2abs * T2abs));
        x.expect("xeq.im", reactance * (T2abs * T2abs));
        // This equals T1 / T2 mathematically, but the model uses one division of products instead
        // of the two rounded ratios. Replacing it by T1 / T2 would break the comparison bit for
        // bit.
        const double ratio = CW == 1.0   ? t1 / t2
                             : CW == 3.0 ? ((VNOM1 * t1) * VB2) / ((VB1 * VNOM2) * t2)
                                         : (t1 * VB2) / (t2 * VB1);
        // The complex ratio in polar form: the quotient is its magnitude and ANG1, in radians, its
        // phase. With ANG1 = 0 the imaginary part vanishes, which is why the general point sets a
        // phase shift.
        x.expect("t.re", ratio * std::cos(x("ANG1")));
        x.expect("t.im", ratio * std::sin(x("ANG1")));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Generator machines and the generators' top-level parameters.

struct Generator {
    const char* name;
    const char* bus;
    // Selects two things in machineBindings: the saturation formula and the sign of the q-axis
    // flux in PSIq0.
    bool quadratic;  // quadratic saturation (the full generators), else exponential
};
const Generator kGenerators[] = {{"gen1_1_25d4", "BUS1_24aa", true},
                                 {"gen2_1_25dc", "BUS2_24c6", true},
                                 {"gen3_1_25e5", "BUS3_24d4", false},
                                 {"gen6_1_25ed", "BUS6_24fe", false},
                                 {"gen8_1_25f5", "BUS8_2520", false}};

// The saturation of the full generators' machines at the flux magnitude x.
double quadraticSaturation(double x, double S10, double S12) {
    // The pair of comparisons is false for zero and for NaN, so both give no saturation. The test
    // on x also keeps the division by x at the end away from zero.
    if (!(S10 > 0.0 || S10 < 0.0) || x <= 0.0) return 0.0;
    // S12 = 0 would divide by zero here, so a falls back to 0. The final product contains S12 and
    // is then zero as well.
    const double a = (S12 > 0.0 || S12 < 0.0) ? std::sqrt(S10 / (1.2 * S12)) : 0.0;
    // The double result of 1.2 - 1.0 is not the double nearest to 0.2. The literal keeps that
    // rounding, and 5.000000000000001 below is its reciprocal.
    const double d = 0.19999999999999996;  // 1.2 - 1.0
    // Below the knee the curve is flat at zero. With S10 = 0.5 and S12 = 0.3, a is about 1.18 and
    // the knee lies near 2.32, well above a flux near 1. When a is exactly 1 the knee is infinite
    // and the result is 0.
    const double knee = 1.2 + d / (a - 1.0);
    if (x <= knee) return 0.0;
    const double u = (x - 1.2) - d / (a - 1.0);
    const double w = 5.000000000000001 + a / -0.19999999999999996;
    // The curve passes through both given points. At x = 1.2 the product u w is 1 in magnitude and
    // the result is S12; at x = 1 it equals a, and a squared times 1.2 S12 gives S10.
    return (u * u) * (w * w) * S12 * 1.2 / x;
}

// Follows the start-up calculation of each machine from its terminal powers and voltage to the
// rotor angle, fluxes, field voltage and mechanical power. Intermediate results are kept in locals
// and written out anew, because the model may not read its protected parameters either.
Expectations machineBindings(const Values& v) {
    Expectations out;
    for (const Generator& g : kGenerators) {
        const Instance top(v, g.name, out);
        // Dropping the first three letters turns gen1_1_25d4 into 1_1_25d4, to which the capitals
        // are prefixed.
        const std::string gen = g.name;
        // The power flow names the generators in capitals: PGEN1_1_25d4.
        const std::string flowName = "GEN" + gen.substr(3);
        top.expect("P_0", v("pf.powerflow.loads.P" + flowName));
        top.expect("Q_0", v("pf.powerflow.loads.Q" + flowName));
        top.expect("v_0", v(busVoltage(g.bus)));
        top.expect("angle_0", v(busAngle(g.bus)));
        top.expect("V_b", v(std::string(g.bus) + ".V_b"));
        top.expect("S_b", v("SysData.S_b"));
        top.expect("fn", v("SysData.fn"));

        const Instance m(v, gen + ".machine", out);
        // These five take the generator's stored values, one level up, while S_b and fn come
        // straight from the system data.
        for (const char* copied : {"P_0", "Q_0", "v_0", "angle_0", "V_b"})
            m.expect(copied, top(copied));
        m.expect("S_b", v("SysData.S_b"));
        m.expect("fn", v("SysData.fn"));
        m.expect("Xpp", m("Xppd"));

        // These are read back from the machine's own parameters, so the formulas below check the
        // machine alone and do not depend on the copies above being right.
        const double P = m("P_0"), Q = m("Q_0"), v0 = m("v_0"), angle = m("angle_0");
        const double Mb = m("M_b"), Ra = m("R_a"), Xpp = m("Xpp"), Sb = m("S_b");
        const double Xd = m("Xd"), Xq = m("Xq"), Xpd = m("Xpd"), Xpq = m("Xpq");
        const double Xppd = m("Xppd"), Xppq = m("Xppq"), Xl = m("Xl");
        const double S10 = m("S10"), S12 = m("S12");
        const double sine = std::sin(angle), cosine = std::cos(angle);

        // Step 2: base conversion and terminal phasors.
        m.expect("w_b", 6.283185307179586 * m("fn"));
        // The factor from the machine base to the system base. Apart from ir0 and ii0, the
        // per-unit powers and currents below are on the machine base.
        m.expect("CoB", Mb / Sb);
        // Several names share one value from here on: the components of a phasor and the scalar
        // start values are separate parameters with separate bindings, so each gets its own row.
        const double p0 = P / Mb, q0 = Q / Mb;
        m.expect("S.re", p0);
        m.expect("p0", p0);
        m.expect("S.im", q0);
        m.expect("q0", q0);
        const double VTre = v0 * cosine, VTim = v0 * sine;
        m.expect("VT.re", VTre);
        m.expect("vr0", VTre);
        m.expect("VT.im", VTim);
        m.expect("vi0", VTim);
        m.expect("Zs.re", Ra);
        m.expect("Zs.im", Xpp);
        const double squared = VTim * VTim + VTre * VTre;
        // The terminal current as the conjugate of power over voltage, on the machine base. At
        // angle 0 it is P / (M_b v0) with the imaginary part -Q / (M_b v0).
        const double ItRe = v0 * (Q * sine + P * cosine) / (Mb * squared);
        const double ItIm = v0 * (P * sine - Q * cosine) / (Mb * squared);
        m.expect("It.re", ItRe);
        m.expect("It.im", ItIm);
        // This is the squared magnitude of R_a + j Xpp, not the impedance itself. It is the
        // divisor of the next two lines, so R_a and Xpp may not both be zero.
        const double impedance = Xpp * Xpp + Ra * Ra;
        // The source current is the terminal current plus the terminal voltage divided by R_a + j
        // Xpp. The bracket is the real part of that quotient, with the conjugate multiplied out.
        const double IsRe = ItRe + v0 * (sine * Xpp + cosine * Ra) / impedance;
        const double IsIm = ItIm + v0 * (sine * Ra - cosine * Xpp) / impedance;
        m.expect("Is.re", IsRe);
        m.expect("Is.im", IsIm);
        // The source current times R_a + j Xpp, which gives the subtransient flux phasor.
        // Mathematically it is the terminal voltage plus the drop of the terminal current over
        // that impedance.
        const double PSIre = Ra * IsRe - Xpp * IsIm, PSIim = Ra * IsIm + Xpp * IsRe;
        m.expect("PSIpp0.re", PSIre);
        m.expect("PSIpp0.im", PSIim);
        // The start currents at the pin are the terminal current with the sign turned and
        // converted to the system base. M_b stands both above and below the fraction bar;
        // cancelling it would change the rounding.
        m.expect("ir0", -(P * cosine + Q * sine) * v0 * Mb / (Mb * Sb * squared));
        m.expect("ii0", (Q * cosine - P * sine) * v0 * Mb / (Mb * Sb * squared));

        // Step 3: magnitudes, angles, saturation and the rotor angle.
        const double flux2 = PSIim * PSIim + PSIre * PSIre;
        // A power of 0.5 is used instead of a square root, as in the model, because the two need
        // not agree in the last bit for every argument.
        const double absPSI = std::pow(flux2, 0.5);
        m.expect("abs_PSIpp0", absPSI);
        const double angIt = std::atan2(ItIm, ItRe), angPSI = std::atan2(PSIim, PSIre);
        m.expect("ang_It", angIt);
        m.expect("ang_PSIpp0", angPSI);
        // The difference is stored as it comes and is not wrapped into one turn. The sine and
        // cosine taken of it below do not depend on that.
        const double between = angPSI - angIt;
        m.expect("ang_PSIpp0andIt", between);
        // The exponential curve takes the squared flux, so its constant is 1 / (2 ln 1.2). At flux
        // 1 it gives S10 and at flux 1.2 it gives S12. With S12 = S10 the exponent is 0 and the
        // saturation is S10 at any flux.
        const double dsat = g.quadratic
                                ? quadraticSaturation(absPSI, S10, S12)
                                : S10 * std::pow(flux2, 2.742407473873539 * std::log(S12 / S10));
        m.expect("dsat", dsat);
        // Here a is the flux magnitude enlarged by the saturation, weighted with (Xq - Xl) / (Xd -
        // Xl), and b is the current magnitude times Xpp - Xq. If Xpp equals Xq, b is zero and the
        // rotor angle equals the flux angle.
        const double a = absPSI * (1.0 + (Xq - Xl) * dsat / (Xd - Xl));
        const double b = std::pow(ItIm * ItIm + ItRe * ItRe, 0.5) * (Xpp - Xq);
        m.expect("a", a);
        m.expect("b", b);
        const double delta =
            std::atan(b * std::cos(between) / (b * std::sin(between) - a)) + angPSI;
        m.expect("delta0", delta);

        // Step 4: d-q quantities, fluxes, EMFs, voltages, field voltage and
        // mechanical power.
        const double cd = std::cos(delta), sd = std::sin(delta);
        // The real part is the cosine and the imaginary part the negative sine, so multiplying by
        // this phasor turns a network quantity back by the rotor angle.
        m.expect("DQ_dq.re", cd);
        m.expect("DQ_dq.im", -sd);
        // The real part of the turned current is the q component, and the d component is its
        // negated imaginary part. At delta = 0 this gives iq0 = ItRe and id0 = -ItIm.
        const double iq0 = ItRe * cd + ItIm * sd, id0 = ItRe * sd - ItIm * cd;
        m.expect("I_dq.re", iq0);
        m.expect("iq0", iq0);
        m.expect("I_dq.im", id0);
        m.expect("id0", id0);
        // For the flux the real part is the d component and the imaginary part the q component,
        // the reverse of the assignment used for the current. Mixing up the two conventions swaps
        // the axes.
        const double PSIppd0 = PSIre * cd + PSIim * sd, PSIppq0 = PSIim * cd - PSIre * sd;
        m.expect("PSIpp0_dq.re", PSIppd0);
        m.expect("PSIppd0", PSIppd0);
        m.expect("PSIpp0_dq.im", PSIppq0);
        m.expect("PSIppq0", PSIppq0);
        m.expect("PSId0", PSIppd0 - Xppd * id0);
        // The two kinds of machine count the q-axis flux with opposite signs: the full generators
        // negate PSIppq0 and the others take it as it is.
        m.expect("PSIq0", (g.quadratic ? -PSIppq0 : PSIppq0) - Xppq * iq0);
        // The model divides the current's numerator once, by M_b |VT|^2
        // (Xpd - Xl) and by M_b |VT|^2, where this form divides by M_b |VT|^2
        // in id0 and iq0 first: the same value to rounding.
        constexpr double kOneDivision = 1e-14;
        // The quotient (Xl - Xpd) / (Xpd - Xl) is -1, so the value is PSIppd0 - (Xppd - Xl) id0 to
        // rounding. It is left uncancelled to stay close to the model's form, and it needs Xpd to
        // differ from Xl.
        const double PSIkd0 = PSIppd0 + (Xppd - Xl) * (Xl - Xpd) * id0 / (Xpd - Xl);
        const double PSIkq0 = -PSIppq0 + (Xppq - Xl) * (Xpq - Xl) * iq0 / (Xpq - Xl);
        m.expect("PSIkd0", PSIkd0, kOneDivision);
        m.expect("PSIkq0", PSIkq0, kOneDivision);
        // Built from the unrounded local of this form rather than from the stored PSIkd0, so it
        // carries the same tolerance. Epd0 is built in the same way from PSIkq0.
        m.expect("Epq0", PSIkd0 + (Xpd - Xl) * id0, kOneDivision);
        m.expect("Epd0", PSIkq0 - (Xpq - Xl) * iq0, kOneDivision);
        m.expect("ud0", -PSIppq0 + Xppq * iq0 - Ra * id0);
        m.expect("uq0", PSIppd0 - (Ra * iq0 + Xppd * id0), kOneDivision);
        // The saturation enters the field voltage through the flux alone; the current contributes
        // (Xd - Xpp) id0 without it.
        m.expect("efd0", PSIppd0 * (1.0 + dsat) + (Xd - Xpp) * id0);
        // Mechanical power is the electrical power on the machine base plus the loss in the
        // armature resistance. With R_a = 0 the two are equal, so the general point sets a
        // resistance.
        m.expect("pm0", p0 + Ra * (id0 * id0 + iq0 * iq0));

        // Step 5: the reactance coefficients of both axes.
        for (const char axis : {'d', 'q'}) {
            // Both axes share the four formulas and differ in the three reactances picked here; Xl
            // is common to both.
            const bool q = axis == 'q';
            const double X = q ? Xq : Xd, Xp = q ? Xpq : Xpd, Xs = q ? Xppq : Xppd;
            // Builds names such as K1d or K4q from the number and the axis letter.
            auto K = [&](int k, double value) { m.expect("K" + std::to_string(k) + axis, value); };
            // With Xl = 0.1, Xs = 0.2, Xp = 0.3 and X = 1.3 the four coefficients are 2.5, 0.2,
            // 0.5 and 0.5. The last two add up to 1. The divisions need Xp to differ from both Xl
            // and Xs.
            K(1, (Xp - Xs) * (X - Xp) / ((Xp - Xl) * (Xp - Xl)));
            K(2, (Xs - Xl) * (Xp - Xl) / (Xp - Xs));
            K(3, (Xs - Xl) / (Xp - Xl));
            K(4, (Xp - Xs) / (Xp - Xl));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Exciters.

Expectations exciterBindings(const Values& v) {
    // All five generators have the same exciter, so the list is the same for each and no case
    // depends on the machine type.
    Expectations out;
    for (const Generator& g : kGenerators) {
        const Instance e(v, std::string(g.name) + ".exciter", out);
        // The value itself is compared, not its magnitude, so a negative time constant falls back
        // as zero does: -0.02 gives 1000, while 0.04 and 2^-53 itself are kept.
        auto floored = [](double T) { return T < kSmall ? 1000.0 : T; };
        e.expect("TransducerDelay.T", e("T_R"));
        e.expect("TransducerDelay.T_mod", floored(e("TransducerDelay.T")));
        e.expect("derivativeLag.T", e("T_F"));
        e.expect("rotatingExciter.T_E", e("T_E"));
        // This gain has no fall-back, unlike the two T_mod values, so T_E must be non-zero.
        e.expect("rotatingExciter.sISO.k", 1.0 / e("rotatingExciter.T_E"));
        // The saturation data pass through two levels: from the exciter to rotatingExciter and
        // from there to se1. Each row reads the level directly above it, so a break in the chain
        // is reported at the link where it occurs.
        e.expect("rotatingExciter.E_1", e("E_1"));
        e.expect("rotatingExciter.se1.E1", e("rotatingExciter.E_1"));
        e.expect("rotatingExciter.E_2", e("E_2"));
        e.expect("rotatingExciter.se1.E2", e("rotatingExciter.E_2"));
        e.expect("rotatingExciter.S_EE_1", e("S_EE_1"));
        e.expect("rotatingExciter.se1.SE1", e("rotatingExciter.S_EE_1"));
        e.expect("rotatingExciter.S_EE_2", e("S_EE_2"));
        e.expect("rotatingExciter.se1.SE2", e("rotatingExciter.S_EE_2"));
        e.expect("simpleLagLim.K", e("K_A"));
        e.expect("simpleLagLim.T", e("T_A"));
        e.expect("simpleLagLim.T_mod", floored(e("simpleLagLim.T")));
        e.expect("simpleLagLim.outMax", e("V_RMAX"));
        e.expect("simpleLagLim.outMin", e("V_RMIN"));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Governors and stabilisers of the two full generators, by block type.

// A transfer function's own bindings: bb from b (nb of them, aligned to the
// end), d = b[1] / a[1] when nb = na, and a_end.
void transferFunction(const Instance& block, const std::string& tf, int nb) {
    // Reads a coefficient of the transfer function as stored. For the coefficients that are bound,
    // the caller adds separate rows.
    auto p = [&](const std::string& name) { return block(tf + "." + name); };
    // The numerator is aligned to the end of a vector of length 2. With nb = 2, bb[1] and bb[2]
    // take b[1] and b[2]; with nb = 1 the single b[1] goes to bb[2], and no row is made for bb[1].
    for (int k = 1; k <= nb; ++k)
        block.expect(tf + ".bb[" + std::to_string(2 - nb + k) + "]",
                     p("b[" + std::to_string(k) + "]"));
    // With a numerator shorter than the denominator there is no direct term from b, and no
    // expectation for d is recorded.
    if (nb == 2) block.expect(tf + ".d", p("b[1]") / p("a[1]"));
    const double a1 = p("a[1]"), a2 = p("a[2]");
    // The last coefficient is kept only if it is larger than a tiny fraction of the length of the
    // vector a; otherwise 1 is used. With a[1] = 1000 and a[2] = 1 the limit is about 1.1e-11 and
    // 1 is kept. A negative a[2] gives 1, since its sign is not removed.
    block.expect(tf + ".a_end",
                 a2 > 1.1102230246251565e-14 * std::sqrt(a1 * a1 + a2 * a2) ? a2 : 1.0);
}

void leadLag(const Instance& parent, const std::string& name, const char* T1, const char* T2,
             bool boundOutputStart) {
    const Instance& c = parent;
    const std::string b = name + ".";
    c.expect(b + "T1", c(T1));
    c.expect(b + "T2", c(T2));
    const double t1 = c(b + "T1"), t2 = c(b + "T2");
    // Equal time constants trigger the fall-back, whatever their size. With T1 = T2 = 0.25 the
    // denominator gets 1000, while the numerator below still uses K times 0.25.
    const double lag = std::fabs(t1 - t2) < kSmall ? 1000.0 : t2;
    c.expect(b + "T2_dummy", lag);
    c.expect(b + "TF.a[1]", lag);
    c.expect(b + "TF.b[1]", c(b + "K") * t1);
    c.expect(b + "TF.b[2]", c(b + "K"));
    c.expect(b + "TF.x_start[1]", c(b + "x_start"));
    // The governor's lead-lag has no binding for this start value and the three of the stabiliser
    // have one. A wrong flag shows up in the test that compares the two sets of names.
    if (boundOutputStart) c.expect(b + "TF.y_start", c(b + "y_start"));
    transferFunction(c, name + ".TF", 2);
}

void derivativeLag(const Instance& c, const std::string& name, const char* parentT,
                   bool boundStateStart) {
    const std::string b = name + ".";
    // The gain and the time constant both take the same parent parameter, so for a non-zero value
    // the numerator b[1] equals the denominator a[1].
    c.expect(b + "K", c(parentT));
    c.expect(b + "T", c(parentT));
    const double K = c(b + "K"), T = c(b + "T");
    // Both fall-backs test the magnitude, so -0.5 is kept in both places. At zero they part: the
    // gain becomes 1 and the time constant 1000.
    const double gain = std::fabs(K) < kSmall ? 1.0 : K;
    const double lag = std::fabs(T) < kSmall ? 1000.0 : T;
    c.expect(b + "K_dummy", gain);
    c.expect(b + "T_dummy", lag);
    c.expect(b + "TF.b[1]", gain);
    c.expect(b + "TF.a[1]", lag);
    c.expect(b + "TF.y_start", c(b + "y_start"));
    // This binding exists for derivativeLag1 and derivativeLag3 and is absent for the other two,
    // as the calls below state.
    if (boundStateStart) c.expect(b + "TF.x_start[1]", c(b + "x_start"));
    transferFunction(c, name + ".TF", 2);
}

// A lag's time constant with its fall-back (T itself compared, not |T|).
void lagFloor(const Instance& c, const std::string& name) {
    // The comparison matches the one in the exciters: zero and negative values give 1000. This
    // differs from derivativeLag, which keeps a negative time constant.
    const double T = c(name + ".T");
    c.expect(name + ".T_mod", T < kSmall ? 1000.0 : T);
}

Expectations governorAndStabiliserBindings(const Values& v) {
    Expectations out;
    // The same two generators carry the quadratic flag in kGenerators; the other three have no
    // governor or stabiliser rows here.
    for (const char* generator : {"gen1_1_25d4", "gen2_1_25dc"}) {
        const Instance gov(v, std::string(generator) + ".governor", out);
        gov.expect("imGain1.k", gov("D_t"));
        // The reciprocal has no fall-back, so R must be non-zero.
        gov.expect("imGain9.k", 1.0 / gov("R"));
        gov.expect("simpleLagLim.T", gov("T_1"));
        gov.expect("simpleLagLim.outMax", gov("V_MAX"));
        gov.expect("simpleLagLim.outMin", gov("V_MIN"));
        lagFloor(gov, "simpleLagLim");
        leadLag(gov, "imLeadLag", "T_2", "T_3", false);

        const Instance pss(v, std::string(generator) + ".pss", out);
        pss.expect("gain.k", pss("K_S1"));
        pss.expect("SimpleLag2.K", pss("K_S2"));
        pss.expect("add.k2", pss("K_S3"));
        pss.expect("SimpleLag1.T", pss("T_6"));
        pss.expect("SimpleLag2.T", pss("T_7"));
        lagFloor(pss, "SimpleLag1");
        lagFloor(pss, "SimpleLag2");
        // Pairs each limiter with its two parent parameters, as the names do not follow one
        // pattern: the plain limiter uses the V_ST limits, the numbered ones V_S1 and V_S2.
        const struct {
            const char* limiter;
            const char* max;
            const char* min;
        } limiters[] = {{"limiter", "V_STMAX", "V_STMIN"},
                        {"limiter1", "V_S1MAX", "V_S1MIN"},
                        {"limiter2", "V_S2MAX", "V_S2MIN"}};
        for (const auto& l : limiters) {
            pss.expect(std::string(l.limiter) + ".uMax", pss(l.max));
            pss.expect(std::string(l.limiter) + ".uMin", pss(l.min));
        }
        leadLag(pss, "Leadlag1", "T_1", "T_2", true);
        leadLag(pss, "Leadlag2", "T_3", "T_4", true);
        leadLag(pss, "Leadlag3", "T_10", "T_11", true);
        derivativeLag(pss, "derivativeLag", "T_w1", false);
        derivativeLag(pss, "derivativeLag1", "T_w2", true);
        derivativeLag(pss, "derivativeLag2", "T_w3", false);
        derivativeLag(pss, "derivativeLag3", "T_w4", true);

        const std::string f = "rampTrackingFilter.";
        // The filter renumbers the time constants: its T_1 is the stabiliser's T_8 and its T_2 the
        // stabiliser's T_9. The stages below read the filter's own names.
        pss.expect(f + "T_1", pss("T_8"));
        pss.expect(f + "T_2", pss("T_9"));
        for (const std::string stage :
             {"TF1[1]", "TF1[2]", "TF1[3]", "TF1[4]", "TF1[5]", "TF2[1]"}) {
            const std::string s = f + stage + ".";
            // All six stages share the denominator's time constant and the start value. The five
            // TF1 stages keep their given b[1], while TF2[1] takes T_1 for it and has a second,
            // given coefficient.
            pss.expect(s + "a[1]", pss(f + "T_2"));
            pss.expect(s + "y_start", pss(f + "y_start"));
            const bool second = stage == "TF2[1]";
            if (second) pss.expect(s + "b[1]", pss(f + "T_1"));
            transferFunction(pss, f + stage, second ? 2 : 1);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Three-phase components.

Expectations threePhaseBindings(const Values& v) {
    Expectations out;
    const double systemBase = v("SysData.S_b");
    // The third is multiplied as a rounded constant. Dividing by 3 is not guaranteed to give the
    // same last bit, and S_p is compared exactly.
    const double phaseBase = 0.3333333333333333 * systemBase;

    const Instance line(v, "line_3Ph1", out);
    line.expect("S", systemBase);
    line.expect("f", v("SysData.fn"));
    // The matrix of the phases is symmetric, so row b, column a reads the values stored under
    // "ab". Six names cover all nine positions.
    const char* const pairs[3][3] = {{"aa", "ab", "ac"}, {"ab", "bb", "bc"}, {"ac", "bc", "cc"}};
    for (int p = 1; p <= 3; ++p) {
        for (int q = 1; q <= 3; ++q) {
            const std::string pq = pairs[p - 1][q - 1];
            const double G = line("Gser" + pq), B = line("Bser" + pq), Bsht = line("Bsht" + pq);
            // Each pair of phases fills a two by two block of real numbers. For p = 2 and q = 3
            // the block starts at row 3, column 5.
            const int r = 2 * p - 1, c = 2 * q - 1;
            // A complex admittance G + jB becomes the block G, -B over B, G, which acts on a real
            // and an imaginary part. A holds the series part with the shunt added and 2^-53 on its
            // conductances, and B holds the negated series part.
            const struct {
                const char* matrix;
                double block[2][2];
            } forms[] = {{"Y_ser", {{G, -B}, {B, G}}},
                         {"A", {{kSmall + G, -B - Bsht}, {B + Bsht, kSmall + G}}},
                         {"B", {{-G, B}, {-B, -G}}}};
            for (const auto& form : forms)
                for (int i = 0; i < 2; ++i)
                    for (int j = 0; j < 2; ++j)
                        line.expect(element(form.matrix, r + i, c + j), form.block[i][j]);
            // The shunt part has no conductance, so the two entries on the block's diagonal have
            // no binding and get no row here; the susceptance fills the other two.
            line.expect(element("Y_sht", r, c + 1), -Bsht);
            line.expect(element("Y_sht", r + 1, c), Bsht);
        }
    }

    const Instance t(v, "transformer_MT1", out);
    // The admittances of the three sequences lie on the diagonal of a three by three complex
    // matrix stored row by row with two numbers per entry. The step is 6 + 2 = 8, giving columns 1
    // and 2, 9 and 10, 17 and 18.
    const char* const sequences[][2] = {{"G_0", "B_0"}, {"G_1", "B_1"}, {"G_2", "B_2"}};
    // The entries off the diagonal stay zero. They are passed to the connection function but have
    // no bindings to check.
    double y[18] = {};
    for (int s = 0; s < 3; ++s) {
        y[8 * s] = t(sequences[s][0]);
        y[8 * s + 1] = t(sequences[s][1]);
        t.expect(element("Y012", 1, 8 * s + 1), y[8 * s]);
        t.expect(element("Y012", 1, 8 * s + 2), y[8 * s + 1]);
    }
    {
        // The arrays live inside this block, and the expectations copy the numbers out of them
        // before it ends, so nothing refers to the pools afterwards.
        MemoryStateGuard pools;
        BaseArray Y;
        const size_t sizes[2] = {1, 18};
        createRealArray(&Y, 2, sizes, y);
        // The row comes from the model's own function. These expectations therefore check which
        // arguments reach it and which parameter takes which column, not the arithmetic inside it.
        // The two codes are stored as doubles and converted to integers for the call.
        const BaseArray row = transformer_MT1_ConnectionType(static_cast<int64_t>(t("Connection")),
                                                             static_cast<int64_t>(t("ModelType")),
                                                             t("X"), t("R"), t("tap"), Y);
        // The position in this list is the column in the function's result, with the real part
        // before the imaginary one. It is not the evaluation order, which goes by name, so the
        // list must not be sorted.
        static const char* const kColumns[32] = {
            "Ar",   "Ai",   "MB1r", "MB1i", "MB2r", "MB2i", "MB3r", "MB3i", "C1r",  "C1i",  "C2r",
            "C2i",  "C3r",  "C3i",  "D11r", "D11i", "D12r", "D12i", "D13r", "D13i", "D21r", "D21i",
            "D22r", "D22i", "D23r", "D23i", "D31r", "D31i", "D32r", "D32i", "D33r", "D33i"};
        // Each column feeds two parameters, the named one and its Aux entry: the third column is
        // both MB1r and Aux[1,3].
        for (int k = 0; k < 32; ++k) {
            t.expect(kColumns[k], realArrayData(&row)[k]);
            t.expect(element("Aux", 1, k + 1), realArrayData(&row)[k]);
        }
    }

    const Instance load(v, "wyeLoad_3Ph1", out);
    load.expect("S_b", systemBase);
    load.expect("S_p", phaseBase);
    const char phases[3] = {'a', 'b', 'c'};
    for (int k = 0; k < 3; ++k) {
        const std::string phase(1, phases[k]);
        const std::string PHASE(1, static_cast<char>(phases[k] - 'a' + 'A'));
        // Columns 1 to 3 hold the active and 4 to 6 the reactive powers, per unit of one phase's
        // base. With S_b = 2.5e8 the base is about 8.33e7, and 1.1e6 W becomes 0.0132.
        load.expect(element("TPhasePower", 1, k + 1), load("P_" + phase) / load("S_p"));
        load.expect(element("TPhasePower", 1, k + 4), load("Q_" + phase) / load("S_p"));
        // The percentages turn into fractions by a multiplication with 0.01, which may round
        // differently from a division by 100. Each phase takes three neighbouring columns, so
        // phase b fills 4 to 6.
        load.expect(element("ZIP_coef", 1, 3 * k + 1), 0.01 * load("A_p" + phase));
        load.expect(element("ZIP_coef", 1, 3 * k + 2), 0.01 * load("B_p" + phase));
        load.expect(element("ZIP_coef", 1, 3 * k + 3), 0.01 * load("C_p" + phase));
        const double V = load("V" + PHASE), angle = load("Ang" + PHASE);
        load.expect("v" + phase + "r0", V * std::cos(angle));
        load.expect("v" + phase + "i0", V * std::sin(angle));
    }

    // These two rows make up the whole difference between the two totals in the count test, 1381
    // and 1379.
    if (kHasThreePhaseBus) {
        const Instance bus(v, "bus_3Ph1", out);
        bus.expect("S_b", systemBase);
        bus.expect("S_p", phaseBase);
    }
    return out;
}

// ---------------------------------------------------------------------------

struct Family {
    const char* name;
    Expectations (*bindings)(const Values&);
};
// The tests pick their family by its position in this table, so the order must stay in step with
// the indices used below.
const Family kFamilies[] = {{"network components", networkBindings},
                            {"generator machines", machineBindings},
                            {"exciters", exciterBindings},
                            {"governors and stabilisers", governorAndStabiliserBindings},
                            {"three-phase components", threePhaseBindings}};

// A point of the parameter space: values set before bound_parameters runs.
using Point = std::function<void(class ReferenceBindings&)>;

class ReferenceBindings : public BindingsFixture {
protected:
    // The base class has to run first, since the name index and the saved parameters are taken
    // from its simulation data.
    void SetUp() override {
        BindingsFixture::SetUp();
        values = std::make_unique<Values>(sim);
        defaults.assign(sim->parameters, sim->parameters + sim->nParameters);
    }

public:  // for the points
    double& at(const std::string& name) { return sim->parameters[values->index(name)]; }
    // The given parameter `relative` of every instance, set to `value` times
    // 1 + k / 16 for the k-th instance, so that instances differ.
    void setAll(const std::vector<std::string>& instances, const std::string& relative,
                double value) {
        // The factor gives each instance its own value, so a binding that reads its neighbour is
        // noticed: 0.3 becomes 0.3, 0.31875, 0.3375 and so on. A value of 0 stays 0 for all of
        // them.
        for (std::size_t k = 0; k < instances.size(); ++k)
            at(instances[k] + "." + relative) = value * (1.0 + k / 16.0);
    }
    // A bound parameter set from outside for one point.
    void setOutside(const std::string& name, double value) {
        at(name) = value;
        // With the flag at 0 the parameter counts as given: checkAt leaves it out of the
        // comparison, yet the formulas that read it see the value set here. The index is noted so
        // that checkAt can set the flag back to 1.
        sim->parametersUseEquation[values->index(name)] = 0;
        outside.push_back(values->index(name));
    }

protected:
    // Computes the bindings at the point and compares every one of the
    // family with its formula (those set from outside left out).
    void checkAt(const Family& family, const char* pointName, const Point& point) {
        SCOPED_TRACE(std::string(family.name) + " at " + pointName);
        // Every point starts from the saved parameters, so points do not add up. A point that
        // builds on another has to apply it again itself.
        std::copy(defaults.begin(), defaults.end(), sim->parameters);
        // The order matters: the point changes the given values, bound_parameters computes from
        // them, and only then do the formulas read the array.
        point(*this);
        bound_parameters(0);
        int mismatches = 0;
        for (const Expected& e : family.bindings(*values)) {
            const int i = values->index(e.target);
            if (i < 0 || sim->parametersUseEquation[i] == 0) continue;
            const double actual = sim->parameters[i];
            // Comparing the bytes tells 0.0 from -0.0 and accepts a NaN only with the same bits.
            // Where rounding is allowed, a NaN on either side fails the comparison.
            const bool same =
                e.rounding == 0.0
                    ? std::memcmp(&actual, &e.value, sizeof actual) == 0
                    : std::fabs(actual - e.value) <= e.rounding * std::max(1.0, std::fabs(e.value));
            // The count goes on past 20 while the messages stop, which keeps a systematic error
            // readable. The check after the loop reports the total.
            if (!same && ++mismatches <= 20)
                ADD_FAILURE() << e.target << ": bound " << actual << ", formula " << e.value
                              << " (difference " << actual - e.value << ")";
        }
        EXPECT_EQ(mismatches, 0);
        // Only the flags are restored here; the values are put back at the start of the next call.
        for (int i : outside) sim->parametersUseEquation[i] = 1;
        outside.clear();
    }

    std::unique_ptr<Values> values;
    // The parameters as the fixture left them, before any bindings were computed by the test.
    std::vector<double> defaults;
    std::vector<int> outside;
};

template <class T, std::size_t N>
std::vector<std::string> namesOf(const T (&rows)[N]) {
    std::vector<std::string> out;
    for (const T& r : rows) out.push_back(r.name);
    return out;
}

const Point kModelData = [](ReferenceBindings&) {};

// A system base other than the machines' and a frequency other than 60 Hz.
void otherSystemData(ReferenceBindings& f) {
    f.at("SysData.S_b") = 2.5e8;
    f.at("SysData.fn") = 50.0;
}

TEST_F(ReferenceBindings, NetworkComponents) {
    const Family& family = kFamilies[0];
    checkAt(family, "the model's data", kModelData);
    // Every share, current and admittance part of the loads non-zero, the
    // slack bus off angle 0, lines with shunt conductances, and transformers with a resistance, a
    // magnetising admittance, a phase shift, bus bases that differ and a
    // nominal power other than the system base.
    const Point general = [](ReferenceBindings& f) {
        otherSystemData(f);
        const std::vector<std::string> loads = namesOf(kLoads);
        f.setAll(loads, "S_i.re", 1.5e6);
        f.setAll(loads, "S_i.im", -0.7e6);
        f.setAll(loads, "S_y.re", 0.4e6);
        f.setAll(loads, "S_y.im", 0.9e6);
        f.setAll(loads, "a.re", 0.3);
        f.setAll(loads, "a.im", 0.2);
        f.setAll(loads, "b.re", 0.25);
        f.setAll(loads, "b.im", 0.45);
        // The angle is set in the power flow and not at the bus, because the bus takes its angle_0
        // from there.
        f.at(busAngle("BUS1_24aa")) = 0.05;
        const std::vector<std::string> lines(std::begin(kLines), std::end(kLines));
        f.setAll(lines, "G", 0.001);
        f.setAll(lines, "B", 0.02);
        const std::vector<std::string> transformers = namesOf(kTransformers);
        f.setAll(transformers, "R", 0.01);
        f.setAll(transformers, "G", 0.002);
        f.setAll(transformers, "B", -0.03);
        f.setAll(transformers, "ANG1", 0.1);
        f.setAll(transformers, "VB1", 2.9e5);
        f.setAll(transformers, "VB2", 3.2e5);
        // S_n is a bound parameter, so a plain assignment would not do: its binding would set it
        // to S_b again. Marked as given, it differs from S_b and exposes the conversion of the
        // impedance.
        for (const std::string& t : transformers) f.setOutside(t + ".S_n", 1.7e8);
    };
    checkAt(family, "a general point", general);
    // The branches of the transformers' ratio and impedance codes.
    const struct {
        const char* name;
        // 1.5 and 2 take the same last branch for CW, and 2 and 0 the same one for CZ, since just
        // the codes 1 and 3, and 1, are tested for. The row at 2^-53 puts VNOM1 on the kept side
        // and VNOM2 on the side of the fall-back.
        double CW, CZ, VNOM1, VNOM2;
    } codes[] = {{"CW 3 on the bus bases", 3.0, 2.0, 0.0, 0.0},
                 {"CW 3 on nominal voltages", 3.0, 2.0, 2.8e5, 3.3e5},
                 {"CW 2", 2.0, 0.0, 2.8e5, 3.3e5},
                 {"CW 3, nominal voltages at and below 2^-53", 3.0, 1.0, kSmall, -0.5 * kSmall},
                 {"CW 1.5", 1.5, 1.0, 2.8e5, 3.3e5}};
    for (const auto& c : codes) {
        checkAt(family, c.name, [&](ReferenceBindings& f) {
            // The general point comes first and the codes overwrite parts of it; in the other
            // order its settings could undo them.
            general(f);
            const std::vector<std::string> transformers = namesOf(kTransformers);
            for (const std::string& t : transformers) {
                f.at(t + ".CW") = c.CW;
                f.at(t + ".CZ") = c.CZ;
            }
            f.setAll(transformers, "VNOM1", c.VNOM1);
            f.setAll(transformers, "VNOM2", c.VNOM2);
        });
    }
}

TEST_F(ReferenceBindings, GeneratorMachines) {
    const Family& family = kFamilies[1];
    checkAt(family, "the model's data", kModelData);
    // An armature resistance, machine bases other than the system base and
    // every terminal off angle 0.
    const Point general = [](ReferenceBindings& f) {
        otherSystemData(f);
        const std::vector<std::string> machines = {"gen1_1_25d4.machine", "gen2_1_25dc.machine",
                                                   "gen3_1_25e5.machine", "gen6_1_25ed.machine",
                                                   "gen8_1_25f5.machine"};
        f.setAll(machines, "R_a", 0.004);
        f.setAll(machines, "M_b", 1.2e8);
        f.at(busAngle("BUS1_24aa")) = 0.05;
    };
    checkAt(family, "a general point", general);
    // The branches of the saturations: none (S10 = 0), a flat curve
    // (S12 = 0, or S12 = S10 for the exponential one), a knee above the flux.
    const struct {
        const char* name;
        double S10, S12;
    } saturations[] = {{"S10 = 0", 0.0, 0.4},
                       {"S12 = 0", 0.09, 0.0},
                       {"S12 = S10", 0.2, 0.2},
                       {"a knee above the flux", 0.5, 0.3}};
    for (const auto& s : saturations) {
        checkAt(family, s.name, [&](ReferenceBindings& f) {
            general(f);
            // The quadratic machines go through all four cases, including the two with a zero.
            for (const char* g : {"gen1_1_25d4", "gen2_1_25dc"}) {
                f.at(std::string(g) + ".machine.S10") = s.S10;
                f.at(std::string(g) + ".machine.S12") = s.S12;
            }
            // The exponential curve takes the logarithm of S12 / S10, which a zero in either place
            // would make infinite or undefined. In the first two cases these machines therefore
            // keep the model's saturation data.
            if (s.S10 > 0.0 && s.S12 > 0.0)
                for (const char* g : {"gen3_1_25e5", "gen6_1_25ed", "gen8_1_25f5"}) {
                    f.at(std::string(g) + ".machine.S10") = s.S10;
                    f.at(std::string(g) + ".machine.S12") = s.S12;
                }
        });
    }
}

TEST_F(ReferenceBindings, Exciters) {
    const Family& family = kFamilies[2];
    checkAt(family, "the model's data", kModelData);
    // Every transducer with a time constant; a negative regulator time
    // constant and one at the threshold itself.
    checkAt(family, "a general point", [](ReferenceBindings& f) {
        // Together with the next three lines this covers both sides of the comparison: 0.04 and
        // 2^-53 are kept, while -0.01 and the small negative value give 1000.
        f.at("gen1_1_25d4.exciter.T_R") = 0.04;
        f.at("gen2_1_25dc.exciter.T_A") = -0.01;
        f.at("gen3_1_25e5.exciter.T_A") = kSmall;
        f.at("gen6_1_25ed.exciter.T_R") = -0.5 * kSmall;
    });
    // Every time constant of every exciter at its fall-back.
    checkAt(family, "every fall-back", [](ReferenceBindings& f) {
        for (const Generator& g : kGenerators) {
            f.at(std::string(g.name) + ".exciter.T_R") = 0.0;
            f.at(std::string(g.name) + ".exciter.T_A") = -0.02;
        }
    });
}

TEST_F(ReferenceBindings, GovernorsAndStabilisers) {
    const Family& family = kFamilies[3];
    checkAt(family, "the model's data", kModelData);
    // Every gain and time constant non-zero and different, lead-lag gains
    // other than 1, denominators' a[2] other than 1, non-zero start values
    // and numerators.
    checkAt(family, "a general point", [](ReferenceBindings& f) {
        const std::vector<std::string> pss = {"gen1_1_25d4.pss", "gen2_1_25dc.pss"};
        const std::vector<std::string> governors = {"gen1_1_25d4.governor", "gen2_1_25dc.governor"};
        double value = 0.11;
        // The values rise in steps of 0.13 from 0.11, so T_1 is 0.50 and T_2 is 0.63. No lead-lag
        // gets equal time constants, and no fall-back hides a formula at this point.
        for (const char* p : {"K_S1", "K_S2", "K_S3", "T_1", "T_2", "T_3", "T_4", "T_6", "T_7",
                              "T_8", "T_9", "T_10", "T_11", "T_w1", "T_w2", "T_w3", "T_w4"}) {
            f.setAll(pss, p, value);
            value += 0.13;
        }
        for (const char* p : {"V_STMAX", "V_S1MAX", "V_S2MAX"}) f.setAll(pss, p, 0.21);
        for (const char* p : {"V_STMIN", "V_S1MIN", "V_S2MIN"}) f.setAll(pss, p, -0.19);
        for (const char* block : {"Leadlag1", "Leadlag2", "Leadlag3"}) {
            f.setAll(pss, std::string(block) + ".K", 1.3);
            f.setAll(pss, std::string(block) + ".x_start", 0.05);
            f.setAll(pss, std::string(block) + ".y_start", -0.03);
            // The coefficient a[2] is given rather than bound. Moving it away from 1 separates
            // a_end from its fall-back value, which is 1 as well.
            f.setAll(pss, std::string(block) + ".TF.a[2]", 0.9);
        }
        for (const char* block :
             {"derivativeLag", "derivativeLag1", "derivativeLag2", "derivativeLag3"}) {
            f.setAll(pss, std::string(block) + ".x_start", 0.07);
            f.setAll(pss, std::string(block) + ".y_start", 0.02);
            // In a derivative lag b[2] is a given value, whereas in a lead-lag it is bound to the
            // gain. That is why only this loop sets it.
            f.setAll(pss, std::string(block) + ".TF.b[2]", 0.2);
            f.setAll(pss, std::string(block) + ".TF.a[2]", 1.1);
        }
        f.setAll(pss, "rampTrackingFilter.y_start", 0.3);
        for (const char* stage : {"TF1[1]", "TF1[2]", "TF1[3]", "TF1[4]", "TF1[5]"})
            f.setAll(pss, std::string("rampTrackingFilter.") + stage + ".b[1]", 0.9);
        f.setAll(pss, "rampTrackingFilter.TF2[1].b[2]", 1.1);
        f.setAll(governors, "D_t", 0.05);
        f.setAll(governors, "T_1", 0.3);
        f.setAll(governors, "imLeadLag.K", 0.8);
        f.setAll(governors, "imLeadLag.x_start", 0.6);
    });
    // Negative time constants: lags fall back, derivative lags keep them;
    // equal non-zero lead and lag time constants fall back too.
    checkAt(family, "negative and equal time constants", [](ReferenceBindings& f) {
        // T_6 belongs to a lag, so T_mod becomes 1000, whereas T_w2 belongs to a derivative lag,
        // which keeps -0.5 for both its gain and its time constant.
        f.at("gen2_1_25dc.pss.T_6") = -0.5;
        f.at("gen2_1_25dc.pss.T_w2") = -0.5;
        f.at("gen2_1_25dc.pss.T_3") = 0.4;
        f.at("gen2_1_25dc.pss.T_4") = 0.4;
        f.at("gen1_1_25d4.governor.T_1") = -1.0;
    });
    // Every lag, lead-lag and derivative lag of both generators at its
    // fall-back: lags without a time constant, lead-lags with equal ones,
    // derivative lags with neither gain nor time constant.
    checkAt(family, "every fall-back", [](ReferenceBindings& f) {
        for (const char* generator : {"gen1_1_25d4", "gen2_1_25dc"}) {
            const std::string governor = std::string(generator) + ".governor.";
            const std::string pss = std::string(generator) + ".pss.";
            f.at(governor + "T_1") = 0.0;
            // The pair is equal but not zero: the denominator falls back to 1000 while the
            // numerator keeps K times 0.7, so the two cannot be confused.
            f.at(governor + "T_2") = f.at(governor + "T_3") = 0.7;
            f.at(pss + "T_6") = f.at(pss + "T_7") = 0.0;
            f.at(pss + "T_1") = f.at(pss + "T_2") = 0.25;
            f.at(pss + "T_3") = f.at(pss + "T_4") = 0.35;
            f.at(pss + "T_10") = f.at(pss + "T_11") = 0.45;
            for (const char* T : {"T_w1", "T_w2", "T_w3", "T_w4"}) f.at(pss + T) = 0.0;
        }
    });
}

TEST_F(ReferenceBindings, ThreePhaseComponents) {
    const Family& family = kFamilies[4];
    checkAt(family, "the model's data", kModelData);
    // Every load percentage, phase power, voltage and angle non-zero and
    // different; every line element non-zero; the transformer with its
    // sequence admittances and another connection.
    checkAt(family, "a general point", [](ReferenceBindings& f) {
        otherSystemData(f);
        const std::vector<std::string> load = {"wyeLoad_3Ph1"};
        // The nine percentages run from 11 to 67 in steps of 7 and need not add up to 100, since
        // the bindings scale each one by itself.
        double share = 11.0, power = 1.1e6;
        for (const char* phase : {"a", "b", "c"}) {
            for (const char* kind : {"A_p", "B_p", "C_p"}) {
                f.setAll(load, std::string(kind) + phase, share);
                share += 7.0;
            }
            f.setAll(load, std::string("P_") + phase, power);
            f.setAll(load, std::string("Q_") + phase, -0.4 * power);
            power += 0.3e6;
        }
        const struct {
            const char* V;
            const char* angle;
            double magnitude, radians;
        } voltages[] = {
            {"VA", "AngA", 1.02, 0.1}, {"VB", "AngB", 0.98, -2.0}, {"VC", "AngC", 1.01, 2.2}};
        for (const auto& v : voltages) {
            f.setAll(load, v.V, v.magnitude);
            f.setAll(load, v.angle, v.radians);
        }
        double g = 0.3;
        for (const char* pair : {"aa", "ab", "ac", "bb", "bc", "cc"}) {
            f.at(std::string("line_3Ph1.Gser") + pair) = g;
            // The three kinds of line element get values far apart: for g = 0.3 the series
            // susceptance is -1.9 and the shunt one 0.006. A mixed-up element or sign changes the
            // result visibly.
            f.at(std::string("line_3Ph1.Bser") + pair) = -3.0 * g - 1.0;
            f.at(std::string("line_3Ph1.Bsht") + pair) = 0.02 * g;
            g += 0.1;
        }
        double y = 0.2;
        for (const char* s : {"G_0", "B_0", "G_1", "B_1", "G_2", "B_2"}) {
            f.at(std::string("transformer_MT1.") + s) = y;
            // The sign alternates and the size grows: 0.2, -0.38, 0.432, -0.7048 and so on, which
            // makes all six admittances different.
            y = -1.4 * y - 0.1;
        }
        f.at("transformer_MT1.Connection") = 5.0;
        f.at("transformer_MT1.ModelType") = 1.0;
    });
}

// The families together hold a formula for every bound parameter of the
// variant, each once.
TEST_F(ReferenceBindings, EveryBoundParameterHasAFormula) {
    bound_parameters(0);
    // A set, so that the insertion itself tells whether a second family, or a second row of the
    // same one, names a parameter already covered.
    std::set<std::string> formulas;
    for (const Family& family : kFamilies)
        for (const Expected& e : family.bindings(*values))
            EXPECT_TRUE(formulas.insert(e.target).second) << e.target << " twice";
    const bindings::BindingPlan& plan = bindings::bindingPlan();
    std::set<std::string> bound;
    for (std::size_t k = 0; k < plan.count; ++k)
        bound.insert(sim->parametersNames[plan.order[k].target]);
    // The two loops compare the sets in both directions: the first finds a binding without a
    // formula, the second a formula for a parameter that is not bound in this variant.
    for (const std::string& name : bound) EXPECT_TRUE(formulas.count(name)) << name;
    for (const std::string& name : formulas) EXPECT_TRUE(bound.count(name)) << name;
    EXPECT_EQ(formulas.size(), kHasThreePhaseBus ? 1381u : 1379u);
}

}  // namespace
