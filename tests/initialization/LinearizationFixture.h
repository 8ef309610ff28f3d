// A model instance whose linearisation goes to a MAT file in the test's
// scratch directory, and the matrices read back from it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/files/MatFile.h"
#include "runtime/simulation/CommandLine.h"
#include "tests/support/ModelInstanceFixture.h"

class LinearizationModel : public ModelInstanceFixture {
protected:
    void SetUp() override {
        ModelInstanceFixture::SetUp();
        resultFileName = file("lin.mat");
    }
    void TearDown() override {
        resultFileName.clear();
        ModelInstanceFixture::TearDown();
    }

    // The named matrix of the result file.
    std::unique_ptr<matfile::DoubleMatrix> matrix(const std::string& name) {
        matfile::MatFile file(resultFileName);
        file.open(matfile::MatFile::kRead);
        if (!file.find_matrix(name)) return nullptr;
        return std::unique_ptr<matfile::DoubleMatrix>(file.readDoubleMatrix(false));
    }
};
