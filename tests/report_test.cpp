// Messages: console layout, tone per class, and the end of the run on FATAL;
// names made safe to print.
#include <gtest/gtest.h>

#include "report/report.h"
#include "tests/support.h"

namespace kobalt {
namespace {

// Each MessageCase gives a text, the tones report_message must sound and whether it must end the
// run; the test feeds it to a fresh test::FakePlatform and compares the console and the tone list.
// The class is matched on the exact upper-case word, so a lower-case first letter or an empty text
// prints with no tone. report_error and printable_name are checked on fixed inputs, the latter for
// which bytes become '?' and which UTF-8 sequences stay whole.
struct MessageCase {
    const char* text;
    std::vector<unsigned> tones;
    bool ends_run;
};

TEST(ReportMessage, ClassDecidesToneAndEnd) {
    const MessageCase cases[] = {
        {"FATAL: SYNERR, syntax error", {100}, true},
        {"ERROR: INPOP, input file cannot be opened", {300}, false},
        {"WARNING: EXCEPTION, unable to install exception handlers", {400}, false},
        {"INFORMATIONAL: DESPARITY, DES key parity invalid", {}, false},
        {"fATAL: lower case first letter", {}, false},
        {"eRROR: lower case", {}, false},
        {"", {}, false},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.text);
        test::FakePlatform fake;
        bool ended = false;
        try {
            report_message(c.text);
        } catch (const ProcessExit& end) {
            ended = true;
            // Only the FATAL case reaches here, and it must end with STATUS_ERROR.
            EXPECT_EQ(end.status, STATUS_ERROR);
        }
        EXPECT_EQ(ended, c.ends_run);
        // Every text, the empty one too, is printed between a leading and a trailing newline, so
        // "" gives "\n\n".
        EXPECT_EQ(fake.console.text(), std::string("\n") + c.text + "\n");
        EXPECT_EQ(fake.speaker.tones, c.tones);
    }
}

TEST(ReportError, JoinsMessageAndDetail) {
    test::FakePlatform fake;
    report_error("ERROR: OUTOP, output file cannot be opened", "Permission denied");
    EXPECT_EQ(fake.console.text(), "\nERROR: OUTOP, output file cannot be opened. Permission denied\n");
    // Cleared so the second check sees only the second message.
    fake.console.clear();
    report_error("ERROR: X, y", "");
    EXPECT_EQ(fake.console.text(), "\nERROR: X, y. \n");
}

TEST(ReportError, LongTextIsNotCut) {
    test::FakePlatform fake;
    // 400 characters, to show that no length cap trims the detail.
    const std::string detail(400, 'd');
    report_error("ERROR: X, y", detail);
    EXPECT_EQ(fake.console.text(), "\nERROR: X, y. " + detail + "\n");
}


TEST(PrintableName, EveryControlCharacterBecomesAQuestionMark) {
    struct Case {
        const char* what;
        std::string name;
        std::string shown;
    };
    // The second case builds its string with an explicit length of 11, so the embedded NUL and the
    // c after it are kept; built from a plain literal, the string would stop at the NUL.
    const Case cases[] = {
        {"plain", "report.txt", "report.txt"},
        {"C0 and DEL", std::string("a\x1b[2J\x07\x7f\tb\0c", 11), "a?[2J???b?c"},
        {"C1 as UTF-8: U+0080, CSI U+009B, U+009F", "\xc2\x80-\xc2\x9b" "1m-\xc2\x9f", "?-?1m-?"},
        {"no-break space U+00A0 stays", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
        {"C1 as single bytes", "\x9b" "2J\x80\x9f", "?2J??"},
        {"UTF-8 whose later bytes lie in 0x80-0x9F", "\xe2\x82\xac \xf0\x9f\x94\x91 \xc3\xa9",
         "\xe2\x82\xac \xf0\x9f\x94\x91 \xc3\xa9"},
        {"a character cut short: its lead stays, a C1 byte does not", "\xe2\x82" "x\xc2", "\xe2?x\xc2"},
        {"overlong CSI", "\xe0\x82\x9b", "\xe0??"},
        {"surrogate", "\xed\xa0\x80", "\xed\xa0?"},
        {"Latin-1 letters", "caf\xe9", "caf\xe9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(printable_name(c.name), c.shown);
    }
}

}  // namespace
}  // namespace kobalt
