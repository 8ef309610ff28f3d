// A model filled by hand for the result-variable tests, and a reader of the
// result file's matrices.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/files/MatFile.h"
#include "runtime/files/ResultVariables.h"

namespace matfile_test {

// States x, y (protected); algebraics a0 (plain), a1c (time-invariant), a2
// (alias of a0), a3 (negated alias of state x), a4 (hidden by annotation), a5
// (alias of the hidden a4); parameters p0, p1c (time-invariant), p2 (alias of
// p0), p3 (protected but stored by the settings file).
struct HandModel {
    std::vector<double> states{1.0, 2.0}, derivatives{0.5, -0.5}, algebraics{10, 11, 0, 0, 14, 0},
        parameters{20, 21, 0, 23};
    const char* stateNames[2] = {"x", "y"};
    const char* derivativeNames[2] = {"der(x)", "der(y)"};
    const char* stateDescriptions[2] = {"position", "protected state"};
    const char* derivativeDescriptions[2] = {"speed", ""};
    const char* algebraicNames[6] = {"a0", "a1c", "a2", "a3", "a4", "a5"};
    const char* algebraicDescriptions[6] = {"plain", "constant", "alias of a0", "minus x", "hidden", "alias of a4"};
    const char* parameterNames[4] = {"p0", "p1c", "p2", "p3"};
    const char* parameterDescriptions[4] = {"", "", "alias of p0", "protected"};
    int32_t stateAttributes[2] = {0, ATTR_PROTECTED};
    int32_t algebraicAttributes[6] = {2,
                                      2 | ATTR_TIME_INVARIANT,
                                      2 | ATTR_ALIAS | 0x400,
                                      2 | ATTR_ALIAS | ATTR_NEGATED | 0x000,
                                      2,
                                      2 | ATTR_ALIAS | 0x400};
    int32_t parameterAttributes[4] = {3, 3 | ATTR_TIME_INVARIANT, 3 | ATTR_ALIAS | 0x600, 3 | ATTR_PROTECTED};
    int64_t algebraicAlias[6] = {0, 0, 0, 0, 0, 4};
    int64_t parameterAlias[4] = {0, 0, 0, 0};
    int32_t stateFlags[2] = {1, 1}, derivativeFlags[2] = {1, 1}, algebraicFlags[6] = {1, 1, 1, 1, RESULT_HIDE_TRUE, 1},
            parameterFlags[4] = {1, 1, 1, RESULT_STORE};
    SimulationData sim{};

    HandModel() {
        sim.nStates = 2;
        sim.nAlgebraics = 6;
        sim.nParameters = 4;
        sim.states = states.data();
        sim.statesDerivatives = derivatives.data();
        sim.algebraics = algebraics.data();
        sim.parameters = parameters.data();
        sim.statesNames = stateNames;
        sim.statesDerivativesNames = derivativeNames;
        sim.statesDescriptions = stateDescriptions;
        sim.statesDerivativesDescriptions = derivativeDescriptions;
        sim.algebraicsNames = algebraicNames;
        sim.algebraicsDescriptions = algebraicDescriptions;
        sim.parametersNames = parameterNames;
        sim.parametersDescriptions = parameterDescriptions;
        sim.statesAttributes = stateAttributes;
        sim.algebraicsAttributes = algebraicAttributes;
        sim.parametersAttributes = parameterAttributes;
        sim.algebraicsAliasIndex = algebraicAlias;
        sim.parametersAliasIndex = parameterAlias;
        sim.statesResultFlags = stateFlags;
        sim.statesDerivativesResultFlags = derivativeFlags;
        sim.algebraicsResultFlags = algebraicFlags;
        sim.parametersResultFlags = parameterFlags;
        sim.modelName = "hand.model";
        allocateEquationPartition(&sim.initPartition, 1, 2);
        allocateEquationPartition(&sim.odePartition, 1, 3);
    }
    ~HandModel() {
        freeEquationPartition(&sim.initPartition);
        freeEquationPartition(&sim.odePartition);
    }
    HandModel(const HandModel&) = delete;
    HandModel& operator=(const HandModel&) = delete;
};

// Everything of a result file, read back with the library.
struct ResultContents {
    std::vector<std::string> aclass, names, descriptions;
    std::vector<std::vector<int>> dataInfo;     // per variable
    std::vector<std::vector<double>> data1;     // per column of the logical matrix: {start, end}
    std::vector<std::vector<double>> data2;     // per time point
    int data2Type = -1;
};

inline ResultContents readResult(const std::string& path) {
    using namespace matfile;
    ResultContents r;
    MatFile f(path);
    f.open(MatFile::kRead);
    if (f.find_matrix("Aclass")) {
        std::unique_ptr<CharMatrix> m(f.readCharMatrix(false));
        for (int i = 0; i < m->rows; ++i) r.aclass.push_back(m->row_string(i));
    }
    for (auto [name, out] : {std::pair<const char*, std::vector<std::string>*>{"name", &r.names},
                             {"description", &r.descriptions}}) {
        if (!f.find_matrix(name)) continue;
        std::unique_ptr<CharMatrix> m(f.readCharMatrix(false));
        for (int j = 0; j < m->cols; ++j) out->push_back(m->column_string(j));
    }
    if (f.find_matrix("dataInfo")) {
        std::unique_ptr<Matrix<int>> m(f.readIntMatrix(true));
        for (int j = 0; j < m->rows; ++j) r.dataInfo.push_back({m->at(j, 0), m->at(j, 1), m->at(j, 2), m->at(j, 3)});
    }
    if (f.find_matrix("data_1")) {
        std::unique_ptr<DoubleMatrix> m(f.readDoubleMatrix(true));
        for (int k = 0; k < m->cols; ++k) r.data1.push_back({m->at(0, k), m->at(1, k)});
    }
    if (f.find_matrix("data_2")) {
        r.data2Type = f.matrix_type();
        int rows = f.matrix_rows(), cols = f.matrix_cols();
        FILE* in = f.open_reader();
        DataBlockReader block{in, tellFile(in)};
        int64_t size = r.data2Type == kKindFloat ? 4 : 8;
        for (int p = 0; p < cols; ++p) {
            std::vector<double> col(static_cast<size_t>(rows));
            if (size == 4)
                block.read_floats(p * rows * size, col.size(), col.data());
            else
                block.read_doubles(p * rows * size, col.size(), col.data());
            r.data2.push_back(col);
        }
        std::fclose(in);
    }
    return r;
}

}  // namespace matfile_test
