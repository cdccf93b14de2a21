// Secure erase: only the file that was read, only when its name can go, and
// never with zeros left under the source's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>

#include "files/files.h"
#include "front/front.h"
#include "files/secure_erase.h"
#include "report/report.h"
#include "tests/files_support.h"
#include "tests/support.h"

namespace kobalt {
namespace {

namespace fs = std::filesystem;

// SetUp loads the key before any cipher_file call. source_ is secret.txt in a per-test folder, and
// cipher() writes out.enc beside it.
class EraseTest : public ::testing::Test {
public:  // the case tables below prepare files through the fixture
    void SetUp() override { des_set_key(test::FILE_TEST_KEY); }

    // The source as cipher_file() leaves it for an erase (/S).
    CipheredFile cipher(const fs::path& source) {
        // The CipheredFile returned here is what erase_source checks the named file against. A
        // file that differs from it is refused.
        return cipher_file(source.string(), (dir_ / "out.enc").string(), EncryptFirst, CipherMode::Ecb,
                           test::FILE_TEST_VECTOR, true, true);
    }

    // The exact console text of a refusal: a newline, a twelve-space indent, the name, and the
    // reason in parentheses.
    std::string unable_line(const fs::path& name, const std::string& reason) {
        return "\n            unable to erase " + name.string() + " (" + reason + ")";
    }

