// Where the key comes from when no /K is given: the environment, or a
// prompt on the terminal.
#include <utility>

#include "front/key_setup.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/terminal_prompt.h"
#include "report/messages.h"
#include "report/report.h"
#include "report/texts.h"

namespace kobalt {
namespace {

// One answer, or the end of the run: a stop signal ends it as a break does,
// no answer or an empty one as a missing /K value does.
void take_answer(std::string_view prompt, SecretString& answer) {
    switch (terminal_prompt().ask(prompt, answer)) {
    case PromptResult::Answered:
        if (!answer.empty()) return;
        break;
    case PromptResult::Interrupted:
        stop_on_break();
        break;
    case PromptResult::NoAnswer:
        break;
    }
    report_and_stop(MSG_SYNERR, NO_KEY_DETAIL);
}

}  // namespace

void choose_key_source(CommandSettings& settings) {
    SecretString from_environment = take_environment_secret(KEY_VARIABLE);
    if (!settings.key_value.empty()) {
        settings.key_source = KeySource::CommandLine;
    } else if (!from_environment.empty()) {
        settings.key_value = std::move(from_environment);
        settings.key_source = KeySource::Environment;
    } else if (terminal_prompt().available()) {
        settings.key_source = KeySource::Terminal;
    } else {
        report_and_stop(MSG_SYNERR, NO_KEY_DETAIL);
    }
}

SecretString ask_for_key(BlockPhase direction) {
    // What is printed so far (the banner) shows before the prompt.
    console().flush();
    SecretString key;
    take_answer(KEY_PROMPT, key);
    // A key mistyped for encryption would make files no one can decrypt,
    // and with /S erase their sources: it is typed twice.
    if (is_encryption(direction)) {
        SecretString again;
        take_answer(KEY_AGAIN_PROMPT, again);
        if (key != again) report_and_stop(MSG_KEYMATCH);
    }
    return key;
}

}  // namespace kobalt
