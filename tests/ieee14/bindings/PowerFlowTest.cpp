// The power-flow data behind the initial operating point is self-consistent:
// at the power-flow voltages, the currents that the bound line and
// transformer parameters give balance, at every bus, the generators' and the
// loads' initial currents and the shunt buses.
#include <gtest/gtest.h>

#include <complex>
#include <map>
#include <string>

#include "tests/ieee14/bindings/BindingsFixture.h"

namespace {

using Complex = std::complex<double>;

class PowerFlow : public BindingsFixture {
protected:
    Complex pair(const std::string& re, const std::string& im) { return {P(re), P(im)}; }
    Complex voltage(int bus) {
        const std::string b = busName(bus);
        return std::polar(P(b + ".v_0"), P(b + ".angle_0"));
    }
    std::string busName(int bus) const {
        for (int i = 0; i < sim->nParameters; ++i) {
            const std::string n = sim->parametersNames[i];
            const std::string prefix = "BUS" + std::to_string(bus) + "_";
            if (n.compare(0, prefix.size(), prefix) == 0) return n.substr(0, n.find('.'));
        }
        ADD_FAILURE() << "no bus " << bus;
        return "";
    }
    // The current into the network's branches at each bus (system base).
    std::map<int, Complex> branchCurrents() {
        std::map<int, Complex> I;
        for (int i = 0; i < sim->nParameters; ++i) {
            const std::string n = sim->parametersNames[i];
            // Lines: pi model with the series impedance Z and the half shunt Y.
            if (n.compare(0, 4, "line") == 0 && n.size() > 5 && n.substr(n.size() - 5) == ".Z.re") {
                const std::string l = n.substr(0, n.size() - 5);
                const int p = std::stoi(l.substr(4));
                const int q = std::stoi(l.substr(l.find('_') + 1));
                const Complex Z = pair(l + ".Z.re", l + ".Z.im");
                const Complex Y = pair(l + ".Y.re", l + ".Y.im");
                const Complex Vp = voltage(p), Vq = voltage(q);
                I[p] += (Vp - Vq) / Z + Y * Vp;
                I[q] += (Vq - Vp) / Z + Y * Vq;
            }
        }
        // Two-winding transformers: ratio t at winding 1, series impedance xeq
        // on winding 2, magnetising admittance Ym at winding 1.
        const struct {
            const char* name;
            int p, q;
        } transformers[] = {{"T470_1_2698", 4, 7},
                            {"T490_1_26a8", 4, 9},
                            {"T650_1_26b7", 6, 5},
                            {"T870_1_26c7", 8, 7}};
        for (const auto& t : transformers) {
            const std::string T = t.name;
            const Complex ratio = pair(T + ".t.re", T + ".t.im");
            const Complex series =
                (voltage(t.p) / ratio - voltage(t.q)) / pair(T + ".xeq.re", T + ".xeq.im");
            I[t.p] += series / std::conj(ratio) + pair(T + ".Ym.re", T + ".Ym.im") * voltage(t.p);
            I[t.q] -= series;
        }
        return I;
    }
};

TEST_F(PowerFlow, BusInjectionsMatchGenerationMinusLoad) {
    bound_parameters(1);
    std::map<int, Complex> balance = branchCurrents();
    // Components draw the currents their bindings give (positive into the
    // component): loads their ir0 + j ii0, generators theirs (negative).
    for (int i = 0; i < sim->nParameters; ++i) {
        const std::string n = sim->parametersNames[i];
        const auto dot = n.find('.');
        const std::string c = n.substr(0, dot);
        const std::string rest = n.substr(dot + 1);
        if (n.compare(0, 2, "CL") == 0 && rest == "ir0")
            balance[std::stoi(c.substr(2))] += pair(c + ".ir0", c + ".ii0");
        if (n.compare(0, 3, "gen") == 0 && rest == "machine.ir0")
            balance[std::stoi(c.substr(3))] += pair(c + ".machine.ir0", c + ".machine.ii0");
    }
    balance[9] += pair("SHBUS925c7.G", "SHBUS925c7.B") * voltage(9);
    balance[14] += pair("SHBUS1425cb.G", "SHBUS1425cb.B") * voltage(14);
    ASSERT_EQ(balance.size(), 14u);
    // The power-flow voltages carry five or six digits: a mismatch of up to
    // 1e-3 per unit (0.1 MW) is their rounding; a wrong binding gives far more.
    for (const auto& [bus, current] : balance) {
        const Complex mismatch = voltage(bus) * std::conj(current);
        EXPECT_LT(std::abs(mismatch), 1e-3) << "bus " << bus << ": " << mismatch;
    }
    // The loads' ZIP parts give their powers at the power-flow voltage.
    const std::string L = "CL13_1_25bb.";
    const double v = P(L + "v_0");
    const Complex load = pair(L + "S_P.re", L + "S_P.im") + v * pair(L + "S_I.re", L + "S_I.im") +
                         v * v * pair(L + "S_Y.re", L + "S_Y.im");
    EXPECT_NEAR(load.real(), P("pf.powerflow.loads.PCL13_1_25bb") / 1e8, 1e-15);
    EXPECT_NEAR(load.imag(), P("pf.powerflow.loads.QCL13_1_25bb") / 1e8, 1e-15);
}

}  // namespace
