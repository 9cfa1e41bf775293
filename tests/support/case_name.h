#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

// Names a parameterised case after its `what`, so that CTest lists readable names.
struct CaseName {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        std::string name = info.param.what;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    }
};

// Prints a case as its `what` in failure messages.
#define CALICENTER_PRINT_CASE(Case) \
    inline void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }
