// The binary keeps its memory to itself: no core file, whatever the limit it
// was started with; a file size limit ends in a write error, not a kill; and
// the pages of key material are kept out of swap and core files.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/secret.h"
#include "report/report.h"
#include "tests/files_support.h"
#include "tests/support.h"

namespace kobalt {
namespace {


// The soft and hard values of one line of /proc/PID/limits, e.g.
// "Max core file size        0                    0                    bytes".
std::vector<std::string> limit_values(int process, const std::string& name) {
    std::ifstream limits("/proc/" + std::to_string(process) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind(name, 0) != 0) continue;
        std::istringstream fields(line.substr(name.size()));
        std::string soft, hard;
        fields >> soft >> hard;
        return {soft, hard};
    }
    return {};
}

TEST(ProcessGuard, NoCoreFileWhileBlockedOnAFifo) {
    // Started with core files allowed; a destination FIFO without a reader
    // holds the run in the open call while it is looked at and signalled.
    const test::TempDir folder;
    test::write_file(folder / "a.txt", std::string(1000, 'x'));
    ASSERT_EQ(::mkfifo((folder / "a.enc").c_str(), 0600), 0);

    std::vector<std::string> core_limit;
    int reader = -1;
    test::RunOptions options(folder.path());
    options.limits = {{RLIMIT_CORE, RLIM_INFINITY, RLIM_INFINITY}};  // core files allowed
    options.watch = [&](int child, const std::string& output) {
        if (reader >= 0 || output.find("Encrypting") == std::string::npos) return;
        core_limit = limit_values(child, "Max core file size");
        ::kill(child, SIGQUIT);
        // Should the signal not end it, a reader lets the run finish.
        reader = ::open((folder / "a.enc").c_str(), O_RDONLY | O_NONBLOCK);
    };
    const test::RunResult run = test::run_kobalt({"a.txt", "a.enc", "/K:abcdefgh", "/E"}, options);
    if (reader >= 0) ::close(reader);
    if (run.status == 126) GTEST_SKIP() << "cannot allow core files for the child (hard limit too low)";

    EXPECT_EQ(core_limit, (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(run.status, 128 + SIGQUIT);
    EXPECT_FALSE(run.core_dumped);
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        EXPECT_NE(entry.path().filename().string().rfind("core", 0), 0u) << entry.path();
    }
}

TEST(ProcessGuard, FileSizeLimitEndsInAWriteError) {
    const test::TempDir folder;
    test::write_file(folder / "a.txt", std::string(64 * 1024, 'x'));
    test::RunOptions options(folder.path());
    options.limits = {{RLIMIT_FSIZE, 4096, RLIM_INFINITY}};
    const test::RunResult run = test::run_kobalt({"a.txt", "a.enc", "/K:01-23-45-67-89-ab-cd-ef", "/E", "/B"}, options);
    EXPECT_EQ(run.output, test::transcript("guard/file_size_limit"));
    EXPECT_EQ(run.status, 1);
    // The destination is whole or absent: the cut-off temporary is removed.
    EXPECT_FALSE(std::filesystem::exists(folder / "a.enc"));
    EXPECT_TRUE(test::temporaries_in(folder.path()).empty());
}

// The VmFlags of the mapping that holds `address`, from /proc/self/smaps.
std::string mapping_flags(const void* address) {
    const auto target = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> start >> dash >> end && dash == '-') {
            inside = start <= target && target < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line.substr(8) + " ";
        }
    }
    return {};
}

alignas(4096) std::array<std::uint8_t, 3 * 4096> static_secret{};

TEST(ProcessGuard, SecretPagesKeptOutOfSwapAndCoreFiles) {
    struct rlimit lockable {};
    ::getrlimit(RLIMIT_MEMLOCK, &lockable);
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer turns mlock into a call that does nothing.
    const bool may_lock = false;
    std::cout << "mlock is ignored under AddressSanitizer: only the core file exclusion is checked\n";
#else
    const bool may_lock = ::geteuid() == 0 || lockable.rlim_cur >= 1024 * 1024;
    if (!may_lock) std::cout << "locked-memory limit too low here: only the core file exclusion is checked\n";
#endif

    // A static area (its middle page only) and a heap block for secrets.
    keep_pages_private(static_secret.data() + 4096, 100);
    void* block = allocate_secret_block(100);
    struct Case {
        const char* what;
        const void* address;
        bool kept;
    };
    const Case cases[] = {
        {"static page asked for", static_secret.data() + 4096, true},
        {"static page after it", static_secret.data() + 2 * 4096, false},
        {"heap block", block, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string flags = mapping_flags(c.address);
        ASSERT_FALSE(flags.empty());
        EXPECT_EQ(flags.find(" dd ") != std::string::npos, c.kept) << flags;
        if (may_lock) {
            EXPECT_EQ(flags.find(" lo ") != std::string::npos, c.kept) << flags;
        }
    }
    release_secret_block(block);
}

TEST(ProcessGuard, RefusedLockingChangesNothing) {
    const test::TempDir folder;
    test::open_to_everyone(folder.path());
    test::write_file(folder / "a.txt", std::string(5000, 'x'));
    const std::vector<std::string> args = {"a.txt", "a.enc", "/K:correct horse", "/E", "/M:CBC"};
    const test::RunResult normal = test::run_kobalt(args, folder.path());
    ASSERT_EQ(normal.status, 0);
    const test::Bytes expected = test::read_file(folder / "a.enc");
    std::filesystem::remove(folder / "a.enc");

    // An ordinary user with no locked memory allowed: every lock is refused.
    // User 65534 (when the tests run as root) starts a copy it can reach.
    const test::SharedBinary& shared = test::binary_for_every_user();
    if (shared.program.empty()) KOBALT_SKIP_WITHOUT_TOOL(shared.problem);
    test::RunOptions options(folder.path());
    options.program = shared.program;
    const test::ChildOutcome refused = test::run_in_child(
        [&] {
            const struct rlimit none {0, 0};
            if (::setrlimit(RLIMIT_MEMLOCK, &none) != 0) throw ProcessExit{98};
            const test::RunResult run = test::run_kobalt(args, options);
            print_text(run.output);
            if (run.status != 0) throw ProcessExit{run.status};
        },
        true);
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.text, normal.output);
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(folder / "a.enc"), expected);
}

}  // namespace
}  // namespace kobalt
