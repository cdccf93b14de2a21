// The block counter behind "   block: ", byte for byte: once per file into a
// file or pipe, redrawn with share and throughput on a terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "des/des.h"
#include "front/block_counter.h"
#include "files/files.h"
#include "front/front.h"
#include "platform/signals.h"
#include "report/report.h"
#include "tests/files_support.h"
#include "tests/support.h"

namespace kobalt {
namespace {

using namespace std::chrono_literals;

class BlockCounterFileTest : public ::testing::Test {
protected:
    void SetUp() override { des_set_key(test::FILE_TEST_KEY); }
    void TearDown() override { clear_break_flag(); }

    std::string transcript(std::size_t length, CipherMode mode, bool brief, test::FakePlatform& platform) {
        test::write_file(source_, test::random_bytes(length, 1));
        cipher_file(source_.string(), destination_.string(), EncryptFirst, mode, test::FILE_TEST_VECTOR, brief);
        return platform.console.text();
    }

    test::TempDir dir_;
    std::filesystem::path source_ = dir_ / "source.bin";
    std::filesystem::path destination_ = dir_ / "destination.bin";
};

TEST_F(BlockCounterFileTest, PipeGetsTheFinalCountOnce) {
    struct Case {
        std::size_t length;
        CipherMode mode;
        bool brief;
        std::string expected;
    };
    const Case cases[] = {
        {16, CipherMode::Cbc, false, "00002"},
        {17, CipherMode::Cbc, false, "00003"},
        {17, CipherMode::Cfb8, false, "00017"},  // the 8-bit modes count bytes
        {CHUNK_SIZE * 2 + 1, CipherMode::Ofb, false, test::count_text(CHUNK_SIZE / 4 + 1)},
        {800'001, CipherMode::Ecb, false, "100001"},  // wider than five digits when larger
        {0, CipherMode::Cbc, false, ""},
        {17, CipherMode::Cbc, true, ""},
        {CHUNK_SIZE * 2 + 1, CipherMode::Ofb, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes, mode " + std::to_string(static_cast<int>(c.mode)) +
                     (c.brief ? ", brief" : ""));
        test::FakePlatform platform;
        EXPECT_EQ(transcript(c.length, c.mode, c.brief, platform), c.expected);
    }
}

TEST_F(BlockCounterFileTest, PipeGetsTheCountReachedBeforeTheBreakLine) {
    test::FakePlatform platform;
    test::FaultyFileSystem files;
    // The break arrives while the first chunk is in hand; it is taken once
    // that chunk has been written.
    files.after_first_read = [] { raise_break_flag(); };
    EXPECT_THROW(transcript(CHUNK_SIZE * 3, CipherMode::Cbc, false, platform), ProcessExit);
    EXPECT_EQ(platform.console.text(), test::count_text(CHUNK_SIZE / 8) + "\n[[[ ctrl-BREAK abort ]]]\n");
}

TEST_F(BlockCounterFileTest, TerminalEndsOnTheExactFinalCountAndFullShare) {
    struct Case {
        std::size_t length;
        CipherMode mode;
        std::string final_line;  // the clock stands still: no throughput
    };
    const Case cases[] = {
        {CHUNK_SIZE * 3 + 5, CipherMode::Cbc, test::count_text(CHUNK_SIZE * 3 / 8 + 1) + "  100%"},
        {17, CipherMode::Cfb8, "00017  100%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        test::FakePlatform platform(true);
        const std::string text = transcript(c.length, c.mode, false, platform);
        EXPECT_EQ(test::screen_line(text), c.final_line);
    }
}

// The file's line a counter follows, 30 cells.
const std::string LINE = "Encrypting  a  to  b   block: ";

// A terminal counter over a source of 8,000,000 bytes (1,000,000 blocks) on a
// clock moved by hand.
class BlockCounterTerminalTest : public ::testing::Test {
protected:
    void SetUp() override { set_monotonic_clock(&clock_); }
    void TearDown() override { set_monotonic_clock(nullptr); }

    ManualClock clock_;
    CaptureConsole screen_{true};
};

TEST_F(BlockCounterTerminalTest, ShowsCountShareAndThroughputRedrawingTheWholeLine) {
    BlockCounter counter(screen_, false, 8, 8'000'000, {LINE});
    clock_.advance(100ms);
    counter.show(125'000, 100ms);  // the first count is drawn at once
    clock_.advance(50ms);
    counter.show(250'000, 150ms);  // too soon for a redraw
    clock_.advance(50ms);
    counter.show(500'000, 200ms);
    clock_.advance(100ms);
    counter.show(1'000'000, 300ms);
    counter.finish();  // already on the screen
    // Each draw: back to the first column, the line, the count, clear to
    // the end of the line.
    const std::string line = "\r" + LINE;
    EXPECT_EQ(screen_.text(), line + "0125000   12%   10.0 MB/s\x1b[K" + line + "0500000   50%   20.0 MB/s\x1b[K" +
                                  line + "1000000  100%   26.7 MB/s\x1b[K");
    EXPECT_EQ(test::screen_line(LINE + screen_.text()), LINE + "1000000  100%   26.7 MB/s");
}

TEST_F(BlockCounterTerminalTest, AnEchoedCtrlCLeavesNoStaleDigit) {
    // The terminal echoes ^C where the cursor stands, behind the count; the
    // count reached is then drawn once more before the break line.
    BlockCounter counter(screen_, false, 8, 8'000'000, {LINE});
    screen_.write(LINE);  // as the presenter prints it
    counter.show(125'000, 100ms);
    screen_.write("^C");
    clock_.advance(10ms);
    counter.show(125'100, 110ms);  // too soon for a redraw
    counter.finish(BlockCounter::Redraw::Always);
    screen_.write("\n[[[ ctrl-BREAK abort ]]]\n");
    const std::vector<std::string> rows = test::screen_rows(screen_.text());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], LINE + "0125100   12%    9.1 MB/s");
    EXPECT_EQ(rows[1], "[[[ ctrl-BREAK abort ]]]");
}

TEST_F(BlockCounterTerminalTest, AStopRedrawsTheLineEvenWithoutACount) {
    // Brief, or stopped before a block was done: the line alone, whole.
    struct Case {
        bool brief;
        std::uint64_t blocks;
    };
    for (const Case c : {Case{true, 10}, Case{false, 0}}) {
        SCOPED_TRACE(c.brief ? "brief" : "no block yet");
        CaptureConsole screen(true);
        BlockCounter counter(screen, c.brief, 8, 800, {LINE});
        screen.write(LINE + "^C");
        counter.show(c.blocks, 1ms);
        counter.finish(BlockCounter::Redraw::Always);
        EXPECT_EQ(test::screen_line(screen.text()), LINE.substr(0, LINE.find_last_not_of(' ') + 1));
    }
}

TEST_F(BlockCounterTerminalTest, ALineWiderThanTheTerminalIsRedrawnOnItsLastRow) {
    // LINE is 30 cells; the text of 1,000,000 blocks is 7 digits, the share 6
    // cells more, the throughput 12. One cell stays free at a row's end.
    struct Case {
        unsigned columns;
        std::vector<std::string> rows;
    };
    const std::string head = LINE.substr(0, 20);
    const std::string tail = LINE.substr(20);
    const Case cases[] = {
        {0, {LINE + "0500000   50%   20.0 MB/s"}},
        {56, {LINE + "0500000   50%   20.0 MB/s"}},
        {55, {LINE + "0500000   50%"}},  // the throughput would fill the last cell
        {44, {LINE + "0500000   50%"}},
        {43, {LINE + "0500000"}},
        {37, {LINE.substr(0, 29), "0500000   50%   20.0 MB/s"}},  // the count takes a row of its own
        {20, {head, tail + "0500000"}},
        {15, {LINE.substr(0, 13), LINE.substr(15, 14), "0500000   50%"}},  // the line ends its row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        CaptureConsole screen(true, c.columns);
        screen.write(LINE);
        BlockCounter counter(screen, false, 8, 8'000'000, {LINE});
        clock_.advance(100ms);
        counter.show(125'000, 100ms);
        clock_.advance(100ms);
        counter.show(500'000, 200ms);
        counter.finish(BlockCounter::Redraw::Always);
        EXPECT_EQ(test::screen_rows(screen.text(), c.columns), c.rows);
    }
}

TEST_F(BlockCounterTerminalTest, ThroughputIsOverTheFilesOwnTime) {
    // The file was ciphered in 10 ms long before its line appeared: its rate
    // is its bytes over those 10 ms, whatever the clock of the screen says.
    BlockCounter counter(screen_, false, 8, 800'000);
    clock_.advance(30s);
    counter.show(100'000, 10ms);
    counter.finish();
    EXPECT_EQ(test::screen_line(screen_.text()), "100000  100%   80.0 MB/s");
}

TEST_F(BlockCounterTerminalTest, FinishDrawsTheFinalRate) {
    // The count did not change since the last draw, but the job's end did.
    BlockCounter counter(screen_, false, 8, 800'000);
    counter.show(100'000, 8ms);
    counter.show(100'000, 10ms);
    counter.finish();
    EXPECT_EQ(test::screen_line(screen_.text()), "100000  100%   80.0 MB/s");
}

TEST_F(BlockCounterTerminalTest, AFileStartedAgainCountsFromItsNewStart) {
    BlockCounter counter(screen_, false, 1, 1000);
    counter.show(700, 1s);
    clock_.advance(1s);
    counter.show(200, 1s);  // run again from the start
    counter.show(1000, 2s);
    counter.finish();
    EXPECT_EQ(test::screen_line(screen_.text()), "01000  100%    0.0 MB/s");
}

TEST_F(BlockCounterTerminalTest, ShorterTextIsClearedBehind) {
    // Size unknown (a pipe as source): count and throughput only.
    BlockCounter counter(screen_, false, 8, 0);
    clock_.advance(1ms);
    counter.show(200'000, 1ms);
    clock_.advance(10s);
    counter.show(200'001, 10s);
    EXPECT_EQ(screen_.text(), "\r200000  1600.0 MB/s\x1b[K\r200001    0.2 MB/s\x1b[K");
    EXPECT_EQ(test::screen_line(screen_.text()), "200001    0.2 MB/s");
}

TEST_F(BlockCounterTerminalTest, RedrawsAtMostTenTimesASecondAndFinishesExactly) {
    BlockCounter counter(screen_, false, 1000, 1000 * 1000);
    for (int i = 1; i <= 1000; ++i) {
        clock_.advance(1ms);
        counter.show(static_cast<std::uint64_t>(i), std::chrono::milliseconds(i));
    }
    counter.finish();
    const std::string& text = screen_.text();
    std::size_t draws = 0;
    for (const char c : text) draws += c == '%' ? 1 : 0;
    // The first count, one every 100 ms of the second, and the final count.
    EXPECT_EQ(draws, 11u);
    EXPECT_EQ(test::screen_line(text), "01000  100%    1.0 MB/s");
}

TEST_F(BlockCounterTerminalTest, FinishAfterAnEarlyEndShowsTheShareReached) {
    BlockCounter counter(screen_, false, 1, 1000);
    counter.show(10, 0ms);
    counter.show(500, 0ms);  // within the interval: not drawn
    counter.finish();
    EXPECT_EQ(test::screen_line(screen_.text()), "00500   50%");
}

TEST(BlockCounterTest, PipeWritesTheCountOnceWhenFinished) {
    CaptureConsole pipe(false);
    BlockCounter counter(pipe, false, 8, 800);
    counter.show(9, 0ms);
    counter.show(11, 0ms);
    counter.show(100, 0ms);
    EXPECT_EQ(pipe.text(), "");
    counter.finish();
    counter.finish();  // before a message and again at the end: still once
    EXPECT_EQ(pipe.text(), "00100");
    EXPECT_EQ(counter.count(), 100u);
}

TEST(BlockCounterTest, PipeCountHasAsManyDigitsAsItNeeds) {
    const unsigned long long counts[] = {1, 99'999, 100'000, 9'999'999'999};
    for (const unsigned long long n : counts) {
        SCOPED_TRACE(n);
        CaptureConsole pipe(false);
        BlockCounter counter(pipe, false, 8, 0);
        counter.show(n, 0ms);
        counter.finish();
        EXPECT_EQ(pipe.text(), test::count_text(n));
    }
}

TEST(BlockCounterTest, BriefWritesNothingAnywhere) {
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        CaptureConsole console(terminal);
        BlockCounter counter(console, true, 8, 80);
        counter.show(10, 1ms);
        counter.finish();
        EXPECT_EQ(console.text(), "");
    }
}

TEST(BlockCounterTest, NothingCountedWritesNothing) {
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        CaptureConsole console(terminal);
        BlockCounter counter(console, false, 8, 0);
        counter.finish();
        EXPECT_EQ(console.text(), "");
    }
}

}  // namespace
}  // namespace kobalt
