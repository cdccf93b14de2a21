// Where the key comes from without /K: KOBALT_KEY, taken out of the
// environment; a prompt on the terminal, asked once the command line is
// checked; or the "missing keyvalue" refusal in its place among the checks.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "front/front.h"
#include "front/key_setup.h"
#include "platform/environment.h"
#include "platform/signals.h"
#include "report/report.h"
#include "tests/support.h"

namespace kobalt {
namespace {

// KOBALT_KEY set (or not) for one scope, and unset again afterwards.
class KeyVariable {
public:
    // Sets the variable only when a value is given; with std::nullopt the environment is left as
    // it is. The destructor unsets it either way, so the next case starts without it. Copying is
    // deleted so that only one object does the unsetting.
    explicit KeyVariable(const std::optional<std::string>& value) {
        if (value) ::setenv("KOBALT_KEY", value->c_str(), 1);
    }
    ~KeyVariable() { ::unsetenv("KOBALT_KEY"); }
    KeyVariable(const KeyVariable&) = delete;
    KeyVariable& operator=(const KeyVariable&) = delete;
};

struct SourceOutcome {
    test::ParseOutcome parse;
    std::vector<std::string> prompts;  // asked while parsing
    bool variable_left;                // KOBALT_KEY still in the environment afterwards
};

// Runs parse_command_line against a fake platform whose terminal prompt is present or absent. A
// refusal ends the parse with ProcessExit, which is caught so its status is kept and settings
// stays empty. Console text, tones and the prompts asked are gathered in either case.
SourceOutcome parse_with(const std::vector<std::string>& args, const std::optional<std::string>& variable,
                         bool terminal) {
    const KeyVariable set(variable);
    test::FakePlatform fake;
    fake.prompt.present = terminal;
    const std::vector<std::string_view> views(args.begin(), args.end());
    SourceOutcome outcome;
    try {
        outcome.parse.settings = parse_command_line(views);
    } catch (const ProcessExit& end) {
        outcome.parse.status = end.status;
    }
    outcome.parse.output = fake.console.text();
    outcome.parse.tones = fake.speaker.tones;
    outcome.prompts = fake.prompt.prompts;
    // Read before the KeyVariable goes out of scope at return. After its destructor the variable
    // would be gone in every case, and the check would prove nothing.
    outcome.variable_left = std::getenv("KOBALT_KEY") != nullptr;
    return outcome;
}

// The exact refusal texts the console must hold, each starting with a line feed.
constexpr const char* NO_KEY = "\nFATAL: SYNERR, syntax error. missing keyvalue\n";
constexpr const char* NO_MODE = "\nERROR: NOMODE, missing or invalid mode\n";

// When refusal is nullptr, settings must come back with the source and key given here; otherwise
// these two fields are not checked.
struct SourceCase {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> variable;
    bool terminal;
    KeySource source;   // when accepted
    const char* key;    // when accepted
    const char* refusal;  // nullptr: accepted
};

// The source is chosen in this order: a non-empty /K, then a non-empty KOBALT_KEY, then a present
// terminal, with the key left empty for a later prompt. With none of them the parse is refused,
// and an empty /K or KOBALT_KEY counts as absent. The missing-key check runs before the mode
// check, so "/M:XYZ" with no source gives NO_KEY, while with a terminal or KOBALT_KEY the mode
// refusal shows.
TEST(KeySource, ChosenAtTheKeyCheck) {
    const SourceCase cases[] = {
        {"/K", {"a", "b", "/E", "/K:abc"}, std::nullopt, true, KeySource::CommandLine, "abc", nullptr},
        {"/K wins over KOBALT_KEY", {"a", "b", "/E", "/K:abc"}, "from the environment", true, KeySource::CommandLine,
         "abc", nullptr},
        {"KOBALT_KEY", {"a", "b", "/E"}, "from the environment", true, KeySource::Environment, "from the environment",
         nullptr},
        {"KOBALT_KEY without a terminal", {"a", "b", "/D"}, "from the environment", false, KeySource::Environment,
         "from the environment", nullptr},
        {"KOBALT_KEY kept whole", {"a", "b", "/D"}, " a/b:c=d ", false, KeySource::Environment, " a/b:c=d ", nullptr},
        {"empty /K, KOBALT_KEY", {"a", "b", "/E", "/K:"}, "from the environment", false, KeySource::Environment,
         "from the environment", nullptr},
        {"terminal", {"a", "b", "/E"}, std::nullopt, true, KeySource::Terminal, "", nullptr},
        {"empty KOBALT_KEY, terminal", {"a", "b", "/E"}, "", true, KeySource::Terminal, "", nullptr},
        {"neither", {"a", "b", "/E"}, std::nullopt, false, {}, "", NO_KEY},
        {"empty KOBALT_KEY, no terminal", {"a", "b", "/E"}, "", false, {}, "", NO_KEY},
        // The refusal keeps its place: after the direction, before the mode.
        {"neither, bad mode", {"a", "b", "/E", "/M:XYZ"}, std::nullopt, false, {}, "", NO_KEY},
        {"terminal, bad mode: no prompt", {"a", "b", "/E", "/M:XYZ"}, std::nullopt, true, {}, "", NO_MODE},
        {"KOBALT_KEY, bad mode", {"a", "b", "/E", "/M:XYZ"}, "from the environment", true, {}, "", NO_MODE},
        {"no direction comes first", {"a", "b"}, std::nullopt, false, {}, "",
         "\nFATAL: SYNERR, syntax error. missing function, specify /E or /D\n"},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.what);
        const SourceOutcome out = parse_with(c.args, c.variable, c.terminal);
        // Parsing never prompts, even with a terminal and no key; asking is left to the key
        // set-up.
        EXPECT_TRUE(out.prompts.empty()) << "asked while the command line was read";
        if (c.refusal == nullptr) {
            ASSERT_TRUE(out.parse.settings.has_value()) << out.parse.output;
            EXPECT_EQ(out.parse.settings->key_source, c.source);
            // The environment value must come through whole, with its spaces, '/', ':' and '='
            // kept.
            EXPECT_EQ(std::string_view(out.parse.settings->key_value), c.key);
            EXPECT_FALSE(out.parse.settings->key_joined);
            EXPECT_EQ(out.parse.output, "");
        } else {
            EXPECT_EQ(out.parse.status, STATUS_ERROR);
            EXPECT_EQ(out.parse.output, c.refusal);
        }
        // Taken out once the key check is reached, used or not.
        if (c.variable) {
            EXPECT_FALSE(out.variable_left);
        }
    }
}

// The value is taken from the entry where it stands, the entry overwritten
// with 'x' and the variable removed; a longer name is another variable.
TEST(KeySource, EnvironmentEntryOverwrittenInPlace) {
    // putenv places these buffers themselves in the environment, so the overwrite shows in entry:
    // "correct horse" has 13 characters and becomes 13 'x'.
    std::string entry = "KOBALT_KEY=correct horse";
    // Shares the KOBALT_KEY prefix, so the lookup must match the whole name up to '=' and leave
    // this entry untouched.
    std::string other = "KOBALT_KEYS=kept";
    ASSERT_EQ(::putenv(other.data()), 0);
    ASSERT_EQ(::putenv(entry.data()), 0);
    const SecretString value = take_environment_secret("KOBALT_KEY");
    EXPECT_EQ(std::string_view(value), "correct horse");
    EXPECT_EQ(entry, "KOBALT_KEY=xxxxxxxxxxxxx");
    EXPECT_EQ(std::getenv("KOBALT_KEY"), nullptr);
    EXPECT_EQ(other, "KOBALT_KEYS=kept");
    EXPECT_STREQ(std::getenv("KOBALT_KEYS"), "kept");
    ::unsetenv("KOBALT_KEYS");

    // With the variable already gone, a second take yields an empty value.
    EXPECT_EQ(std::string_view(take_environment_secret("KOBALT_KEY")), "");
}

// The answers are handed out in order, prompts is what must be asked, and a status of -1 means a
// key must be returned and compared with key.
struct AskCase {
    const char* what;
    BlockPhase direction;
    std::vector<test::FakeTerminalPrompt::Answer> answers;
    int stop_signal;  // noted before the prompt answers Interrupted (0: none)
    std::vector<std::string> prompts;
    const char* key;     // when a key is returned
    const char* output;  // printed
    int status;          // -1: a key is returned
};

// Decryption asks once. Encryption asks twice and needs both answers equal byte for byte, case
// included. An empty first answer, or no answer, refuses with the missing-key text and asks
// nothing more. An Interrupted answer ends under the noted signal: SIGINT prints the break line
// with STATUS_BREAK, and SIGTERM prints nothing and gives 128 plus the signal number.
TEST(AskForKey, OnceForDecryptionTwiceForEncryption) {
    using test::FakeTerminalPrompt;
    const FakeTerminalPrompt::Answer phrase{PromptResult::Answered, "correct horse battery"};
    const AskCase cases[] = {
        {"decryption", DecryptFirst, {phrase}, 0, {"Key: "}, "correct horse battery", "", -1},
        {"encryption", EncryptFirst, {phrase, phrase}, 0, {"Key: ", "Key again: "}, "correct horse battery", "", -1},
        {"keys differ", EncryptFirst, {phrase, {PromptResult::Answered, "correct horse batterx"}}, 0,
         {"Key: ", "Key again: "}, nullptr, "\nERROR: KEYMATCH, the two keys typed differ\n", STATUS_ERROR},
        {"the second differs by case", EncryptFirst, {phrase, {PromptResult::Answered, "Correct horse battery"}}, 0,
         {"Key: ", "Key again: "}, nullptr, "\nERROR: KEYMATCH, the two keys typed differ\n", STATUS_ERROR},
        {"empty key: not asked again", EncryptFirst, {{PromptResult::Answered, ""}, phrase}, 0, {"Key: "}, nullptr,
         NO_KEY, STATUS_ERROR},
        {"no answer", DecryptFirst, {{PromptResult::NoAnswer, ""}}, 0, {"Key: "}, nullptr, NO_KEY, STATUS_ERROR},
        {"no answer the second time", EncryptFirst, {phrase, {PromptResult::NoAnswer, ""}}, 0,
         {"Key: ", "Key again: "}, nullptr, NO_KEY, STATUS_ERROR},
        {"Ctrl-C", EncryptFirst, {{PromptResult::Interrupted, ""}}, SIGINT, {"Key: "}, nullptr,
         "\n[[[ ctrl-BREAK abort ]]]\n", STATUS_BREAK},
        {"SIGTERM at the second prompt", EncryptFirst, {phrase, {PromptResult::Interrupted, ""}}, SIGTERM,
         {"Key: ", "Key again: "}, nullptr, "", 128 + SIGTERM},
    };
    for (const AskCase& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakePlatform fake(true);
        fake.prompt.present = true;
        fake.prompt.answers = c.answers;
        // Noted before asking, so the Interrupted answer is reported under this signal.
        if (c.stop_signal != 0) raise_stop_signal(c.stop_signal);
        std::optional<std::string> key;
        int status = -1;
        try {
            // ask_for_key either returns the key or throws ProcessExit, so status stays -1 only
            // when it returned.
            key = std::string(ask_for_key(c.direction));
        } catch (const ProcessExit& end) {
            status = end.status;
        }
        // Cleared after every case and before the checks, so a break flag left by one case does
        // not reach the next.
        clear_break_flag();
        EXPECT_EQ(fake.prompt.prompts, c.prompts);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(fake.console.text(), c.output);
        if (c.key != nullptr) {
            EXPECT_EQ(key, c.key);
        }
    }
}

// A key to be asked is asked by the key set-up, then handled as a /K value.
TEST(AskForKey, TheAnswerIsValidatedAsAKeyValue) {
    // With source Terminal and decryption, set_up_key asks once. The answer then goes through the
    // same packing as a /K value and prints the packed key line.
    test::FakePlatform fake(true);
    fake.prompt.present = true;
    fake.prompt.answers = {{PromptResult::Answered, "correct horse battery"}};
    CommandSettings settings;
    settings.direction = DecryptFirst;
    settings.mode = CipherMode::Cbc;
    settings.key_source = KeySource::Terminal;
    set_up_key(settings);
    EXPECT_EQ(fake.prompt.prompts, std::vector<std::string>{"Key: "});
    EXPECT_EQ(fake.console.text(), "\nDES keyphrase packed to: 02-c4-c1-29-df-7c-ad-29\n");
}

}  // namespace
}  // namespace kobalt
