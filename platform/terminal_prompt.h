// Asking for a secret on the controlling terminal (/dev/tty): never on
// standard input or output, which may carry a file's bytes or go to a log.
#pragma once

#include <string_view>

#include "platform/secret.h"

namespace kobalt {

enum class PromptResult {
    Answered,     // a line was read
    Interrupted,  // a stop signal arrived (the caller acts on it)
    NoAnswer,     // no terminal, end of input (Ctrl-D) or a read error
};

class TerminalPrompt {
public:
    virtual ~TerminalPrompt() = default;
    // True when there is a terminal to ask on.
    virtual bool available() = 0;
    // Shows `prompt` and reads one line with echo off into `answer`, without
    // its line end. However it ends, the terminal's settings are restored and
    // the line is ended.
    virtual PromptResult ask(std::string_view prompt, SecretString& answer) = 0;
};

// The prompt in use: the controlling terminal unless a test has put another
// in place.
TerminalPrompt& terminal_prompt();
// Replaces the prompt (tests); nullptr restores the controlling terminal.
void set_terminal_prompt(TerminalPrompt* replacement);

}  // namespace kobalt
