// Whole runs of the binary around destinations and erases: two runs on one
// source, a source replaced while read, destinations that keep nothing,
// links, a locked folder, a closed standard output, a reader that never
// comes, and the permissions of what is written.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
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
// These arrays hold the same bytes as the switch text above, so libcrypto can compute the expected
// output.
constexpr DesKey KEY = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
constexpr DesVector VECTOR = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};

// Long enough in CFB8 for a second run or a change to meet the first mid-file.
test::Bytes large_source(const fs::path& path) {
    // 16 << 20 bytes is 16 MiB.
    test::Bytes plain = test::random_bytes(16u << 20, 21);
    test::write_file(path, plain);
    return plain;
}

TEST(DestinationRun, SecondRunOnTheSameSourceIsRefused) {
    test::TempDir dir;
    const test::Bytes plain = large_source(dir / "big.bin");
    const std::vector<std::string> args = {"big.bin", "big.enc", KEY_SWITCH, VECTOR_SWITCH,
                                           "/E",      "/M:CFB8", "/S",       "/B"};
    test::RunResult second;
    bool started = false;
    // The callback sees the output so far. The `started` flag makes the second run start only
    // once, after "Encrypting" appears and the first run holds the source's lock.
    const test::RunResult first = test::run_kobalt(args, dir.path(), [&](int, const std::string& output) {
        if (started || output.find("Encrypting") == std::string::npos) return;
        started = true;
        if (test::wait_for_lock(dir / "big.bin")) second = test::run_kobalt(args, dir.path());
    });
    ASSERT_TRUE(started);
    EXPECT_EQ(second.status, STATUS_ERROR);
    // Only the tail of the second run's output is compared with the transcript.
    EXPECT_TRUE(second.output.ends_with(test::transcript("destination/second_run_refused_tail"))) << second.output;
    // The first run still finishes, erases the source with /S, and writes the full CFB8
    // ciphertext.
    EXPECT_EQ(first.status, STATUS_OK);
    EXPECT_NE(first.output.find("\n            big.bin secure erased"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "big.bin"));
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / "big.enc"),
                        test::libcrypto_cipher(CipherMode::Cfb8, true, KEY, VECTOR, plain));
    // Neither run leaves a temporary in the folder.
    EXPECT_TRUE(test::temporaries_in(dir.path()).empty());
}

TEST(DestinationRun, SourceReplacedWhileReadIsNotErased) {
    test::TempDir dir;
    const test::Bytes plain = large_source(dir / "big.bin");
    const test::Bytes replacement = test::random_bytes(1000, 22);
    bool replaced = false;
    const test::RunResult run = test::run_kobalt(
        {"big.bin", "big.enc", KEY_SWITCH, VECTOR_SWITCH, "/E", "/M:CFB8", "/S", "/B"}, dir.path(),
        [&](int, const std::string& output) {
            if (replaced || output.find("Encrypting") == std::string::npos) return;
            replaced = true;
            ASSERT_TRUE(test::wait_for_lock(dir / "big.bin"));
            test::write_file(dir / "new.bin", replacement);
            // After the rename, the source's name points at a different file from the one being
            // read.
            fs::rename(dir / "new.bin", dir / "big.bin");  // saved over the source while it is read
        });
    ASSERT_TRUE(replaced);
    // The run completes the encryption but reports the source as not erased. The replacement
    // stays, and the ciphertext is of the original bytes.
    EXPECT_EQ(run.status, STATUS_NOT_ERASED);
    EXPECT_TRUE(run.output.ends_with(test::transcript("destination/source_changed_tail")))
        << run.output.substr(run.output.size() - std::min<std::size_t>(200, run.output.size()));
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / "big.bin"), replacement);
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / "big.enc"),
                        test::libcrypto_cipher(CipherMode::Cfb8, true, KEY, VECTOR, plain));
}

