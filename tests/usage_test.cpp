// The binary with missing file arguments: banner, usage, status 1; and the
// one version that the banner, --version and the manual page show.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kobalt_version.h"
#include "tests/support.h"

namespace kobalt {
namespace {

TEST(Usage, MissingFileArgumentsShowUsage) {
    const std::vector<std::vector<std::string>> argument_lists = {{}, {"a.txt"}};
    for (const auto& args : argument_lists) {
        SCOPED_TRACE(args.size());
        const test::RunResult run = test::run_kobalt(args);
        EXPECT_EQ(run.output, test::transcript("usage"));
        EXPECT_EQ(run.status, 1);
    }
}

// The project version "M.m.p" is written "vM.m-p" in the banner, "kobalt
// M.m.p" by --version and in the manual page's title line.
TEST(Version, OneVersionEverywhere) {
    const std::string version(PROGRAM_VERSION);
    const std::size_t first_dot = version.find('.');
    const std::size_t second_dot = version.find('.', first_dot + 1);
    ASSERT_NE(second_dot, std::string::npos) << version;
    std::string banner_version = version;
    banner_version[second_dot] = '-';
    EXPECT_EQ(std::string(PROGRAM_BANNER), "PC-Kobalt v" + banner_version);
    EXPECT_EQ(test::transcript("usage").substr(0, PROGRAM_BANNER.size() + 2), "\n" + std::string(PROGRAM_BANNER) + "\n");

    const test::RunResult run = test::run_kobalt({"--version"});
    EXPECT_EQ(run.output, "kobalt " + version + "\n");
    EXPECT_EQ(run.status, 0);

    std::ifstream manual(KOBALT_MANUAL_PAGE);
    std::string line;
    std::string title;
    while (std::getline(manual, line))
        if (line.starts_with(".TH ")) title = line;
    EXPECT_NE(title.find("\"kobalt " + version + "\""), std::string::npos) << title;
}

}  // namespace
}  // namespace kobalt
