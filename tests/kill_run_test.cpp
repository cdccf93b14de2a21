// Runs of the binary ended from outside: a kill that no program can catch
// leaves no plaintext under any name, and an interrupt that the caller
// ignores does not end the run.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "report/report.h"
#include "tests/files_support.h"
#include "tests/libcrypto_reference.h"
#include "tests/support.h"

namespace kobalt {
namespace {

namespace fs = std::filesystem;

const std::string KEY_SWITCH = "/K:01-23-45-67-89-AB-CD-EF";
const std::string VECTOR_SWITCH = "/V:10-32-54-76-98-BA-DC-FE";
constexpr DesKey KEY = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
constexpr DesVector VECTOR = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};

// Long enough in the 8-bit modes (ciphered one byte at a time, in order)
// for a signal to meet the run mid-file.
constexpr std::size_t LARGE = 16u << 20;

// Whether the process `pid` has a file open that has no name (O_TMPFILE,
// or one whose name was removed): "/proc/PID/fd/N -> /folder/#123 (deleted)".
// Nothing when its descriptors cannot be seen: kobalt makes itself not
// dumpable, and the kernel then shows them to root alone.
std::optional<bool> writes_a_file_without_a_name(int pid, const fs::path& folder) {
    const fs::path descriptors = fs::path("/proc") / std::to_string(pid) / "fd";
    std::error_code error;
    fs::directory_iterator entries(descriptors, error);
    if (error) return std::nullopt;
    for (const auto& entry : entries) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (target.starts_with(folder.string()) && target.ends_with(" (deleted)")) return true;
    }
    return false;
}

TEST(KillRun, KillMidDecryptionLeavesOnlyTheSource) {
    test::TempDir dir;
    if (!test::anonymous_files_in(dir.path())) {
        GTEST_SKIP() << "the file system of the test folder has no files without a name (O_TMPFILE): "
                        "a kill leaves a hidden temporary there";
    }
    const test::Bytes ciphertext = test::random_bytes(LARGE, 41);
    test::write_file(dir / "secret.enc", ciphertext);
    bool killed = false;
    std::optional<bool> mid_file;
    const test::RunResult run = test::run_kobalt(
        {"secret.enc", "secret.txt", KEY_SWITCH, VECTOR_SWITCH, "/D", "/M:OFB8", "/S", "/B"}, dir.path(),
        [&](int pid, const std::string& output) {
            if (killed || output.find("Decrypting") == std::string::npos) return;
            killed = true;
            ASSERT_TRUE(test::wait_for_lock(dir / "secret.enc"));
            // Plaintext is being written: into a file that no name leads to.
            for (int i = 0; i < 500; ++i) {
                mid_file = writes_a_file_without_a_name(pid, dir.path());
                if (!mid_file || *mid_file) break;
                ::usleep(10000);
            }
            // Where that cannot be seen, the file is well under way a moment
            // after its source was locked: OFB8 deciphers it for about a second.
            if (!mid_file) ::usleep(100000);
            ::kill(pid, SIGKILL);
        });
    ASSERT_TRUE(killed);
    if (mid_file) {
        EXPECT_TRUE(*mid_file);
    }
    EXPECT_EQ(run.status, 128 + SIGKILL);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"secret.enc"});
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / "secret.enc"), ciphertext);
}

TEST(KillRun, InterruptThatTheCallerIgnoresIsIgnored) {
    test::TempDir dir;
    const test::Bytes plain = test::random_bytes(LARGE, 42);
    test::write_file(dir / "big.bin", plain);
    // As a shell starts a background job (`kobalt ... &`).
    test::RunOptions options(dir.path());
    options.ignored_signals = {SIGINT};
    int interrupts = 0;
    bool still_reading = false;
    options.watch = [&](int pid, const std::string& output) {
        if (interrupts != 0 || output.find("Encrypting") == std::string::npos) return;
        ASSERT_TRUE(test::wait_for_lock(dir / "big.bin"));
        for (; interrupts < 3; ++interrupts) ::kill(pid, SIGINT);
        // They arrived while the file was read.
        still_reading = test::wait_for_lock(dir / "big.bin");
    };
    const test::RunResult run =
        test::run_kobalt({"big.bin", "big.enc", KEY_SWITCH, VECTOR_SWITCH, "/E", "/M:CFB8", "/B"}, options);
    EXPECT_EQ(interrupts, 3);
    EXPECT_TRUE(still_reading);
    EXPECT_EQ(run.status, STATUS_OK);
    EXPECT_EQ(run.output.find("ctrl-BREAK"), std::string::npos);
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / "big.enc"),
                        test::libcrypto_cipher(CipherMode::Cfb8, true, KEY, VECTOR, plain));
}

}  // namespace
}  // namespace kobalt
