// The manual page is well formed: both formatters read it without a word.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/support.h"

namespace kobalt {
namespace {

struct ShellOutcome {
    int status = -1;
    std::string output;  // standard output and standard error
};

ShellOutcome run_shell(const std::string& command) {
    ShellOutcome outcome;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return outcome;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) outcome.output += buffer;
    const int status = ::pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

struct Linter {
    const char* tool;
    const char* package;
    std::string arguments;  // before the page's name
};

TEST(ManualPage, FormattersFindNothingToSay) {
    const Linter linters[] = {
        {"groff", "groff-base", "-ww -man -z"},
        {"mandoc", "mandoc", "-Tlint -W all"},
    };
    // A missing tool leaves the test (and the linters after it).
    for (const Linter& linter : linters) {
        SCOPED_TRACE(linter.tool);
        if (run_shell(std::string("command -v ") + linter.tool).status != 0) {
            KOBALT_SKIP_WITHOUT_TOOL(std::string(linter.tool) + " is not installed (package " + linter.package + ")");
        }
        const ShellOutcome lint =
            run_shell(std::string(linter.tool) + " " + linter.arguments + " '" + KOBALT_MANUAL_PAGE + "'");
        EXPECT_EQ(lint.status, 0);
        EXPECT_EQ(lint.output, "");
    }
}

}  // namespace
}  // namespace kobalt
