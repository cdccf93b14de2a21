#include <span>
#include <string_view>
#include <vector>

#include "front/front.h"
#include "front/switch_text.h"
#include "keys/keys.h"
#include "report/messages.h"
#include "report/report.h"

namespace kobalt {
namespace {

// The value of a K, M or V token: everything after "X:". Without the ':'
// the run ends with the given detail.
std::string_view switch_value(std::string_view token, std::string_view missing_colon_detail) {
    if (token.size() < 2 || token[1] != ':') {
        report_error(MSG_SYNERR, missing_colon_detail);
        return {};  // not reached: a FATAL report ends the run
    }
    return token.substr(2);
}

// Acts on one token; an unknown first character ends the run.
void apply_switch(CommandSettings& settings, std::string_view token) {
    switch (raise_letter(token.front())) {
    case 'B':
        settings.brief = true;
        break;
    case 'D':
        settings.direction = DecryptFirst;
        break;
    case 'E':
        settings.direction = EncryptFirst;
        break;
    case 'K':
        settings.key_value.assign(switch_value(token, "missing ':' from keyvalue"));
        break;
    case 'M':
        settings.mode_text = raise_case(switch_value(token, "missing ':' from mode"));
        break;
    case 'S':
        settings.erase_flag = true;
        break;
    case 'V':
        settings.vector_text = switch_value(token, "missing ':' from vector");
        break;
    default:
        report_error(MSG_SYNERR, "unknown switch");
    }
}

}  // namespace

CommandSettings parse_command_line(const std::vector<std::string_view>& args) {
    CommandSettings settings;
    // The specifications keep their case: file names on Linux are
    // case-sensitive. The identity check still compares them without case,
    // before any switch is read.
    settings.input_spec = args.at(0);
    settings.output_spec = args.at(1);
    if (raise_case(settings.input_spec) == raise_case(settings.output_spec))
        report_message(MSG_CIPIT);

    settings.direction = BlockPhase{};
    settings.erase_flag = false;
    settings.brief = false;
    settings.mode_text = DEFAULT_MODE_TEXT;
    settings.vector_text = DEFAULT_VECTOR_TEXT;
    settings.key_value.clear();

    const SecretString switch_text = join_switch_arguments(std::span(args).subspan(2));
    const std::string_view text = switch_text;
    for (const SwitchToken& token : cut_switch_text(text))
        apply_switch(settings, text.substr(token.offset, token.length));

    if (settings.direction == BlockPhase{})
        report_error(MSG_SYNERR, "missing function, specify /E or /D");
    if (settings.key_value.empty()) report_error(MSG_SYNERR, "missing keyvalue");
    settings.mode = parse_mode(settings.mode_text);
    if (settings.mode == CipherMode::None) {
        report_message(MSG_NOMODE);
        throw ProcessExit{STATUS_ERROR};
    }
    return settings;
}

}  // namespace kobalt
