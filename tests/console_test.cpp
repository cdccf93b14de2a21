// The standard console on standard output or standard error: it writes to
// the descriptor in use, and its terminal test follows that descriptor.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "platform/console.h"

namespace kobalt {
namespace {

// What `fd` holds to read now (it is made non-blocking).
std::string available(int fd) {
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    std::string text;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

struct Seen {
    bool terminal = false;
    std::string on_terminal;
    std::string in_pipe;
};

// Standard output and error swapped for a pipe and a raw pseudo-terminal
// for one scope; what the standard console does with each descriptor is
// noted, and the checks come once both are back.
class StandardConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        console().flush();
        saved_output_ = ::dup(STDOUT_FILENO);
        saved_error_ = ::dup(STDERR_FILENO);
        struct termios raw {};
        ::cfmakeraw(&raw);
        ASSERT_EQ(::openpty(&master_, &slave_, nullptr, &raw, nullptr), 0);
        ASSERT_EQ(::pipe(pipe_), 0);
    }
    void TearDown() override { restore(); }

    // Standard output and error back as they were (once).
    void restore() {
        if (saved_output_ < 0) return;
        set_console_descriptor(STDOUT_FILENO);
        ::dup2(saved_output_, STDOUT_FILENO);
        ::dup2(saved_error_, STDERR_FILENO);
        set_console_descriptor(STDOUT_FILENO);
        for (const int fd : {saved_output_, saved_error_, master_, slave_, pipe_[0], pipe_[1]}) ::close(fd);
        saved_output_ = -1;
    }

    // With the terminal on `terminal_fd` and the pipe on the other standard
    // descriptor: the console pointed at `descriptor` writes `text`.
    Seen write_through(int terminal_fd, int descriptor, const std::string& text) {
        const int pipe_fd = terminal_fd == STDOUT_FILENO ? STDERR_FILENO : STDOUT_FILENO;
        ::dup2(slave_, terminal_fd);
        ::dup2(pipe_[1], pipe_fd);
        set_console_descriptor(descriptor);
        Seen seen;
        seen.terminal = console().is_terminal();
        console().write(text);
        console().flush();
        seen.on_terminal = available(master_);
        seen.in_pipe = available(pipe_[0]);
        return seen;
    }

    int saved_output_ = -1;
    int saved_error_ = -1;
    int master_ = -1;
    int slave_ = -1;
    int pipe_[2] = {-1, -1};
};

TEST_F(StandardConsoleTest, WritesToTheDescriptorInUseAndTestsItForATerminal) {
    const Seen error_on_terminal = write_through(STDERR_FILENO, STDERR_FILENO, "to error");
    const Seen output_in_pipe = write_through(STDERR_FILENO, STDOUT_FILENO, "to output");
    const Seen error_in_pipe = write_through(STDOUT_FILENO, STDERR_FILENO, "to error again");
    const Seen output_on_terminal = write_through(STDOUT_FILENO, STDOUT_FILENO, "to output again");
    restore();

    EXPECT_TRUE(error_on_terminal.terminal);
    EXPECT_EQ(error_on_terminal.on_terminal, "to error");
    EXPECT_EQ(error_on_terminal.in_pipe, "");
    EXPECT_FALSE(output_in_pipe.terminal);
    EXPECT_EQ(output_in_pipe.in_pipe, "to output");
    EXPECT_EQ(output_in_pipe.on_terminal, "");
    EXPECT_FALSE(error_in_pipe.terminal);
    EXPECT_EQ(error_in_pipe.in_pipe, "to error again");
    EXPECT_TRUE(output_on_terminal.terminal);
    EXPECT_EQ(output_on_terminal.on_terminal, "to output again");
}

// What is buffered when the descriptor changes goes to the old one.
TEST_F(StandardConsoleTest, BufferedTextGoesOutBeforeTheChange) {
    ::dup2(slave_, STDOUT_FILENO);
    ::dup2(pipe_[1], STDERR_FILENO);
    set_console_descriptor(STDOUT_FILENO);
    console().write("before");
    set_console_descriptor(STDERR_FILENO);
    console().write("after");
    console().flush();
    const std::string on_terminal = available(master_);
    const std::string in_pipe = available(pipe_[0]);
    restore();

    EXPECT_EQ(on_terminal, "before");
    EXPECT_EQ(in_pipe, "after");
}

}  // namespace
}  // namespace kobalt
