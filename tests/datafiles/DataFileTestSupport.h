// Helpers of the data-file tests: a scratch directory, MAT files in the
// layout of the result file written matrix by matrix, and an instance of the
// scripted model with inputs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "runtime/files/MatFile.h"
#include "runtime/files/ResultFile.h"
#include "tests/loop/LoopTestSupport.h"

namespace datafile_test {

// A fresh directory in memory (/dev/shm) where there is one, else under
// /tmp, removed with everything in it.
class ScratchDirectory {
public:
    ScratchDirectory() {
        for (const char* base : {"/dev/shm", "/tmp"}) {
            std::string pattern = std::string(base) + "/gridsim-data-XXXXXX";
            if (access(base, W_OK) == 0 && mkdtemp(&pattern[0]) != nullptr) {
                path_ = pattern;
                break;
            }
        }
    }
    ~ScratchDirectory() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Makes a directory the working directory for its scope.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path) {
        if (getcwd(saved_, sizeof saved_) == nullptr) saved_[0] = '\0';
        EXPECT_EQ(chdir(path.c_str()), 0) << path;
    }
    ~WorkingDirectory() {
        if (saved_[0] != '\0') {
            EXPECT_EQ(chdir(saved_), 0);
        }
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    char saved_[4096];
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The matrices of a trajectory file, "Time" first. Matrices named in `omit`
// are left out; data_2 can be stored as float.
struct MatLayout {
    std::vector<std::string> aclass{"Atrajectory", "1.1", "", "binTrans"};
    std::vector<std::string> names;
    std::vector<std::array<int, 4>> dataInfo;
    std::vector<std::array<double, 2>> data1;  // per column: start, end
    std::vector<std::vector<double>> data2;    // per time point
    std::set<std::string> omit;
    bool data2AsFloat = false;
};

inline void writeMatLayout(const std::string& path, const MatLayout& m) {
    using matfile::MatFile;
    MatFile file(path);
    file.open(MatFile::kCreate);
    auto textMatrix = [&](const char* name, const std::vector<std::string>& rows, bool asColumns) {
        size_t width = 1;
        for (const std::string& r : rows) width = std::max(width, r.size());
        std::vector<char> data(width * rows.size(), '\0');
        for (size_t i = 0; i < rows.size(); ++i)
            for (size_t j = 0; j < rows[i].size(); ++j)
                data[asColumns ? i * width + j : j * rows.size() + i] = rows[i][j];
        if (asColumns)
            file.write_char_matrix(name, static_cast<int32_t>(width),
                                   static_cast<int32_t>(rows.size()), data.data());
        else
            file.write_char_matrix(name, static_cast<int32_t>(rows.size()),
                                   static_cast<int32_t>(width), data.data());
    };
    if (!m.omit.count("Aclass")) textMatrix("Aclass", m.aclass, false);
    if (!m.omit.count("name")) textMatrix("name", m.names, true);
    if (!m.omit.count("dataInfo")) {
        std::vector<int> info;
        for (const auto& row : m.dataInfo) info.insert(info.end(), row.begin(), row.end());
        file.write_int_matrix("dataInfo", 4, static_cast<int32_t>(m.dataInfo.size()), info.data());
    }
    if (!m.omit.count("data_1")) {
        std::vector<double> d(2 * m.data1.size());
        for (size_t c = 0; c < m.data1.size(); ++c) {
            d[c] = m.data1[c][0];
            d[m.data1.size() + c] = m.data1[c][1];
        }
        file.write_matrix("data_1", static_cast<int32_t>(m.data1.size()), 2, d.data());
    }
    if (!m.omit.count("data_2")) {
        const int32_t n2 = m.data2.empty() ? 0 : static_cast<int32_t>(m.data2[0].size());
        if (m.data2AsFloat) {
            file.begin_sequential_write<float>("data_2", n2);
            for (const auto& point : m.data2) {
                std::vector<float> f(point.begin(), point.end());
                file.append_column(f.data());
            }
        } else {
            file.begin_sequential_write<double>("data_2", n2);
            for (const auto& point : m.data2) file.append_column(point.data());
        }
        file.end_sequential_write();
    }
    file.close();
}

// The same trajectories written by the result writer; with timeDifferences
// the time column of data_2 is written as the steps between the times, as
// the result output stores it. The omit and float fields do not apply.
inline void writeWithResultWriter(const std::string& path, const MatLayout& m,
                                  bool timeDifferences) {
    ResultFile file(path, ResultFile::kDouble, timeDifferences);
    file.open("source", m.names.size(), m.data1.size(), m.data2.at(0).size(), 0, ResultFile::kNew);
    for (size_t j = 0; j < m.names.size(); ++j) {
        file.add_variable(m.names[j], "");
        for (int k = 0; k < 4; ++k)
            file.data_info().at(static_cast<int32_t>(j), k) = m.dataInfo[j][k];
    }
    for (size_t c = 0; c < m.data1.size(); ++c) {
        file.parameters().at(0, static_cast<int32_t>(c)) = m.data1[c][0];
        file.parameters().at(1, static_cast<int32_t>(c)) = m.data1[c][1];
    }
    file.write_header();
    for (size_t p = 0; p < m.data2.size(); ++p) {
        std::vector<double> row = m.data2[p];
        if (timeDifferences && p > 0) row[0] -= m.data2[p - 1][0];
        file.append_row(row.data());
    }
    file.close();
}

// The scripted model with the inputs u, w[1] and w[2], and a decoy "wab"
// that a block of the array w must not take for its first element.
class InputModelTest : public ModelInstanceTest {
protected:
    void configure(ScriptedModel& m) override { m.inputNames = {"u", "wab", "w[1]", "w[2]"}; }
    enum { U = 0, WAB = 1, W1 = 2, W2 = 3 };
    ScratchDirectory dir;
};

}  // namespace datafile_test
