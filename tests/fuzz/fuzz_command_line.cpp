// Fuzz target: the command line. The input, cut at NUL bytes, is the argument
// list (argv[1] onwards). parse_command_line() is compared with a plain model
// of the switch rules (a switch argument naming an existing file or folder is
// refused; B, D, E and S must begin their word): same settings when it
// accepts, the same message when it refuses. The key scrub must overwrite exactly the key values with 'x', keep
// every argument's length, and leave the settings alone apart from the key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "front/front.h"
#include "front/name_map.h"
#include "front/switch_text.h"
#include "keys/keys.h"
#include "report/report.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support.h"

namespace kobalt::fuzz {
namespace {

constexpr std::string_view SYNERR = "\nFATAL: SYNERR, syntax error. ";

struct ModelResult {
    std::string message;  // console text of a refusal; empty when accepted
    int direction = 0;
    std::string key;
    std::string mode_text{"ECB"};
    std::string vector_text{"5c-a3-e1-07-9d-4b-f2-68"};
    bool erase = false;
    bool brief = false;
    bool key_joined = false;
    CipherMode mode = CipherMode::None;
    std::vector<std::pair<std::size_t, std::size_t>> key_ranges;  // offset, length in the joined text
};

CipherMode model_mode(std::string_view name) {
    if (name == "ECB") return CipherMode::Ecb;
    if (name == "CBC") return CipherMode::Cbc;
    if (name == "CFB") return CipherMode::Cfb;
    if (name == "CFB8") return CipherMode::Cfb8;
    if (name == "OFB") return CipherMode::Ofb;
    if (name == "OFB8") return CipherMode::Ofb8;
    return CipherMode::None;
}

// True when the token is the letter of `word` alone or a longer beginning of
// the word, in any case.
bool begins_word(std::string_view token, std::string_view word) {
    if (token.size() > word.size()) return false;
    for (std::size_t i = 0; i < token.size(); ++i)
        if (raise_letter(token[i]) != word[i]) return false;
    return true;
}

// Something exists at the path (a final symbolic link not followed).
bool exists_unfollowed(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::string shown_name(std::string_view name) {
    std::string shown(name);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return shown;
}

ModelResult model(const std::vector<std::string>& args) {
    ModelResult r;
    const auto refuse = [&r](std::string_view message) {
        r.message = message;
        return r;
    };
    std::string joined;
    for (std::size_t i = 2; i < args.size(); ++i) joined += args[i];

    // Key ranges are where the scrub writes, whether or not parsing stops early.
    std::size_t at = 0;
    std::vector<std::pair<std::size_t, std::size_t>> tokens;
    while (at < joined.size()) {
        if (joined[at] == '/') {
            ++at;
            continue;
        }
        std::size_t end = joined.find('/', at);
        if (end == std::string::npos) end = joined.size();
        tokens.emplace_back(at, end - at);
        at = end;
    }
    for (const auto& [offset, length] : tokens)
        if (length >= 2 && raise_letter(joined[offset]) == 'K' && joined[offset + 1] == ':')
            r.key_ranges.emplace_back(offset + 2, length - 2);

    // '-' to '-' is standard input to standard output, not a file to itself.
    if (args[0] != "-" && raise_case(args[0]) == raise_case(args[1]))
        return refuse("\nFATAL: CIPIT, cannot cipher file to itself\n");
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i].find_first_not_of('/') == std::string::npos || !exists_unfollowed(args[i])) continue;
        return refuse(std::string(SYNERR) + "switch argument '" + shown_name(args[i]) +
                      "' names an existing file or folder; quote wildcard patterns\n");
    }

    // Offsets in the joined text where an argument ends.
    std::vector<std::size_t> ends;
    std::size_t end_offset = 0;
    for (std::size_t i = 2; i < args.size(); ++i) ends.push_back(end_offset += args[i].size());

