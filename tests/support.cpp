#include "tests/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <pty.h>
#include <random>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace kobalt::test {
namespace {

// In the child: the resource limits, standard input from /dev/null, then
// build/kobalt with `args` in `cwd`.
[[noreturn]] void exec_kobalt(const std::vector<std::string>& args, const RunOptions& options) {
    for (const ResourceLimit& limit : options.limits) {
        const struct rlimit wanted {limit.soft, limit.hard};
        if (::setrlimit(limit.resource, &wanted) != 0) ::_exit(126);
    }
    for (const int signal : options.ignored_signals) ::signal(signal, SIG_IGN);
    // Opened where the lowest free descriptor is (standard output when it is
    // closed), and closed again once it stands in for standard input.
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd > STDIN_FILENO) {
        ::dup2(null_fd, STDIN_FILENO);
        ::close(null_fd);
    }
    if (::chdir(options.cwd.c_str()) != 0) ::_exit(127);
    std::vector<char*> argv;
    std::string program = options.program.empty() ? std::string(KOBALT_BINARY) : options.program.string();
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

int wait_for(pid_t child, RunResult& result) {
    int wait_status = 0;
    while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    result.core_dumped = WIFSIGNALED(wait_status) && WCOREDUMP(wait_status);
    return result.status;
}

// Reads `fd` to its end (a terminal whose other side is closed reports EIO),
// leaving out its first `skip` bytes, then waits for `child`.
RunResult collect(int fd, pid_t child, const OutputWatcher& watch, std::size_t skip) {
    RunResult result;
    std::string buffer(4096, '\0');
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::size_t from = 0;
        if (skip > 0) {
            from = std::min(skip, static_cast<std::size_t>(n));
            skip -= from;
            if (from == static_cast<std::size_t>(n)) continue;
        }
        result.output.append(buffer.data() + from, static_cast<std::size_t>(n) - from);
        if (watch) watch(child, result.output);
    }
    ::close(fd);
    wait_for(child, result);
    return result;
}

// Fills the pipe `fds` to the brim; returns how many bytes it holds.
std::size_t fill_pipe(const int fds[2]) {
    if (::fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) throw std::runtime_error("fcntl failed");
    const std::string filler(4096, '.');
    std::size_t filled = 0;
    for (;;) {
        const ssize_t n = ::write(fds[1], filler.data(), filler.size());
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (::fcntl(fds[1], F_SETFL, 0) != 0) throw std::runtime_error("fcntl failed");
    return filled;
}

}  // namespace

RunResult run_kobalt(const std::vector<std::string>& args, const RunOptions& options) {
    if (options.output == StandardOutput::TERMINAL) {
        // A raw terminal, so that the bytes arrive as written ("\n" stays "\n").
        struct termios raw {};
        ::cfmakeraw(&raw);
        int master = -1;
        const pid_t child = ::forkpty(&master, nullptr, &raw, nullptr);
        if (child < 0) throw std::runtime_error("forkpty failed");
        if (child == 0) exec_kobalt(args, options);
        if (options.started) options.started(child);
        return collect(master, child, options.watch, 0);
    }

    int pipe_fds[2] = {-1, -1};
    if (options.output != StandardOutput::CLOSED && ::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    std::size_t filled = 0;
    if (options.output == StandardOutput::FULL_PIPE) filled = fill_pipe(pipe_fds);
    if (options.output == StandardOutput::UNREAD_PIPE) {
        ::close(pipe_fds[0]);
        pipe_fds[0] = -1;
    }
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        if (options.output == StandardOutput::CLOSED) {
            ::close(STDOUT_FILENO);
        } else {
            ::dup2(pipe_fds[1], STDOUT_FILENO);
            if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
            ::close(pipe_fds[1]);
        }
        exec_kobalt(args, options);
    }
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    if (options.started) options.started(child);
    if (pipe_fds[0] < 0) {
        RunResult result;
        wait_for(child, result);
        return result;
    }
    return collect(pipe_fds[0], child, options.watch, filled);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kobalt-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string count_text(unsigned long long blocks) {
    std::array<char, 32> digits{};
    const int width = std::snprintf(digits.data(), digits.size(), "%05llu", blocks);
    return std::string(digits.data(), static_cast<std::size_t>(width));
}

std::string screen_line(const std::string& text) {
    std::string line;
    std::size_t cursor = 0;
    const std::size_t last_break = text.rfind('\n');
    for (const char c : text.substr(last_break == std::string::npos ? 0 : last_break + 1)) {
        if (c == '\b') {
            if (cursor > 0) --cursor;
            continue;
        }
        if (cursor == line.size())
            line.push_back(c);
        else
            line[cursor] = c;
        ++cursor;
    }
    return line.substr(0, line.find_last_not_of(' ') + 1);
}

::testing::AssertionResult same_bytes(const char* actual_text, const char* expected_text,
                                      std::span<const std::uint8_t> actual, std::span<const std::uint8_t> expected) {
    const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    if (a == actual.end() && e == expected.end()) return ::testing::AssertionSuccess();
    const auto offset = static_cast<std::size_t>(a - actual.begin());
    const auto value = [](std::span<const std::uint8_t>::iterator at, std::span<const std::uint8_t>::iterator end) {
        if (at == end) return std::string("its end");
        constexpr const char* digits = "0123456789abcdef";
        return std::string("0x") + digits[*at >> 4] + digits[*at & 15];
    };
    return ::testing::AssertionFailure() << actual_text << " and " << expected_text << " differ first at offset "
                                         << offset << ": " << value(a, actual.end()) << " against "
                                         << value(e, expected.end()) << " (sizes " << actual.size() << " and "
                                         << expected.size() << ")";
}

bool tools_required() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

std::filesystem::path test_data(const std::string& name) { return std::filesystem::path(KOBALT_TEST_DATA) / name; }

std::string transcript(const std::string& name, const std::filesystem::path& folder) {
    const std::filesystem::path path = test_data("transcripts/" + name + ".txt");
    if (!std::filesystem::is_regular_file(path)) throw std::runtime_error("no transcript " + path.string());
    const std::vector<std::uint8_t> bytes = read_file(path);
    const std::string text(bytes.begin(), bytes.end());
    return folder.empty() ? text : with_folder(text, folder);
}

std::string with_folder(std::string text, const std::filesystem::path& folder) {
    const std::string placeholder = "{folder}";
    const std::string replacement = folder.string();
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + replacement.size()))
        text.replace(at, placeholder.size(), replacement);
    return text;
}

}  // namespace kobalt::test
