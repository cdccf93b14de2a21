#include "front/front.h"
#include "report/report.h"

namespace kobalt {

int run_batch(const CommandSettings&) { return STATUS_OK; }

}  // namespace kobalt
