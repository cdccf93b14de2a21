// Failures of the file loop: each with its message, detail, tone and status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <stdexcept>
#include <sys/resource.h>
#include <string>
#include <unistd.h>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/file.h>

#include "des/des.h"
#include "files/files.h"
#include "front/front.h"
#include "platform/console.h"
#include "platform/signals.h"
#include "platform/threads.h"
#include "report/report.h"
#include "tests/files_support.h"
#include "tests/support.h"

namespace kobalt {
namespace {

namespace fs = std::filesystem;

class FileFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        des_set_key(test::FILE_TEST_KEY);
        test::write_file(source_, test::random_bytes(9, 2));
    }

    static void encrypt(const fs::path& source, const fs::path& destination, bool brief = true) {
        cipher_file(source.string(), destination.string(), EncryptFirst, CipherMode::Cbc, test::FILE_TEST_VECTOR,
                    brief);
    }

    // Runs cipher_file and returns the status it ended the run with (-1 when
    // it returned).
    static int run(const fs::path& source, const fs::path& destination, bool brief = true) {
        try {
            encrypt(source, destination, brief);
        } catch (const ProcessExit& end) {
            return end.status;
        }
        return -1;
    }

    // After a file that failed or was stopped: the destination as it was
    // ("old" when it existed), no temporary left, the source intact.
    void expect_nothing_changed(bool destination_existed, const test::Bytes& source) const {
        EXPECT_EQ(fs::exists(destination_), destination_existed);
        if (destination_existed) {
            EXPECT_EQ(test::read_file(destination_), test::Bytes({'o', 'l', 'd'}));
        }
        EXPECT_TRUE(test::temporaries_in(dir_.path()).empty());
        EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(source_), source);
    }

    test::TempDir dir_;
    test::FakePlatform platform_;
    fs::path source_ = dir_ / "source.txt";
    fs::path destination_ = dir_ / "destination.enc";
};

TEST_F(FileFailureTest, MissingSourceIsAnErrorAndLeavesNoDestination) {
    EXPECT_EQ(run(dir_ / "missing.txt", destination_), STATUS_ERROR);
    EXPECT_EQ(platform_.console.text(), "\nERROR: INPOP, input file cannot be opened. No such file or directory\n");
    EXPECT_EQ(platform_.speaker.tones, std::vector<unsigned>{ERROR_TONE_HZ});
    EXPECT_FALSE(fs::exists(destination_));
}

TEST_F(FileFailureTest, DestinationInMissingFolderIsAnError) {
    EXPECT_EQ(run(source_, dir_ / "nowhere" / "destination.enc"), STATUS_ERROR);
    EXPECT_EQ(platform_.console.text(), "\nERROR: OUTOP, output file cannot be opened. No such file or directory\n");
    EXPECT_EQ(platform_.speaker.tones, std::vector<unsigned>{ERROR_TONE_HZ});
}