TEST(DestinationRun, DestinationThatKeepsNothingKeepsTheSource) {
    test::TempDir dir;
    // The FIFO stands beside /dev/null as a second destination that keeps nothing written to it.
    ASSERT_EQ(::mkfifo((dir / "out").c_str(), 0600), 0);
    const std::string destinations[] = {"/dev/null", (dir / "out").string()};
    for (const std::string& destination : destinations) {
        SCOPED_TRACE(destination);
        // Names without extension: the destination is used as typed.
        const test::Bytes content = test::random_bytes(5000, 23);
        test::write_file(dir / "plain", content);
        // A reader drains the FIFO.
        std::thread reader([&] {
            if (destination == "/dev/null") return;
            const int fd = ::open(destination.c_str(), O_RDONLY);
            std::vector<char> buffer(4096);
            while (fd >= 0 && ::read(fd, buffer.data(), buffer.size()) > 0) {
            }
            if (fd >= 0) ::close(fd);
        });
        const test::RunResult run = test::run_kobalt({"plain", destination, KEY_SWITCH, "/E", "/B", "/S"}, dir.path());
        reader.join();
        // /S asks for an erase, but a destination that keeps nothing leaves the source in place.
        EXPECT_EQ(run.status, STATUS_NOT_ERASED);
        EXPECT_TRUE(run.output.ends_with(test::transcript("destination/keeps_nothing_tail")))
            << run.output;
        EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / "plain"), content);
    }
}

TEST(DestinationRun, SymbolicLinkIsReplacedAndItsTargetUntouched) {
    test::TempDir dir;
    const test::Bytes content = test::random_bytes(64, 24);
    test::write_file(dir / "a.txt", content);
    test::write_file(dir / "victim", std::string("victim"));
    // The destination name is a symbolic link to another file.
    fs::create_symlink(dir / "victim", dir / "a.enc");
    const test::RunResult run =
        test::run_kobalt({"a.txt", "a.enc", KEY_SWITCH, VECTOR_SWITCH, "/E", "/B", "/M:CBC"}, dir.path());
    EXPECT_EQ(run.status, STATUS_OK);
    // The link is replaced by a regular file, and the file it pointed to keeps its content.
    EXPECT_FALSE(fs::is_symlink(dir / "a.enc"));
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / "a.enc"),
                        test::libcrypto_cipher(CipherMode::Cbc, true, KEY, VECTOR, content));
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / "victim"), test::Bytes({'v', 'i', 'c', 't', 'i', 'm'}));
}

TEST(DestinationRun, SourceInALockedFolderIsUntouched) {
    test::TempDir dir;
    fs::create_directory(dir / "locked");
    fs::create_directory(dir / "out");
    const test::Bytes content = test::random_bytes(3000, 25);
    test::write_file(dir / "locked" / "secret.txt", content);
    // The file itself is writable by everyone, so only the folder's permissions protect it.
    fs::permissions(dir / "locked" / "secret.txt", fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read | fs::perms::group_write |
                                                       fs::perms::others_read | fs::perms::others_write);
    // Every user can reach the test folder and write into out.
    test::open_to_everyone(dir.path());
    test::open_to_everyone(dir / "out");
    // Nobody may add or remove names in the locked folder (its owner included).
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // As user 65534 when the tests run as root, who ignores permission bits;
    // that user starts a copy of the binary it can reach.
    const test::SharedBinary& shared = test::binary_for_every_user();
    // Without a copy of the binary that every user can run, the test is skipped with the reason
    // found.
    if (shared.program.empty()) KOBALT_SKIP_WITHOUT_TOOL(shared.problem);
    test::RunOptions options(dir.path());
    options.program = shared.program;
    // The child prints the run's output and throws its status as ProcessExit, so the outcome
    // carries both.
    const test::ChildOutcome outcome = test::run_in_child(
        [&] {
            const test::RunResult run =
                test::run_kobalt({"locked/secret.txt", "out/*.enc", KEY_SWITCH, "/E", "/B", "/S"}, options);
            print_text(run.output);
            throw ProcessExit{run.status};
        },
        true);
    // Restores the folder's permissions before the checks, so the temporary folder can be removed
    // afterwards.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    // The file is encrypted into out but cannot be erased from the locked folder.
    EXPECT_EQ(outcome.status, STATUS_NOT_ERASED);
    EXPECT_TRUE(outcome.text.ends_with(test::transcript("destination/locked_folder_tail")))
        << outcome.text;
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / "locked" / "secret.txt"), content);
    // The destination holds as many bytes as the source.
    EXPECT_EQ(fs::file_size(dir / "out" / "secret.enc"), 3000u);
}

