#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "front/front.h"
#include "front/key_setup.h"
#include "front/name_map.h"
#include "front/switch_text.h"
#include "keys/keys.h"
#include "platform/path_probe.h"
#include "report/messages.h"
#include "report/report.h"
#include "report/texts.h"

namespace kobalt {
namespace {

// The value of a K, M or V token: everything after "X:". Without the ':'
// the run ends with the given detail.
std::string_view switch_value(std::string_view token, std::string_view missing_colon_detail) {
    if (token.size() < 2 || token[1] != ':') report_and_stop(MSG_SYNERR, missing_colon_detail);
    return token.substr(2);
}

// A flag switch is its letter alone or a longer beginning of its word, in
// any case: /E, /enc and /Encrypt are taken, /Eextra is not. So a piece cut
// off a key value, or a file name, cannot pass for a switch.
void require_switch_word(std::string_view token, std::string_view word) {
    if (token.size() > word.size() || raise_case(token) != word.substr(0, token.size()))
        report_and_stop(MSG_SYNERR, UNKNOWN_SWITCH_DETAIL);
}

// A shell expands an unquoted file specification before kobalt sees it, and
// the names it produces would be read as switches (backup/ as /B,
// summary.txt as /S). No switch argument may name anything that exists; an
// argument of slashes alone carries no switch and is let through.
void refuse_existing_names(std::span<const std::string_view> switch_arguments) {
    for (const std::string_view argument : switch_arguments) {
        if (argument.find_first_not_of('/') == std::string_view::npos) continue;
        if (!path_exists(std::string(argument))) continue;
        std::string detail(EXISTING_NAME_LEAD);
        detail += printable_name(argument);
        detail += EXISTING_NAME_TAIL;
        report_and_stop(MSG_SYNERR, detail);
    }
}

// True when the token starting at `offset` with `length` bytes runs over
// the end of a switch argument; `argument_ends` are the offsets in the
// joined text where the arguments end.
bool spans_arguments(const std::vector<std::size_t>& argument_ends, std::size_t offset, std::size_t length) {
    const auto end = std::upper_bound(argument_ends.begin(), argument_ends.end(), offset);
    return end != argument_ends.end() && *end < offset + length;
}

// '-' as the source: standard input has no name to erase, nor one to map
// onto a destination pattern or folder.
void check_stream_source(const CommandSettings& settings) {
    if (!is_stream(settings.input_spec)) return;
    if (settings.erase_flag) report_and_stop(MSG_SYNERR, STREAM_ERASE_DETAIL);
    if (is_stream(settings.output_spec)) return;
    const PathParts parts = split_path(settings.output_spec);
    if (settings.output_spec.find_first_of("*?") != std::string::npos || (parts.name + parts.extension).empty()) {
        report_and_stop(MSG_SYNERR, STREAM_PATTERN_DETAIL);
    }
}

// Acts on one token; an unknown first character ends the run.
void apply_switch(CommandSettings& settings, std::string_view token) {
    switch (raise_letter(token.front())) {
    case 'B':
        require_switch_word(token, "BRIEF");
        settings.brief = true;
        break;
    case 'D':
        require_switch_word(token, "DECRYPT");
        settings.direction = DecryptFirst;
        break;
    case 'E':
        require_switch_word(token, "ENCRYPT");
        settings.direction = EncryptFirst;
        break;
    case 'K':
        settings.key_value.assign(switch_value(token, KEY_COLON_DETAIL));
        break;
    case 'M':
        settings.mode_text = raise_case(switch_value(token, MODE_COLON_DETAIL));
        break;
    case 'S':
        require_switch_word(token, "SECURE");
        settings.erase_flag = true;
        break;
    case 'V':
        settings.vector_text = switch_value(token, VECTOR_COLON_DETAIL);
        break;
    default:
        report_and_stop(MSG_SYNERR, UNKNOWN_SWITCH_DETAIL);
    }
}

}  // namespace

CommandSettings parse_command_line(const std::vector<std::string_view>& args) {
    CommandSettings settings;
    // The specifications keep their case: file names on Linux are
    // case-sensitive. The identity check still compares them without case,
    // before any switch is read; `- -` is standard input to standard output.
    settings.input_spec = args.at(0);
    settings.output_spec = args.at(1);
    if (!is_stream(settings.input_spec) && raise_case(settings.input_spec) == raise_case(settings.output_spec))
        report_and_stop(MSG_CIPIT);
    const std::span<const std::string_view> switch_arguments = std::span(args).subspan(2);
    refuse_existing_names(switch_arguments);

    settings.direction = BlockPhase{};
    settings.erase_flag = false;
    settings.brief = false;
    settings.mode_text = DEFAULT_MODE_TEXT;
    settings.vector_text = DEFAULT_VECTOR_TEXT;
    settings.key_value.clear();
    settings.key_joined = false;

    const SecretString switch_text = join_switch_arguments(switch_arguments);
    const std::string_view text = switch_text;
    std::vector<std::size_t> argument_ends;
    argument_ends.reserve(switch_arguments.size());
    std::size_t joined_length = 0;
    for (const std::string_view argument : switch_arguments) argument_ends.push_back(joined_length += argument.size());
    for (const SwitchToken& token : cut_switch_text(text)) {
        const std::string_view token_text = text.substr(token.offset, token.length);
        apply_switch(settings, token_text);
        if (raise_letter(token_text.front()) == 'K')
            settings.key_joined = spans_arguments(argument_ends, token.offset, token.length);
    }

    if (settings.direction == BlockPhase{})
        report_and_stop(MSG_SYNERR, NO_FUNCTION_DETAIL);
    // "missing keyvalue" unless the key can come from elsewhere.
    choose_key_source(settings);
    settings.mode = parse_mode(settings.mode_text);
    if (settings.mode == CipherMode::None) report_and_stop(MSG_NOMODE);
    check_stream_source(settings);
    return settings;
}

}  // namespace kobalt
