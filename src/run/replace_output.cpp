#include "run/replace_output.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/system_calls.h"

using platform::OutputFile;
using platform::read_fully;
using platform::sys_access;
using platform::sys_close;
using platform::sys_copy;
using platform::sys_duplicate;
using platform::sys_fchmod;
using platform::sys_fchown;
using platform::sys_fstat;
using platform::sys_fsync;
using platform::sys_get_flags;
using platform::sys_set_flags;
using platform::sys_list_attributes;
using platform::sys_lstat;
using platform::sys_open;
using platform::sys_pwrite;
using platform::sys_readlink;
using platform::sys_realpath;
using platform::sys_rename;
using platform::sys_reserve_space;
using platform::sys_stat;
using platform::sys_truncate;
using platform::sys_try_lock;
using platform::sys_unlink;

namespace {

enum class CopyResult { copied, read_failed, write_failed };

// The copy's reads and writes, and the room made ahead of it, in pieces of this.
constexpr size_t copy_piece = 1 << 20;

// Copies size bytes of the descriptor from its start into out, exactly
// (within the kernel where it can), calling progress once per piece. After
// read_failed errno tells why; after write_failed out.error() does. The
// buffer of the reads and writes is the caller's, taken before the output
// changed: memory refused later would leave it half written.
CopyResult copy_whole_file(int from, uint64_t size, OutputFile& out, void (*progress)(), std::vector<char>& buffer) {
    if (!out.flush()) return CopyResult::write_failed;
    uint64_t done = 0;
    const size_t piece = buffer.size();
    // The kernel copies without passing the bytes through the program; a
    // file system or file that cannot do that is copied by reads and writes.
    while (done < size) {
        loff_t at = static_cast<loff_t>(done);
        size_t want = static_cast<size_t>(std::min<uint64_t>(piece, size - done));
        ssize_t n = sys_copy(from, &at, out.descriptor(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT || errno == EIO)) {
            out.fail_with(errno);
            return CopyResult::write_failed;
        }
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
        progress();
    }
    while (done < size) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(piece, size - done));
        ssize_t n = read_fully(from, buffer.data(), want, done);
        if (n <= 0) {
            if (n == 0) errno = EIO;  // the file is the run's own: it cannot end early
            return CopyResult::read_failed;
        }
        out.write(buffer.data(), static_cast<size_t>(n));
        if (!out.flush()) return CopyResult::write_failed;
        done += static_cast<uint64_t>(n);
        progress();
    }
    return CopyResult::copied;
}

std::string directory_of(const std::string& name) {
    size_t slash = name.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return name.substr(0, slash);
}