TEST(DestinationRun, ClosedStandardOutputIsNotWrittenIntoTheDestination) {
    test::TempDir dir;
    const test::Bytes content = test::random_bytes(100000, 26);
    test::write_file(dir / "a.txt", content);
    // Without /B the block counter is printed all along.
    const test::RunResult run = test::run_kobalt({"a.txt", "a.enc", KEY_SWITCH, VECTOR_SWITCH, "/E", "/M:CBC"},
                                                 test::RunOptions(dir.path(), test::StandardOutput::CLOSED));
    EXPECT_EQ(run.status, STATUS_OK);
    EXPECT_PRED_FORMAT2(
        test::same_bytes, test::read_file(dir / "a.enc"),
        test::libcrypto_cipher(CipherMode::Cbc, true, KEY, VECTOR, test::with_fill(CipherMode::Cbc, content)));
}

TEST(DestinationRun, BreakWhileBlockedOnAFifoWithoutReader) {
    test::TempDir dir;
    test::write_file(dir / "a.txt", std::string("plain"));
    // Opening a FIFO for writing blocks until a reader opens it, and none ever does here.
    ASSERT_EQ(::mkfifo((dir / "out.fifo").c_str(), 0600), 0);
    // Only a hung run is ended from outside, long after a break should have.
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    // The run callback writes `child` and the watchdog thread reads it, so it is atomic.
    std::atomic<int> child{0};
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> held(lock);
        // Waits up to 60 seconds for `done`; only a run still going then, with a known pid, is
        // killed.
        if (!finished.wait_for(held, std::chrono::seconds(60), [&] { return done; }) && child != 0) {
            ::kill(child, SIGKILL);
        }
    });
    bool signalled = false;
    const test::RunResult run =
        test::run_kobalt({"a.txt", "out.fifo", KEY_SWITCH, "/E"}, dir.path(), [&](int pid, const std::string& output) {
            child = pid;
            // SIGINT is sent only once, when the block counter first appears in the output.
            if (!signalled && output.find("block: ") != std::string::npos) {
                ::kill(pid, SIGINT);
                signalled = true;
            }
        });
    {
        // `done` is set under the lock, so the watchdog's predicate cannot miss it before the
        // notify.
        std::lock_guard<std::mutex> held(lock);
        done = true;
    }
    finished.notify_one();
    watchdog.join();
    ASSERT_TRUE(signalled);
    EXPECT_EQ(run.status, STATUS_BREAK);
    EXPECT_TRUE(run.output.ends_with(test::transcript("break/abort_line"))) << run.output;
}

TEST(DestinationRun, PermissionsOfWhatIsWritten) {
    struct Case {
        const char* what;
        unsigned source_mode;
        const char* direction;
        unsigned expected;
    };
    // Encrypted output keeps the source's bits and adds owner write; decrypted output is 0600
    // whatever the source allows.
    const Case cases[] = {
        {"encrypted: the source's bits plus owner write", 0444, "/E", 0644},
        {"encrypted: private stays private", 0600, "/E", 0600},
        {"decrypted from a world-readable file", 0644, "/D", 0600},
        {"decrypted from a file open to all", 0666, "/D", 0600},
    };
    // A fixed umask of 022 makes the expected modes independent of the environment; the old umask
    // is restored after the loop.
    const mode_t saved = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        test::write_file(dir / "in.dat", test::random_bytes(64, 27));
        ASSERT_EQ(::chmod((dir / "in.dat").c_str(), c.source_mode), 0);
        // The destination first exists with mode 0666, so the expected mode shows that the old
        // file's bits are not kept.
        test::write_file(dir / "out.dat", std::string("old"));
        ASSERT_EQ(::chmod((dir / "out.dat").c_str(), 0666), 0);
        const test::RunResult run = test::run_kobalt({"in.dat", "out.dat", KEY_SWITCH, c.direction, "/B"}, dir.path());
        EXPECT_EQ(run.status, STATUS_OK);
        struct stat status {};
        ASSERT_EQ(::stat((dir / "out.dat").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.expected);
        EXPECT_EQ(fs::file_size(dir / "out.dat"), 64u);
    }
    ::umask(saved);
}

}  // namespace
}  // namespace kobalt