TEST_F(FileFailureTest, ReadOnlyDestinationIsRefused) {
    test::write_file(destination_, std::string("old"));
    fs::permissions(destination_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(source_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    test::open_to_everyone(dir_.path());
    // Root may write anything: the step runs as an ordinary user.
    const test::ChildOutcome outcome = test::run_in_child([&] { encrypt(source_, destination_); }, true);
    EXPECT_EQ(outcome.status, STATUS_ERROR);
    EXPECT_EQ(outcome.text, "\nERROR: OUTOP, output file cannot be opened. Permission denied\n");
    EXPECT_EQ(test::read_file(destination_), test::Bytes({'o', 'l', 'd'}));
}

TEST_F(FileFailureTest, FolderThatAllowsNoNewFileIsRefused) {
    // A new name, and an existing writable file that only a rename could replace.
    const fs::path locked = dir_ / "locked";
    fs::create_directory(locked);
    test::write_file(locked / "existing.enc", std::string("old"));
    fs::permissions(locked / "existing.enc", fs::perms::all);
    test::open_to_everyone(dir_.path());
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    for (const char* name : {"new.enc", "existing.enc"}) {
        SCOPED_TRACE(name);
        // Root may write anything: the step runs as an ordinary user.
        const test::ChildOutcome outcome = test::run_in_child([&] { encrypt(source_, locked / name); }, true);
        EXPECT_EQ(outcome.status, STATUS_ERROR);
        EXPECT_EQ(outcome.text, "\nERROR: OUTOP, output file cannot be opened. Permission denied\n");
    }
    EXPECT_FALSE(fs::exists(locked / "new.enc"));
    EXPECT_EQ(test::read_file(locked / "existing.enc"), test::Bytes({'o', 'l', 'd'}));
    fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(FileFailureTest, FullDeviceIsAWriteErrorAfterTheCount) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    EXPECT_EQ(run(source_, "/dev/full", false), STATUS_ERROR);
    // Both blocks were transformed and counted before the failed write.
    EXPECT_EQ(platform_.console.text(),
              "00002\nFATAL: WRIO, i/o error during write. No space left on device\n");
    EXPECT_EQ(platform_.speaker.tones, std::vector<unsigned>{FATAL_TONE_HZ});
}

TEST_F(FileFailureTest, UnreadableSourceIsAReadError) {
    // A folder opens for reading, but reading it fails.
    const fs::path folder = dir_ / "folder";
    fs::create_directory(folder);
    EXPECT_EQ(run(folder, destination_), STATUS_ERROR);
    EXPECT_EQ(platform_.console.text(), "\nFATAL: RDIO, i/o error during read. Is a directory\n");
    EXPECT_EQ(platform_.speaker.tones, std::vector<unsigned>{FATAL_TONE_HZ});
}

TEST_F(FileFailureTest, SameFileUnderAnotherNameIsRefusedAndKept) {
    const test::Bytes original = test::read_file(source_);
    fs::create_hard_link(source_, dir_ / "hard.txt");
    fs::create_symlink(source_, dir_ / "soft.txt");
    const fs::path names[] = {source_, dir_ / "hard.txt", dir_ / "soft.txt", dir_ / "." / "source.txt",
                              dir_ / ".." / dir_.path().filename() / "source.txt"};
    for (const fs::path& name : names) {
        SCOPED_TRACE(name.string());
        platform_.console.clear();
        EXPECT_EQ(run(source_, name), STATUS_ERROR);
        EXPECT_EQ(platform_.console.text(), "\nFATAL: CIPIT, cannot cipher file to itself\n");
        EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(source_), original);
    }
}

TEST_F(FileFailureTest, BufferThatCannotBeObtainedEndsTheRunInOrder) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves far more address space than the limit this test sets";
#else
    test::write_file(source_, test::random_bytes(2 * CHUNK_SIZE, 9));
    test::write_file(destination_, std::string("kept"));
    const test::ChildOutcome outcome = test::run_in_child([&] {
        // The job runs on this thread, whose heap is the one exhausted below:
        // a worker thread would have an arena of its own, which earlier tests
        // of this process may have left with free blocks.
        test::FailingThreads no_threads([](ThreadUse, int) { return true; });
        // Limit the address space, take all the memory there is in small
        // blocks, and give back a little: enough for a message, far less
        // than a chunk buffer. The standard console, made on first use, gets
        // its buffer before.
        console();
        std::ifstream statm("/proc/self/statm");
        unsigned long pages = 0;
        statm >> pages;
        const rlim_t in_use = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
        const struct rlimit limit = {in_use + 4 * CHUNK_SIZE, in_use + 4 * CHUNK_SIZE};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) throw std::runtime_error("setrlimit failed");
        void* held = nullptr;  // a chain of blocks, each holding the address of the one before
        while (void* block = std::malloc(4096)) {
            *static_cast<void**>(block) = held;
            held = block;
        }
        for (int i = 0; i < 16 && held != nullptr; ++i) {
            void* before = *static_cast<void**>(held);
            std::free(held);
            held = before;
        }
        encrypt(source_, destination_);
    });
    EXPECT_EQ(outcome.status, STATUS_ERROR);
    EXPECT_EQ(outcome.text, "\nFATAL: NOMEM, not enough memory\n");
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(destination_), test::Bytes({'k', 'e', 'p', 't'}));
    EXPECT_TRUE(test::temporaries_in(dir_.path()).empty());
#endif
}

TEST_F(FileFailureTest, StopSignalLeavesTheDestinationAsItWas) {
    struct Case {
        int signal;
        int status;
        const char* text;
    };
    const Case cases[] = {
        {SIGINT, STATUS_BREAK, "\n[[[ ctrl-BREAK abort ]]]\n"},
        {SIGTERM, 128 + SIGTERM, ""},
        {SIGHUP, 128 + SIGHUP, ""},
    };
    test::write_file(source_, test::random_bytes(3 * CHUNK_SIZE + 5, 8));
    const test::Bytes source = test::read_file(source_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        for (const bool exists : {false, true}) {
            fs::remove(destination_);
            if (exists) test::write_file(destination_, std::string("old"));
            // The flag cannot be lowered for other tests' sake: raised in a child only.
            const test::ChildOutcome outcome = test::run_in_child([&] {
                raise_stop_signal(c.signal);
                encrypt(source_, destination_);
            });
            EXPECT_EQ(outcome.status, c.status);
            EXPECT_EQ(outcome.text, c.text);
            expect_nothing_changed(exists, source);
        }
    }
}

