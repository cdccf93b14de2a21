// Ctrl-C during a run: the abort line once, status 2, no totals, and an
// existing destination left as it was; SIGTERM and SIGHUP the same, silent,
// with 128 + the signal's number.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/signals.h"
#include "report/report.h"
#include "tests/support.h"

namespace kobalt {
namespace {

// Counts the occurrences of `part` in `text`.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Starts the binary in `cwd`, sends `signal` twice in a row once `trigger`
// has appeared on its standard output, and collects the rest.
test::RunResult run_and_signal(const std::vector<std::string>& args, const std::string& cwd,
                               const std::string& trigger, int signal, bool& signalled) {
    signalled = false;
    return test::run_kobalt(args, cwd, [&](int child, const std::string& output) {
        if (!signalled && output.find(trigger) != std::string::npos) {
            ::kill(child, signal);
            ::kill(child, signal);  // a second one changes nothing
            signalled = true;
        }
    });
}

TEST(Break, StopSignalMidFileLeavesTheOldDestination) {
    struct Case {
        int signal;
        int status;
        bool abort_line;
    };
    const Case cases[] = {
        {SIGINT, STATUS_BREAK, true},
        {SIGTERM, 128 + SIGTERM, false},
        {SIGHUP, 128 + SIGHUP, false},
    };
    test::TempDir dir;
    std::vector<std::uint8_t> plain(16u << 20);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    test::write_file(dir / "big.bin", plain);
    const std::string abort_text = test::transcript("break/abort_line");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        const std::string old = "the destination of an earlier run";
        test::write_file(dir / "big.enc", old);
        bool signalled = false;
        const test::RunResult run = run_and_signal(
            {"big.bin", "big.enc", "/E", "/K:01-23-45-67-89-AB-CD-EF", "/M:CFB8", "/V:10-32-54-76-98-ba-dc-fe", "/S"},
            dir.path().string(), "block: ", c.signal, signalled);
        ASSERT_TRUE(signalled) << run.output;

        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(count_of(run.output, abort_text), c.abort_line ? 1u : 0u);
        if (c.abort_line) {
            EXPECT_TRUE(run.output.ends_with(abort_text))
                << run.output.substr(run.output.size() - std::min<std::size_t>(200, run.output.size()));
        }
        EXPECT_EQ(run.output.find("Totals"), std::string::npos);
        EXPECT_EQ(run.output.find("erase"), std::string::npos);
        // Nothing of the new output shows: the old destination stays whole,
        // no temporary is left, and the source is never erased.
        EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / "big.enc"),
                            std::vector<std::uint8_t>(old.begin(), old.end()));
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".kobalt-")) << entry.path();
        }
        EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / "big.bin"), plain);
    }
}

TEST(Break, BreakInABatchFinishesTheEarlierFilesAndLeavesNothingOfTheLater) {
    test::TempDir dir;
    const std::string small = "a few bytes of a small file";
    test::write_file(dir / "a.dat", small);
    test::write_file(dir / "b.dat", small);
    std::vector<std::uint8_t> plain(16u << 20);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + (i >> 11));
    test::write_file(dir / "c.dat", plain);
    test::write_file(dir / "d.dat", small);
    bool signalled = false;
    // CFB8 makes c.dat take seconds; the workers reach d.dat meanwhile.
    const test::RunResult run = run_and_signal(
        {"*.dat", "*.enc", "/E", "/K:01-23-45-67-89-AB-CD-EF", "/M:CFB8", "/S", "/B"}, dir.path().string(),
        "Encrypting  c.dat", SIGINT, signalled);
    ASSERT_TRUE(signalled) << run.output;

    EXPECT_EQ(run.status, STATUS_BREAK);
    EXPECT_TRUE(run.output.ends_with(test::transcript("break/batch_tail"))) << run.output;
    EXPECT_NE(run.output.find("\n            b.dat secure erased"), std::string::npos) << run.output;
    // The files before the break are finished as usual; nothing of c.dat or
    // of the later d.dat is left, and their sources stay.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.enc", "b.enc", "c.dat", "d.dat"}));
    EXPECT_PRED_FORMAT2(test::same_bytes, test::read_file(dir / "c.dat"), plain);
}

TEST(Break, OnACookedTerminalAnEchoedCtrlCLeavesNoStaleDigit) {
    // Ctrl-C typed on the terminal a shell leaves: the terminal echoes ^C
    // where the cursor stands, behind the count, and sends SIGINT.
    test::TempDir dir;
    std::vector<std::uint8_t> plain(40u << 20);  // 41,943,040 bytes: eight digits in CFB8
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    test::write_file(dir / "big.bin", plain);
    test::RunOptions options(dir.path(), test::StandardOutput::TERMINAL);
    options.cooked_terminal = true;
    options.typed = {{"%", "\x03"}};  // once the first count is drawn
    const test::RunResult run =
        test::run_kobalt({"big.bin", "big.enc", "/E", "/K:01-23-45-67-89-AB-CD-EF", "/M:CFB8"}, options);
    EXPECT_EQ(run.status, STATUS_BREAK);
    ASSERT_NE(run.output.find("^C"), std::string::npos) << "no echo of ^C: " << run.output;

    const std::vector<std::string> rows = test::screen_rows(run.output);
    ASSERT_GE(rows.size(), 3u) << run.output;
    // The last line break leaves an empty row; above it the break line,
    // on a row of its own, and above that the file's line with the count
    // reached, eight digits and nothing of the echo.
    EXPECT_EQ(rows[rows.size() - 1], "");
    EXPECT_EQ(rows[rows.size() - 2], "[[[ ctrl-BREAK abort ]]]");
    const std::string& counted = rows[rows.size() - 3];
    EXPECT_TRUE(std::regex_match(counted, std::regex("Encrypting  big\\.bin       to  big\\.enc        block: "
                                                     "[0-9]{8}  [ 0-9]{2}[0-9]%  [ 0-9]{2}[0-9]\\.[0-9] MB/s")))
        << counted;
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
    EXPECT_EQ(platform.console.text(), test::transcript("break/abort_line"));
}

}  // namespace
}  // namespace kobalt
