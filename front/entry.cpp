#include <string_view>
#include <vector>

#include "front/front.h"
#include "platform/console.h"
#include "report/report.h"

namespace kobalt {
namespace {

// Runs exit_wipe() and flushes the console on every way out of kobalt_main.
struct ExitGuard {
    ~ExitGuard() {
        exit_wipe();
        console().flush();
    }
};

int run(int argc, char** argv) {
    install_break_handler();
    print_banner();
    stop_on_break();
    if (argc < 3) {
        print_usage();
        return STATUS_ERROR;
    }
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const CommandSettings settings = parse_command_line(args);
    stop_on_break();
    const int status = run_batch(settings);
    stop_on_break();
    return status;
}

}  // namespace

int kobalt_main(int argc, char** argv) {
    ExitGuard guard;
    try {
        return run(argc, argv);
    } catch (const ProcessExit& end) {
        return end.status;
    }
}

}  // namespace kobalt
