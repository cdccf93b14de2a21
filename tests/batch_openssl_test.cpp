// Files that kobalt encrypts decrypt with the openssl command-line tool, and
// the reverse, in every mode that both offer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support.h"

namespace kobalt {
namespace {

const std::string KEY_HEX = "0123456789abcdef";
const std::string VECTOR_HEX = "fedcba9876543210";

int shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The openssl command for a mode, without -in and -out.
std::string openssl_enc(const std::string& cipher, bool decrypt) {
    std::string command = "openssl enc " + std::string(decrypt ? "-d" : "-e") + " -des-" + cipher +
                          " -nopad -K " + KEY_HEX + " -provider legacy -provider default";
    if (cipher != "ecb") command += " -iv " + VECTOR_HEX;
    return command;
}

bool openssl_des_available(const test::TempDir& dir) {
    if (shell("command -v openssl") != 0) return false;
    test::write_file(dir / "probe", std::string(8, 'p'));
    const std::string in = (dir / "probe").string();
    const std::string out = (dir / "probe.out").string();
    return shell(openssl_enc("cbc", false) + " -in '" + in + "' -out '" + out + "'") == 0;
}

struct ModeCase {
    const char* cipher;     // the name after "-des-"
    const char* mode;       // kobalt's /M: value
    bool fills_last_block;  // 64-bit modes complete a short last block with 0x1A
    bool stream;            // openssl encrypts any length without padding
};

TEST(OpenSslInterop, EveryModeBothWays) {
    test::TempDir dir;
    if (!openssl_des_available(dir)) KOBALT_SKIP_WITHOUT_TOOL("no openssl binary with DES (legacy provider)");
    const ModeCase cases[] = {
        {"ecb", "ECB", true, false}, {"cbc", "CBC", true, false},  {"cfb", "CFB", true, true},
        {"cfb8", "CFB8", false, true}, {"ofb", "OFB", true, true},
    };
    std::vector<std::uint8_t> plain(37);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + 3);
    test::write_file(dir / "plain.bin", plain);
    std::vector<std::uint8_t> whole_blocks(plain.begin(), plain.begin() + 32);
    test::write_file(dir / "blocks.bin", whole_blocks);

    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.cipher);
        const std::string mode = std::string("/M:") + c.mode;
        const std::string vector = "/V:fe-dc-ba-98-76-54-32-10";
        const std::string key = "/K:01-23-45-67-89-ab-cd-ef";

        // kobalt encrypts, openssl decrypts: the source and kobalt's fill.
        const std::string encrypted = std::string("k-") + c.cipher + ".enc";
        ASSERT_EQ(test::run_kobalt({"plain.bin", encrypted, key, vector, mode, "/E", "/B"}, dir.path()).status, 0);
        const std::string decrypted = (dir / (std::string("o-") + c.cipher + ".dec")).string();
        ASSERT_EQ(shell(openssl_enc(c.cipher, true) + " -in '" + (dir / encrypted).string() + "' -out '" + decrypted + "'"), 0);
        std::vector<std::uint8_t> expected = plain;
        if (c.fills_last_block) expected.resize(40, 0x1A);
        EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(decrypted), expected);

        // openssl encrypts, kobalt decrypts: exactly the source.
        const std::vector<std::uint8_t>& source = c.stream ? plain : whole_blocks;
        const std::string source_name = c.stream ? "plain.bin" : "blocks.bin";
        const std::string foreign = std::string("o-") + c.cipher + ".enc";
        ASSERT_EQ(shell(openssl_enc(c.cipher, false) + " -in '" + (dir / source_name).string() + "' -out '" +
                        (dir / foreign).string() + "'"),
                  0);
        const std::string back = std::string("k-") + c.cipher + ".dec";
        ASSERT_EQ(test::run_kobalt({foreign, back, key, vector, mode, "/D", "/B"}, dir.path()).status, 0);
        EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / back), source);
    }
}

}  // namespace
}  // namespace kobalt
