// Through the binary, the batch keeps the result of one file after another
// where files meet each other: names of one inode, a device that fills up,
// an address space too small for threads; and its memory stays small for a
// batch of many files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <vector>

#include "report/report.h"
#include "tests/files_support.h"
#include "tests/libcrypto_reference.h"
#include "tests/support.h"

namespace kobalt {
namespace {

namespace fs = std::filesystem;

const std::string KEY_SWITCH = "/K:13-34-57-79-9B-BC-DF-F1";
const std::string VECTOR_SWITCH = "/V:12-34-56-78-90-AB-CD-EF";

// The regular files under `root` (links left out) with their contents.
std::map<std::string, test::Bytes> snapshot(const fs::path& root) {
    std::map<std::string, test::Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        files[fs::relative(entry.path(), root).string()] = test::read_file(entry.path());
    }
    return files;
}

void expect_same_files(const std::map<std::string, test::Bytes>& actual,
                       const std::map<std::string, test::Bytes>& expected) {
    EXPECT_EQ(actual.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(actual.contains(name));
        EXPECT_PRED_FORMAT2(test::same_bytes, actual.at(name), bytes);
    }
}

test::Bytes encrypted_cbc(const test::Bytes& plain) {
    return test::reference_cipher(CipherMode::Cbc, true, test::with_fill(CipherMode::Cbc, plain));
}

// "<lead><number><tail>", built without the concatenation that g++ 12
// misreads under -Werror.
std::string numbered(const char* lead, std::size_t number, const char* tail) {
    return std::string(lead).append(std::to_string(number)).append(tail);
}

bool built_with_sanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

// A hard link and a symbolic link to another source of the batch, on one
// processor and on two, several times over: never "in use by another run",
// and each destination what libcrypto gives for the one file.
TEST(BatchOrder, NamesOfOneFileThroughTheBinary) {
    test::TempDir dir;
    const test::Bytes shared = test::random_bytes(300000, 21);
    test::write_file(dir / "a.txt", shared);
    fs::create_hard_link(dir / "a.txt", dir / "h.txt");
    fs::create_symlink("a.txt", dir / "l.txt");
    for (int i = 0; i < 5; ++i) {
        test::write_file(dir / numbered("m", static_cast<std::size_t>(i), ".txt"), test::random_bytes(1000 + 999 * i, i));
    }
    std::string first_transcript;
    for (const unsigned processors : {1u, 2u}) {
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(numbered("processors ", processors, numbered(", round ", static_cast<std::size_t>(round), "").c_str()));
            for (const auto& entry : fs::directory_iterator(dir.path())) {
                if (entry.path().extension() == ".enc") fs::remove(entry.path());
            }
            test::RunOptions options(dir.path());
            options.processors = processors;
            const test::RunResult run =
                test::run_kobalt({"*.txt", "*.enc", KEY_SWITCH, VECTOR_SWITCH, "/E", "/M:CBC"}, options);
            EXPECT_EQ(run.status, STATUS_OK) << run.output;
            EXPECT_EQ(run.output.find("INUSE"), std::string::npos) << run.output;
            if (first_transcript.empty()) first_transcript = run.output;
            EXPECT_EQ(run.output, first_transcript);
            for (const char* name : {"a.enc", "h.enc", "l.enc"}) {
                SCOPED_TRACE(name);
                EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / name), encrypted_cbc(shared));
            }
            for (int i = 0; i < 5; ++i) {
                EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / numbered("m", static_cast<std::size_t>(i), ".enc")),
                                    encrypted_cbc(test::random_bytes(1000 + 999 * i, i)));
            }
        }
    }
}

