#include <cstddef>
#include <new>
#include <span>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "front/front.h"
#include "front/switch_text.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/secret.h"
#include "report/messages.h"
#include "report/report.h"

namespace kobalt {
namespace {

// On every way out of kobalt_main: ends the last line, runs exit_wipe() and
// flushes the console.
struct ExitGuard {
    ~ExitGuard() {
        console().end_line();
        exit_wipe();
        console().flush();
    }
};

int run(int argc, char** argv) {
    guard_secrets();
    // Take the arguments into wiped strings, then hide the key from the
    // process list before anything else happens.
    std::vector<SecretString> arguments;
    arguments.reserve(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    if (argc > 3) scrub_key_arguments(std::span<char* const>(argv + 3, static_cast<std::size_t>(argc - 3)));
    // Standard output carries the file's bytes: everything printed goes to
    // standard error, from the first line on.
    if (argc > 2 && is_stream(arguments[1])) set_console_descriptor(STDERR_FILENO);

    // Asked alone, these answer and end the run; with other arguments they
    // are ordinary file arguments.
    if (argc == 2) {
        const std::string_view only = arguments.front();
        if (only == "--version") {
            print_version();
            return STATUS_OK;
        }
        if (only == "--help" || only == "-h") {
            print_banner();
            print_usage();
            return STATUS_OK;
        }
    }

    install_break_handler();
    print_banner();
    stop_on_break();
    if (argc < 3) {
        print_usage();
        return STATUS_ERROR;
    }
    const std::vector<std::string_view> args(arguments.begin(), arguments.end());
    const CommandSettings settings = parse_command_line(args);
    // Ciphertext would garble a terminal; decrypted text may be read there.
    if (is_stream(settings.output_spec) && is_encryption(settings.direction) && standard_output_is_terminal()) {
        report_and_stop(MSG_OUTTERM);
    }
    stop_on_break();
    const int status = run_batch(settings);
    stop_on_break();
    return status;
}

}  // namespace

int kobalt_main(int argc, char** argv) {
    // Before any file is opened: a closed standard output must not become a destination.
    open_standard_descriptors();
    ExitGuard guard;
    try {
        try {
            return run(argc, argv);
        } catch (const std::bad_alloc&) {
            // Memory ran out outside the file loop: end in order all the same.
            report_and_stop(MSG_NOMEM);
        }
    } catch (const ProcessExit& end) {
        return end.status;
    }
}

}  // namespace kobalt
