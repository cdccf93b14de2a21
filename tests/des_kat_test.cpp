// Known answers: single-block vectors over the plaintext and key bits, the
// classic example text in all six modes, and seeded random vectors; each row
// through the per-block path and the bulk path, both directions.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "des/des.h"
#include "tests/des_support.h"
#include "tests/support.h"

namespace kobalt {
namespace {

using test::Bytes;

struct KatRow {
    int line = 0;
    CipherMode mode = CipherMode::None;
    DesKey key{};
    DesVector vector{};
    Bytes plaintext;
    Bytes ciphertext;
};

CipherMode mode_named(const std::string& name) {
    if (name == "ecb") return CipherMode::Ecb;
    if (name == "cbc") return CipherMode::Cbc;
    if (name == "cfb") return CipherMode::Cfb;
    if (name == "cfb8") return CipherMode::Cfb8;
    if (name == "ofb") return CipherMode::Ofb;
    if (name == "ofb8") return CipherMode::Ofb8;
    return CipherMode::None;
}

// Lines "MODE KEY IV PLAINTEXT CIPHERTEXT" in hex, '-' for no IV; '#' starts a comment.
std::vector<KatRow> read_kat(const std::string& name) {
    std::ifstream in(test::test_data(name));
    std::vector<KatRow> rows;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string mode, key, iv, plaintext, ciphertext;
        fields >> mode >> key >> iv >> plaintext >> ciphertext;
        KatRow row;
        row.line = number;
        row.mode = mode_named(mode);
        row.key = test::key_from_hex(key);
        if (iv != "-") {
            row.vector = test::key_from_hex(iv);
        }
        row.plaintext = test::from_hex(plaintext);
        row.ciphertext = test::from_hex(ciphertext);
        rows.push_back(row);
    }
    return rows;
}

TEST(DesKnownAnswers, EveryRowBothPathsBothDirections) {
    const std::vector<KatRow> rows = read_kat("des-kat.txt");
    ASSERT_FALSE(rows.empty());
    for (const KatRow& row : rows) {
        SCOPED_TRACE("des-kat.txt line " + std::to_string(row.line));
        ASSERT_NE(row.mode, CipherMode::None);
        ASSERT_EQ(row.plaintext.size(), row.ciphertext.size());
        des_set_key(row.key);
        EXPECT_EQ(test::to_hex(test::cipher_per_block(row.mode, EncryptFirst, row.vector, row.plaintext)),
                  test::to_hex(row.ciphertext));
        EXPECT_EQ(test::to_hex(test::cipher_per_block(row.mode, DecryptFirst, row.vector, row.ciphertext)),
                  test::to_hex(row.plaintext));
        EXPECT_EQ(test::to_hex(test::cipher_bulk(row.mode, EncryptFirst, row.vector, row.plaintext)),
                  test::to_hex(row.ciphertext));
        EXPECT_EQ(test::to_hex(test::cipher_bulk(row.mode, DecryptFirst, row.vector, row.ciphertext)),
                  test::to_hex(row.plaintext));
    }
}

}  // namespace
}  // namespace kobalt
