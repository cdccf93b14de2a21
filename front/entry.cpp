#include "front/front.h"
#include "platform/console.h"
#include "report/report.h"

namespace kobalt {

int kobalt_main(int argc, char** argv) {
    (void)argv;
    int status = STATUS_OK;
    try {
        print_banner();
        if (argc < 3) {
            print_usage();
            throw ProcessExit{STATUS_ERROR};
        }
        report_message("FATAL: SYNERR, syntax error. missing function, specify /E or /D");
    } catch (const ProcessExit& end) {
        status = end.status;
    }
    console().flush();
    return status;
}

}  // namespace kobalt
