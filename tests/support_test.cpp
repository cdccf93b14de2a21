// The helpers the other tests judge by: the byte comparison for whole files
// (where it says they differ) and the terminal screen model (what a
// terminal shows).
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support.h"

namespace kobalt {
namespace {

// Each case pairs two byte vectors with the exact failure text; when one vector ends first, that
// side is reported as "its end", so {1, 2} against {1, 2, 0xFF} differs at offset 2.
TEST(SameBytes, NamesTheFirstDifferenceAndBothSizes) {
    struct Case {
        const char* why;
        std::vector<std::uint8_t> actual;
        std::vector<std::uint8_t> expected;
        const char* message;  // empty when the bytes are the same
    };
    const Case cases[] = {
        {"same", {1, 2, 3}, {1, 2, 3}, ""},
        {"both empty", {}, {}, ""},
        {"differ inside", {1, 2, 0xAB, 4}, {1, 2, 0x0C, 4},
         "a and b differ first at offset 2: 0xab against 0x0c (sizes 4 and 4)"},
        {"actual shorter", {1, 2}, {1, 2, 0xFF}, "a and b differ first at offset 2: its end against 0xff (sizes 2 and 3)"},
        {"expected shorter", {9}, {}, "a and b differ first at offset 0: 0x09 against its end (sizes 1 and 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const ::testing::AssertionResult result = test::same_bytes("a", "b", c.actual, c.expected);
        // The verdict must be a pass exactly when the expected message is empty.
        EXPECT_EQ(static_cast<bool>(result), std::string(c.message).empty());
        // This compares the message on passes as well, so a passing result must carry no text.
        EXPECT_EQ(std::string(result.message()), c.message);
    }
}

// A width of 0 never wraps. At width 5, a character written in the last column leaves the cursor
// there until the next printable character, so "abcde\rX" stays on one row while "abcdeZ" makes
// two.
TEST(ScreenRows, ShowWhatATerminalShows) {
    struct Case {
        const char* what;
        std::string text;
        unsigned columns;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"backspaces overwrite", "block: 0099\b\b\b\b0100", 0, {"block: 0100"}},
        {"a carriage return goes to the first column", "block: 0099\rBLOCK", 0, {"BLOCK: 0099"}},
        {"a clear ends the row at the cursor", "block: 0099   50%\rblock: 0100\x1b[K", 0, {"block: 0100"}},
        {"a clear leaves the rows above", "one\ntwo\r\x1b[K", 0, {"one", ""}},
        {"cooked output: \\r\\n", "a\r\nb\r\n", 0, {"a", "b", ""}},
        {"a bell shows nothing", "a\ab", 0, {"ab"}},
        {"an echoed ^C shifts a backspace redraw", "block: 0099^C\b\b\b\b0100", 0, {"block: 000100"}},
        {"UTF-8 takes one cell a character", "\xc3\xa9t\xc3\xa9\b\bx", 0, {"\xc3\xa9x\xc3\xa9"}},
        {"a long line wraps", "abcdefgh", 5, {"abcde", "fgh"}},
        {"the last column waits to wrap", "abcde\rX", 5, {"Xbcde"}},
        {"and a clear there erases it", "abcde\x1b[K", 5, {"abcd"}},
        {"the next character wraps", "abcdeZ", 5, {"abcde", "Z"}},
        {"a carriage return reaches its own row only", "abcdefgh\rX", 5, {"abcde", "Xgh"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Text ending in a newline yields a trailing empty row, as "a\r\nb\r\n" does.
        EXPECT_EQ(test::screen_rows(c.text, c.columns), c.rows);
    }
}

// An erase-display escape, a tab and a delete byte must raise std::invalid_argument rather than be
// drawn somehow.
TEST(ScreenRows, RefuseWhatTheModelDoesNotKnow) {
    for (const std::string text : {"a\x1b[2Jb", "a\tb", "a\x7f"}) {
        SCOPED_TRACE(text);
        // The call with text alone compiles only because screen_rows gives columns a default.
        EXPECT_THROW(test::screen_rows(text), std::invalid_argument);
    }
}

}  // namespace
}  // namespace kobalt
