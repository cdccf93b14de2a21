#include "front/front.h"
#include "report/report.h"

namespace kobalt {

CommandSettings parse_command_line(const std::vector<std::string_view>& args) {
    CommandSettings settings;
    settings.input_spec = args.at(0);
    settings.output_spec = args.at(1);
    report_error("FATAL: SYNERR, syntax error", "missing function, specify /E or /D");
    return settings;
}

}  // namespace kobalt
