// The binary with missing file arguments: banner, usage, status 1.
#include <gtest/gtest.h>

#include "tests/support.h"

namespace kobalt {
namespace {

const std::string kBanner = "\nPC-Kobalt v2.2-1\nFile encryption with DES (FIPS 46, FIPS 81) for Linux\n";
const std::string kUsage =
    "\nUsage: KOBALT input output /K:keyvalue /E /D /S /B /M:mode /V:vector"
    "\n"
    "\n       input         The source file(s)"
    "\n       output        The destination file(s)"
    "\n       /K:keyvalue   Keyphrase or DES 64 bit hex key"
    "\n       /E            Encrypt the source"
    "\n       /D            Decrypt the source"
    "\n       /S            Secure erase the source after processing"
    "\n       /B            Brief mode - suppress block counting for speed"
    "\n       /M:mode       DES mode: ECB, CBC, CFB, CFB8, OFB, OFB8, default is ECB"
    "\n       /V:vector     Initialization vector, default is 5c-a3-e1-07-9d-4b-f2-68"
    "\n";

TEST(Usage, MissingFileArgumentsShowUsage) {
    const std::vector<std::vector<std::string>> argument_lists = {{}, {"a.txt"}};
    for (const auto& args : argument_lists) {
        SCOPED_TRACE(args.size());
        const test::RunResult run = test::run_kobalt(args);
        EXPECT_EQ(run.output, kBanner + kUsage);
        EXPECT_EQ(run.status, 1);
    }
}

}  // namespace
}  // namespace kobalt
