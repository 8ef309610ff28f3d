// Damaged input-variable data files and table files: every truncation, flipped
// bytes at every position and huge sizes in the headers. Each must either
// read or be refused with a message, never crash, hang or read outside its
// data (the sanitizer build checks the last).
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/files/InputData.h"
#include "runtime/files/InterpolationTables.h"
#include "tests/datafiles/DataFileTestSupport.h"

namespace {

using datafile_test::InputModelTest;
using datafile_test::MatLayout;
using datafile_test::readFile;
using datafile_test::writeFile;
using datafile_test::writeMatLayout;

// Every damaged form of a file: each truncation, each byte flipped three
// ways, and the extra forms given.
std::vector<std::string> damagedForms(const std::string& seed,
                                      const std::vector<std::string>& extra) {
    std::vector<std::string> forms;
    for (size_t n = 0; n < seed.size(); ++n) forms.push_back(seed.substr(0, n));
    for (size_t i = 0; i < seed.size(); ++i) {
        for (unsigned char mask : {0x01, 0x80, 0xFF}) {
            std::string f = seed;
            f[i] = static_cast<char>(static_cast<unsigned char>(f[i]) ^ mask);
            forms.push_back(f);
        }
    }
    forms.insert(forms.end(), extra.begin(), extra.end());
    return forms;
}

// The seed with the row or column count of every MAT header set to huge
// values, one header field at a time.
std::vector<std::string> hugeMatDimensions(const std::string& seed) {
    std::vector<std::string> forms;
    size_t pos = 0;
    while (pos + 20 <= seed.size()) {
        int32_t h[5];
        std::memcpy(h, seed.data() + pos, sizeof h);
        for (size_t field : {1, 2}) {
            for (int32_t huge : {INT32_MAX, 0x40000000, -1}) {
                std::string f = seed;
                std::memcpy(&f[pos + 4 * field], &huge, 4);
                forms.push_back(f);
            }
        }
        const int64_t size = h[0] == 0 ? 8 : h[0] == 20 ? 4 : 1;
        pos += 20 + static_cast<size_t>(h[4]) + static_cast<size_t>(size * h[1] * h[2]);
    }
    return forms;
}

// The text with the counts of each header line replaced by huge values.
std::vector<std::string> hugeTextDimensions(const std::string& seed) {
    std::vector<std::string> forms;
    for (size_t at = seed.find("double"); at != std::string::npos;
         at = seed.find("double", at + 1)) {
        const size_t open = seed.find('(', at), comma = seed.find(',', at),
                     close = seed.find(')', at);
        for (const char* huge : {"2147483647", "1000000000", "0"}) {
            std::string rows = seed, cols = seed;
            rows.replace(open + 1, comma - open - 1, huge);
            cols.replace(comma + 1, close - comma - 1, huge);
            forms.push_back(rows);
            forms.push_back(cols);
        }
    }
    return forms;
}

class DataFileFuzzTest : public InputModelTest {
protected:
    // Evaluates whatever was read at a few times, inside and outside.
    void evaluateInputs() {
        if (sim->inputDataAccessor == nullptr) return;
        for (int i = 0; i < sim->nInputs; ++i)
            if (sim->inputDataAccessor->hasDataInputForInputVariable(sim, i))
                for (double t : {-1e300, -1.0, 0.0, 0.5, 1.0, 1.5, 3.0, 1e300})
                    sim->inputDataAccessor->getDataInputForInputVariable(sim, i, t);
    }

    void readEach(const std::string& name, const std::vector<std::string>& forms) {
        const std::string path = dir.file(name);
        size_t refused = 0;
        for (const std::string& form : forms) {
            writeFile(path, form);
            log.clear();
            try {
                readInputData(sim, path);
                evaluateInputs();
            } catch (const InputDataFileError&) {
                ++refused;
                EXPECT_FALSE(log.empty()) << "refused without a message";
            }
            timeEventQueue().clear();
        }
        EXPECT_GT(refused, forms.size() / 4);  // the damage was noticed
    }
};

TEST_F(DataFileFuzzTest, DamagedMatInputFilesAreReadOrRefused) {
    MatLayout m;
    m.names = {"Time", "u", "w[1]", "w[2]"};
    m.dataInfo = {{0, 1, 0, 0}, {2, 2, 0, -1}, {1, 2, 0, -1}, {2, -3, 0, -1}};
    m.data1 = {{0.0, 2.0}, {5.0, 7.0}};
    m.data2 = {{0.0, 1.0, 2.0}, {1.0, 2.0, 3.0}, {1.0, 4.0, 5.0}, {2.0, 4.0, 6.0}};
    writeMatLayout(dir.file("seed.mat"), m);
    const std::string seed = readFile(dir.file("seed.mat"));
    ASSERT_GT(seed.size(), 200u);
    readEach("damaged.mat", damagedForms(seed, hugeMatDimensions(seed)));
}

TEST_F(DataFileFuzzTest, DamagedTextInputFilesAreReadOrRefused) {
    const std::string seed =
        "#1\ndouble u(4,2)\n0 1\n1 2\n1 4\n2 4\ndouble w(2,3)\n0 5 6\n2 7 8\ndouble other(1,1)\n3\n";
    readEach("damaged.txt", damagedForms(seed, hugeTextDimensions(seed)));
}

TEST_F(DataFileFuzzTest, DamagedTableFilesGiveATableOrMinusOne) {
    setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
    datafile_test::WorkingDirectory inScratch(dir.path());
    const std::string text = "#1\ndouble skip(1,2)\n0 0\ndouble tab(3,3)\n0 0 1\n1 1 2\n2 3 5\n";
    matfile::MatFile mat("seed.mat");
    mat.open(matfile::MatFile::kCreate);
    const double columns[] = {0, 1, 2, 0, 1, 3, 1, 2, 5};
    mat.write_matrix("skip", 1, 2, columns);
    mat.write_matrix("tab", 3, 3, columns);
    mat.close();
    const std::string binary = readFile("seed.mat");

    // Each damaged form is a table of its own: the data address makes the
    // key, so that no earlier failure stands in for the attempt.
    static double keys[16384];
    size_t attempt = 0;
    for (const auto& [name, forms] :
         {std::make_pair(std::string("damaged.txt"), damagedForms(text, hugeTextDimensions(text))),
          std::make_pair(std::string("damaged.mat"),
                         damagedForms(binary, hugeMatDimensions(binary)))}) {
        for (const std::string& form : forms) {
            writeFile(name, form);
            ASSERT_LT(attempt + 3, std::size(keys));
            const int ids[] = {
                initTimeTable(0.0, 0.0, 1, 2, "tab", name.c_str(), &keys[attempt++], 0, 0),
                initTable1d(1, "tab", name.c_str(), &keys[attempt++], 0, 0),
                initTable2d(1, "tab", name.c_str(), &keys[attempt++], 0, 0)};
            for (double x : {-1e300, -1.0, 0.0, 0.5, 1.0, 2.5, 1e300}) {
                for (int column : {0, 1, 2, 3, 4}) {
                    simTableTimeIpo(ids[0], column, x);
                    simTableIpo1(ids[1], column, x);
                }
                simTableIpo2(ids[2], x, -x);
                simTableTimeTmax(ids[0]);
                simTableTimeTmin(ids[0]);
            }
            freeAllTables();
            timeEventQueue().clear();
        }
    }
}

}  // namespace
