#include "platform/process_guard.h"

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace kobalt {

void guard_process() {
    // Lowering a limit and giving up dumpability cannot be refused to an
    // unprivileged process; a refusal would change nothing else anyway.
    const struct rlimit no_core {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace kobalt