    test::TempDir dir_;
    fs::path source_ = dir_ / "secret.txt";
};

struct SizeCase {
    std::size_t size;
    // Rounded up to whole 512-byte sectors. For example, 1025 bytes need three sectors, so 1536.
    std::size_t overwritten;  // size after the overwrite: whole sectors
};

// The sizes cover an empty file, one byte, exact sector multiples, and one byte past a multiple.
constexpr SizeCase SIZES[] = {{0, 0}, {1, 512}, {512, 512}, {1024, 1024}, {1025, 1536}};

TEST_F(EraseTest, ErasesTheSourceAndPrintsTheLine) {
    for (const SizeCase& c : SIZES) {
        SCOPED_TRACE(c.size);
        // Built inside the loop, so the console holds only this round's text and no tones.
        test::FakePlatform platform;
        test::write_file(source_, test::random_bytes(c.size, 4));
        const CipheredFile ciphered = cipher(source_);
        EXPECT_TRUE(erase_source(source_.string(), ciphered));
        EXPECT_EQ(platform.console.text(), "\n            " + source_.string() + " secure erased");
        EXPECT_TRUE(platform.speaker.tones.empty());
        EXPECT_FALSE(fs::exists(source_));
        EXPECT_TRUE(test::temporaries_in(dir_.path()).empty());
    }
}

TEST_F(EraseTest, OverwritesWholeSectorsWithZerosOnceNoNameHoldsTheFile) {
    for (const SizeCase& c : SIZES) {
        SCOPED_TRACE(c.size);
        test::FakePlatform platform;
        test::write_file(source_, test::random_bytes(c.size, 3));
        const CipheredFile ciphered = cipher(source_);
        test::FaultyFileSystem faults;
        // A kill at any write would leave no name behind.
        std::size_t writes = 0;
        // The hook runs before every write. Even the first zero must be written only after
        // st_nlink has reached 0, so no directory entry still names the file.
        faults.before_write = [&](int fd) {
            struct stat status {};
            ASSERT_EQ(::fstat(fd, &status), 0);
            EXPECT_EQ(status.st_nlink, 0u);
            ++writes;
        };
        // What is forced to the device: zeros in whole sectors.
        test::Bytes forced;
        // /proc/self/fd reopens the open, unlinked file, so its bytes can be read at each sync
        // even though no name holds it.
        faults.before_fsync = [&](int fd) { forced = test::read_file("/proc/self/fd/" + std::to_string(fd)); };
        EXPECT_TRUE(erase_source(source_.string(), ciphered));
        // An empty source gets no write at all, and any non-empty one at least one.
        EXPECT_EQ(writes == 0, c.size == 0);
        EXPECT_EQ(forced.size(), c.overwritten);
        // With the 1-byte case, for example, the synced file is 512 bytes, all zero.
        EXPECT_TRUE(std::all_of(forced.begin(), forced.end(), [](std::uint8_t b) { return b == 0; }));
        EXPECT_FALSE(fs::exists(source_));
        EXPECT_TRUE(test::temporaries_in(dir_.path()).empty());
    }
}

// When the delete fails, erase_source returns false with the strerror text. The file keeps its
// name and all 700 bytes, and nothing is written.
TEST_F(EraseTest, FailedDeleteWritesNothingAndKeepsTheName) {
    test::FakePlatform platform;
    const test::Bytes content = test::random_bytes(700, 11);
    test::write_file(source_, content);
    const CipheredFile ciphered = cipher(source_);
    test::FaultyFileSystem faults;
    faults.unlink_error = EIO;
    EXPECT_FALSE(erase_source(source_.string(), ciphered));
    EXPECT_EQ(platform.console.text(), unable_line(source_, "Input/output error"));
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(source_), content);
    EXPECT_TRUE(test::temporaries_in(dir_.path()).empty());
    EXPECT_EQ(faults.written, 0u);
}

// Each case reads a name with cipher(), then lets after_reading disturb it. erase_source must
// refuse with the case's reason and leave every regular file in the folder byte for byte.
TEST_F(EraseTest, RefusesAnythingButTheUnchangedFileThatWasRead) {
    struct Case {
        const char* what;
        std::function<fs::path(EraseTest&)> prepare;  // makes the source; returns the name to read and erase
        std::function<void(EraseTest&)> after_reading;
        const char* reason;
    };
    const Case cases[] = {
        {"symbolic link",
         [](EraseTest& t) {
             fs::create_symlink(t.source_, t.dir_ / "link.txt");
             return t.dir_ / "link.txt";
         },
         [](EraseTest&) {}, "symbolic link"},
        {"hard link",
         [](EraseTest& t) {
             // source_ now has a second name, so its link count is 2 and the erase is refused with
             // "other hard links".
             fs::create_hard_link(t.source_, t.dir_ / "other-name.txt");
             return t.source_;
         },
         [](EraseTest&) {}, "other hard links"},
        {"replaced after reading", [](EraseTest& t) { return t.source_; },
         [](EraseTest& t) {
             test::write_file(t.dir_ / "new.txt", test::random_bytes(700, 9));
             // The rename puts a different file of the same 700-byte size behind the name, so the
             // size alone cannot show the change.
             fs::rename(t.dir_ / "new.txt", t.source_);
         },
         "changed since it was read"},
        {"grown after reading", [](EraseTest& t) { return t.source_; },
         [](EraseTest& t) {
             // Appending makes the file grow past the 700 bytes that were read.
             std::FILE* file = std::fopen(t.source_.c_str(), "ab");
             std::fputs("appended", file);
             std::fclose(file);
         },
         "changed since it was read"},
        {"removed after reading", [](EraseTest& t) { return t.source_; },
         [](EraseTest& t) { fs::rename(t.source_, t.dir_ / "kept.txt"); }, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakePlatform platform;
        // Clears out.enc and the links left by earlier cases, so each case starts from its own
        // files only.
        for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove(entry.path());
        test::write_file(source_, test::random_bytes(700, 5));
        const fs::path name = c.prepare(*this);
        const CipheredFile ciphered = cipher(name);
        c.after_reading(*this);
        // The snapshot is taken after the disturbance, so it holds the state that erase_source
        // found.
        std::vector<std::pair<fs::path, test::Bytes>> before;
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            if (entry.is_regular_file()) before.emplace_back(entry.path(), test::read_file(entry.path()));
        }
        EXPECT_FALSE(erase_source(name.string(), ciphered));
        EXPECT_EQ(platform.console.text(), unable_line(name, c.reason));
        for (const auto& [path, bytes] : before)
            EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(path), bytes) << path;
        EXPECT_TRUE(test::temporaries_in(dir_.path()).empty());
    }
}

TEST_F(EraseTest, DestinationThatKeepsNothingKeepsTheSource) {
    test::FakePlatform platform;
    const test::Bytes content = test::random_bytes(700, 6);
    test::write_file(source_, content);
    // With /dev/null as the destination, nothing regular holds the ciphered bytes, and the source
    // must be kept.
    const CipheredFile ciphered = cipher_file(source_.string(), "/dev/null", EncryptFirst, CipherMode::Ecb,
                                              test::FILE_TEST_VECTOR, true, true);
    EXPECT_FALSE(erase_source(source_.string(), ciphered));
    EXPECT_EQ(platform.console.text(), unable_line(source_, "destination is not a regular file"));
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(source_), content);
}

