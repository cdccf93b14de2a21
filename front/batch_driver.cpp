#include <cstdint>
#include <string>
#include <string_view>

#include "des/des.h"
#include "files/cipher_batch.h"
#include "files/files.h"
#include "front/batch_plan.h"
#include "front/front.h"
#include "front/key_setup.h"
#include "keys/keys.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/secret.h"
#include "report/report.h"
#include "report/texts.h"

namespace kobalt {
namespace {

// "%-*s": the name left-aligned and padded with blanks to the width; a
// longer name whole.
void append_column(std::string& line, std::string_view name, int width) {
    line.append(printable_name(name));
    if (name.size() < static_cast<std::size_t>(width)) line.append(static_cast<std::size_t>(width) - name.size(), ' ');
}

// A file that may start only when every earlier one is finished: its
// destination is written directly (a device, a FIFO: no temporary to hold
// it back), or its source has other names that another file of the run may
// lock.
bool must_run_alone(const PlannedFile& file) {
    struct stat status {};
    FileSystem& files = file_system();
    if (files.lstat(file.destination, status) == 0 && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
        return true;
    }
    return files.stat(file.source, status) == 0 && status.st_nlink > 1;
}

}  // namespace

int run_batch(const CommandSettings& settings) {
    const DesVector vector = set_up_key(settings);
    stop_on_break();

    const int source_width = column_width(settings.input_spec);
    const int destination_width = column_width(settings.output_spec);
    // Every source and destination is fixed before the first file is
    // touched: the live folder is searched once, new destinations are never
    // met as sources, and clashing names refuse the whole run.
    const std::vector<PlannedFile> plan =
        plan_batch(settings.input_spec, settings.output_spec, settings.direction, settings.mode);

    // Files are ciphered on every processor at once; what is shown and done
    // here (lines, counters, renames, erases, totals) follows the plan.
    std::vector<BatchFile> work;
    work.reserve(plan.size());
    for (const PlannedFile& file : plan) {
        work.push_back({file.source, file.destination, must_run_alone(file), file.destination_name});
    }
    CipherBatch batch(std::move(work), settings.direction, settings.mode, vector, settings.brief,
                      settings.erase_flag);

    std::uint64_t files = 0;
    std::uint64_t bytes = 0;  // bytes read from the sources
    bool all_erased = true;
    for (const PlannedFile& file : plan) {
        stop_on_break();
        std::string line = std::string(is_encryption(settings.direction) ? ENCRYPTING_LEAD : DECRYPTING_LEAD);
        append_column(line, file.source, source_width);
        line.append(FILE_LINE_TO);
        append_column(line, file.destination, destination_width);
        if (!settings.brief) line.append(BLOCK_LEAD);
        print_text(line);
        console().flush();

        // With /S the destination must be on the device before its source goes.
        const CipheredFile ciphered = batch.next();
        if (settings.erase_flag) {
            // A stop signal here leaves the source in place.
            stop_on_break();
            if (!erase_source(file.source, ciphered)) all_erased = false;
        }
        ++files;
        bytes += ciphered.bytes_read;
    }
    stop_on_break();
    std::string totals(TOTALS_LEAD);
    totals.append(std::to_string(files)).append(TOTALS_BYTES).append(std::to_string(bytes));
    print_text(totals);
    return all_erased ? STATUS_OK : STATUS_NOT_ERASED;
}

}  // namespace kobalt
