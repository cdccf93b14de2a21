// Known-answer and round-trip check of the DES engine without GoogleTest, so
// that it can be cross-built for a big-endian machine and run under an
// emulator (tests/bigendian/run.sh). Usage: des_check <des-kat.txt>
//
// Every vector runs through des_encrypt/des_decrypt (one-block ECB lines),
// through cipher_block one block at a time, and through cipher_blocks in one
// call and split in two; both directions; the chaining register left by the
// bulk path must equal the one left by the block path.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "des/des.h"

namespace {

using kobalt::BlockPhase;
using kobalt::CipherMode;
using kobalt::CountedBlock;
using Bytes = std::vector<std::uint8_t>;

// Line is kept only to name the file line in a failure report.
struct KatRow {
    int line = 0;
    std::string mode_name;
    Bytes key;
    Bytes vector;  // empty where the line has '-'
    Bytes plaintext;
    Bytes ciphertext;
};

// Every check adds to one of these, and main's exit status depends on failed.
int passed = 0;
int failed = 0;

void check(bool ok, const KatRow& row, const char* what) {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    std::printf("FAILED line %d (%s): %s\n", row.line, row.mode_name.c_str(), what);
}

// "-" gives no bytes; an odd length or a pair that sscanf cannot read gives no value, which makes
// the line unreadable.
std::optional<Bytes> from_hex(const std::string& text) {
    if (text == "-") return Bytes{};
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(text.substr(i, 2).c_str(), "%2x", &value) != 1) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// An unknown name gives no mode and the line counts as one failure.
std::optional<CipherMode> mode_of(const std::string& name) {
    if (name == "ecb") return CipherMode::Ecb;
    if (name == "cbc") return CipherMode::Cbc;
    if (name == "cfb") return CipherMode::Cfb;
    if (name == "cfb8") return CipherMode::Cfb8;
    if (name == "ofb") return CipherMode::Ofb;
    if (name == "ofb8") return CipherMode::Ofb8;
    return std::nullopt;
}

// Up to 8 bytes are copied and the rest stay zero, so a '-' vector gives a zeroed array.
std::array<std::uint8_t, 8> vector_of(const KatRow& row) {
    std::array<std::uint8_t, 8> vector{};
    std::copy_n(row.vector.begin(), std::min<std::size_t>(row.vector.size(), 8), vector.begin());
    return vector;
}

// The first call in a direction takes the First phase and every later call the Next phase.
BlockPhase first_phase(bool encrypt) { return encrypt ? kobalt::EncryptFirst : kobalt::DecryptFirst; }
BlockPhase next_phase(bool encrypt) { return encrypt ? kobalt::EncryptNext : kobalt::DecryptNext; }

// One cipher_block call per block, as the file loop makes them; a short last
// block carries its own count.
Bytes by_blocks(const Bytes& input, CipherMode mode, bool encrypt, const std::array<std::uint8_t, 8>& vector) {
    const std::size_t size = kobalt::block_size_of(mode);
    Bytes output;
    BlockPhase phase = first_phase(encrypt);
    for (std::size_t at = 0; at < input.size(); at += size) {
        // For 20 bytes with a block size of 8 the counts run 8, 8, 4.
        const std::size_t count = std::min(size, input.size() - at);
        CountedBlock in;
        CountedBlock out;
        in.count = static_cast<std::uint8_t>(count);
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), count, in.data.begin());
        kobalt::cipher_block(in, out, phase, mode, vector);
        phase = next_phase(encrypt);
        // Only count bytes are kept, so the output is as long as the input.
        output.insert(output.end(), out.data.begin(), out.data.begin() + static_cast<std::ptrdiff_t>(count));
    }
    return output;
}

// Whole blocks through cipher_blocks (in two calls when `split` lies inside
// them), a short tail through cipher_block.
Bytes in_bulk(const Bytes& input, CipherMode mode, bool encrypt, const std::array<std::uint8_t, 8>& vector,
              std::size_t split) {
    const std::size_t size = kobalt::block_size_of(mode);
    // Example with a block size of 8 and 20 bytes: whole is 16; a split of 20 is rounded to 16,
    // giving one bulk call and a 4-byte tail, while a split of 8 gives two calls of 8.
    const std::size_t whole = input.size() / size * size;
    // The output starts as a copy because cipher_blocks works on it in place.
    Bytes output = input;
    std::span<std::uint8_t> all(output.data(), whole);
    split = std::min(split / size * size, whole);
    // Whichever call runs first takes the First phase; later calls take Next.
    bool started = false;
    if (split > 0) {
        kobalt::cipher_blocks(all.first(split), first_phase(encrypt), mode, vector);
        started = true;
    }
    if (whole > split) {
        kobalt::cipher_blocks(all.subspan(split), started ? next_phase(encrypt) : first_phase(encrypt), mode,
                              vector);
        started = true;
    }
    if (whole < input.size()) {
        CountedBlock in;
        CountedBlock out;
        const std::size_t count = input.size() - whole;
        in.count = static_cast<std::uint8_t>(count);
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(whole), count, in.data.begin());
        kobalt::cipher_block(in, out, started ? next_phase(encrypt) : first_phase(encrypt), mode, vector);
        std::copy_n(out.data.begin(), count, output.begin() + static_cast<std::ptrdiff_t>(whole));
    }
    return output;
}