TEST_F(EraseTest, FailedMoveWritesNothing) {
    test::FakePlatform platform;
    const test::Bytes content = test::random_bytes(700, 7);
    test::write_file(source_, content);
    const CipheredFile ciphered = cipher(source_);
    test::FaultyFileSystem faults;
    // A failed move stops the erase before any zero is written. The name and the content both
    // stay.
    faults.rename_error = EROFS;
    EXPECT_FALSE(erase_source(source_.string(), ciphered));
    EXPECT_EQ(platform.console.text(), unable_line(source_, "Read-only file system"));
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(source_), content);
    EXPECT_TRUE(test::temporaries_in(dir_.path()).empty());
}

// Once the name is gone, a failed overwrite still reports the file as deleted, only with a
// different tail. The 700-byte source needs two sectors (1024 bytes): a limit of 0 fails at the
// first byte, and 600 fails inside the second sector.
TEST_F(EraseTest, FailedOverwriteIsReportedAsADeletedFile) {
    struct Case {
        const char* what;
        std::size_t write_limit;
        int write_error;
        int fsync_error;
        const char* tail;  // after the name
    };
    const Case cases[] = {
        {"full device at the first byte", 0, ENOSPC, 0,
         " deleted, but not all of it was overwritten with zeros (No space left on device)"},
        {"full device in the last sector", 600, ENOSPC, 0,
         " deleted, but not all of it was overwritten with zeros (No space left on device)"},
        {"failed sync", 1u << 20, ENOSPC, EIO,
         " deleted and overwritten with zeros, but the zeros may not have reached the device (Input/output error)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakePlatform platform;
        test::write_file(source_, test::random_bytes(700, 8));
        const CipheredFile ciphered = cipher(source_);
        test::FaultyFileSystem faults;
        faults.write_limit = c.write_limit;
        faults.write_error = c.write_error;
        faults.fsync_error = c.fsync_error;
        EXPECT_FALSE(erase_source(source_.string(), ciphered));
        EXPECT_EQ(platform.console.text(), "\n            " + source_.string() + c.tail);
        EXPECT_TRUE(platform.speaker.tones.empty());
        // The name is gone in every case, because the failure comes after the delete.
        EXPECT_FALSE(fs::exists(source_));
        EXPECT_TRUE(test::temporaries_in(dir_.path()).empty());
    }
}

// Runs as user 65534 when the tests run as root (root ignores permission
// bits), else as the user running the tests.
class UnprivilegedEraseTest : public EraseTest {
protected:
    // The content is read in the parent before the child runs cipher_file and erase_source. A
    // refused erase leaves the child through ProcessExit with STATUS_NOT_ERASED, and the parent
    // then checks the status, the text, the unchanged bytes and that no temporaries are left.
    void expect_kept(const fs::path& folder, const std::string& reason) {
        const fs::path source = folder / "secret.txt";
        const test::Bytes content = test::read_file(source);
        const test::ChildOutcome outcome = test::run_in_child(
            [&] {
                const CipheredFile ciphered =
                    cipher_file(source.string(), (dir_ / "out.enc").string(), EncryptFirst, CipherMode::Ecb,
                                test::FILE_TEST_VECTOR, true, true);
                if (!erase_source(source.string(), ciphered)) throw ProcessExit{STATUS_NOT_ERASED};
            },
            true);
        EXPECT_EQ(outcome.status, STATUS_NOT_ERASED);
        EXPECT_EQ(outcome.text, unable_line(source, reason));
        EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(source), content);
        EXPECT_TRUE(test::temporaries_in(folder).empty());
    }
};

TEST_F(UnprivilegedEraseTest, ReadOnlyFileIsKept) {
    test::write_file(source_, test::random_bytes(700, 7));
    // The source keeps only read bits, so the child's attempt ends in "Permission denied".
    fs::permissions(source_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    test::open_to_everyone(dir_.path());
    expect_kept(dir_.path(), "Permission denied");
}

TEST_F(UnprivilegedEraseTest, FileInALockedFolderIsNotTouched) {
    const fs::path locked = dir_ / "locked";
    fs::create_directory(locked);
    test::write_file(locked / "secret.txt", test::random_bytes(700, 10));
    // The file itself stays writable by everyone, so any refusal must come from the folder's
    // permissions.
    fs::permissions(locked / "secret.txt", fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                               ~fs::perms::others_exec);
    test::open_to_everyone(dir_.path());
    // Nobody may add or remove names in it, its owner included (an ordinary
    // user running the tests owns it).
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    expect_kept(locked, "Permission denied");
    // Gives the owner write access to the folder again, so its entries can be changed after the
    // test.
    fs::permissions(locked, fs::perms::owner_all);
}

}  // namespace
}  // namespace kobalt
