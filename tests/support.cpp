#include "tests/support.h"

#include <cerrno>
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

// In the child: standard input from /dev/null, then build/kobalt with `args` in `cwd`.
[[noreturn]] void exec_kobalt(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    std::vector<char*> argv;
    std::string program = KOBALT_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

// Reads `fd` to its end (a terminal whose other side is closed reports EIO),
// then waits for `child`.
RunResult collect(int fd, pid_t child, const OutputWatcher& watch) {
    RunResult result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
        if (watch) watch(child, result.output);
    }
    ::close(fd);
    int wait_status = 0;
    while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    result.core_dumped = WIFSIGNALED(wait_status) && WCOREDUMP(wait_status);
    return result;
}

}  // namespace

RunResult run_kobalt(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                     const OutputWatcher& watch) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        exec_kobalt(args, cwd);
    }
    ::close(pipe_fds[1]);
    return collect(pipe_fds[0], child, watch);
}

RunResult run_kobalt_on_terminal(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    // A raw terminal, so that the bytes arrive as written ("\n" stays "\n").
    struct termios raw {};
    ::cfmakeraw(&raw);
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, &raw, nullptr);
    if (child < 0) throw std::runtime_error("forkpty failed");
    if (child == 0) exec_kobalt(args, cwd);
    return collect(master, child, {});
}

int run_kobalt_without_stdout(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(STDOUT_FILENO);
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        std::string program = KOBALT_BINARY;
        std::vector<std::string> copies = args;
        std::vector<char*> argv{program.data()};
        for (auto& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int wait_status = 0;
    while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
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

bool tools_required() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

std::filesystem::path test_data(const std::string& name) { return std::filesystem::path(KOBALT_TEST_DATA) / name; }

}  // namespace kobalt::test
