// How the finished temporary file takes the output's place: the checks
// that the output can be written, the rename over it where that keeps what
// users see, and the copy in place where it does not. The run's policy over
// the file layer.
#pragma once

#include <string>

#include "platform/output_file.h"

// Whether the output can be written before any work is done: an existing
// one is opened for writing without cutting it (a fifo is only asked, as
// opening it would wait for, or end, its reader); for a missing one the
// directory must exist and allow creating a file. When false, errno tells
// why.
bool output_writable(const std::string& name);

enum class ReplaceResult {
    replaced,
    output_not_opened,
    temp_failed,
    output_failed,
    stopped_before_writing,  // the output untouched
    stopped_while_writing,   // the output cut short, the temporary file complete
    backup_failed,           // --backup: the old content could not be kept; the output untouched
};
// What the replace calls back: progress once per piece copied; stop in a
// wait of the open or of a write (a fifo) that a signal interrupted, true
// to end the replace there; waiting while another holds the lock on the
// output, true to give up the wait.
struct ReplaceCalls {
    void (*progress)();
    bool (*stop)();
    bool (*waiting)();
};
// Puts the finished temporary file in place of the output. An output that
// names a descriptor of this process (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N, or a link to one) is written to that descriptor where
// it stands. Atomically where that keeps what users see: for a regular
// file of one link on the temporary file's file system whose mode and
// owner the temporary file can take (a symbolic link: the file it names),
// and for an output that does not exist yet whose directory gives a new
// file nothing the temporary file cannot take (0666 less the umask, the
// directory's group where it hands it down), the temporary file is flushed
// to disk and renamed over it. Otherwise the output is written in place,
// under an exclusive lock, after the room for the result is set aside (the
// old output stays as it was when there is none), and flushed to disk
// before the temporary file is removed; a new output is then created by
// the open, in its own directory. After temp_failed, output_not_opened,
// output_failed or backup_failed, error holds the failed call's errno.
// backup (empty: none): the name under which an existing output's old
// content is kept first (see keep_backup).
ReplaceResult replace_output(platform::OutputFile& temp, const std::string& output, const ReplaceCalls& calls,
                             int& error, const std::string& backup = std::string());

// Keeps the old content of the regular file old under the name backup,
// replacing an older one of that name in one rename: by a second name of
// the file when by_link (the output is then renamed over, so the old file
// stays whole under the backup's name), by a copy flushed to disk
// otherwise (the output is then written in place) or where a link is
// refused. False with errno when it could not be kept.
bool keep_backup(const std::string& old, const std::string& backup, bool by_link, void (*progress)());

