// Known answers: single-block vectors over the plaintext and key bits, the
// classic example text in all six modes, and seeded random vectors; each row
// through every entry (per block and bulk, on the register and on a chain,
// and among other chains in one multi-chain call), both directions.
#include <gtest/gtest.h>

#include <array>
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
        EXPECT_EQ(test::to_hex(test::cipher_chain_per_block(row.mode, EncryptFirst, row.vector, row.plaintext)),
                  test::to_hex(row.ciphertext));
        EXPECT_EQ(test::to_hex(test::cipher_chain_bulk(row.mode, DecryptFirst, row.vector, row.ciphertext)),
                  test::to_hex(row.plaintext));
    }
}

// Every row encrypted and decrypted in one multi-chain call each, the rows of
// a mode side by side as chains of their own.
TEST(DesKnownAnswers, EveryRowAmongOtherChains) {
    const std::vector<KatRow> rows = read_kat("des-kat.txt");
    ASSERT_FALSE(rows.empty());
    for (const KatRow& row : rows) {
        SCOPED_TRACE("des-kat.txt line " + std::to_string(row.line));
        des_set_key(row.key);
        // A decoy chain of another length before and after the row's own.
        const test::Bytes decoy(3 * block_size_of(row.mode) + 8, 0x5c);
        for (bool encrypt : {true, false}) {
            std::array<DesChain, 3> chains = {test::new_chain(row.mode, encrypt ? EncryptFirst : DecryptFirst, row.vector),
                                              test::new_chain(row.mode, EncryptFirst, row.vector),
                                              test::new_chain(row.mode, DecryptFirst, row.key)};
            test::Bytes data = encrypt ? row.plaintext : row.ciphertext;
            test::Bytes before = decoy;
            test::Bytes after = decoy;
            // Whole blocks in the call; a short last block then through the
            // chain's per-block entry, from the value the call left.
            const std::size_t whole = data.size() - data.size() % block_size_of(row.mode);
            const std::array<ChainRun, 3> runs = {ChainRun{&chains[1], before},
                                                  ChainRun{&chains[0], std::span(data).first(whole)},
                                                  ChainRun{&chains[2], after}};
            cipher_chains(runs);
            if (whole != data.size()) {
                CountedBlock in;
                CountedBlock out;
                in.count = static_cast<std::uint8_t>(data.size() - whole);
                std::copy(data.begin() + static_cast<std::ptrdiff_t>(whole), data.end(), in.data.begin());
                cipher_block(chains[0], in, out);
                std::copy_n(out.data.begin(), in.count, data.begin() + static_cast<std::ptrdiff_t>(whole));
            }
            EXPECT_EQ(test::to_hex(data), test::to_hex(encrypt ? row.ciphertext : row.plaintext));
        }
    }
}

}  // namespace
}  // namespace kobalt
