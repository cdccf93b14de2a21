/*
 * Test-side helpers for the DES engine: hex text to bytes and back, mode names matched against
 * DES_MODES, and the known-answer file parsed into KatRow values, with each bad row reported by
 * path and line. Random data comes from a caller's std::mt19937, so a seeded generator repeats the
 * same bytes and registers. The four cipher_* drivers share two loops: per_block hands the engine
 * one counted block per call, and in_runs pads the input to whole blocks and hands over spans of
 * `split` bytes. The plain drivers pass a phase to each call. The chain drivers keep one DesChain
 * from new_chain alive across the loop and ignore the phase the loop offers.
 */
#include "tests/des_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support.h"

namespace kobalt::test {

// Each pair of characters becomes one byte, so "0aff" gives {0x0a, 0xff}, and empty text gives no
// bytes. A pair that starts with no hex digit makes std::stoul throw std::invalid_argument, which
// read_des_kat turns into an error that names the row.
Bytes from_hex(const std::string& text) {
    if (text.size() % 2 != 0) {
        throw std::invalid_argument("odd hex length: " + text);
    }
    Bytes bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Writes the high nibble first, in lower-case digits: {0x0a, 0xff} gives "0aff", the form that
// from_hex reads back.
std::string to_hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0f];
    }
    return text;
}

// Needs exactly 16 hex characters. from_hex runs before the length check, so odd-length text fails
// there with its own message.
DesKey key_from_hex(const std::string& text) {
    const Bytes bytes = from_hex(text);
    if (bytes.size() != 8) {
        throw std::invalid_argument("not 8 bytes: " + text);
    }
    DesKey key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

// A linear search of DES_MODES; the numeric fallback keeps messages readable for a value outside
// the table.
std::string mode_name(CipherMode mode) {
    for (const NamedMode& named : DES_MODES) {
        if (named.mode == mode) return named.name;
    }
    return "mode " + std::to_string(static_cast<int>(mode));
}

// Matching is exact and case-sensitive, so "ECB" gives CipherMode::None, which read_des_kat
// rejects.
CipherMode mode_named(const std::string& name) {
    for (const NamedMode& named : DES_MODES) {
        if (name == named.name) return named.mode;
    }
    return CipherMode::None;
}

std::vector<KatRow> read_des_kat() {
    const std::string path = test_data("des-kat.txt").string();
    std::ifstream in(path);
    std::vector<KatRow> rows;
    std::string line;
    // `number` counts every line read, comments and blank lines included, so it matches the line
    // an editor shows.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string mode, key, iv, plaintext, ciphertext;
        // Missing fields stay empty strings; an empty key then fails the 8-byte check in
        // key_from_hex instead of passing unnoticed.
        fields >> mode >> key >> iv >> plaintext >> ciphertext;
        KatRow row;
        row.line = number;
        row.mode = mode_named(mode);
        // This is the optional sixth field; when it is absent or unreadable, the row runs once.
        if (!(fields >> row.times)) row.times = 1;
        const std::string where = path + " line " + std::to_string(number);
        // Any parse error is rethrown with the file and line in front, so a failing test names the
        // bad row.
        try {
            row.key = key_from_hex(key);
            // "-" leaves the vector zero-filled; any other text must be 8 bytes, like a key.
            if (iv != "-") row.vector = key_from_hex(iv);
            row.plaintext = from_hex(plaintext);
            row.ciphertext = from_hex(ciphertext);
        } catch (const std::exception& error) {
            throw std::runtime_error(where + ": " + error.what());
        }
        // A row must name one of the six modes, run at least once, and carry a non-empty plaintext
        // of the ciphertext's length.
        if (row.mode == CipherMode::None || row.times == 0 || row.plaintext.empty() ||
            row.plaintext.size() != row.ciphertext.size()) {
            throw std::runtime_error(where + ": not a vector");
        }
        rows.push_back(row);
    }
    // A missing or unreadable file yields no lines, so it fails here instead of passing with no
    // vectors checked.
    if (rows.empty()) throw std::runtime_error("no vectors in " + path);
    return rows;
}

Bytes random_bytes(std::mt19937& random, std::size_t length) {
    Bytes bytes(length);
    // Keeps only the low 8 bits of each 32-bit draw, one draw per byte.
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random() & 0xff);
    return bytes;
}

DesVector random_block(std::mt19937& random) {
    DesVector block{};
    for (auto& b : block) b = static_cast<std::uint8_t>(random() & 0xff);
    return block;
}

// Distinct counts and terminators make a field swapped between chain_in and chain_out show up in
// expect_same_register.
ChainRegister random_register(std::mt19937& random) {
    ChainRegister value;
    value.chain_in.data = random_block(random);
    value.chain_out.data = random_block(random);
    value.chain_in.count = 3;
    value.chain_out.count = 5;
    value.chain_in.terminator = 7;
    value.chain_out.terminator = 9;
    return value;
}

