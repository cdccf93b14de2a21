// The destination of one file, written whole or not at all.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "files/file_descriptor.h"

namespace kobalt {

// A name that is free (or a regular file, or a symbolic link) is written
// through a new hidden temporary in the destination's folder, created
// exclusively and owner-only, and renamed over the name by commit(); a link
// is thus replaced, never followed. Until then the name keeps what it held,
// and the temporary is removed when the object goes away. A name that holds
// anything else (a device such as /dev/null, a FIFO) is written directly.
class DestinationFile {
public:
    // Fails (FileFailure: CIPIT) when the name leads to `source`, and (OUTOP)
    // when an existing regular file may not be written or nothing can be
    // created. Prints nothing: a worker of a batch may construct it.
    // `permissions` are the final permission bits, before the umask.
    DestinationFile(const std::string& destination, const struct stat& source, mode_t permissions);
    ~DestinationFile();
    DestinationFile(const DestinationFile&) = delete;
    DestinationFile& operator=(const DestinationFile&) = delete;

    int get() const { return file_.get(); }
    // True when the name is written directly (no temporary).
    bool written_directly() const { return temporary_.empty(); }
    // Gives the file its permissions, forces it to the device (with
    // `to_device`) and closes it; prints nothing. Fails (FileFailure: WRIO);
    // the temporary is removed when the object goes away.
    void complete(bool to_device);
    // complete() unless done, then renames the temporary over the
    // destination and forces the folder. Fails (FileFailure: WRIO) as
    // complete() does. Called by the presenter, which looks for a stop
    // signal just before.
    void commit(bool to_device);
    // True once a temporary has been renamed into place.
    bool replaced() const { return replaced_; }

private:
    std::string destination_;
    std::string temporary_;  // empty when written directly
    FileDescriptor file_;
    mode_t permissions_;
    bool completed_ = false;
    bool replaced_ = false;
};

// A hidden name in the folder of `path` that no name pattern of a run can meet
// as a source: ".kobalt-" and 16 random hex digits, then ".tmp".
std::string hidden_name_beside(const std::string& path);

}  // namespace kobalt