bool all_digits(const std::string& text) {
    return !text.empty() && text.size() < 10 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The descriptor of this process that the name leads to, as /dev/stdout,
// /dev/fd/N and /proc/self/fd/N do, itself or through links: no_descriptor
// when it leads to none, unknown (errno set) when that cannot be told. Such
// a name opened or renamed over would reach the file behind the
// descriptor, not the descriptor (a log opened for appending would be cut
// or replaced).
constexpr int no_descriptor = -1;
constexpr int unknown = -2;
int descriptor_named(const std::string& name) {
    const std::string own = "/proc/" + std::to_string(::getpid());
    std::string path = name;
    for (int links = 0; links < 40; ++links) {
        const size_t slash = path.find_last_of('/');
        const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        char dir[PATH_MAX];
        if (all_digits(base)) {
            if (sys_realpath(directory_of(path).c_str(), dir) == nullptr) {
                if (errno != ENOENT && errno != ENOTDIR) return unknown;
            } else {
                const std::string d = dir;
                // /proc/thread-self/fd is the thread's: /proc/PID/task/TID/fd.
                const bool of_a_thread =
                    d.rfind(own + "/task/", 0) == 0 && d.size() > 3 && d.compare(d.size() - 3, 3, "/fd") == 0;
                if (d == own + "/fd" || of_a_thread) return std::atoi(base.c_str());
            }
        }
        struct stat st {};
        if (sys_lstat(path.c_str(), st) != 0) return errno == ENOENT || errno == ENOTDIR ? no_descriptor : unknown;
        if (!S_ISLNK(st.st_mode)) return no_descriptor;
        char target[PATH_MAX];
        if (sys_readlink(path.c_str(), target, sizeof target) <= 0) return unknown;
        path = target[0] == '/' ? std::string(target) : directory_of(path) + "/" + target;
    }
    errno = ELOOP;
    return unknown;
}

// Whether the descriptor is open for writing; errno tells why not.
bool descriptor_writable(int fd) {
    const int flags = sys_get_flags(fd);
    if (flags < 0) return false;
    if ((flags & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return false;
    }
    return true;
}

// A rename is on disk only once its directory is.
void sync_directory(const std::string& directory) {
    int fd = sys_open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    sys_fsync(fd);
    sys_close(fd);
}

mode_t new_file_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Gives the temporary file the mode and owner the output must have, and
// tells whether it has them now (a group the user is not in, say, is not
// given).
bool take_mode_and_owner(int fd, mode_t mode, uid_t uid, gid_t gid) {
    struct stat st {};
    if (sys_fstat(fd, st) != 0) return false;
    if ((st.st_uid != uid || st.st_gid != gid) && sys_fchown(fd, uid, gid) != 0) return false;
    if (sys_fchmod(fd, mode) != 0 || sys_fstat(fd, st) != 0) return false;
    return st.st_uid == uid && st.st_gid == gid && (st.st_mode & 07777) == mode;
}

// The rename of the atomic replace; false when that way is not open, and
// the output is then written in place, or when the backup asked for could
// not be made (backup_error then holds why).
bool rename_over(OutputFile& temp, const std::string& output, const std::string& backup, void (*progress)(),
                 int& backup_error) {
    const int fd = temp.descriptor();
    struct stat own {};
    if (sys_fstat(fd, own) != 0) return false;
    std::string target = output;
    struct stat st {};
    unsigned flags = 0;
    if (sys_lstat(output.c_str(), st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            char real[PATH_MAX];
            struct stat named {};
            // A dangling link is followed by the open of the copy in place,
            // and so is one whose path is not the file it leads to (a
            // descriptor of another process, a file since removed).
            if (sys_realpath(output.c_str(), real) == nullptr || sys_stat(real, st) != 0 ||
                sys_stat(output.c_str(), named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino)
                return false;
            target = real;
        }
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_dev != own.st_dev) return false;
        // Extended attributes (an access list, say) would not come along; a
        // file system without them reports an error, which means none.
        if (sys_list_attributes(target.c_str()) > 0) return false;
        if (!take_mode_and_owner(fd, st.st_mode & 07777, st.st_uid, st.st_gid)) return false;
    } else if (errno == ENOENT) {
        // A new file gets what its directory gives it: the directory's group
        // where the directory hands it down, and from a default access list
        // its mode and list. The temporary file can take the first; with
        // any attribute on either side the file is made in its directory.
        struct stat dir {};
        const std::string where = directory_of(output);
        if (sys_stat(where.c_str(), dir) != 0 || sys_list_attributes(where.c_str()) > 0 ||
            sys_list_attributes(temp.name().c_str()) > 0)
            return false;
        const gid_t group = (dir.st_mode & S_ISGID) != 0 ? dir.st_gid : ::getegid();
        if (!take_mode_and_owner(fd, new_file_mode(), own.st_uid, group)) return false;
        flags = RENAME_NOREPLACE;  // a file that appears meanwhile is not replaced unasked
    } else {
        return false;
    }
    if (!temp.still_at_its_name()) return false;
    // The old content under its second name first: at every moment the old
    // file, the new one or both are in place.
    if (!backup.empty() && flags == 0 && !keep_backup(target, backup, true, progress)) {
        backup_error = errno;
        sys_fchmod(fd, 0600);
        return false;
    }
    // Named before the rename: once the output is replaced, memory refused
    // would report an error for a run that is done.
    const std::string target_directory = directory_of(target);
    if (sys_rename(temp.name().c_str(), target.c_str(), flags) != 0) {
        sys_fchmod(fd, 0600);
        return false;
    }
    temp.forget_created();
    sync_directory(target_directory);
    return true;
}

// Waits for the exclusive lock on the output, so that two runs' copies in
// place never interleave; false when the wait ends by a stop, or the lock
// cannot be had (errno then tells why).
bool lock_output(int fd, bool (*waiting)(), bool& stopped) {
    stopped = false;
    while (sys_try_lock(fd) != 0) {
        // Where the file system keeps no locks, there is none to wait for.
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (waiting()) {
            stopped = true;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// What open_for_writing leaves in fd when a stop ended its wait.
constexpr int stopped_waiting = -2;

// Opens the output to be written in place. A fifo is opened without
// waiting and looked at again until its reader comes: a blocking open
// would miss a stop that came just before it, and wait for ever. Then the
// descriptor blocks again, as the copy expects. false: errno tells why, or
// fd is stopped_waiting.
bool open_for_writing(const std::string& output, bool created, bool (*waiting)(), int& fd) {
    const int flags = O_WRONLY | O_CREAT | (created ? O_EXCL : 0) | O_NOCTTY | O_CLOEXEC;
    for (;;) {
        fd = sys_open(output.c_str(), flags | O_NONBLOCK, 0666);
        if (fd >= 0) break;
        if (errno == EINTR) continue;
        const int open_error = errno;
        struct stat st {};
        if (open_error != ENXIO || sys_stat(output.c_str(), st) != 0 || !S_ISFIFO(st.st_mode)) {
            errno = open_error;
            return false;
        }
        if (waiting()) {
            fd = stopped_waiting;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int now = sys_get_flags(fd);
    if (now < 0 || sys_set_flags(fd, now & ~O_NONBLOCK) != 0) {
        const int saved = errno;
        sys_close(fd);
        if (created) sys_unlink(output.c_str());
        fd = -1;
        errno = saved;
        return false;
    }
    return true;
}

// Makes room on the disk for the result before a byte of the old output
// changes: where space cannot be set aside, the part beyond the old end is
// written first, and taken away again if it does not fit. false (errno
// set) leaves the old output as it was.
bool make_room(int from, uint64_t size, int to, uint64_t old_size, std::vector<char>& buffer) {
    if (size <= old_size) return true;
    if (sys_reserve_space(to, size) == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) return false;
    for (uint64_t at = old_size; at < size;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - at));
        ssize_t n = read_fully(from, buffer.data(), want, at);
        if (n > 0) n = sys_pwrite(to, buffer.data(), static_cast<size_t>(n), static_cast<off_t>(at));
        if (n <= 0) {
            const int error = n == 0 ? ENOSPC : errno;
            sys_truncate(to, old_size);
            errno = error;
            return false;
        }
        at += static_cast<uint64_t>(n);
    }
    return true;
}

// Writes the temporary file's bytes to a descriptor of this process, as a
// shell's redirection would: where it stands, nothing cut, and left open.
ReplaceResult write_to_descriptor(OutputFile& temp, uint64_t size, int descriptor, const std::string& output,
                                  void (*progress)(), bool (*stop)(), int& error, std::vector<char>& buffer) {
    // What the run printed there comes first.
    if (descriptor == STDOUT_FILENO) std::fflush(stdout);
    if (descriptor == STDERR_FILENO) std::fflush(stderr);
    const int fd = sys_duplicate(descriptor);
    if (fd < 0) {
        error = errno;
        return ReplaceResult::output_not_opened;
    }
    OutputFile out;
    out.adopt(fd, output);
    struct stat st {};
    const bool regular = sys_fstat(fd, st) == 0 && S_ISREG(st.st_mode);
    if (!regular) out.stop_when(stop);
    switch (copy_whole_file(temp.descriptor(), size, out, progress, buffer)) {
    case CopyResult::read_failed: error = errno; return ReplaceResult::temp_failed;
    case CopyResult::write_failed:
        error = out.error();
        return out.stopped() ? ReplaceResult::stopped_while_writing : ReplaceResult::output_failed;
    case CopyResult::copied: break;
    }
    if ((regular && sys_fsync(fd) != 0) || !out.close()) {
        error = out.failed() ? out.error() : errno;
        return ReplaceResult::output_failed;
    }
    temp.remove_created();
    return ReplaceResult::replaced;
}

}  // namespace

bool keep_backup(const std::string& old, const std::string& backup, bool by_link, void (*progress)()) {
    // Made under a name of its own beside the backup, then renamed over it.
    const std::string fresh = backup + ".$$$";
    struct stat st {};
    if (sys_stat(old.c_str(), st) != 0) return false;
    if (by_link) {
        // One left by a run that was killed here is no one's.
        if (platform::sys_link(old.c_str(), fresh.c_str()) != 0 && errno == EEXIST &&
            platform::sys_unlink(fresh.c_str()) == 0)
            platform::sys_link(old.c_str(), fresh.c_str());
        struct stat linked {};
        if (sys_lstat(fresh.c_str(), linked) == 0 && linked.st_ino == st.st_ino && linked.st_dev == st.st_dev) {
            if (sys_rename(fresh.c_str(), backup.c_str(), 0) != 0) {
                const int error = errno;
                platform::sys_unlink(fresh.c_str());
                errno = error;
                return false;
            }
            sync_directory(backup);
            return true;
        }
        // A file system without second names (or another one): a copy.
    }
    const int from = sys_open(old.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (from < 0) return false;
    OutputFile out;
    if (!out.open(fresh, OutputFile::Mode::exclusive_temp)) {
        // One left by a run that was killed here is no one's.
        if (out.error() != EEXIST || platform::sys_unlink(fresh.c_str()) != 0 ||
            !out.open(fresh, OutputFile::Mode::exclusive_temp)) {
            const int error = out.error() != 0 ? out.error() : errno;
            sys_close(from);
            errno = error;
            return false;
        }
    }
    std::vector<char> buffer(copy_piece);
    const bool copied =
        copy_whole_file(from, static_cast<uint64_t>(st.st_size), out, progress, buffer) == CopyResult::copied;
    int error = copied ? 0 : (out.error() != 0 ? out.error() : errno);
    sys_close(from);
    if (copied && (sys_fchmod(out.descriptor(), st.st_mode & 07777) != 0 || sys_fsync(out.descriptor()) != 0))
        error = errno;
    if (!out.close() && error == 0) error = out.error();
    if (error == 0 && sys_rename(fresh.c_str(), backup.c_str(), 0) != 0) error = errno;
    if (error != 0) {
        out.remove_created();
        errno = error;
        return false;
    }
    out.forget_created();
    sync_directory(backup);
    return true;
}

bool output_writable(const std::string& name) {
    const int descriptor = descriptor_named(name);
    if (descriptor == unknown) return false;
    if (descriptor >= 0) return descriptor_writable(descriptor);
    struct stat st {};
    if (sys_stat(name.c_str(), st) != 0) {
        if (errno != ENOENT) return false;
        // A dangling link: the open at the end creates the file it names,
        // and tells then.
        if (sys_lstat(name.c_str(), st) == 0) return true;
        const std::string dir = directory_of(name);
        if (sys_stat(dir.c_str(), st) != 0) return false;
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        return sys_access(dir.c_str(), W_OK | X_OK) == 0;
    }
    if (S_ISFIFO(st.st_mode)) return sys_access(name.c_str(), W_OK) == 0;
    int fd = sys_open(name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    sys_close(fd);
    return true;
}

ReplaceResult replace_output(OutputFile& temp, const std::string& output, const ReplaceCalls& calls, int& error,
                             const std::string& backup) {
    error = 0;
    if (!temp.flush()) {
        error = temp.error();
        return ReplaceResult::temp_failed;
    }
    const int from = temp.descriptor();
    struct stat own {};
    if (sys_fstat(from, own) != 0 || sys_fsync(from) != 0) {
        error = errno;
        return ReplaceResult::temp_failed;
    }
    const uint64_t size = static_cast<uint64_t>(own.st_size);
    // The output must be writable by the user, whichever way it is replaced.
    if (!output_writable(output)) {
        error = errno;
        return ReplaceResult::output_not_opened;
    }
    const int descriptor = descriptor_named(output);
    if (descriptor == unknown) {
        error = errno;
        return ReplaceResult::output_not_opened;
    }
    // Every allocation of a copy is made before a byte of the output
    // changes: memory refused leaves it as it was.
    std::vector<char> buffer;
    if (descriptor >= 0) {
        buffer.resize(copy_piece);
        return write_to_descriptor(temp, size, descriptor, output, calls.progress, calls.stop, error, buffer);
    }
    int backup_error = 0;
    if (rename_over(temp, output, backup, calls.progress, backup_error)) return ReplaceResult::replaced;
    if (backup_error != 0) {
        error = backup_error;
        return ReplaceResult::backup_failed;
    }
    // Written in place: the old content is copied away before the output is
    // cut (a fifo or a device has none to keep).
    struct stat old {};
    if (!backup.empty() && sys_stat(output.c_str(), old) == 0 && S_ISREG(old.st_mode) &&
        !keep_backup(output, backup, false, calls.progress)) {
        error = errno;
        return ReplaceResult::backup_failed;
    }
    buffer.resize(copy_piece);

    // In place: the old bytes stay until the room for the new ones is
    // there, and a new file is made by the open, in its directory, with
    // what the directory gives it.
    struct stat before {};
    const bool created = sys_stat(output.c_str(), before) != 0 && errno == ENOENT && sys_lstat(output.c_str(), before) != 0;
    int fd = -1;
    if (!open_for_writing(output, created, calls.waiting, fd)) {
        if (fd == stopped_waiting) return ReplaceResult::stopped_before_writing;
        error = errno;
        return ReplaceResult::output_not_opened;
    }
    OutputFile out;
    try {
        out.adopt(fd, output);
    } catch (...) {
        // Memory refused (the descriptor is out's to close): no new file stays.
        if (created) sys_unlink(output.c_str());
        throw;
    }
    // A failure leaves no new file behind: the result is in the temporary
    // file, and the output as it was.
    auto failed = [&](ReplaceResult result, int code) {
        error = code;
        out.close();
        if (created) sys_unlink(output.c_str());
        return result;
    };
    struct stat st {};
    if (sys_fstat(fd, st) != 0) return failed(ReplaceResult::output_not_opened, errno);
    const bool regular = S_ISREG(st.st_mode);
    bool stopped = false;
    if (regular && !lock_output(fd, calls.waiting, stopped))
        return failed(stopped ? ReplaceResult::stopped_before_writing : ReplaceResult::output_not_opened, errno);
    // Measured again: another run may have written it meanwhile.
    if (regular && sys_fstat(fd, st) != 0) return failed(ReplaceResult::output_not_opened, errno);
    if (regular && !make_room(from, size, fd, static_cast<uint64_t>(st.st_size), buffer))
        return failed(ReplaceResult::output_failed, errno);
    // Only a fifo or a device can make a write wait for long.
    if (!regular) out.stop_when(calls.stop);
    switch (copy_whole_file(from, size, out, calls.progress, buffer)) {
    case CopyResult::read_failed: return failed(ReplaceResult::temp_failed, errno);
    case CopyResult::write_failed:
        return failed(out.stopped() ? ReplaceResult::stopped_while_writing : ReplaceResult::output_failed, out.error());
    case CopyResult::copied: break;
    }
    // The old output's bytes beyond the new end go.
    if (regular && static_cast<uint64_t>(st.st_size) > size && sys_truncate(fd, size) != 0)
        return failed(ReplaceResult::output_failed, errno);
    // A fifo or a device cannot be flushed to disk, and needs not be.
    if (sys_fsync(out.descriptor()) != 0 && errno != EINVAL && errno != EROFS)
        return failed(ReplaceResult::output_failed, errno);
    if (!out.close()) return failed(ReplaceResult::output_failed, out.error());
    temp.remove_created();
    return ReplaceResult::replaced;
}
