// A batch on several workers against the same batch on one: the same
// destinations byte for byte, the same transcript and the same status, over
// sizes around the block and chunk boundaries, every mode, /S, a file that
// fails in the middle and a stop signal.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "front/front.h"
#include "platform/processors.h"
#include "platform/signals.h"
#include "report/report.h"
#include "tests/files_support.h"
#include "tests/support.h"

namespace kobalt {
namespace {

namespace fs = std::filesystem;

// FILE_TEST_KEY and FILE_TEST_VECTOR as typed.
constexpr const char* KEY_TEXT = "13-34-57-79-9B-BC-DF-F1";
constexpr const char* VECTOR_TEXT = "12-34-56-78-90-AB-CD-EF";

struct BatchCase {
    const char* what;
    std::vector<std::size_t> sizes;  // one source each, named in plan order
    CipherMode mode;
    const char* mode_text;
    bool decrypt = false;
    bool erase = false;
    int failing = -1;   // the source whose reads fail (EIO)
    bool stop = false;  // SIGTERM noted after the first read
    std::size_t write_limit = 0;  // when not 0: the disk is full once this much is written
};

struct Outcome {
    int status = -1;
    std::string transcript;
    std::map<std::string, test::Bytes> files;  // the folder afterwards
};

std::string source_name(std::size_t i) { return std::string("f").append(std::to_string(100 + i)).append(".dat"); }

std::map<std::string, test::Bytes> snapshot(const fs::path& folder) {
    std::map<std::string, test::Bytes> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files[entry.path().filename().string()] = test::read_file(entry.path());
    }
    return files;
}

// Runs the case's batch in a fresh folder with `processors` workers at most.
Outcome run_case(const BatchCase& c, unsigned processors) {
    test::TempDir dir;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        test::write_file(dir / source_name(i), test::random_bytes(c.sizes[i], static_cast<unsigned>(i + 1)));
    }
    CommandSettings settings;
    settings.input_spec = "*.dat";
    settings.output_spec = "*.out";
    settings.direction = c.decrypt ? DecryptFirst : EncryptFirst;
    settings.key_value = KEY_TEXT;
    settings.mode_text = c.mode_text;
    settings.mode = c.mode;
    settings.vector_text = VECTOR_TEXT;
    settings.erase_flag = c.erase;

    const test::ChildOutcome child = test::run_in_child([&] {
        if (::chdir(dir.path().c_str()) != 0) throw std::runtime_error("chdir failed");
        set_available_processors(processors);
        test::FaultyFileSystem faults;
        if (c.failing >= 0) faults.failing_source = source_name(static_cast<std::size_t>(c.failing));
        if (c.stop) faults.after_first_read = [] { raise_stop_signal(SIGTERM); };
        if (c.write_limit != 0) faults.write_limit = c.write_limit;
        const int status = run_batch(settings);
        if (status != STATUS_OK) throw ProcessExit{status};
    });
    return {child.status, child.text, snapshot(dir.path())};
}

