// One file on its own: a batch of one.

#include <algorithm>
#include <cstring>
#include <new>

#include "files/cipher_batch.h"
#include "files/files.h"
#include "report/messages.h"
#include "report/report.h"

namespace kobalt {

void report_failure(const FileFailure& failure) {
    stop_on_break();  // a file cut short by a stop signal is that signal's matter
    if (failure.message.empty()) stop_run(STATUS_BREAK);
    if (failure.error != 0) report_and_stop(failure.message, std::strerror(failure.error));
    report_and_stop(failure.message);
}

CipheredFile cipher_file(const std::string& source, const std::string& destination, BlockPhase direction,
                         CipherMode mode, std::span<const std::uint8_t, 8> vector, bool brief, bool to_device) {
    try {
        DesVector bytes{};
        std::copy(vector.begin(), vector.end(), bytes.begin());
        CipherBatch batch({{source, destination, false}}, direction, mode, bytes, brief, to_device);
        return batch.next();
    } catch (const std::bad_alloc&) {
        // The files are closed by now; end the run in order.
        report_and_stop(MSG_NOMEM);
    }
}

}  // namespace kobalt