// A real file system of 1 MiB (tmpfs), where mounting is allowed: two
// files of 600,000 bytes (the first is written, the second fails), and four
// of 200,000 bytes encrypted in place with /S (each erase makes room for the
// next). Both processors and one give the same transcript, status and files.
TEST(BatchOrder, RealDeviceThatFillsUp) {
    struct DeviceCase {
        const char* what;
        std::vector<std::size_t> sizes;
        bool in_place;
        int status;
        std::vector<std::string> left;  // on the device afterwards
        const char* tail;
    };
    const DeviceCase cases[] = {
        {"two files of 600,000 bytes", {600000, 600000}, false, STATUS_ERROR, {"f0.enc"},
         "\nFATAL: WRIO, i/o error during write. No space left on device\n"},
        {"four files of 200,000 bytes in place with erase", {200000, 200000, 200000, 200000}, true, STATUS_OK,
         {"f0.enc", "f1.enc", "f2.enc", "f3.enc"}, "\n\nTotals -  Files: 4   Bytes: 800000\n"},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<test::RunResult> runs;
        std::vector<std::map<std::string, test::Bytes>> results;
        for (const unsigned processors : {2u, 1u}) {
            SCOPED_TRACE(processors);
            test::TempDir dir;
            const fs::path device = dir / "device";
            fs::create_directory(device);
            if (::mount("tmpfs", device.c_str(), "tmpfs", 0, "size=1m") != 0) {
                GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
            }
            const fs::path sources = c.in_place ? device : dir.path();
            for (std::size_t i = 0; i < c.sizes.size(); ++i) {
                test::write_file(sources / numbered("f", i, ".dat"), test::random_bytes(c.sizes[i], i + 1));
            }
            test::RunOptions options(dir.path());
            options.processors = processors;
            std::vector<std::string> args = {c.in_place ? "device/*.dat" : "*.dat", "device/*.enc", KEY_SWITCH,
                                             VECTOR_SWITCH, "/E", "/M:CBC"};
            if (c.in_place) args.push_back("/S");
            runs.push_back(test::run_kobalt(args, options));
            results.push_back(snapshot(device));
            ::umount2(device.c_str(), MNT_DETACH);

            EXPECT_EQ(runs.back().status, c.status) << runs.back().output;
            EXPECT_TRUE(runs.back().output.ends_with(c.tail)) << runs.back().output;
            std::vector<std::string> left;
            for (const auto& [name, bytes] : results.back()) left.push_back(name);
            EXPECT_EQ(left, c.left);
            for (std::size_t i = 0; i < c.left.size(); ++i) {
                EXPECT_PRED_FORMAT2(test::same_bytes, results.back()[c.left[i]],
                                    encrypted_cbc(test::random_bytes(c.sizes[i], i + 1)));
            }
        }
        EXPECT_EQ(runs[0].output, runs[1].output);
        EXPECT_EQ(runs[0].status, runs[1].status);
        expect_same_files(results[0], results[1]);
    }
}

// Address spaces too small for a thread's stack, or for anything at all:
// every run ends in order, either done or with "not enough memory", never
// aborted, and leaves no temporary; the destination is whole or untouched.
TEST(BatchOrder, SmallAddressSpacesEndInOrder) {
    if (built_with_sanitizer()) GTEST_SKIP() << "a sanitizer needs far more address space than these limits";
    test::TempDir dir;
    const test::Bytes plain = test::random_bytes(3u << 20, 31);
    test::write_file(dir / "big.dat", plain);
    const test::Bytes expected = encrypted_cbc(plain);
    int done = 0;
    for (rlim_t mib = 8; mib <= 40; mib += 2) {
        SCOPED_TRACE(numbered("", mib, " MiB"));
        test::write_file(dir / "big.enc", std::string("old"));
        test::RunOptions options(dir.path());
        options.limits.push_back({RLIMIT_AS, mib << 20, mib << 20});
        const test::RunResult run =
            test::run_kobalt({"big.dat", "big.enc", KEY_SWITCH, VECTOR_SWITCH, "/E", "/M:CBC", "/B"}, options);
        EXPECT_TRUE(test::temporaries_in(dir.path()).empty());
        if (run.status == STATUS_OK) {
            ++done;
            EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / "big.enc"), expected);
        } else {
            EXPECT_EQ(run.status, STATUS_ERROR) << run.output;
            EXPECT_TRUE(run.output.ends_with("\nFATAL: NOMEM, not enough memory\n")) << run.output;
            EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / "big.enc"), test::Bytes({'o', 'l', 'd'}));
        }
    }
    // The largest limit leaves room for everything.
    EXPECT_GT(done, 0);
}

// Peak memory of a batch of 50,000 small files, measured on the run's own
// process: well below 16 MiB, whatever the tests before.
TEST(BatchMemory, FiftyThousandSmallFilesStayUnderSixteenMiB) {
    if (built_with_sanitizer()) GTEST_SKIP() << "a sanitizer's own memory would be measured";
    test::TempDir dir;
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    for (int i = 0; i < 50000; ++i) test::write_file(dir / "in" / numbered("small_file_", static_cast<std::size_t>(i), ".dat"), "x");
    const test::RunResult run =
        test::run_kobalt({"in/*.dat", "out/*.enc", KEY_SWITCH, "/E", "/B"}, test::RunOptions(dir.path()));
    EXPECT_EQ(run.status, STATUS_OK);
    EXPECT_TRUE(run.output.ends_with("Totals -  Files: 50000   Bytes: 50000\n")) << run.output.substr(run.output.size() - 100);
    EXPECT_LT(run.peak_memory_kib, 16u * 1024) << run.peak_memory_kib << " KiB";
}

}  // namespace
}  // namespace kobalt