// Faults of the file system while a destination is written: the run ends
// with the message, the temporary goes, an existing destination is kept.
TEST_F(FileFailureTest, FailedWriteSyncOrRenameKeepsTheOldDestination) {
    struct Case {
        const char* what;
        std::optional<std::size_t> write_limit;
        int write_error;
        int fsync_error;
        int rename_error;
        const char* text;
    };
    const Case cases[] = {
        {"full device at the first byte", 0, ENOSPC, 0, 0,
         "\nFATAL: WRIO, i/o error during write. No space left on device\n"},
        {"short write, then a full device", 4100, ENOSPC, 0, 0,
         "\nFATAL: WRIO, i/o error during write. No space left on device\n"},
        {"write without progress", 8, 0, 0, 0, "\nFATAL: WRIO, i/o error during write. Input/output error\n"},
        {"failed sync", std::nullopt, 0, EIO, 0, "\nFATAL: WRIO, i/o error during write. Input/output error\n"},
        {"failed rename", std::nullopt, 0, 0, EXDEV,
         "\nFATAL: WRIO, i/o error during write. Invalid cross-device link\n"},
    };
    test::write_file(source_, test::random_bytes(10000, 11));
    const test::Bytes source = test::read_file(source_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool exists : {false, true}) {
            fs::remove(destination_);
            if (exists) test::write_file(destination_, std::string("old"));
            platform_.console.clear();
            int status = -1;
            {
                test::FaultyFileSystem faults;
                faults.write_limit = c.write_limit;
                faults.write_error = c.write_error;
                faults.fsync_error = c.fsync_error;
                faults.rename_error = c.rename_error;
                try {
                    cipher_file(source_.string(), destination_.string(), EncryptFirst, CipherMode::Cbc,
                                test::FILE_TEST_VECTOR, true, true);
                } catch (const ProcessExit& end) {
                    status = end.status;
                }
            }
            EXPECT_EQ(status, STATUS_ERROR);
            EXPECT_EQ(platform_.console.text(), c.text);
            expect_nothing_changed(exists, source);
        }
    }
}

TEST_F(FileFailureTest, SourceChangedWhileReadEndsTheRun) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
    };
    const Case cases[] = {
        {"grown", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "appended"; }},
        {"shrunk", [](const fs::path& p) { fs::resize_file(p, 100); }},
        {"rewritten to the same size", [](const fs::path& p) {
             std::fstream(p, std::ios::in | std::ios::out | std::ios::binary) << "x";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::write_file(source_, test::random_bytes(3 * CHUNK_SIZE, 12));
        test::write_file(destination_, std::string("old"));
        platform_.console.clear();
        int status = -1;
        {
            test::FaultyFileSystem faults;
            faults.after_first_read = [&] {
                // A modification time surely different from the one read before.
                ::usleep(10000);
                c.change(source_);
            };
            status = run(source_, destination_);
        }
        EXPECT_EQ(status, STATUS_ERROR);
        EXPECT_EQ(platform_.console.text(), "\nERROR: CHANGED, input file changed while being read\n");
        EXPECT_EQ(test::read_file(destination_), test::Bytes({'o', 'l', 'd'}));
        EXPECT_TRUE(test::temporaries_in(dir_.path()).empty());
    }
}

TEST_F(FileFailureTest, SourceLockedByAnotherRunIsRefusedBeforeWriting) {
    // Another open file holding the lock stands for another run.
    const int other = ::open(source_.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(run(source_, destination_), STATUS_ERROR);
    ::close(other);
    EXPECT_EQ(platform_.console.text(), "\nERROR: INUSE, file is in use by another run\n");
    EXPECT_EQ(platform_.speaker.tones, std::vector<unsigned>{ERROR_TONE_HZ});
    EXPECT_FALSE(fs::exists(destination_));
    EXPECT_TRUE(test::temporaries_in(dir_.path()).empty());
    // Without the other holder the same file goes through.
    EXPECT_EQ(run(source_, destination_), -1);
}

}  // namespace
}  // namespace kobalt
