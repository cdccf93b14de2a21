// The command line parser: accepted switch forms, every refusal with its
// console text and tone, and the order of the checks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "front/front.h"
#include "report/report.h"
#include "tests/support.h"

namespace kobalt {
namespace {

using test::ParseOutcome;

// Every test in this file goes through this one helper; the ParseOutcome it returns carries the
// optional settings, the console text, the tones and the status that the checks below read.
ParseOutcome parse(const std::vector<std::string>& args) { return test::parse_captured(args); }

// One accepted command line per row: the first two arguments are the input and output
// specifications, the rest are switches, and each later field is the expected value of the
// CommandSettings field of like name.
struct AcceptedCase {
    const char* what;
    std::vector<std::string> args;
    const char* key;
    const char* mode_text;
    CipherMode mode;
    BlockPhase direction;
    // Expected vector_text exactly as typed: the parser neither checks nor changes it, so "/V:"
    // gives an empty text and mixed case is kept.
    const char* vector;
    bool erase;
    bool brief;
};

// Expected vector_text in every row that gives no /V switch.
constexpr const char* DEFAULT_VECTOR = "5c-a3-e1-07-9d-4b-f2-68";

// Key, mode and direction take the last value given, while /S and /B only ever set their flags.
// For example, "/S", "/B", "/E", "/K:k", "/D" ends as DecryptFirst with erase_flag and brief still
// true. A switch word may be cut to any beginning: "/Enc", "/Sec" and "/Br" all count.
TEST(CommandLine, AcceptedSwitches) {
    // The mode text comes back upper-cased ("/m:cbc" gives "CBC", "/M:oFb8" gives "OFB8"). A key
    // given over several arguments is joined with nothing between them: "/K:my", "phrase" gives
    // "myphrase". A blank typed inside one argument is kept.
    const AcceptedCase cases[] = {
        {"defaults", {"a", "b", "/E", "/K:abc"}, "abc", "ECB", CipherMode::Ecb, EncryptFirst, DEFAULT_VECTOR, false, false},
        {"decrypt", {"a", "b", "/D", "/K:abc"}, "abc", "ECB", CipherMode::Ecb, DecryptFirst, DEFAULT_VECTOR, false, false},
        {"joined in one argument", {"a", "b", "/E/K:abc/M:OFB"}, "abc", "OFB", CipherMode::Ofb, EncryptFirst, DEFAULT_VECTOR, false, false},
        {"separate arguments", {"a", "b", "/E", "/K:abc", "/M:OFB"}, "abc", "OFB", CipherMode::Ofb, EncryptFirst, DEFAULT_VECTOR, false, false},
        {"lower-case letters", {"a", "b", "/e", "/k:Secret", "/m:cbc"}, "Secret", "CBC", CipherMode::Cbc, EncryptFirst, DEFAULT_VECTOR, false, false},
        {"mixed-case mode", {"a", "b", "/E", "/K:k", "/M:oFb8"}, "k", "OFB8", CipherMode::Ofb8, EncryptFirst, DEFAULT_VECTOR, false, false},
        {"later key wins", {"a", "b", "/K:aaa", "/K:bbb", "/E"}, "bbb", "ECB", CipherMode::Ecb, EncryptFirst, DEFAULT_VECTOR, false, false},
        {"later mode wins", {"a", "b", "/E", "/K:k", "/M:CBC", "/M:OFB"}, "k", "OFB", CipherMode::Ofb, EncryptFirst, DEFAULT_VECTOR, false, false},
        {"later direction wins", {"a", "b", "/E", "/D", "/K:k"}, "k", "ECB", CipherMode::Ecb, DecryptFirst, DEFAULT_VECTOR, false, false},
        {"colon inside a value", {"a", "b", "/E", "/K:a:b"}, "a:b", "ECB", CipherMode::Ecb, EncryptFirst, DEFAULT_VECTOR, false, false},
        {"key spans arguments", {"a", "b", "/K:my", "phrase", "/E"}, "myphrase", "ECB", CipherMode::Ecb, EncryptFirst, DEFAULT_VECTOR, false, false},
        {"blank inside one argument", {"a", "b", "/K:my phrase", "/E"}, "my phrase", "ECB", CipherMode::Ecb, EncryptFirst, DEFAULT_VECTOR, false, false},
        {"colon in the next argument", {"a", "b", "/K", ":abc", "/E"}, "abc", "ECB", CipherMode::Ecb, EncryptFirst, DEFAULT_VECTOR, false, false},
        {"no slash before the first switch", {"a", "b", "E", "/K:abc"}, "abc", "ECB", CipherMode::Ecb, EncryptFirst, DEFAULT_VECTOR, false, false},
        {"long switch words", {"a", "b", "/Encrypt", "/Brief", "/K:k"}, "k", "ECB", CipherMode::Ecb, EncryptFirst, DEFAULT_VECTOR, false, true},
        {"switch words in any case", {"a", "b", "/SECURE", "/bRiEf", "/encrypt", "/K:k"}, "k", "ECB", CipherMode::Ecb, EncryptFirst, DEFAULT_VECTOR, true, true},
        {"beginnings of switch words", {"a", "b", "/Enc", "/Sec", "/Br", "/K:k", "/Dec"}, "k", "ECB", CipherMode::Ecb, DecryptFirst, DEFAULT_VECTOR, true, true},
        {"whole decrypt word", {"a", "b", "/Decrypt", "/K:k"}, "k", "ECB", CipherMode::Ecb, DecryptFirst, DEFAULT_VECTOR, false, false},
        {"words joined in one argument", {"a", "b", "/Secure/Encrypt/K:k"}, "k", "ECB", CipherMode::Ecb, EncryptFirst, DEFAULT_VECTOR, true, false},
        {"empty key then a value", {"a", "b", "/E", "/K:", "/K:later"}, "later", "ECB", CipherMode::Ecb, EncryptFirst, DEFAULT_VECTOR, false, false},
        {"flags stay set", {"a", "b", "/S", "/B", "/E", "/K:k", "/D"}, "k", "ECB", CipherMode::Ecb, DecryptFirst, DEFAULT_VECTOR, true, true},
        {"vector keeps case", {"a", "b", "/E", "/K:k", "/V:AB-cd-EF-01-23-45-67-89"}, "k", "ECB", CipherMode::Ecb, EncryptFirst, "AB-cd-EF-01-23-45-67-89", false, false},
        {"vector unchecked here", {"a", "b", "/E", "/K:k", "/V:"}, "k", "ECB", CipherMode::Ecb, EncryptFirst, "", false, false},
        {"runs of slashes and a trailing slash", {"a", "b", "//E///K:k/", "/", "/"}, "k", "ECB", CipherMode::Ecb, EncryptFirst, DEFAULT_VECTOR, false, false},
        {"empty argument", {"a", "b", "", "/E", "", "/K:k"}, "k", "ECB", CipherMode::Ecb, EncryptFirst, DEFAULT_VECTOR, false, false},
    };
    // Each row must parse to settings, write no console text and sound no tone.
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ParseOutcome outcome = parse(c.args);
        // ASSERT_TRUE returns from the whole test body, so the first refused row ends the loop
        // there. The console text streamed after it shows why that row was refused.
        ASSERT_TRUE(outcome.settings.has_value()) << outcome.output;
        const CommandSettings& s = *outcome.settings;
        EXPECT_EQ(std::string_view(s.key_value), c.key);
        EXPECT_EQ(s.mode_text, c.mode_text);
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_EQ(s.direction, c.direction);
        EXPECT_EQ(s.vector_text, c.vector);
        EXPECT_EQ(s.erase_flag, c.erase);
        EXPECT_EQ(s.brief, c.brief);
        EXPECT_EQ(outcome.output, "");
        EXPECT_TRUE(outcome.tones.empty());
    }
}

// Specifications are stored as given, with wildcards and letter case untouched, unlike the mode
// text.
TEST(CommandLine, FileSpecificationsKeepTheirCase) {
    const ParseOutcome outcome = parse({"Notes*.txt", "OUT/*.Enc", "/E", "/K:k"});
    ASSERT_TRUE(outcome.settings.has_value()) << outcome.output;
    EXPECT_EQ(outcome.settings->input_spec, "Notes*.txt");
    EXPECT_EQ(outcome.settings->output_spec, "OUT/*.Enc");
}

// Nothing in the parser caps length: a 5000-character specification, a 3000-character key and 200
// repeated switches are all taken whole. The output specification gets an extra "x" so the two
// names differ; two equal names would be refused by the identity check.
TEST(CommandLine, ArgumentsOfAnyLengthAreTakenWhole) {
    const std::string long_spec(5000, 'n');
    const std::string long_key(3000, 'k');
    std::vector<std::string> args = {long_spec, long_spec + "x", "/E", "/K:" + long_key};
    for (int i = 0; i < 200; ++i) args.push_back("/B");
    const ParseOutcome outcome = parse(args);
    ASSERT_TRUE(outcome.settings.has_value()) << outcome.output;
    EXPECT_EQ(outcome.settings->input_spec, long_spec);
    EXPECT_EQ(std::string_view(outcome.settings->key_value), long_key);
    EXPECT_TRUE(outcome.settings->brief);
}

// The identity check refuses "a.txt" against "A.TXT" (see the refusal rows), but it passes these
// two spellings of one file.
TEST(CommandLine, DifferentSpellingsOfOneNamePassTheIdentityCheck) {
    const ParseOutcome outcome = parse({"A.TXT", "./A.TXT", "/E", "/K:k"});
    EXPECT_TRUE(outcome.settings.has_value()) << outcome.output;
}

// The key was joined from several arguments when its token runs over the end
// of an argument; the last key given decides.
TEST(CommandLine, KeyJoinedFromSeveralArguments) {
    // joined is the expected key_joined flag of the settings.
    struct JoinedCase {
        const char* what;
        std::vector<std::string> args;
        bool joined;
    };
    // Only the key that wins counts. "/K:my", "phrase", "/K:single" is not joined, but
    // "/K:single", "/K:my", "phrase" is. A slash ending the value at the end of its argument
    // ("/K:secret/") keeps it from running into "E", so that key is not joined.
    const JoinedCase cases[] = {
        {"one argument", {"a", "b", "/E", "/K:correct"}, false},
        {"blank kept inside one argument", {"a", "b", "/E", "/K:correct horse"}, false},
        {"three arguments", {"a", "b", "/K:correct", "horse", "battery", "/E"}, true},
        {"value in the next argument", {"a", "b", "/K:", "secret", "/E"}, true},
        {"colon in the next argument", {"a", "b", "/K", ":secret", "/E"}, true},
        {"slash ends the value at the argument's end", {"a", "b", "/K:secret/", "E"}, false},
        {"joined switches in one argument", {"a", "b", "/E/K:secret/B"}, false},
        {"a later single key wins", {"a", "b", "/K:my", "phrase", "/K:single", "/E"}, false},
        {"a later joined key wins", {"a", "b", "/K:single", "/K:my", "phrase", "/E"}, true},
    };
    for (const JoinedCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ParseOutcome outcome = parse(c.args);
        ASSERT_TRUE(outcome.settings.has_value()) << outcome.output;
        EXPECT_EQ(outcome.settings->key_joined, c.joined);
    }
}

// One refused command line per row.
struct RefusedCase {
    const char* what;
    std::vector<std::string> args;
    const char* message;  // the console text between its two line breaks
    // The single tone expected for the row. The FATAL rows use 100 and the NOMODE row uses 300.
    unsigned tone;
};

constexpr const char* CIPIT_TEXT = "FATAL: CIPIT, cannot cipher file to itself";
constexpr const char* UNKNOWN_SWITCH = "FATAL: SYNERR, syntax error. unknown switch";
constexpr const char* NO_FUNCTION = "FATAL: SYNERR, syntax error. missing function, specify /E or /D";
constexpr const char* NO_KEY = "FATAL: SYNERR, syntax error. missing keyvalue";
constexpr const char* KEY_COLON = "FATAL: SYNERR, syntax error. missing ':' from keyvalue";
constexpr const char* MODE_COLON = "FATAL: SYNERR, syntax error. missing ':' from mode";
constexpr const char* VECTOR_COLON = "FATAL: SYNERR, syntax error. missing ':' from vector";
constexpr const char* NO_MODE = "ERROR: NOMODE, missing or invalid mode";

// The rows fix the order of the checks. The two file names are compared first, even before faulty
// switches or with no switches at all. The switches are then read left to right, and the first
// faulty one decides: "/X", "/K" is an unknown switch, while "/K", "/X" is a missing colon. After
// the switch syntax comes the missing function, then the missing or empty key, and only then the
// mode. So "/M:XYZ" alone reports the function, and with "/E" it reports the key.
TEST(CommandLine, RefusalsTheirTextAndTone) {
    // A slash inside a key value cuts it: in "/K:ab/Secret" the part "Secret" becomes a switch of
    // its own. It is unknown because it is no beginning of SECURE. Bytes above 127 are never taken
    // as switch letters. A mode text is not trimmed, so "ECB " is refused.
    const RefusedCase cases[] = {
        {"same name in another case", {"a.txt", "A.TXT", "/E", "/K:k"}, CIPIT_TEXT, 100},
        {"identity before faulty switches", {"a.txt", "A.TXT", "/X", "/K"}, CIPIT_TEXT, 100},
        {"identity with no switches", {"*.txt", "*.TXT"}, CIPIT_TEXT, 100},
        {"only the two files", {"a", "b"}, NO_FUNCTION, 100},
        {"K without colon", {"a", "b", "/E", "/K"}, KEY_COLON, 100},
        {"K with value but no colon", {"a", "b", "/E", "/Kabc"}, KEY_COLON, 100},
        {"M without colon", {"a", "b", "/E", "/K:k", "/Mcbc"}, MODE_COLON, 100},
        {"V without colon", {"a", "b", "/E", "/K:k", "/V"}, VECTOR_COLON, 100},
        {"lower-case v without colon", {"a", "b", "/v01", "/E", "/K:k"}, VECTOR_COLON, 100},
        {"slash cuts a key value", {"a", "b", "/E", "/K:AB/CD"}, UNKNOWN_SWITCH, 100},
        {"cut key value is no erase switch", {"a", "b", "/E", "/K:ab/Secret"}, UNKNOWN_SWITCH, 100},
        {"S word that is not SECURE", {"a", "b", "/E", "/K:k", "/Silent"}, UNKNOWN_SWITCH, 100},
        {"S with other letters", {"a", "b", "/E", "/K:k", "/Sfoo"}, UNKNOWN_SWITCH, 100},
        {"E with more than ENCRYPT", {"a", "b", "/Eextra", "/K:k"}, UNKNOWN_SWITCH, 100},
        {"whole word and more", {"a", "b", "/Encrypted", "/K:k"}, UNKNOWN_SWITCH, 100},
        {"B word that is not BRIEF", {"a", "b", "/E", "/K:k", "/Ball"}, UNKNOWN_SWITCH, 100},
        {"D word that is not DECRYPT", {"a", "b", "/Delete", "/K:k"}, UNKNOWN_SWITCH, 100},
        {"file name read as a switch", {"a", "b", "backup", "/E", "/K:k"}, UNKNOWN_SWITCH, 100},
        {"bad word before missing function", {"a", "b", "/Sx"}, UNKNOWN_SWITCH, 100},
        {"unknown letter before missing function", {"a", "b", "/X", "/K:abc"}, UNKNOWN_SWITCH, 100},
        {"digit", {"a", "b", "/E", "/K:k", "/1"}, UNKNOWN_SWITCH, 100},
        {"blank as first character", {"a", "b", "/E", "/ K:k"}, UNKNOWN_SWITCH, 100},
        {"byte above 127", {"a", "b", "/E", "/K:k", "/\xe9"}, UNKNOWN_SWITCH, 100},
        {"upper-case byte above 127", {"a", "b", "/E", "/K:k", "/\xc9t"}, UNKNOWN_SWITCH, 100},
        {"later tokens not looked at", {"a", "b", "/X", "/K"}, UNKNOWN_SWITCH, 100},
        {"syntax before unknown", {"a", "b", "/K", "/X"}, KEY_COLON, 100},
        {"no direction before no key", {"a", "b", "/M:XYZ"}, NO_FUNCTION, 100},
        {"key but no direction", {"a", "b", "/K:abc"}, NO_FUNCTION, 100},
        {"empty key", {"a", "b", "/E", "/K:"}, NO_KEY, 100},
        {"later empty key", {"a", "b", "/E", "/K:abc", "/K:"}, NO_KEY, 100},
        {"no key before bad mode", {"a", "b", "/E", "/M:XYZ"}, NO_KEY, 100},
        {"empty mode", {"a", "b", "/E", "/K:k", "/M:"}, NO_MODE, 300},
        {"unknown mode", {"a", "b", "/E", "/K:k", "/M:CFB64"}, NO_MODE, 300},
        {"blank behind the mode", {"a", "b", "/E", "/K:k", "/M:ECB "}, NO_MODE, 300},
        {"byte above 127 in the mode", {"a", "b", "/E", "/K:k", "/M:cbc\xe9"}, NO_MODE, 300},
    };
    // Every refusal leaves no settings, returns STATUS_ERROR and sounds exactly one tone.
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ParseOutcome outcome = parse(c.args);
        EXPECT_FALSE(outcome.settings.has_value());
        EXPECT_EQ(outcome.status, STATUS_ERROR);
        EXPECT_EQ(outcome.output, std::string("\n") + c.message + "\n");
        EXPECT_EQ(outcome.tones, std::vector<unsigned>{c.tone});
    }
}

}  // namespace
}  // namespace kobalt
