/*
 * Starts the built binary in a child process with the standard streams, terminal, environment,
 * limits and processors a test asks for, and collects what it writes. run_kobalt opens a
 * pseudo-terminal and pipes and forks. The child rearranges its descriptors and exec_kobalt
 * applies limits, affinity and the working folder before execve. The parent closes the child's
 * ends, ignores SIGPIPE only while collect polls every stream to its end, types terminal input and
 * feeds standard input, and wait_for then reaps the child. A screen model, a byte-comparison
 * predicate for gtest, and transcript and temporary-folder helpers complete the set.
 */
#include "tests/support.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>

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
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <random>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace kobalt::test {
namespace {

// The tests decide where a key comes from: a KOBALT_KEY of the shell that
// runs them would reach every command line parsed in this process.
[[maybe_unused]] const bool no_inherited_key = (::unsetenv("KOBALT_KEY"), true);

// The environment kobalt is started with: the tests' own without any
// KOBALT_KEY and without the variables the options set, then those.
std::vector<std::string> child_environment(const RunOptions& options) {
    // Matches by name plus "=", so an option named PATH replaces "PATH=/bin" but leaves "PATHS=x"
    // alone.
    const auto replaced = [&options](std::string_view entry) {
        if (entry.starts_with("KOBALT_KEY=")) return true;
        for (const auto& [name, value] : options.environment)
            if (entry.starts_with(name + "=")) return true;
        return false;
    };
    std::vector<std::string> entries;
    // Read in the parent before fork, so the child only points envp into strings that already
    // exist.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!replaced(*entry)) entries.emplace_back(*entry);
    // Appended in the options' order after the kept entries; a name given twice in the options
    // appears twice.
    for (const auto& [name, value] : options.environment) entries.push_back(name + "=" + value);
    return entries;
}

// In the child: the resource limits, standard input from /dev/null, then
// build/kobalt with `args` in `cwd`.
[[noreturn]] void exec_kobalt(const std::vector<std::string>& args, const RunOptions& options,
                              std::vector<std::string>& environment) {
    // Status 126 marks a failed setup step, apart from the 127 of a failed chdir or execve.
    for (const ResourceLimit& limit : options.limits) {
        const struct rlimit wanted {limit.soft, limit.hard};
        if (::setrlimit(limit.resource, &wanted) != 0) ::_exit(126);
    }
    // Ignored dispositions survive execve, so the binary starts with these signals already
    // ignored.
    for (const int signal : options.ignored_signals) ::signal(signal, SIG_IGN);
    if (options.processors != 0) {
        // The first processors of the test's own affinity mask, as taskset would.
        cpu_set_t mine;
        cpu_set_t chosen;
        CPU_ZERO(&chosen);
        if (::sched_getaffinity(0, sizeof mine, &mine) != 0) ::_exit(126);
        unsigned taken = 0;
        // With a mask of CPUs {2, 3, 5, 7} and processors 2, chosen is {2, 3}; a mask with fewer
        // CPUs than asked gives all of them.
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < options.processors; ++cpu) {
            if (!CPU_ISSET(cpu, &mine)) continue;
            CPU_SET(cpu, &chosen);
            ++taken;
        }
        if (::sched_setaffinity(0, sizeof chosen, &chosen) != 0) ::_exit(126);
    }
    if (!options.input && options.input_file.empty()) {
        // Opened where the lowest free descriptor is (standard output when it
        // is closed), and closed again once it stands in for standard input.
        const int null_fd = ::open("/dev/null", O_RDONLY);
        // A result of 0 means standard input was closed and /dev/null already took its place; on
        // failure (-1) standard input stays as it is.
        if (null_fd > STDIN_FILENO) {
            ::dup2(null_fd, STDIN_FILENO);
            ::close(null_fd);
        }
    }
    // Done after the descriptors are set; a relative program path is then resolved by execve
    // against this new folder.
    if (::chdir(options.cwd.c_str()) != 0) ::_exit(127);
    std::vector<char*> argv;
    std::string program = options.program.empty() ? std::string(KOBALT_BINARY) : options.program.string();
    argv.push_back(program.data());
    // Copied because argv needs non-const char pointers; the copies must live until execve.
    std::vector<std::string> copies = args;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
}

// Retries wait4 on EINTR and reaps only `child`, then fills the status fields of `result` and
// returns its status.
int wait_for(pid_t child, RunResult& result) {
    int wait_status = 0;
    struct rusage usage {};
    // This child's own usage: the largest of all children would depend on
    // the tests run before.
    while (::wait4(child, &wait_status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.peak_memory_kib = static_cast<std::uint64_t>(usage.ru_maxrss);
    // A child killed by SIGKILL (9) gives 137, as a shell reports it.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    result.core_dumped = WIFSIGNALED(wait_status) && WCOREDUMP(wait_status);
    return result.status;
}

// Where the child's output is read from: standard output (a pipe or the
// terminal), beside a pipe the controlling terminal, standard error; and
// where its input is written to. The first `skip` bytes of standard output
// are left out.
struct Streams {
    int output = -1;
    int terminal = -1;  // the terminal's master side, also when it is `output`
    int error = -1;
    int input = -1;     // the writing end of standard input's pipe
    // The filler bytes fill_pipe left in the output pipe, which come out of it before anything the
    // child writes.
    std::size_t skip = 0;
};

// Writes what is left of `input` from `done` on without waiting; true when
// the pipe can take no more now or all is written, false when it is gone.
bool feed(int fd, const std::vector<std::uint8_t>& input, std::size_t& done) {
    // Writes at most 64 KiB per call. A write of 0 or an error such as EPIPE returns false; EAGAIN
    // returns true, so the caller waits for POLLOUT again.
    while (done < input.size()) {
        const ssize_t n = ::write(fd, input.data() + done, std::min<std::size_t>(input.size() - done, 65536));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
    return true;
}

// Reads the streams to their ends (a terminal whose other side is closed
// reports EIO), types the inputs as the terminal shows what they wait for,
// feeds standard input, then waits for `child` and notes whether the
// terminal echoes.
RunResult collect(const Streams& streams, pid_t child, const RunOptions& options) {
    RunResult result;
    std::size_t skip = streams.skip;
    const bool terminal_is_output = streams.terminal == streams.output;
    // Typed input waits for prompts in whichever text the terminal's bytes go to: the output when
    // the terminal is standard output, else the terminal text.
    std::string& shown = terminal_is_output ? result.output : result.terminal;
    std::size_t next_input = 0;
    // Each `after` is looked for only past the end of the previous match, so a prompt shown twice
    // is answered twice, in order.
    std::size_t looked_from = 0;
    std::size_t fed = 0;
    int input = streams.input;
    int held_input = -1;  // kept open after all was written (input_written)
    std::vector<pollfd> open;
    if (streams.output >= 0) open.push_back({streams.output, POLLIN, 0});
    if (streams.terminal >= 0 && !terminal_is_output) open.push_back({streams.terminal, POLLIN, 0});
    if (streams.error >= 0) open.push_back({streams.error, POLLIN, 0});
    // With input_written the pipe stays open in held_input so kobalt sees a stalled stream rather
    // than end of file; otherwise closing it gives kobalt end of file.
    const auto input_done = [&] {
        if (options.input_written) {
            held_input = input;
            options.input_written(child);
        } else {
            ::close(input);
        }
        input = -1;
    };
    if (input >= 0) {
        // An empty input is done at once, without ever polling for POLLOUT.
        if (options.input->empty()) {
            input_done();
        } else {
            open.push_back({input, POLLOUT, 0});
        }
    }
    std::string buffer(4096, '\0');
    while (!open.empty()) {
        // No timeout: the loop ends only when every stream reaches its end. A poll error other
        // than EINTR stops collecting and goes straight to waiting for the child.
        if (::poll(open.data(), open.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // i advances only when the entry stays; an erase leaves i on the entry that moved into its
        // place.
        for (std::size_t i = 0; i < open.size();) {
            if (open[i].revents == 0) {
                ++i;
                continue;
            }
            const int fd = open[i].fd;
            if (fd == input) {
                // Until all is written, or kobalt no longer reads.
                const bool more = (open[i].revents & POLLOUT) != 0 && feed(fd, *options.input, fed);
                if (more && fed < options.input->size()) {
                    open[i].revents = 0;
                    ++i;
                    continue;
                }
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
                // true means all was written; false means kobalt stopped reading, and then the
                // pipe is closed without calling input_written.
                if (more) {
                    input_done();
                } else {
                    ::close(input);
                    input = -1;
                }
                continue;
            }
            // A terminal master whose other side is closed fails with EIO, and any such failure or
            // a 0 counts as the stream's end.
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            // i is unchanged and revents still set, so the same descriptor is read again.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            open[i].revents = 0;
            ++i;
            std::size_t from = 0;
            // Dropping the filler: with skip 5000 and two reads of 4096, the first is dropped
            // whole (skip 904) and the second keeps its last 3192 bytes.
            if (fd == streams.output && skip > 0) {
                from = std::min(skip, static_cast<std::size_t>(n));
                skip -= from;
                if (from == static_cast<std::size_t>(n)) continue;
            }
            const std::string_view piece(buffer.data() + from, static_cast<std::size_t>(n) - from);
            if (fd == streams.output) {
                result.output.append(piece);
                // Called after each piece with the whole output so far, not just the new piece.
                if (options.watch) options.watch(child, result.output);
            } else if (fd == streams.error) {
                result.error.append(piece);
            } else {
                result.terminal.append(piece);
            }
            // Only terminal bytes can trigger typing, which includes output when the terminal is
            // standard output.
            if (fd != streams.terminal) continue;
            while (next_input < options.typed.size()) {
                const TerminalInput& input = options.typed[next_input];
                // With shown "Key: " and looked_from 0, after "Key: " is found at 0 and the next
                // search starts at 5.
                const std::size_t at = shown.find(input.after, looked_from);
                if (at == std::string::npos) break;
                looked_from = at + input.after.size();
                if (::write(streams.terminal, input.text.data(), input.text.size()) < 0) break;
                ++next_input;
            }
        }
    }
    // The child is reaped only after all its streams ended, so output is never cut short.
    wait_for(child, result);
    if (input >= 0) ::close(input);
    if (held_input >= 0) ::close(held_input);
    if (streams.terminal >= 0) {
        // The master side still reads the settings the child left behind.
        struct termios settings {};
        // echo_at_end stays empty when the settings cannot be read.
        if (::tcgetattr(streams.terminal, &settings) == 0) result.echo_at_end = (settings.c_lflag & ECHO) != 0;
        ::close(streams.terminal);
    }
    if (streams.output >= 0 && !terminal_is_output) ::close(streams.output);
    if (streams.error >= 0) ::close(streams.error);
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
    std::vector<std::string> environment = child_environment(options);
    const bool to_terminal = options.output == StandardOutput::TERMINAL;
    int master = -1;
    int slave = -1;
    // A pseudo-terminal is needed both for TERMINAL output and for a controlling terminal beside a
    // pipe.
    if (to_terminal || options.controlling_terminal) {
        // Raw unless asked otherwise, so that the bytes arrive as written ("\n" stays "\n").
        struct termios raw {};
        ::cfmakeraw(&raw);
        // A null termios leaves the terminal with its default, cooked settings.
        if (::openpty(&master, &slave, nullptr, options.cooked_terminal ? nullptr : &raw, nullptr) != 0)
            throw std::runtime_error("openpty failed");
    }

    int pipe_fds[2] = {-1, -1};
    // True for PIPE, FULL_PIPE and UNREAD_PIPE.
    const bool piped =
        !to_terminal && options.output != StandardOutput::CLOSED && options.output != StandardOutput::FILE;
    if (piped && ::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    std::size_t filled = 0;
    // Filled before fork, so the child's first write blocks until collect reads the filler away.
    if (options.output == StandardOutput::FULL_PIPE) filled = fill_pipe(pipe_fds);
    if (options.output == StandardOutput::UNREAD_PIPE) {
        ::close(pipe_fds[0]);
        pipe_fds[0] = -1;
    }
    int error_fds[2] = {-1, -1};
    if (options.capture_error && ::pipe(error_fds) != 0) throw std::runtime_error("pipe failed");
    int input_fds[2] = {-1, -1};
    // Close-on-exec keeps the child's copy of the writing end from holding the pipe open after
    // execve, which would keep kobalt from ever seeing end of file; dup2 clears the flag on
    // standard input.
    if (options.input && ::pipe2(input_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // A session of its own: no terminal but the one given.
        ::setsid();
        if (slave >= 0) {
            ::ioctl(slave, TIOCSCTTY, 0);
            // Standard error always goes to the terminal here; a capture_error pipe replaces it
            // below.
            if (to_terminal) ::dup2(slave, STDOUT_FILENO);
            ::dup2(slave, STDERR_FILENO);
            ::close(slave);
            ::close(master);
        }
        if (options.output == StandardOutput::CLOSED) {
            ::close(STDOUT_FILENO);
        } else if (options.output == StandardOutput::FILE) {
            // Created with mode 0644 and emptied, like a shell's '>'.
            const int file = ::open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (file < 0 || ::dup2(file, STDOUT_FILENO) < 0) ::_exit(126);
            ::close(file);
        } else if (piped) {
            ::dup2(pipe_fds[1], STDOUT_FILENO);
            if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
            ::close(pipe_fds[1]);
        }
        // After the terminal setup, so the error pipe wins over the terminal for standard error.
        if (options.capture_error) {
            ::dup2(error_fds[1], STDERR_FILENO);
            ::close(error_fds[0]);
            ::close(error_fds[1]);
        }
        if (options.input) {
            ::dup2(input_fds[0], STDIN_FILENO);
        } else if (!options.input_file.empty()) {
            const int file = ::open(options.input_file.c_str(), O_RDONLY);
            if (file < 0 || ::dup2(file, STDIN_FILENO) < 0) ::_exit(126);
            ::close(file);
        }
        // As a shell starts it, whatever this process does about a reader that went away.
        ::signal(SIGPIPE, SIG_DFL);
        exec_kobalt(args, options, environment);
    }
    // The parent drops the child's ends so each reading end sees end of file once the child closes
    // its copies.
    if (slave >= 0) ::close(slave);
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    if (error_fds[1] >= 0) ::close(error_fds[1]);
    if (input_fds[0] >= 0) ::close(input_fds[0]);
    // Non-blocking so feed never stalls the poll loop.
    if (input_fds[1] >= 0 && ::fcntl(input_fds[1], F_SETFL, O_NONBLOCK) != 0) throw std::runtime_error("fcntl failed");
    // Runs before any output is read; with FULL_PIPE the child is still blocked on its first write
    // here.
    if (options.started) options.started(child);
    Streams streams;
    streams.terminal = master;
    streams.output = to_terminal ? master : pipe_fds[0];
    streams.error = error_fds[0];
    streams.input = input_fds[1];
    streams.skip = filled;
    // A kobalt that stops reading its input must not end this process.
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &before);
    // SIGPIPE is restored to this process's previous disposition after collecting.
    RunResult result = collect(streams, child, options);
    ::sigaction(SIGPIPE, &before, nullptr);
    return result;
}

// The state letter must be 'S', and argv[0] must equal KOBALT_BINARY, so a child started with
// another `program` gives false.
bool runs_kobalt_asleep(int pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream stat_file(proc + "/stat");
    std::string line;
    std::getline(stat_file, line);
    // The state letter follows the command name, which is in parentheses.
    const std::size_t name_end = line.rfind(')');
    // A process that is gone leaves line empty and gives false.
    if (name_end == std::string::npos || name_end + 2 >= line.size() || line[name_end + 2] != 'S') return false;
    std::ifstream cmdline_file(proc + "/cmdline", std::ios::binary);
    const std::string cmdline{std::istreambuf_iterator<char>(cmdline_file), std::istreambuf_iterator<char>()};
    return cmdline.starts_with(std::string(KOBALT_BINARY) + '\0');
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kobalt-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder readable only by its owner.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Errors are ignored so a destructor never throws.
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

// A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string count_text(unsigned long long blocks) {
    std::array<char, 32> digits{};
    // 42 gives "00042"; 1234567 keeps all seven digits, since 5 is only the minimum width.
    const int width = std::snprintf(digits.data(), digits.size(), "%05llu", blocks);
    return std::string(digits.data(), static_cast<std::size_t>(width));
}

// With columns 3, "abcd" puts a, b and c on row 0 and waits at column 2; d then starts row 1,
// giving "abc" and "d".
std::vector<std::string> screen_rows(const std::string& text, unsigned columns) {
    std::vector<std::vector<std::string>> rows(1);  // each cell holds one character
    std::size_t row = 0;
    std::size_t column = 0;
    bool waiting_to_wrap = false;
    const auto next_row = [&] {
        ++row;
        if (row == rows.size()) rows.emplace_back();
        column = 0;
        waiting_to_wrap = false;
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '\n') {
            next_row();
        } else if (byte == '\r') {
            column = 0;
            waiting_to_wrap = false;
        } else if (byte == '\b') {
            if (column > 0) --column;
            waiting_to_wrap = false;
        } else if (byte == '\a') {
        } else if (byte == 0x1B) {
            // Only ESC [ K is known; it clears by cutting the row's cells at the cursor.
            if (text.compare(at, 3, "\x1b[K") != 0) {
                throw std::invalid_argument("escape sequence the screen model does not know at " + std::to_string(at));
            }
            if (rows[row].size() > column) rows[row].resize(column);
            // Steps over the '[' and 'K'; the loop's increment passes the last byte.
            at += 2;
        } else if (byte < 0x20 || byte == 0x7F) {
            throw std::invalid_argument("control byte the screen model does not know at " + std::to_string(at));
        } else if ((byte & 0xC0) == 0x80 && column + (waiting_to_wrap ? 1 : 0) > 0) {
            // A UTF-8 continuation byte joins the character before it.
            rows[row][waiting_to_wrap ? column : column - 1].push_back(text[at]);
        } else {
            if (waiting_to_wrap) next_row();
            std::vector<std::string>& cells = rows[row];
            // Grows the row with blank cells up to the cursor, as after a clear or on a new row.
            if (cells.size() <= column) cells.resize(column + 1, " ");
            cells[column] = std::string(1, text[at]);
            // With columns 0 the cursor never waits to wrap.
            if (columns != 0 && column + 1 == columns) {
                waiting_to_wrap = true;
            } else {
                ++column;
            }
        }
    }
    std::vector<std::string> shown;
    for (const std::vector<std::string>& cells : rows) {
        std::string line;
        for (const std::string& cell : cells) line += cell;
        // A row of blanks gives find_last_not_of npos, and npos + 1 wraps to 0, giving an empty
        // row.
        shown.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    }
    return shown;
}

std::string screen_line(const std::string& text) { return screen_rows(text).back(); }

::testing::AssertionResult same_bytes(const char* actual_text, const char* expected_text,
                                      std::span<const std::uint8_t> actual, std::span<const std::uint8_t> expected) {
    // Stops at the shorter end, so a prefix of the other is a difference at that length.
    const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    if (a == actual.end() && e == expected.end()) return ::testing::AssertionSuccess();
    // When actual is a prefix of expected, offset is actual's size and its value reads "its end".
    const auto offset = static_cast<std::size_t>(a - actual.begin());
    const auto value = [](std::span<const std::uint8_t>::iterator at, std::span<const std::uint8_t>::iterator end) {
        if (at == end) return std::string("its end");
        constexpr const char* digits = "0123456789abcdef";
        // Byte 167 is shown as "0xa7".
        return std::string("0x") + digits[*at >> 4] + digits[*at & 15];
    };
    return ::testing::AssertionFailure() << actual_text << " and " << expected_text << " differ first at offset "
                                         << offset << ": " << value(a, actual.end()) << " against "
                                         << value(e, expected.end()) << " (sizes " << actual.size() << " and "
                                         << expected.size() << ")";
}

// Only the exact value "true" counts; "1" or "TRUE" do not.
bool tools_required() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

std::filesystem::path test_data(const std::string& name) { return std::filesystem::path(KOBALT_TEST_DATA) / name; }

std::string transcript(const std::string& name, const std::filesystem::path& folder) {
    const std::filesystem::path path = test_data("transcripts/" + name + ".txt");
    // A missing transcript throws, rather than comparing against an empty text.
    if (!std::filesystem::is_regular_file(path)) throw std::runtime_error("no transcript " + path.string());
    const std::vector<std::uint8_t> bytes = read_file(path);
    const std::string text(bytes.begin(), bytes.end());
    return folder.empty() ? text : with_folder(text, folder);
}

std::string with_folder(std::string text, const std::filesystem::path& folder) {
    const std::string placeholder = "{folder}";
    const std::string replacement = folder.string();
    // The search resumes past the inserted folder, so a folder whose path itself contains
    // "{folder}" is not replaced again.
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + replacement.size()))
        text.replace(at, placeholder.size(), replacement);
    return text;
}

}  // namespace kobalt::test
