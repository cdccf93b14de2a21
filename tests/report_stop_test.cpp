// Ending the run: the stop functions end it whatever the class of their
// text, with their status, printing exactly their message; a FATAL text
// given to report_message() still ends it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "report/report.h"
#include "tests/support.h"

namespace kobalt {
namespace {

// Each StopCase pairs a call with what it must print, the tones it must sound and the status it
// must end with. The test runs every case against a fresh test::FakePlatform and catches the
// ProcessExit that the call throws. A case counts as ended only if that exception arrives, so a
// call that returns fails. Even an unclassed text, which sounds no tone, ends the run with
// STATUS_ERROR.
struct StopCase {
    const char* name;
    std::function<void()> call;
    std::string printed;
    std::vector<unsigned> tones;
    int status;
};

TEST(ReportStop, EndsTheRunWithItsStatusAndPrintsOnlyItsMessage) {
    // An empty detail still adds ". " before the newline, and stop_run prints nothing at all.
    const StopCase cases[] = {
        {"report_and_stop FATAL", [] { report_and_stop("FATAL: NOMEM, not enough memory"); },
         "\nFATAL: NOMEM, not enough memory\n", {100}, STATUS_ERROR},
        {"report_and_stop ERROR", [] { report_and_stop("ERROR: NOMODE, missing or invalid mode"); },
         "\nERROR: NOMODE, missing or invalid mode\n", {300}, STATUS_ERROR},
        {"report_and_stop unclassed", [] { report_and_stop("INFORMATIONAL: X, y"); }, "\nINFORMATIONAL: X, y\n", {},
         STATUS_ERROR},
        {"report_and_stop with detail",
         [] { report_and_stop("ERROR: OUTSRC, destination is also a source", "a.txt"); },
         "\nERROR: OUTSRC, destination is also a source. a.txt\n", {300}, STATUS_ERROR},
        {"report_and_stop with empty detail", [] { report_and_stop("FATAL: SYNERR, syntax error", ""); },
         "\nFATAL: SYNERR, syntax error. \n", {100}, STATUS_ERROR},
        {"report_message FATAL", [] { report_message("FATAL: WRIO, i/o error during write"); },
         "\nFATAL: WRIO, i/o error during write\n", {100}, STATUS_ERROR},
        {"report_error FATAL", [] { report_error("FATAL: RDIO, i/o error during read", "Input/output error"); },
         "\nFATAL: RDIO, i/o error during read. Input/output error\n", {100}, STATUS_ERROR},
        {"stop_run error", [] { stop_run(STATUS_ERROR); }, "", {}, STATUS_ERROR},
        {"stop_run break", [] { stop_run(STATUS_BREAK); }, "", {}, STATUS_BREAK},
        {"stop_run signal", [] { stop_run(128 + 15); }, "", {}, 143},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fake for each case, so console text and tones do not carry over.
        test::FakePlatform fake;
        bool ended = false;
        try {
            c.call();
        } catch (const ProcessExit& end) {
            ended = true;
            // stop_run passes its status through unchanged: 128 + 15, for example, gives 143.
            EXPECT_EQ(end.status, c.status);
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(fake.console.text(), c.printed);
        EXPECT_EQ(fake.speaker.tones, c.tones);
    }
}

}  // namespace
}  // namespace kobalt