TEST(BatchParallel, SeveralWorkersGiveWhatOneGives) {
    const std::vector<std::size_t> mixed = {0, 1, 7, 8, 9, 4096, (1u << 20) + 3, 100, 65536 + 5, 262144 - 1, 17};
    const std::vector<std::size_t> around_chunks = {262144 - 8, 262144, 262144 + 1, 2 * 262144 + 7, (3u << 20) + 5};
    // ECB and CBC decrypt only whole blocks (anything else is refused before the run).
    const std::vector<std::size_t> whole_blocks = {0, 8, 16, 4096, (1u << 20) + 8, 65536 + 8, 262144 - 8, 262144,
                                                   2 * 262144 + 8, (3u << 20) + 8};
    const BatchCase cases[] = {
        {"ECB encrypt", mixed, CipherMode::Ecb, "ECB"},
        {"CBC encrypt", mixed, CipherMode::Cbc, "CBC"},
        {"CBC encrypt around chunks", around_chunks, CipherMode::Cbc, "CBC"},
        {"CFB encrypt", mixed, CipherMode::Cfb, "CFB"},
        {"CFB8 encrypt", {0, 1, 5, 9000, 70001, 3}, CipherMode::Cfb8, "CFB8"},
        {"OFB encrypt", mixed, CipherMode::Ofb, "OFB"},
        {"OFB8 encrypt", {2, 0, 65537, 12345, 8}, CipherMode::Ofb8, "OFB8"},
        {"CBC decrypt", whole_blocks, CipherMode::Cbc, "CBC", true},
        {"CFB decrypt", mixed, CipherMode::Cfb, "CFB", true},
        {"CFB8 decrypt", {0, 1, 70001, 9}, CipherMode::Cfb8, "CFB8", true},
        {"ECB decrypt", whole_blocks, CipherMode::Ecb, "ECB", true},
        {"CBC encrypt with erase", mixed, CipherMode::Cbc, "CBC", false, true},
        {"a failing file in the middle", mixed, CipherMode::Cbc, "CBC", false, false, 5},
        {"a failing file in the middle with erase", mixed, CipherMode::Ofb, "OFB", false, true, 4},
        {"the first file fails", {10, 20, 30, 40}, CipherMode::Cbc, "CBC", false, true, 0},
        {"a stop signal", around_chunks, CipherMode::Cbc, "CBC", false, true, -1, true},
        // Alone on its worker with processors to spare, a large file has its
        // reads and writes done beside the cipher.
        {"one large file", {(3u << 20) + 5}, CipherMode::Cbc, "CBC", false, true},
        {"one large file, decrypted", {(2u << 20) + 3}, CipherMode::Ofb8, "OFB8", true},
        {"one large file whose reads fail", {(2u << 20) + 3}, CipherMode::Cfb, "CFB", false, true, 0},
        {"one large file on a full disk", {(3u << 20) + 5}, CipherMode::Cbc, "CBC", false, true, -1, false,
         (1u << 20) + 100},
    };
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome one = run_case(c, 1);
        const Outcome many = run_case(c, 4);
        EXPECT_EQ(many.status, one.status);
        if (c.stop) {
            // Where the signal meets the run is a matter of timing: only no
            // file is finished.
            EXPECT_EQ(one.transcript.find("Totals"), std::string::npos);
            EXPECT_EQ(many.transcript.find("Totals"), std::string::npos);
        } else {
            EXPECT_EQ(many.transcript, one.transcript);
        }
        EXPECT_EQ(many.files.size(), one.files.size());
        for (const auto& [name, bytes] : one.files) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(many.files.contains(name));
            EXPECT_TRUE(many.files.at(name) == bytes);
            EXPECT_FALSE(name.starts_with(".kobalt-"));  // no temporary left behind
        }

        // The outcome itself: every file before the failure ciphered as
        // libcrypto does (and erased with /S), nothing of any later one.
        const bool fails = c.failing >= 0 || c.write_limit != 0;
        const std::size_t ends_at = c.stop                 ? 0
                                    : c.failing >= 0       ? static_cast<std::size_t>(c.failing)
                                    : c.write_limit != 0 ? 0
                                                           : c.sizes.size();
        EXPECT_EQ(one.status, c.stop ? 128 + SIGTERM : fails ? STATUS_ERROR : STATUS_OK);
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            SCOPED_TRACE(source_name(i));
            const test::Bytes plain = test::random_bytes(c.sizes[i], static_cast<unsigned>(i + 1));
            const std::string output = std::string("f").append(std::to_string(100 + i)).append(".out");
            EXPECT_EQ(one.files.contains(source_name(i)), !c.erase || i >= ends_at);
            if (i >= ends_at) {
                EXPECT_FALSE(one.files.contains(output));
                continue;
            }
            ASSERT_TRUE(one.files.contains(output));
            const test::Bytes input = c.decrypt ? plain : test::with_fill(c.mode, plain);
            EXPECT_TRUE(one.files.at(output) == test::reference_cipher(c.mode, !c.decrypt, input));
        }
        if (c.failing >= 0) {
            EXPECT_NE(one.transcript.find("FATAL: RDIO, i/o error during read. Input/output error"), std::string::npos)
                << one.transcript;
        }
        if (c.write_limit != 0) {
            // The count of the blocks ciphered up to the failed write (five
            // chunks of 256 KiB), then the message.
            EXPECT_TRUE(one.transcript.ends_with(
                "block: 163840\nFATAL: WRIO, i/o error during write. No space left on device\n"))
                << one.transcript;
        }
    }
}

}  // namespace
}  // namespace kobalt
