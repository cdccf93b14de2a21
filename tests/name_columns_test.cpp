// Names in their columns: by bytes into files and pipes, by the cells a
// UTF-8 terminal gives them (wide East Asian characters two, combining
// characters none); a name that is not UTF-8 by its bytes everywhere.
#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <string>

#include "platform/locale.h"
#include "report/report.h"
#include "tests/support.h"

namespace kobalt {
namespace {

constexpr std::size_t COLUMN = 12;

// The character type of C.UTF-8 for one test, as a user's UTF-8 locale
// gives it to the program; "C" again afterwards.
class NameColumnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
            KOBALT_SKIP_WITHOUT_TOOL("no C.UTF-8 locale on this machine (locale -a)");
        }
        ASSERT_TRUE(utf8_character_type());
    }
    void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

TEST_F(NameColumnsTest, PaddedByCellsOnATerminalAndByBytesElsewhere) {
    struct Case {
        const char* what;
        std::string name;
        std::string shown;   // the name as printed
        std::size_t cells;   // on a UTF-8 terminal
        bool needs_emoji;    // a row only where wcwidth knows emoji
    };
    const Case cases[] = {
        {"ASCII", "a.txt", "a.txt", 5, false},
        {"accents precomposed", "\xc3\xa9t\xc3\xa9.txt", "\xc3\xa9t\xc3\xa9.txt", 7, false},
        {"accents combining", "e\xcc\x81te\xcc\x81.txt", "e\xcc\x81te\xcc\x81.txt", 7, false},
        {"CJK, two cells each", "\xe6\x97\xa5\xe6\x9c\xac.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt", 8, false},
        {"Hangul syllables", "\xed\x95\x9c.txt", "\xed\x95\x9c.txt", 6, false},
        {"emoji", "\xf0\x9f\x98\x80.txt", "\xf0\x9f\x98\x80.txt", 6, true},
        {"a C1 control shown as one '?'", "a\xc2\x85" "b.txt", "a?b.txt", 7, false},
        {"invalid UTF-8: by bytes", "\xff\xfe.txt", "\xff\xfe.txt", 6, false},
        {"a cut-off character: by bytes", "a\xe6\x97", "a\xe6?", 3, false},
        {"an encoded surrogate: by bytes", "\xed\xa0\x80.txt", "\xed\xa0?.txt", 7, false},
        {"longer than the column: whole, no blank", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae.txt",
         "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae.txt", 12, false},
    };
    const bool emoji_known = ::wcwidth(static_cast<wchar_t>(0x1F600)) == 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_emoji && !emoji_known) continue;
        EXPECT_EQ(text_width(c.shown, TextMeasure::TerminalCells), c.cells);
        std::string by_cells(1, '|');
        append_column(by_cells, c.name, COLUMN, TextMeasure::TerminalCells);
        EXPECT_EQ(by_cells, "|" + c.shown + std::string(COLUMN > c.cells ? COLUMN - c.cells : 0, ' '));
        // Into a file or a pipe: the name's own bytes, as always.
        std::string by_bytes(1, '|');
        append_column(by_bytes, c.name, COLUMN, TextMeasure::Bytes);
        EXPECT_EQ(by_bytes, "|" + c.shown + std::string(COLUMN > c.name.size() ? COLUMN - c.name.size() : 0, ' '));
    }
}

TEST_F(NameColumnsTest, BytesWithinCellsKeepWholeCharacters) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t cells;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"ASCII", "abcdef", 4, 4},
        {"more cells than the text", "abc", 10, 3},
        {"a wide character is not cut", "\xe6\x97\xa5\xe6\x9c\xac", 3, 3},
        {"two wide characters", "\xe6\x97\xa5\xe6\x9c\xac", 4, 6},
        {"a combining mark stays with its letter", "e\xcc\x81x", 1, 3},
        {"invalid UTF-8 by bytes", "\xff\xfe\xfd", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bytes_within(c.text, c.cells, TextMeasure::TerminalCells), c.bytes);
    }
    EXPECT_EQ(bytes_within("\xe6\x97\xa5\xe6\x9c\xac", 4, TextMeasure::Bytes), 4u);
}

}  // namespace
}  // namespace kobalt
