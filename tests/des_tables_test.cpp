// The tables built when a key is installed: the facts that catch real faults
// in the builders, checked against the standard's own numbers.
#include <gtest/gtest.h>

#include "des/des.h"
#include "des/des_constants.h"
#include "des/des_tables.h"
#include "des/reference_engine.h"
#include "tests/des_support.h"

namespace kobalt {
namespace {

// A subkey written as eight six-bit groups, most significant bit first.
std::string subkey_bits(const std::array<std::uint8_t, 6>& subkey) {
    std::string text;
    for (unsigned j = 0; j < 48; ++j) {
        if (j > 0 && j % 6 == 0) text += ' ';
        text += (subkey[j / 8] & (0x80u >> (j % 8))) != 0 ? '1' : '0';
    }
    return text;
}

TEST(DesTables, SubkeysOfTheClassicKey) {
    des_set_key(test::key_from_hex("133457799bbcdff1"));
    const DesTables& t = des_tables();
    EXPECT_EQ(subkey_bits(t.subkeys[0]), "000110 110000 001011 101111 111111 000111 000001 110010");
    EXPECT_EQ(subkey_bits(t.subkeys[1]), "011110 011010 111011 011001 110110 111100 100111 100101");
    EXPECT_EQ(subkey_bits(t.subkeys[15]), "110010 110011 110110 001011 000011 100001 011111 110101");
    // A full turn of 28 positions leaves the work area equal to C0 D0.
    EXPECT_EQ(t.round_key_bits, t.key_bits);
    std::string c0_d0;
    for (std::uint8_t bit : t.key_bits) {
        c0_d0 += static_cast<char>('0' + bit);
    }
    EXPECT_EQ(c0_d0, "1111000011001100101010101111" "0101010101100110011110001111");
}

TEST(DesTables, SPairCornersAreRowZeroColumnZeroAndRowThreeColumnFifteen) {
    des_set_key(test::key_from_hex("0123456789abcdef"));
    struct Corner {
        unsigned pair;
        unsigned index;
        std::uint8_t value;
    };
    const Corner corners[] = {
        {0, 0, 0xef}, {1, 0, 0xa7}, {2, 0, 0x2c}, {3, 0, 0x4d},
        {0, 4095, 0xd9}, {1, 4095, 0xce}, {2, 4095, 0x3d}, {3, 4095, 0xcb},
    };
    for (const Corner& c : corners) {
        SCOPED_TRACE("pair " + std::to_string(c.pair) + " index " + std::to_string(c.index));
        EXPECT_EQ(des_tables().s_pair_tables[c.pair][c.index], c.value);
    }
    // S1 row 1 (first and last input bits 0 and 1) column 0 is 0; S2 row 2 column 15 is 15.
    EXPECT_EQ(des_tables().s_pair_tables[0][(0b000001 << 6) | 0b111110] >> 4, 0);
    EXPECT_EQ(des_tables().s_pair_tables[0][(0b000001 << 6) | 0b111110] & 0x0f, 15);
}

TEST(DesTables, SingleBitEntriesOfThePermutations) {
    des_set_key(test::key_from_hex("0123456789abcdef"));
    const DesTables& t = des_tables();
    // Bit 1 goes to bit 40 under IP, to bit 58 under its inverse and to bit 9 under P.
    EXPECT_EQ(test::to_hex(t.ip_table[0][8]), "0000000001000000");
    EXPECT_EQ(test::to_hex(t.fp_table[0][8]), "0000000000000040");
    EXPECT_EQ(test::to_hex(t.p_tables[0][0x80]), "00800000");
    // Bit 64 goes to bit 25 under IP and to bit 7 under the inverse.
    EXPECT_EQ(test::to_hex(t.ip_table[15][1]), "0000008000000000");
    EXPECT_EQ(test::to_hex(t.fp_table[15][1]), "0200000000000000");
    for (unsigned i = 0; i < 16; ++i) {
        EXPECT_EQ(test::to_hex(t.ip_table[i][0]), "0000000000000000");
    }
}

// The reference engine expands with shifts and masks; each bit of the half
// must land where the standard's E table sends it, and nowhere else.
TEST(DesTables, ExpansionFollowsTheETable) {
    for (unsigned bit = 1; bit <= 32; ++bit) {
        SCOPED_TRACE("bit " + std::to_string(bit));
        DesHalf r{};
        r[(bit - 1) / 8] = static_cast<std::uint8_t>(0x80u >> ((bit - 1) % 8));
        DesExpanded e{};
        des_expand(r, e);
        for (unsigned j = 0; j < 48; ++j) {
            const bool set = (e[j / 8] & (0x80u >> (j % 8))) != 0;
            EXPECT_EQ(set, DES_E[j] == bit) << "expanded bit " << j + 1;
        }
    }
}

TEST(DesTables, KeyIndependentTablesDoNotDependOnTheKey) {
    des_set_key(test::key_from_hex("0123456789abcdef"));
    const DesTables first = des_tables();
    des_set_key(test::key_from_hex("fedcba9876543210"));
    const DesTables& second = des_tables();
    EXPECT_EQ(first.ip_table, second.ip_table);
    EXPECT_EQ(first.fp_table, second.fp_table);
    EXPECT_EQ(first.s_pair_tables, second.s_pair_tables);
    EXPECT_EQ(first.p_tables, second.p_tables);
    EXPECT_NE(first.subkeys, second.subkeys);
}

TEST(DesTables, SameKeyTwiceBuildsNothingAndOnlyTheLastKeyIsRemembered) {
    const DesKey a = test::key_from_hex("0e329232ea6d0d73");
    const DesKey b = test::key_from_hex("1f1f1f1f0e0e0e0e");
    des_set_key(a);
    const std::uint64_t builds = des_table_builds();
    const DesTables before = des_tables();
    des_set_key(a);
    EXPECT_EQ(des_table_builds(), builds);
    EXPECT_EQ(before.subkeys, des_tables().subkeys);
    EXPECT_EQ(before.key_bits, des_tables().key_bits);
    des_set_key(b);
    des_set_key(a);
    EXPECT_EQ(des_table_builds(), builds + 2);
    EXPECT_EQ(before.subkeys, des_tables().subkeys);
}

TEST(DesTables, ParityBitsDoNotReachTheSubkeysButStillCountAsAnotherKey) {
    des_set_key(test::key_from_hex("133457799bbcdff1"));
    const auto subkeys = des_tables().subkeys;
    const std::uint64_t builds = des_table_builds();
    des_set_key(test::key_from_hex("123556789abddef0"));
    EXPECT_EQ(des_table_builds(), builds + 1);
    EXPECT_EQ(des_tables().subkeys, subkeys);
}

}  // namespace
}  // namespace kobalt
