// Runs of the binary on real file systems mounted for the test (root, loop
// devices): exFAT, which ignores letter case, and XFS, which can be shut down
// as a crash would and shares blocks between files (reflinks).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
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
constexpr DesKey KEY = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
// Passed for ECB only, and libcrypto's ECB branch never reads the vector.
constexpr DesVector DEFAULT_VECTOR = {0x5c, 0xa3, 0xe1, 0x07, 0x9d, 0x4b, 0xf2, 0x68};

// Sorted, so a comparison does not depend on the order in which the directory lists its entries.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The expected output of a run given no /M or /V: the plaintext after test::with_fill for ECB,
// ciphered by libcrypto.
test::Bytes encrypted_ecb(const test::Bytes& plain) {
    return test::libcrypto_cipher(CipherMode::Ecb, true, KEY, DEFAULT_VECTOR, test::with_fill(CipherMode::Ecb, plain));
}

// Two sources whose names differ only in letter case both map to destinations on exFAT that name
// the same file.
TEST(MountedRun, CaseInsensitiveStickKeepsEveryFile) {
    struct Case {
        const char* what;
        bool erase;
        const char* transcript;
    };
    const Case cases[] = {
        {"without /S", false, "destination/folded_name_taken_tail"},
        {"with /S", true, "destination/folded_name_taken_erase_tail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const test::LoopMount usb(test::LoopMount::Kind::Exfat, dir.path(), dir / "usb");
        KOBALT_SKIP_WITHOUT_MOUNT(usb);
        const test::Bytes first = test::random_bytes(1000, 51);
        const test::Bytes second = test::random_bytes(2000, 52);
        // The sources sit in the test folder, not on the stick, so both names can exist there side
        // by side.
        test::write_file(dir / "Report.txt", first);
        test::write_file(dir / "report.txt", second);
        std::vector<std::string> args = {"*.txt", "usb/*.enc", KEY_SWITCH, "/E", "/B"};
        if (c.erase) args.push_back("/S");
        const test::RunResult run = test::run_kobalt(args, dir.path());
        // The first file is written as Report.enc; the second's destination report.enc is then
        // found already taken, and the run ends in an error.
        EXPECT_EQ(run.status, STATUS_ERROR);
        EXPECT_TRUE(run.output.ends_with(test::transcript(c.transcript))) << run.output;
        // The first file whole under its name, no temporary, and every
        // source whose destination is not there.
        EXPECT_EQ(names_in(dir / "usb"), std::vector<std::string>{"Report.enc"});
        EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / "usb" / "Report.enc"), encrypted_ecb(first));
        // With /S the first source is erased once its destination is complete; without it, the
        // source stays.
        EXPECT_EQ(fs::exists(dir / "Report.txt"), !c.erase);
        // The second source is untouched in both cases because its destination was never written.
        EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / "report.txt"), second);
    }
}

TEST(MountedRun, ReplacedDestinationSurvivesACrash) {
    test::TempDir dir;
    test::LoopMount xfs(test::LoopMount::Kind::Xfs, dir.path(), dir / "xfs");
    KOBALT_SKIP_WITHOUT_MOUNT(xfs);
    const fs::path folder = dir / "xfs";
    for (unsigned round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const test::Bytes plain = test::random_bytes(1u << 20, 60 + round);
        const test::Bytes old = test::random_bytes(1u << 20, 70 + round);
        test::write_file(folder / "a.txt", plain);
        test::write_file(folder / "a.enc", old);
        ::sync();
        const test::RunResult run = test::run_kobalt({"a.txt", "a.enc", KEY_SWITCH, "/E", "/B"}, folder);
        ASSERT_EQ(run.status, STATUS_OK);
        // The crash comes right after the rename, before anything forces
        // the data out.
        ASSERT_TRUE(xfs.crash_and_remount()) << xfs.failure();
        const test::Bytes after = test::read_file(folder / "a.enc");
        // After the crash the destination may still be the old file. If it is not, it must be the
        // complete new ciphertext, never a mix of the two or zeros.
        if (after != old) {
            EXPECT_PRED_FORMAT2(test::same_bytes, after, encrypted_ecb(plain));
        }
    }
}

TEST(MountedRun, EraseThatRunsOutOfSpaceSaysTheFileIsDeletedButNotOverwritten) {
    test::TempDir dir;
    test::LoopMount xfs(test::LoopMount::Kind::Xfs, dir.path(), dir / "xfs");
    KOBALT_SKIP_WITHOUT_MOUNT(xfs);
    const fs::path folder = dir / "xfs";
    constexpr std::size_t SIZE = 8u << 20;
    const test::Bytes plain = test::random_bytes(SIZE, 80);
    // The source shares its blocks with another file, so that zeros over it
    // need new blocks; the device has room for its destination, not for both.
    test::write_file(folder / "original", plain);
    {
        const int original = ::open((folder / "original").c_str(), O_RDONLY | O_CLOEXEC);
        const int copy = ::open((folder / "src.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(original, 0);
        ASSERT_GE(copy, 0);
        // src.bin now shares all its blocks with original, so overwriting it in place needs newly
        // allocated blocks.
        ASSERT_EQ(::ioctl(copy, FICLONE, original), 0) << "XFS without reflinks";
        ::close(copy);
        ::close(original);
    }
    ::sync();
    struct statvfs space {};
    ASSERT_EQ(::statvfs(folder.c_str(), &space), 0);
    const off_t available = static_cast<off_t>(space.f_bavail * space.f_frsize);
    {
        const int filler = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(filler, 0);
        // The filler leaves SIZE + SIZE/2 free, which is 8 MiB + 4 MiB = 12 MiB. That is room for
        // the 8 MiB destination, but not for it plus 8 MiB of fresh blocks of zeros over the
        // source.
        ASSERT_EQ(::posix_fallocate(filler, 0, available - static_cast<off_t>(SIZE + SIZE / 2)), 0);
        ::close(filler);
    }
    ::sync();
    const test::RunResult run = test::run_kobalt({"src.bin", "out.enc", KEY_SWITCH, "/E", "/B", "/S"}, folder);
    // The source is removed but could not be overwritten first, and the run reports that with its
    // own status.
    EXPECT_EQ(run.status, STATUS_NOT_ERASED);
    EXPECT_TRUE(run.output.ends_with(test::transcript("destination/erase_not_overwritten_tail"))) << run.output;
    // src.bin is gone, original keeps the shared data, and no temporary is left behind.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"filler", "original", "out.enc"}));
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(folder / "out.enc"), encrypted_ecb(plain));
}

}  // namespace
}  // namespace kobalt
