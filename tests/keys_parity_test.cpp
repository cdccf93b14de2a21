// Odd parity of key texts: which pairs are rewritten and how, and the two
// small helpers behind it.
#include <gtest/gtest.h>

#include <string>

#include "keys/keys.h"

namespace kobalt {
namespace {

struct ParityCase {
    const char* before;
    const char* after;
    int result;  // 1 unchanged, 0 rewritten
};

// A pair with an even count of one bits has its low bit flipped and is written back in lower case,
// while a pair with an odd count keeps the case it was typed in. For example, EE has six one bits,
// so it becomes ef.
TEST(AdjustParity, RewritesOnlyEvenPairsInLowerCase) {
    const ParityCase cases[] = {
        {"00-00-00-00-00-00-00-00", "01-01-01-01-01-01-01-01", 0},
        {"FF-FF-FF-FF-FF-FF-FF-FF", "fe-fe-fe-fe-fe-fe-fe-fe", 0},
        {"EE-EE-EE-EE-EE-EE-EE-EE", "ef-ef-ef-ef-ef-ef-ef-ef", 0},
        {"FE-Fe-fE-fe-FE-Fe-fE-fe", "FE-Fe-fE-fe-FE-Fe-fE-fe", 1},
        {"01-23-45-67-89-AB-CD-EF", "01-23-45-67-89-AB-CD-EF", 1},
        {"01-23-45-67-89-AB-CD-EE", "01-23-45-67-89-AB-CD-ef", 0},
        {"FF-Ab-cD-EE-10-FE-Fe-1f", "fe-Ab-cD-ef-10-FE-Fe-1f", 0},
        {"03-05-06-09-0A-0C-0F-11", "02-04-07-08-0b-0d-0e-10", 0},
    };
    for (const ParityCase& c : cases) {
        SCOPED_TRACE(c.before);
        SecretString text = c.before;
        EXPECT_EQ(adjust_parity(text), c.result);
        EXPECT_EQ(std::string(text), c.after);
    }
}

// Only complete pairs at offsets 0, 3, 6 and so on are examined. A lone trailing digit is left as
// typed, and a non-hex pair such as zz is skipped while the pairs after it are still adjusted.
TEST(AdjustParity, ShortOrMalformedTextIsNeverOverrun) {
    const ParityCase cases[] = {
        {"", "", 1},
        {"0", "0", 1},
        {"00", "01", 0},
        {"00-0", "01-0", 0},
        {"00-00-00-00-00-00-00-0", "01-01-01-01-01-01-01-0", 0},
        {"zz-00", "zz-01", 0},
    };
    for (const ParityCase& c : cases) {
        SCOPED_TRACE(c.before);
        SecretString text = c.before;
        EXPECT_EQ(adjust_parity(text), c.result);
        EXPECT_EQ(std::string(text), c.after);
    }
}

// byte_parity returns 1 for an odd count of one bits and 2 for an even count, zero bits included.
// The loop below counts bits by shifting right until nothing is left.
TEST(ByteParity, CountsOneBits) {
    EXPECT_EQ(byte_parity(0), 2);
    EXPECT_EQ(byte_parity(1), 1);
    EXPECT_EQ(byte_parity(255), 2);
    for (int value = 0; value < 256; ++value) {
        SCOPED_TRACE(value);
        int bits = 0;
        for (int v = value; v != 0; v >>= 1) bits += v & 1;
        EXPECT_EQ(byte_parity(value), bits % 2 == 1 ? 1 : 2);
    }
}

// Results wrap to 16 signed bits: 10^5 = 100000, less 65536 is 34464, which reads as -31072 when
// signed. A negative or zero exponent gives 1, even for base 0.
TEST(IntPower, SixteenBitArithmetic) {
    struct PowerCase {
        std::int16_t base;
        std::int16_t exponent;
        std::int16_t power;
    };
    const PowerCase cases[] = {
        {2, 0, 1},     {2, -1, 1},   {0, 0, 1},     {-7, -32768, 1}, {2, 7, 128},
        {2, 14, 16384}, {2, 15, -32768}, {2, 16, 0}, {-3, 3, -27},    {10, 5, -31072},
    };
    for (const PowerCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.base << "^" << c.exponent);
        EXPECT_EQ(int_power(c.base, c.exponent), c.power);
    }
}

}  // namespace
}  // namespace kobalt
