// Ctrl-C during a run: the abort line once, status 2, no totals, and a
// destination holding what was transformed so far.
// The DES_* calls of libcrypto are the independent reference here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <openssl/des.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/signals.h"
#include "report/report.h"
#include "tests/support.h"

namespace kobalt {
namespace {

const std::string kAbortLine = "\n[[[ ctrl-BREAK abort ]]]\n";

// Counts the occurrences of `part` in `text`.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Starts the binary in `cwd`, sends SIGINT twice in a row once `trigger` has
// appeared on its standard output, and collects the rest.
test::RunResult run_and_break(const std::vector<std::string>& args, const std::string& cwd, const std::string& trigger,
                              bool& signalled) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        std::string program = KOBALT_BINARY;
        std::vector<std::string> copies = args;
        std::vector<char*> argv{program.data()};
        for (auto& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    test::RunResult result;
    signalled = false;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(buffer.data(), static_cast<std::size_t>(n));
        if (!signalled && result.output.find(trigger) != std::string::npos) {
            ::kill(child, SIGINT);
            ::kill(child, SIGINT);  // a second break changes nothing
            signalled = true;
        }
    }
    ::close(pipe_fds[0]);
    int wait_status = 0;
    while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return result;
}

TEST(Break, DuringALargeEightBitFile) {
    test::TempDir dir;
    std::vector<std::uint8_t> plain(16u << 20);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    test::write_file(dir / "big.bin", plain);

    bool signalled = false;
    const test::RunResult run = run_and_break(
        {"big.bin", "big.enc", "/E", "/K:01-23-45-67-89-AB-CD-EF", "/M:CFB8", "/V:10-32-54-76-98-ba-dc-fe"},
        dir.path().string(), "block: ", signalled);
    ASSERT_TRUE(signalled) << run.output;

    EXPECT_EQ(run.status, STATUS_BREAK);
    EXPECT_EQ(count_of(run.output, kAbortLine), 1u);
    EXPECT_TRUE(run.output.ends_with(kAbortLine)) << run.output.substr(run.output.size() - std::min<std::size_t>(200, run.output.size()));
    EXPECT_EQ(run.output.find("Totals"), std::string::npos);

    // The destination is a prefix of the full output, from libcrypto.
    const std::vector<std::uint8_t> written = test::read_file(dir / "big.enc");
    ASSERT_LT(written.size(), plain.size()) << "the run ended before the break reached it";
    DES_cblock key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    DES_cblock vector = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe};
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key, &schedule);
    std::vector<std::uint8_t> expected(written.size());
    DES_cfb_encrypt(plain.data(), expected.data(), 8, static_cast<long>(written.size()), &schedule, &vector, DES_ENCRYPT);
    EXPECT_TRUE(written == expected);
}

TEST(Break, StopOnBreakPrintsTheLineAndEndsWithStatusTwo) {
    test::FakePlatform platform;
    stop_on_break();  // no break yet: nothing happens
    EXPECT_EQ(platform.console.text(), "");
    raise_break_flag();
    try {
        stop_on_break();
        FAIL() << "no end of the run";
    } catch (const ProcessExit& end) {
        EXPECT_EQ(end.status, STATUS_BREAK);
    }
    clear_break_flag();
    EXPECT_EQ(platform.console.text(), kAbortLine);
}

}  // namespace
}  // namespace kobalt
