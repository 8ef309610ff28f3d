// Both variants compute the same bound parameters and start values for the
// variables they share, at their own indices, in the same order by name.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace {

struct Dump {
    std::map<std::string, std::string> values;  // "<class> <name>" -> value
    std::vector<std::string> order;
};

Dump dump(const std::string& program, const char* connection) {
    int status = 0;
    const std::string text = commandOutput(program + " " + connection, &status);
    EXPECT_EQ(status, 0) << program;
    Dump d;
    std::istringstream in(text);
    std::string kind, name, value;
    while (in >> kind >> name) {
        if (kind == "O") {
            d.order.push_back(name);
        } else {
            in >> value;
            d.values[kind + " " + name] = value;
        }
    }
    return d;
}

bool onlyInGridsim(const std::string& key) {
    return key.find("bus_3Ph1.") != std::string::npos;
}

TEST(BothVariants, SameValuesForTheSharedVariables) {
    // Both with the same winding connection: the variants' defaults differ.
    for (const char* connection : {"0", "3"}) {
        const Dump full = dump(GRIDSIM_DUMP, connection);
        const Dump base = dump(GRIDSIM_BASE_DUMP, connection);
        ASSERT_EQ(full.values.size(), 2954u + 1451u + 84u);
        ASSERT_EQ(base.values.size(), 2946u + 1427u + 84u);
        std::size_t shared = 0;
        for (const auto& [key, value] : full.values) {
            const auto other = base.values.find(key);
            if (onlyInGridsim(key)) {
                EXPECT_EQ(other, base.values.end()) << key;
                continue;
            }
            ASSERT_NE(other, base.values.end()) << key;
            EXPECT_EQ(other->second, value) << key << " with connection " << connection;
            ++shared;
        }
        EXPECT_EQ(shared, base.values.size());
        std::vector<std::string> fullShared;
        for (const std::string& n : full.order)
            if (!onlyInGridsim(n)) fullShared.push_back(n);
        EXPECT_EQ(fullShared, base.order);
    }
}

}  // namespace