bool same_register(const kobalt::ChainRegister& a, const kobalt::ChainRegister& b) {
    return a.chain_in.count == b.chain_in.count && a.chain_in.data == b.chain_in.data &&
           a.chain_out.count == b.chain_out.count && a.chain_out.data == b.chain_out.data;
}

void run_row(const KatRow& row, CipherMode mode) {
    // The key is set in the engine and used by every cipher call that follows for this row.
    kobalt::des_set_key(std::span<const std::uint8_t, 8>(row.key.data(), 8));
    const auto vector = vector_of(row);

    // Only single-block ECB lines can be checked against des_encrypt and des_decrypt.
    if (mode == CipherMode::Ecb && row.plaintext.size() == 8) {
        std::array<std::uint8_t, 8> block{};
        std::copy_n(row.plaintext.begin(), 8, block.begin());
        kobalt::des_encrypt(block, block);  // in place
        check(std::equal(block.begin(), block.end(), row.ciphertext.begin()), row, "des_encrypt");
        kobalt::des_decrypt(block, block);
        check(std::equal(block.begin(), block.end(), row.plaintext.begin()), row, "des_decrypt");
    }

    for (const bool encrypt : {true, false}) {
        const Bytes& input = encrypt ? row.plaintext : row.ciphertext;
        const Bytes& expected = encrypt ? row.ciphertext : row.plaintext;
        const char* direction = encrypt ? "encrypt" : "decrypt";
        std::string what;

        what = std::string("cipher_block ") + direction;
        check(by_blocks(input, mode, encrypt, vector) == expected, row, what.c_str());
        // The register is read straight after the block path so the bulk path can be held to the
        // same final state.
        const kobalt::ChainRegister after_blocks = kobalt::chain_register();

        what = std::string("cipher_blocks ") + direction;
        // A split equal to the input size means the whole blocks go through in a single call.
        check(in_bulk(input, mode, encrypt, vector, input.size()) == expected, row, what.c_str());
        what = std::string("chaining register after cipher_blocks ") + direction;
        check(same_register(kobalt::chain_register(), after_blocks), row, what.c_str());

        // Splits at every block boundary of short inputs, a few of long ones.
        const std::size_t size = kobalt::block_size_of(mode);
        // The step is one block up to 64 bytes and three blocks beyond: 24 bytes at size 8 split
        // at 8 and 16, 100 bytes at 8, 32, 56 and 80.
        for (std::size_t split = size; split < input.size(); split += (input.size() > 64 ? 3 * size : size)) {
            what = std::string("cipher_blocks split ") + direction + " at " + std::to_string(split);
            check(in_bulk(input, mode, encrypt, vector, split) == expected, row, what.c_str());
        }
    }
}

}  // namespace

// It exits with 2 for a usage or file error, 1 if any check failed, 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: des_check <des-kat.txt>\n");
        return 2;
    }
    // The byte order is printed so the log shows which kind of machine ran the checks.
    std::printf("byte order: %s\n", std::endian::native == std::endian::big ? "big-endian" : "little-endian");
    std::ifstream file(argv[1]);
    if (!file) {
        std::fprintf(stderr, "des_check: cannot read %s\n", argv[1]);
        return 2;
    }
    std::string line;
    int line_number = 0;
    int rows = 0;
    while (std::getline(file, line)) {
        ++line_number;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string mode_name, key, vector, plaintext, ciphertext;
        // Fields are separated by blanks: mode, key, vector, plaintext, ciphertext; a missing one
        // stays empty.
        fields >> mode_name >> key >> vector >> plaintext >> ciphertext;
        KatRow row;
        row.line = line_number;
        row.mode_name = mode_name;
        const auto mode = mode_of(mode_name);
        const auto key_bytes = from_hex(key);
        const auto vector_bytes = from_hex(vector);
        const auto plain_bytes = from_hex(plaintext);
        const auto cipher_bytes = from_hex(ciphertext);
        // A key other than 8 bytes or plaintext and ciphertext of different lengths make the line
        // unreadable.
        if (!mode || !key_bytes || key_bytes->size() != 8 || !vector_bytes || !plain_bytes || !cipher_bytes ||
            plain_bytes->size() != cipher_bytes->size()) {
            check(false, row, "unreadable vector line");
            continue;
        }
        row.key = *key_bytes;
        row.vector = *vector_bytes;
        row.plaintext = *plain_bytes;
        row.ciphertext = *cipher_bytes;
        run_row(row, *mode);
        ++rows;
    }
    // A file with no usable line counts as a failure, so it cannot pass with zero checks.
    if (rows == 0) check(false, KatRow{}, "no vectors read");
    std::printf("%d vectors\n", rows);
    std::printf("des_check: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
