// Cutting the switch text, and hiding the key from the process list.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "front/switch_text.h"
#include "tests/support.h"

namespace kobalt {
namespace {

std::vector<std::string> token_texts(std::string_view text) {
    std::vector<std::string> texts;
    for (const SwitchToken& token : cut_switch_text(text)) texts.emplace_back(text.substr(token.offset, token.length));
    return texts;
}

struct CutCase {
    std::string_view text;
    std::vector<std::string> tokens;
};

TEST(SwitchText, CutAtSlashes) {
    const CutCase cases[] = {
        {"", {}},
        {"/", {}},
        {"///", {}},
        {"E", {"E"}},
        {"E/K:a", {"E", "K:a"}},
        {"/E/K:abc/M:OFB", {"E", "K:abc", "M:OFB"}},
        {"//E///K:a b/", {"E", "K:a b"}},
        {"K:my phrase/S", {"K:my phrase", "S"}},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(token_texts(c.text), c.tokens);
    }
}

// Runs the scrub over copies of `args` laid out as argv strings are.
std::vector<std::string> scrubbed(const std::vector<std::string>& args) {
    std::vector<std::vector<char>> storage;
    for (const std::string& arg : args) {
        storage.emplace_back(arg.begin(), arg.end());
        storage.back().push_back('\0');
    }
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    scrub_key_arguments(argv);
    std::vector<std::string> after;
    for (auto& s : storage) {
        EXPECT_EQ(s.back(), '\0');
        after.emplace_back(s.data(), s.size() - 1);
    }
    return after;
}

struct ScrubCase {
    const char* what;
    std::vector<std::string> before;
    std::vector<std::string> after;
};

TEST(ScrubKeyArguments, OverwritesExactlyTheKeyValues) {
    const ScrubCase cases[] = {
        {"separate switches", {"/E", "/K:secret", "/M:CBC"}, {"/E", "/K:xxxxxx", "/M:CBC"}},
        {"joined switches", {"/E/K:abc/M:OFB"}, {"/E/K:xxx/M:OFB"}},
        {"lower-case k", {"/e", "/k:Secret"}, {"/e", "/k:xxxxxx"}},
        {"key spans arguments", {"/K:my", "phrase", "/E"}, {"/K:xx", "xxxxxx", "/E"}},
        {"blank inside the key", {"/K:my phrase"}, {"/K:xxxxxxxxx"}},
        {"value in the next argument", {"/K:", "secret"}, {"/K:", "xxxxxx"}},
        {"colon in the next argument", {"/K", ":abc", "/E"}, {"/K", ":xxx", "/E"}},
        {"colon inside the key", {"/K:a:b"}, {"/K:xxx"}},
        {"slash ends the value", {"/K:ab/Secret"}, {"/K:xx/Secret"}},
        {"every key value", {"/K:aaa", "/K:bbb"}, {"/K:xxx", "/K:xxx"}},
        {"two keys in one argument", {"/K:ab/E/K:cd"}, {"/K:xx/E/K:xx"}},
        {"next key begins where one ended", {"/K:my", "pa/K:zz", "q", "/E"}, {"/K:xx", "xx/K:xx", "x", "/E"}},
        {"key over three arguments", {"/E", "/K:a", "b", "c/B"}, {"/E", "/K:x", "x", "x/B"}},
        {"no slash before the key", {"K:abc", "/E"}, {"K:xxx", "/E"}},
        {"empty arguments between", {"/K:a", "", "b", "", "/E"}, {"/K:x", "", "x", "", "/E"}},
        {"other values untouched", {"/M:K:abc", "/V:01", "/Kabc"}, {"/M:K:abc", "/V:01", "/Kabc"}},
        {"no key at all", {"/E", "/B"}, {"/E", "/B"}},
    };
    for (const ScrubCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(scrubbed(c.before), c.after);
    }
}

// Many arguments, each holding a key: every one is covered (the scrub walks
// arguments and key values together once).
TEST(ScrubKeyArguments, EveryOneOfManyArguments) {
    std::vector<std::string> before(100000, "/K:ab");
    before.emplace_back("/E");
    std::vector<std::string> after(100000, "/K:xx");
    after.emplace_back("/E");
    EXPECT_EQ(scrubbed(before), after);
}

std::string command_line_of(int pid) {
    std::ifstream cmdline_file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return {std::istreambuf_iterator<char>(cmdline_file), std::istreambuf_iterator<char>()};
}

// The real binary: while it is held in its first write, to a pipe full
// before the start (after it has read its command line), its
// /proc/PID/cmdline shows no key. The program sleeps nowhere before that
// write, so once it runs the binary and sleeps it is held there.
TEST(ScrubKeyArguments, ProcessListShowsNoKey) {
    const std::vector<std::string> args = {"a", "b", "/E", "/K:top", "secret", "/M:BAD"};
    bool blocked = false;
    std::string cmdline;
    // The first write waits until the child has been looked at.
    test::RunOptions options(".", test::StandardOutput::FULL_PIPE);
    options.started = [&](int child) {
        for (int attempt = 0; attempt < 10000 && !blocked; ++attempt) {
            blocked = test::runs_kobalt_asleep(child);
            if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (blocked) cmdline = command_line_of(child);
    };
    const test::RunResult run = test::run_kobalt(args, options);

    ASSERT_TRUE(blocked) << "the program never blocked writing its output";
    std::string expected;
    for (const std::string& arg : {std::string(KOBALT_BINARY), std::string("a"), std::string("b"), std::string("/E"),
                                   std::string("/K:xxx"), std::string("xxxxxx"), std::string("/M:BAD")}) {
        expected += arg;
        expected += '\0';
    }
    EXPECT_EQ(cmdline, expected);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, test::transcript("guard/scrubbed_command_line_refused_mode"));
}

}  // namespace
}  // namespace kobalt
