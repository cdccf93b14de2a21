// Fuzz target: hex byte text (the /V: vector and the key bytes) and mode
// names. The text lies in a heap block of exactly its own size, so that the
// address sanitizer stops any read past its end. The first input byte picks
// the number of bits handed to parse_hex_bytes(); the rest is the text.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "keys/keys.h"
#include "report/report.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support.h"

namespace kobalt::fuzz {
namespace {

// The pairs the reading rules take for `count` bytes: two hex digits each,
// one '-' after a pair skipped. Empty when a digit is missing.
std::vector<std::uint8_t> model_bytes(std::string_view text, std::size_t count) {
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (at + 1 >= text.size()) return {};
        if (!is_hex_digit(text[at]) || !is_hex_digit(text[at + 1])) return {};
        bytes.push_back(static_cast<std::uint8_t>(hex_value(text[at]) * 16 + hex_value(text[at + 1])));
        at += 2;
        if (at < text.size() && text[at] == '-') ++at;
    }
    return bytes;
}

// A vector is exactly eight pairs, a '-' allowed between two pairs and
// nothing before, between or after them otherwise.
bool model_is_vector(std::string_view text) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        if (i > 0 && at < text.size() && text[at] == '-') ++at;
        if (at + 1 >= text.size() || !is_hex_digit(text[at]) || !is_hex_digit(text[at + 1])) return false;
        at += 2;
    }
    return at == text.size();
}

CipherMode model_mode(std::string_view name) {
    constexpr std::array<std::string_view, 6> names = {"ECB", "CBC", "CFB", "CFB8", "OFB", "OFB8"};
    for (std::size_t i = 0; i < names.size(); ++i)
        if (name == names[i]) return static_cast<CipherMode>(i + 1);
    return CipherMode::None;
}

}  // namespace
}  // namespace kobalt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kobalt;
    using namespace kobalt::fuzz;
    if (size == 0) return 0;
    const int bits = 8 * (data[0] % 17);  // 0 to 128 bits
    const std::size_t length = size - 1;
    const auto heap = std::make_unique<char[]>(length == 0 ? 1 : length);
    std::copy_n(reinterpret_cast<const char*>(data + 1), length, heap.get());
    const std::string_view text(heap.get(), length);

    // Any number of bits, output sized exactly.
    std::vector<std::uint8_t> output(static_cast<std::size_t>(bits) / 8, 0xEE);
    parse_hex_bytes(output, text, bits);
    const std::vector<std::uint8_t> expected = model_bytes(text, output.size());
    const bool well_formed = is_hex_byte_text(text, bits);
    require(well_formed == (output.empty() || !expected.empty()), "is_hex_byte_text disagrees with the pair rules");
    if (well_formed) require(output == expected, "parse_hex_bytes read other bytes than the pairs");

    // The driver's use: 64 bits into 8 bytes, after validate_vector().
    std::array<std::uint8_t, 8> vector{};
    parse_hex_bytes(vector, text, 64);
    const bool vector_ok = model_is_vector(text);
    require(is_vector_text(text) == vector_ok, "is_vector_text disagrees with the model");
    require(!vector_ok || is_hex_byte_text(text, 64), "a whole vector without its pairs");
    {
        test::FakePlatform fake;
        const int accepted = validate_vector(text);
        require(accepted == (vector_ok ? 1 : 0), "validate_vector disagrees with the model");
        if (accepted == 1) {
            require(fake.console.text().empty() && fake.speaker.tones.empty(), "accepted vector printed");
            const std::vector<std::uint8_t> pairs = model_bytes(text, 8);
            require(std::equal(vector.begin(), vector.end(), pairs.begin(), pairs.end()), "vector bytes wrong");
        } else {
            require(fake.console.text().starts_with("\nERROR: VECFORMAT, vector format error\n"),
                    "refused vector without its message", fake.console.text());
            require(fake.speaker.tones == std::vector<unsigned>{ERROR_TONE_HZ}, "refused vector without tone");
        }
    }

    require(parse_mode(text) == model_mode(text), "parse_mode disagrees with the six names");
    return 0;
}
