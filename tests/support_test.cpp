// The byte comparison the tests use for whole files: where it says they differ.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support.h"

namespace kobalt {
namespace {

TEST(SameBytes, NamesTheFirstDifferenceAndBothSizes) {
    struct Case {
        const char* why;
        std::vector<std::uint8_t> actual;
        std::vector<std::uint8_t> expected;
        const char* message;  // empty when the bytes are the same
    };
    const Case cases[] = {
        {"same", {1, 2, 3}, {1, 2, 3}, ""},
        {"both empty", {}, {}, ""},
        {"differ inside", {1, 2, 0xAB, 4}, {1, 2, 0x0C, 4},
         "a and b differ first at offset 2: 0xab against 0x0c (sizes 4 and 4)"},
        {"actual shorter", {1, 2}, {1, 2, 0xFF}, "a and b differ first at offset 2: its end against 0xff (sizes 2 and 3)"},
        {"expected shorter", {9}, {}, "a and b differ first at offset 0: 0x09 against its end (sizes 1 and 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const ::testing::AssertionResult result = test::same_bytes("a", "b", c.actual, c.expected);
        EXPECT_EQ(static_cast<bool>(result), std::string(c.message).empty());
        EXPECT_EQ(std::string(result.message()), c.message);
    }
}

}  // namespace
}  // namespace kobalt
