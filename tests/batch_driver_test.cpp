// The batch driver in-process, over a faked directory search: the totals in
// 64 bits and a break noted between phases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/front.h"
#include "platform/directory_search.h"
#include "platform/signals.h"
#include "report/report.h"
#include "tests/support.h"

namespace kobalt {
namespace {

// Both patterns point into the temporary folder, so each .txt source maps to a .enc destination
// beside it. Brief mode keeps block counts out of the console text the tests compare.
CommandSettings settings_for(const test::TempDir& dir) {
    CommandSettings settings;
    settings.input_spec = dir.path().string() + "/*.txt";
    settings.output_spec = dir.path().string() + "/*.enc";
    settings.direction = EncryptFirst;
    settings.key_value = "01-23-45-67-89-AB-CD-EF";
    settings.mode = CipherMode::Ecb;
    settings.brief = true;
    return settings;
}

// stop_run() throws ProcessExit instead of exiting, so catching it here turns a stopped run into
// its status, as main() does.
int run(const CommandSettings& settings) {
    try {
        return run_batch(settings);
    } catch (const ProcessExit& end) {
        return end.status;
    }
}

TEST(BatchDriver, TotalsCountTheBytesRead) {
    test::TempDir dir;
    test::write_file(dir / "a.txt", std::string("a"));
    test::write_file(dir / "b.txt", std::string("bcd"));
    // The sizes the search reported are not what was read.
    test::FakeDirectorySearch search({{"a.txt", (1ull << 32) + 3}, {"b.txt", (1ull << 32) - 1}});
    test::FakePlatform platform;
    EXPECT_EQ(run(settings_for(dir)), STATUS_OK);
    EXPECT_TRUE(platform.console.text().ends_with("\n\nTotals -  Files: 2   Bytes: 4")) << platform.console.text();
}

TEST(BatchDriver, BreakBetweenPhasesTouchesNoFile) {
    test::TempDir dir;
    test::write_file(dir / "a.txt", std::string("a"));
    test::FakeDirectorySearch search({{"a.txt", 1}}, raise_break_flag);
    test::FakePlatform platform;
    const int status = run(settings_for(dir));
    // The flag raised by the fake search outlives the run, so it is cleared before the assertions.
    clear_break_flag();
    EXPECT_EQ(status, STATUS_BREAK);
    EXPECT_EQ(platform.console.text(), "\n[[[ ctrl-BREAK abort ]]]\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.enc"));
}

}  // namespace
}  // namespace kobalt
