// The destination of one file, written whole or not at all.
#pragma once

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "files/file_descriptor.h"
#include "files/files.h"

namespace kobalt {

// A name that is free (or a regular file, or a symbolic link) is written
// through a file without a name in the destination's folder (O_TMPFILE), or
// where the file system has none, through a new hidden temporary there,
// created exclusively and owner-only. commit() gives it the name; a link is
// thus replaced, never followed. Until then the name keeps what it held, and
// the temporary goes when the object goes away (a file without a name also
// when the process is killed). A name that holds anything else (a device
// such as /dev/null, a FIFO) is written directly.
//
// A name that was free when the batch was planned (`planned`) is never
// replaced: commit() fails with OUTTAKEN when a file has taken it since. A
// name that existed is replaced, and its new file forced to the device first,
// so that a crash leaves the old file or the new one under it.
class DestinationFile {
public:
    // The destination `name` in the open folder `folder` (or the path
    // `name`, with AT_FDCWD). Fails (FileFailure: CIPIT) when the name leads
    // to `source`, and (OUTOP) when an existing regular file may not be
    // written or nothing can be created. Prints nothing: a worker of a batch
    // may construct it. `permissions` are the final permission bits, the
    // umask already applied. A name planned free is not looked at (the
    // plan did): whatever has taken it since fails commit().
    DestinationFile(int folder, std::string name, const struct stat& source, mode_t permissions,
                    DestinationName planned = DestinationName::Unplanned);
    // Standard output ('-'): written directly, as the shell opened it (a
    // pipe, a terminal, a file). Fails (CIPIT) when it is the regular file
    // `source`, and (OUTOP) when it cannot be had.
    struct StandardOutput {};
    DestinationFile(StandardOutput, const struct stat& source);
    ~DestinationFile();
    DestinationFile(const DestinationFile&) = delete;
    DestinationFile& operator=(const DestinationFile&) = delete;

    int get() const { return file_.get(); }
    // True when the name is written directly (no temporary).
    bool written_directly() const { return direct_; }
    // Gives the file its permissions and forces it to the device (with
    // `to_device`, or when it will replace a file); a named temporary is
    // closed. Prints nothing. Fails (FileFailure: WRIO); the temporary is
    // removed when the object goes away.
    void complete(bool to_device);
    // complete() unless done, then puts the file under the destination's
    // name and forces the folder (with `to_device`). Fails (FileFailure:
    // WRIO) as complete() does, and (OUTTAKEN) when the name may not be
    // replaced and is taken. Called by the presenter, which looks for a stop
    // signal just before.
    void commit(bool to_device);
    // True once the file is in place under the destination's name.
    bool replaced() const { return replaced_; }

private:
    void open_temporary();
    void name_anonymous_file();
    void rename_without_replacing();

    int folder_ = AT_FDCWD;
    std::string destination_;  // the name in folder_
    std::string temporary_;    // a named temporary in folder_; empty when there is none
    FileDescriptor file_;
    mode_t permissions_;
    bool direct_ = false;        // the name itself is written
    bool anonymous_ = false;     // a file without a name, open until commit()
    bool may_replace_ = false;   // the name existed when planned
    bool completed_ = false;
    bool replaced_ = false;
};

// A hidden name in the folder of `path` (the folder part of a path, none for
// a bare name) that no name pattern of a run can meet as a source:
// ".kobalt-" and 16 random hex digits, then ".tmp".
std::string hidden_name_beside(const std::string& path);

}  // namespace kobalt
