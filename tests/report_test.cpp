// Messages: console layout, tone per class, and the end of the run on FATAL.
#include <gtest/gtest.h>

#include "report/report.h"
#include "tests/support.h"

namespace kobalt {
namespace {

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
            EXPECT_EQ(end.status, STATUS_ERROR);
        }
        EXPECT_EQ(ended, c.ends_run);
        EXPECT_EQ(fake.console.text(), std::string("\n") + c.text + "\n");
        EXPECT_EQ(fake.speaker.tones, c.tones);
    }
}

TEST(ReportError, JoinsMessageAndDetail) {
    test::FakePlatform fake;
    report_error("ERROR: OUTOP, output file cannot be opened", "Permission denied");
    EXPECT_EQ(fake.console.text(), "\nERROR: OUTOP, output file cannot be opened. Permission denied\n");
    fake.console.clear();
    report_error("ERROR: X, y", "");
    EXPECT_EQ(fake.console.text(), "\nERROR: X, y. \n");
}

TEST(ReportError, LongTextIsNotCut) {
    test::FakePlatform fake;
    const std::string detail(400, 'd');
    report_error("ERROR: X, y", detail);
    EXPECT_EQ(fake.console.text(), "\nERROR: X, y. " + detail + "\n");
}

}  // namespace
}  // namespace kobalt
