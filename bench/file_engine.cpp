// The floor and the check of the whole-program benchmark (bench/files.sh),
// over the very files it times:
//
//   bench_file_engine time MODE e|d KEY VECTOR FILE...
//     The engine's own time over the files' bytes, read into memory first:
//     each file one chain from the vector, ciphered in place a chunk
//     (CHUNK_SIZE) at a time as the file loop hands its chunks over,
//     completed with 0x1A to whole blocks on encryption. Prints the median
//     of five passes in seconds.
//   bench_file_engine check MODE e|d KEY VECTOR LIST
//     LIST holds one "SOURCE OUTPUT" pair a line (names without blanks):
//     each output must be libcrypto's over its source, completed with 0x1A
//     to whole blocks on encryption in the 64-bit modes. Names the first
//     output that differs and exits with 1.
//
// MODE is ecb, cbc, cfb, cfb8, ofb or ofb8; KEY and VECTOR 16 hex digits.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "des/des.h"
#include "files/files.h"
#include "tests/libcrypto_reference.h"

namespace {

using kobalt::CipherMode;
using Bytes = std::vector<std::uint8_t>;

constexpr int PASSES = 5;

bool parse_mode(const std::string& text, CipherMode& mode) {
    const std::pair<const char*, CipherMode> names[] = {{"ecb", CipherMode::Ecb}, {"cbc", CipherMode::Cbc},
                                                        {"cfb", CipherMode::Cfb}, {"cfb8", CipherMode::Cfb8},
                                                        {"ofb", CipherMode::Ofb}, {"ofb8", CipherMode::Ofb8}};
    for (const auto& [name, value] : names) {
        if (text == name) {
            mode = value;
            return true;
        }
    }
    return false;
}

bool parse_hex8(const std::string& text, std::array<std::uint8_t, 8>& bytes) {
    if (text.size() != 16) return false;
    for (std::size_t i = 0; i < 8; ++i) {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + 2 * i, "%2x", &value) != 1) return false;
        bytes[i] = static_cast<std::uint8_t>(value);
    }
    return true;
}

Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The input as the program ciphers it: on encryption in the 64-bit modes,
// completed with the fill byte to whole blocks.
Bytes as_ciphered(Bytes bytes, CipherMode mode, bool encrypt) {
    const std::size_t block = kobalt::block_size_of(mode);
    if (encrypt) {
        while (bytes.size() % block != 0) bytes.push_back(kobalt::PAD_BYTE);
    } else {
        bytes.resize(bytes.size() - bytes.size() % block);
    }
    return bytes;
}

int time_engine(CipherMode mode, bool encrypt, const kobalt::DesVector& vector, int count, char** files) {
    std::vector<Bytes> sources;
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
        sources.push_back(as_ciphered(read_bytes(files[i]), mode, encrypt));
        total += sources.back().size();
    }
    std::vector<Bytes> work = sources;
    std::vector<double> seconds;
    for (int pass = 0; pass < PASSES; ++pass) {
        for (std::size_t i = 0; i < sources.size(); ++i) std::copy(sources[i].begin(), sources[i].end(), work[i].begin());
        const auto start = std::chrono::steady_clock::now();
        for (Bytes& data : work) {
            kobalt::DesChain chain;
            chain.mode = mode;
            chain.encrypt = encrypt;
            chain.vector = vector;
            for (std::size_t at = 0; at < data.size(); at += kobalt::CHUNK_SIZE) {
                const std::size_t length = std::min(kobalt::CHUNK_SIZE, data.size() - at);
                kobalt::cipher_blocks(chain, std::span(data).subspan(at, length));
            }
        }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%.4f\n", seconds[seconds.size() / 2]);
    std::fprintf(stderr, "engine: %zu bytes in %d files, %.1f MB/s\n", total, count,
                 static_cast<double>(total) / seconds[seconds.size() / 2] / 1e6);
    return 0;
}

int check_outputs(CipherMode mode, bool encrypt, const kobalt::DesKey& key, const kobalt::DesVector& vector,
                  const std::string& list) {
    const kobalt::test::LibcryptoDes reference(mode, encrypt, key);
    std::ifstream pairs(list);
    std::string source;
    std::string output;
    std::size_t checked = 0;
    while (pairs >> source >> output) {
        const Bytes input = as_ciphered(read_bytes(source), mode, encrypt);
        Bytes expected(input.size());
        reference.run(vector, input, expected);
        if (read_bytes(output) != expected) {
            std::fprintf(stderr, "bench_file_engine: %s is not libcrypto's output over %s\n", output.c_str(),
                         source.c_str());
            return 1;
        }
        ++checked;
    }
    if (checked == 0) {
        std::fprintf(stderr, "bench_file_engine: nothing to check in %s\n", list.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CipherMode mode{};
    kobalt::DesKey key{};
    kobalt::DesVector vector{};
    const std::string command = argc > 1 ? argv[1] : "";
    const std::string direction = argc > 3 ? argv[3] : "";
    if (argc < 7 || (command != "time" && command != "check") || !parse_mode(argv[2], mode) ||
        (direction != "e" && direction != "d") || !parse_hex8(argv[4], key) || !parse_hex8(argv[5], vector) ||
        (command == "check" && argc != 7)) {
        std::fprintf(stderr,
                     "usage: bench_file_engine time MODE e|d KEY VECTOR FILE...\n"
                     "       bench_file_engine check MODE e|d KEY VECTOR LIST\n");
        return 2;
    }
    const bool encrypt = direction == "e";
    if (command == "check") return check_outputs(mode, encrypt, key, vector, argv[6]);
    kobalt::des_set_key(key);
    return time_engine(mode, encrypt, vector, argc - 6, argv + 6);
}