// Compares the data arrays as hex strings, so a mismatch prints readable bytes.
void expect_same_register(const ChainRegister& expected, const ChainRegister& actual) {
    EXPECT_EQ(actual.chain_in.count, expected.chain_in.count);
    EXPECT_EQ(to_hex(actual.chain_in.data), to_hex(expected.chain_in.data));
    EXPECT_EQ(actual.chain_in.terminator, expected.chain_in.terminator);
    EXPECT_EQ(actual.chain_out.count, expected.chain_out.count);
    EXPECT_EQ(to_hex(actual.chain_out.data), to_hex(expected.chain_out.data));
    EXPECT_EQ(actual.chain_out.terminator, expected.chain_out.terminator);
}

// Any phase maps to its continuation phase, so every block after the first uses EncryptNext or
// DecryptNext.
BlockPhase next_phase(BlockPhase phase) { return is_encryption(phase) ? EncryptNext : DecryptNext; }

namespace {

// One block at a time the way the file loop does it; `cipher` transforms a
// block with its phase.
template <class Cipher>
Bytes per_block(CipherMode mode, BlockPhase first_phase, const Bytes& input, Cipher cipher) {
    // With a block size of 8 and 20 input bytes, the loop hands over counts 8, 8 and 4 and keeps
    // 20 output bytes; only the first block gets first_phase.
    const std::size_t size = block_size_of(mode);
    Bytes output;
    for (std::size_t offset = 0; offset < input.size(); offset += size) {
        const std::size_t count = std::min(size, input.size() - offset);
        CountedBlock block_in;
        CountedBlock block_out;
        block_in.count = static_cast<std::uint8_t>(count);
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(offset), count, block_in.data.begin());
        cipher(block_in, block_out, offset == 0 ? first_phase : next_phase(first_phase));
        output.insert(output.end(), block_out.data.begin(), block_out.data.begin() + static_cast<std::ptrdiff_t>(count));
    }
    return output;
}

// Whole blocks in calls of `split` bytes; `cipher` transforms a run with the
// phase of its first block.
template <class Cipher>
Bytes in_runs(CipherMode mode, BlockPhase first_phase, const Bytes& input, std::size_t split, Cipher cipher) {
    const std::size_t size = block_size_of(mode);
    Bytes data = input;
    // Rounds the length up to whole blocks: 20 bytes at block size 8 become 24, with the last 4
    // zero.
    data.resize((input.size() + size - 1) / size * size, 0);
    // A split of 0 means one call over the whole padded buffer; with empty input the loop then
    // never runs.
    if (split == 0) {
        split = data.size();
    }
    BlockPhase phase = first_phase;
    for (std::size_t offset = 0; offset < data.size(); offset += split) {
        const std::size_t length = std::min(split, data.size() - offset);
        cipher(std::span(data).subspan(offset, length), phase);
        // Every run after the first takes the continuation phase of first_phase.
        phase = next_phase(first_phase);
    }
    // Drops the padding, so the output length always equals the input length.
    data.resize(input.size());
    return data;
}

}  // namespace

Bytes cipher_per_block(CipherMode mode, BlockPhase first_phase, const DesVector& vector, const Bytes& input) {
    // Each block goes through the process-wide register, with the phase that per_block chose.
    return per_block(mode, first_phase, input, [&](CountedBlock& in, CountedBlock& out, BlockPhase phase) {
        cipher_block(in, out, phase, mode, vector);
    });
}

Bytes cipher_bulk(CipherMode mode, BlockPhase first_phase, const DesVector& vector, const Bytes& input,
                  std::size_t split) {
    // Each run is transformed in place inside the padded copy.
    return in_runs(mode, first_phase, input, split, [&](std::span<std::uint8_t> run, BlockPhase phase) {
        cipher_blocks(run, phase, mode, vector);
    });
}

DesChain new_chain(CipherMode mode, BlockPhase first_phase, const DesVector& vector) {
    // first = true marks a chain before its first block; encrypt is fixed from first_phase for the
    // whole chain.
    return DesChain{.mode = mode, .encrypt = is_encryption(first_phase), .first = true, .vector = vector};
}

Bytes cipher_chain_per_block(CipherMode mode, BlockPhase first_phase, const DesVector& vector, const Bytes& input) {
    // The chain is captured by reference, so each call continues from the state the previous block
    // left; the loop's phase is ignored.
    DesChain chain = new_chain(mode, first_phase, vector);
    return per_block(mode, first_phase, input,
                     [&](CountedBlock& in, CountedBlock& out, BlockPhase) { cipher_block(chain, in, out); });
}

Bytes cipher_chain_bulk(CipherMode mode, BlockPhase first_phase, const DesVector& vector, const Bytes& input,
                        std::size_t split) {
    // One chain carries its state across every run of `split` bytes, just as it does across blocks
    // in cipher_chain_per_block.
    DesChain chain = new_chain(mode, first_phase, vector);
    return in_runs(mode, first_phase, input, split,
                   [&](std::span<std::uint8_t> run, BlockPhase) { cipher_blocks(chain, run); });
}

}  // namespace kobalt::test
