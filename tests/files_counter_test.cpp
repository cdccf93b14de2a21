// The block counter behind "   block: ", byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "des/des.h"
#include "files/block_counter.h"
#include "files/files.h"
#include "tests/files_support.h"
#include "tests/support.h"

namespace kobalt {
namespace {

// The counts from..to as printed into a pipe, formatted independently.
std::string counts(unsigned long long from, unsigned long long to) {
    std::string text;
    for (unsigned long long n = from; n <= to; ++n) {
        char digits[32];
        const int width = std::snprintf(digits, sizeof digits, "%05llu", n);
        text.append(digits, static_cast<std::size_t>(width)).append(static_cast<std::size_t>(width), '\b');
    }
    return text;
}

class BlockCounterFileTest : public ::testing::Test {
protected:
    void SetUp() override { des_set_key(test::FILE_TEST_KEY); }

    std::string transcript(std::size_t length, CipherMode mode, bool brief, test::FakePlatform& platform) {
        test::write_file(source_, test::random_bytes(length, 1));
        cipher_file(source_.string(), destination_.string(), EncryptFirst, mode, test::FILE_TEST_VECTOR, brief);
        return platform.console.text();
    }

    test::TempDir dir_;
    std::filesystem::path source_ = dir_ / "source.bin";
    std::filesystem::path destination_ = dir_ / "destination.bin";
};

TEST_F(BlockCounterFileTest, PrintsEveryCountIntoAPipe) {
    struct Case {
        std::size_t length;
        CipherMode mode;
        bool brief;
        std::string expected;
    };
    const Case cases[] = {
        {16, CipherMode::Cbc, false, "00001\b\b\b\b\b00002\b\b\b\b\b"},
        {17, CipherMode::Cbc, false, "00001\b\b\b\b\b00002\b\b\b\b\b00003\b\b\b\b\b"},
        {17, CipherMode::Cfb8, false, counts(1, 17)},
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

TEST_F(BlockCounterFileTest, CountPastFiveDigitsTakesAsManyBackspacesAsDigits) {
    // 100,001 blocks over several chunks: "99999" then "100000" and six backspaces.
    test::FakePlatform platform;
    const std::string text = transcript(800'001, CipherMode::Ecb, false, platform);
    EXPECT_TRUE(text == counts(1, 100'001));
    EXPECT_EQ(text.substr(text.size() - 34),
              "99999\b\b\b\b\b100000\b\b\b\b\b\b100001\b\b\b\b\b\b");
}

// Splits a transcript into its counts, each of which must be followed by
// exactly as many backspaces as it has digits.
std::vector<unsigned long long> parse_counts(const std::string& text) {
    std::vector<unsigned long long> values;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t digits_end = text.find('\b', at);
        if (digits_end == std::string::npos) break;
        const std::size_t width = digits_end - at;
        if (width < 5 || text.compare(digits_end, width, std::string(width, '\b')) != 0) break;
        values.push_back(std::stoull(text.substr(at, width)));
        at = digits_end + width;
    }
    if (at != text.size()) values.push_back(0);  // malformed rest: makes the checks fail
    return values;
}

TEST_F(BlockCounterFileTest, TerminalEndsOnTheExactFinalCount) {
    test::FakePlatform platform(true);
    const std::size_t length = CHUNK_SIZE * 3 + 5;
    const std::vector<unsigned long long> shown = parse_counts(transcript(length, CipherMode::Cbc, false, platform));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), (length + 7) / 8);
    for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_LT(shown[i - 1], shown[i]);
    EXPECT_LE(shown.size(), 4u);  // at most one redraw per chunk
}

TEST(BlockCounterTest, TerminalShowsFirstAndFinalCountNotEveryStep) {
    // Many quick steps: the first is drawn, most of the rest fall within the
    // redraw interval, and finish() shows the last count.
    CaptureConsole screen(true);
    BlockCounter counter(screen, false);
    for (int i = 0; i < 1000; ++i) counter.advance(1);
    counter.finish();
    const std::vector<unsigned long long> shown = parse_counts(screen.text());
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown.front(), 1u);
    EXPECT_EQ(shown.back(), 1000u);
    EXPECT_LT(shown.size(), 1000u);
}

TEST(BlockCounterTest, PipeCountsCarryAcrossCalls) {
    CaptureConsole pipe(false);
    BlockCounter counter(pipe, false);
    counter.advance(9);
    counter.advance(2);
    counter.advance(0);
    counter.advance(89);
    counter.finish();
    EXPECT_EQ(pipe.text(), counts(1, 100));
    EXPECT_EQ(counter.count(), 100u);
}

TEST(BlockCounterTest, PipeCountsGrowToAnyNumberOfDigits) {
    struct Case {
        unsigned long long start;
        unsigned long long blocks;
    };
    const Case cases[] = {{99'990, 20}, {9'999'989, 25}, {99'999'995, 10}, {999'999'999'990, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        CaptureConsole pipe(false);
        BlockCounter counter(pipe, false, c.start);
        counter.advance(c.blocks);
        EXPECT_EQ(pipe.text(), counts(c.start + 1, c.start + c.blocks));
    }
}

}  // namespace
}  // namespace kobalt
