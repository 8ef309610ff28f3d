// A model instance with its bound parameters and an initial operating point
// for the homotopy chunk of blocks 566 to 664: the values that the initial
// equations, the initial network and the chunks before it would leave, set by
// name, consistent so that the chunk gives a rest point. The flags are those
// of the initialisation (initial and event mode set, no event).
#pragma once

#include <string>

#include "model/ieee14/src/setup/Chunks.h"
#include "tests/ieee14/homotopy/OperatingPointFixture.h"

class RestPoint : public OperatingPoint {
protected:
    void SetUp() override {
        OperatingPoint::SetUp();
        setGen1Point();
        setGen3Point();
        setGen2Point();
    }

    // gen1: the stabiliser at rest (all signals 0), the exciter at a field
    // voltage with saturation, its head blocks' results as the chunk before
    // this one leaves them.
    void setGen1Point() {
        const std::string x = "gen1_1_25d4.exciter.";
        setExciter("gen1_1_25d4", 3.0, 1.03);
        P(x + "TransducerDelay.y_start") = 1.03;
        P(x + "KE0") = P(x + "K_E");
        // The saturation at Efd0 = 3.0 with E1 3.082, E2 4.109, SE1 0.038,
        // SE2 0.3 (block 556 of the chunk before).
        P(x + "SE_Efd0") = 0.02630122131897762;
        P(x + "VR0") = P(x + "Efd0") * (P(x + "KE0") + P(x + "SE_Efd0"));
        A(x + "DiffV.y") = P(x + "VR0") / P(x + "K_A");
        A(x + "DiffV1.y") = 0.0;
        for (const char* signal : {"Leadlag3.y", "Leadlag2.u", "Leadlag2.y", "gain.y",
                                   "derivativeLag.u", "derivativeLag.y", "derivativeLag1.y",
                                   "derivativeLag2.u", "derivativeLag3.u", "derivativeLag3.y"})
            A(std::string("gen1_1_25d4.pss.") + signal) = 0.0;
        S("gen1_1_25d4.pss.Leadlag1.TF.x_scaled[1]") = 0.0;
    }

    // gen3: the exciter's field voltage and input voltage, the machine's
    // voltage angle and rotor angle and its flux and current.
    void setGen3Point() {
        setExciter("gen3_1_25e5", 2.6, 1.02);
        setMachineAngles(reducedMachine("gen3_1_25e5"), P("gen3_1_25e5.machine.angle_0"), 0.45);
        const std::string m = "gen3_1_25e5.machine.";
        A(m + "PSId") = 0.95;
        A(m + "iq") = 0.4;
        A(m + "PSIq") = 0.25;
        A(m + "id") = 0.3;
    }

    // gen2: the exciter, the machine's section of common subexpressions and
    // fluxes, the stabiliser's speed input.
    void setGen2Point() {
        setExciter("gen2_1_25dc", 2.4, 1.01);
        setCurrentSubexpressions("gen2_1_25dc", 0.15);
        const std::string m = "gen2_1_25dc.machine.";
        A(m + "PSId") = 0.9;
        A(m + "iq") = 0.5;
        A(m + "PSIq") = 0.3;
        A(m + "id") = 0.4;
        P("gen2_1_25dc.pss.V_S10") = 0.0;
    }

    bool run() override { return ieee14::homotopy_equations_blocks_566_664(); }
};