    for (const auto& [offset, length] : tokens) {
        const std::string_view token = std::string_view(joined).substr(offset, length);
        const char letter = raise_letter(token[0]);
        const bool colon = token.size() >= 2 && token[1] == ':';
        const std::string value = colon ? std::string(token.substr(2)) : std::string();
        std::string_view word;  // the word a flag letter must begin
        switch (letter) {
        case 'B':
            word = "BRIEF";
            r.brief = true;
            break;
        case 'D':
            word = "DECRYPT";
            r.direction = DecryptFirst;
            break;
        case 'E':
            word = "ENCRYPT";
            r.direction = EncryptFirst;
            break;
        case 'S':
            word = "SECURE";
            r.erase = true;
            break;
        case 'K':
            if (!colon) return refuse(std::string(SYNERR) + "missing ':' from keyvalue\n");
            r.key = value;
            r.key_joined = false;
            for (const std::size_t end : ends)
                if (end > offset && end < offset + length) r.key_joined = true;
            break;
        case 'M':
            if (!colon) return refuse(std::string(SYNERR) + "missing ':' from mode\n");
            r.mode_text = raise_case(value);
            break;
        case 'V':
            if (!colon) return refuse(std::string(SYNERR) + "missing ':' from vector\n");
            r.vector_text = value;
            break;
        default:
            return refuse(std::string(SYNERR) + "unknown switch\n");
        }
        if (!word.empty() && !begins_word(token, word)) return refuse(std::string(SYNERR) + "unknown switch\n");
    }
    if (r.direction == 0) return refuse(std::string(SYNERR) + "missing function, specify /E or /D\n");
    if (r.key.empty()) return refuse(std::string(SYNERR) + "missing keyvalue\n");
    r.mode = model_mode(r.mode_text);
    if (r.mode == CipherMode::None) return refuse("\nERROR: NOMODE, missing or invalid mode\n");
    // Standard input has nothing to erase, and no name to map onto a pattern
    // or a folder (the name rules themselves are those of split_path()).
    if (args[0] == "-") {
        if (r.erase)
            return refuse(std::string(SYNERR) + "/S has nothing to erase when the source is standard input ('-')\n");
        const PathParts out = split_path(args[1]);
        if (args[1] != "-" && (args[1].find_first_of("*?") != std::string::npos || (out.name + out.extension).empty()))
            return refuse(std::string(SYNERR) +
                          "standard input ('-') has no name to map; name the destination file without wildcards\n");
    }
    return r;
}

using Parsed = test::ParseOutcome;

Parsed parse(const std::vector<std::string>& args) { return test::parse_captured(args); }

void check_settings(const CommandSettings& s, const ModelResult& m, std::string_view key) {
    require(s.direction == m.direction, "direction differs from the model");
    require(std::string_view(s.key_value) == key, "key differs from the model", s.key_value);
    require(s.mode_text == m.mode_text, "mode text differs from the model", s.mode_text);
    require(s.mode == m.mode, "mode differs from the model");
    require(s.vector_text == m.vector_text, "vector text differs from the model", s.vector_text);
    require(s.erase_flag == m.erase, "erase flag differs from the model");
    require(s.brief == m.brief, "brief flag differs from the model");
    require(s.key_joined == m.key_joined, "joined-key flag differs from the model");
}

}  // namespace
}  // namespace kobalt::fuzz

// The key check reads KOBALT_KEY: the model knows only the command line.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::unsetenv("KOBALT_KEY");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kobalt;
    using namespace kobalt::fuzz;
    const std::vector<std::string> args = split_at_nul(data, size);
    if (args.size() < 2) return 0;

    const ModelResult expected = model(args);
    const Parsed parsed = parse(args);
    if (expected.message.empty()) {
        require(parsed.settings.has_value(), "refused what the model accepts", parsed.output);
        require(parsed.output.empty() && parsed.tones.empty(), "printed or sounded while accepting");
        require(parsed.settings->input_spec == args[0] && parsed.settings->output_spec == args[1],
                "file specifications changed");
        check_settings(*parsed.settings, expected, expected.key);
    } else {
        require(!parsed.settings.has_value(), "accepted what the model refuses", expected.message);
        require(parsed.status == STATUS_ERROR, "refusal without status 1");
        require(parsed.output == expected.message, "refusal message differs from the model", parsed.output);
        const unsigned tone = expected.message.starts_with("\nFATAL") ? FATAL_TONE_HZ : ERROR_TONE_HZ;
        require(parsed.tones.size() == 1 && parsed.tones[0] == tone, "wrong tone for the refusal");
    }

    // The scrub, on writable copies of the switch arguments.
    std::vector<std::string> scrubbed(args.begin() + 2, args.end());
    std::vector<char*> pointers;
    for (std::string& argument : scrubbed) pointers.push_back(argument.data());
    scrub_key_arguments(std::span<char* const>(pointers));
    std::string joined;
    std::string joined_scrubbed;
    for (std::size_t i = 2; i < args.size(); ++i) {
        require(scrubbed[i - 2].size() == args[i].size(), "scrub changed an argument's length");
        joined += args[i];
        joined_scrubbed += scrubbed[i - 2];
    }
    std::string want = joined;
    for (const auto& [offset, length] : expected.key_ranges) want.replace(offset, length, length, 'x');
    require(joined_scrubbed == want, "scrub overwrote other than the key values", joined_scrubbed);

    if (expected.message.empty()) {
        std::vector<std::string> again(args.begin(), args.begin() + 2);
        again.insert(again.end(), scrubbed.begin(), scrubbed.end());
        const Parsed reparsed = parse(again);
        require(reparsed.settings.has_value(), "scrubbed arguments refused");
        check_settings(*reparsed.settings, expected, std::string(expected.key.size(), 'x'));
    }
    return 0;
}
