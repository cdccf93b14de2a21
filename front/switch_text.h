// The switch text of the command line: arguments three onwards joined without
// separators and cut into tokens at '/'. The parser and the scrub that hides
// the key from the process list both read it through these helpers, so they
// agree on where a key value begins and ends.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret.h"

namespace kobalt {

// Where one token lies in the switch text.
struct SwitchToken {
    std::size_t offset;
    std::size_t length;
};

// Raises the letters a to z; every other byte is kept.
char raise_letter(char c);
std::string raise_case(std::string_view text);

// Joins the switch arguments with nothing between them.
SecretString join_switch_arguments(std::span<const std::string_view> arguments);

// Cuts the switch text at '/': a run of '/' is one cut, text before the first
// '/' is a token too, and no token is empty.
std::vector<SwitchToken> cut_switch_text(std::string_view text);

// The parts of the switch text that are key values: the rest of every token
// that begins "K:" or "k:" (possibly empty).
std::vector<SwitchToken> key_value_ranges(std::string_view text);

// Overwrites, in place, every character of the switch arguments (argv[3]
// onwards) that belongs to a key value with 'x', so that the process list
// (ps, /proc/PID/cmdline) no longer shows the key. A key value may run on
// across arguments ("/K:my" "phrase"). The length of each argument is kept.
void scrub_key_arguments(std::span<char* const> switch_arguments);

}  // namespace kobalt
