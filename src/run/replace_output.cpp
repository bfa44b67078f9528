#include "run/replace_output.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/system_calls.h"

using platform::OutputFile;
using platform::read_fully;
using platform::sys_access;
using platform::sys_close;
using platform::sys_copy;
using platform::sys_fchmod;
using platform::sys_fchown;
using platform::sys_fstat;
using platform::sys_fsync;
using platform::sys_list_attributes;
using platform::sys_lstat;
using platform::sys_open;
using platform::sys_realpath;
using platform::sys_rename;
using platform::sys_stat;

namespace {

enum class CopyResult { copied, read_failed, write_failed };

// Copies size bytes of the descriptor from its start into out, exactly
// (within the kernel where it can), calling progress once per piece. After
// read_failed errno tells why; after write_failed out.error() does.
CopyResult copy_whole_file(int from, uint64_t size, OutputFile& out, void (*progress)()) {
    if (!out.flush()) return CopyResult::write_failed;
    uint64_t done = 0;
    constexpr size_t piece = 1 << 20;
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
    std::vector<char> buffer(piece);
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

// A rename is on disk only once its directory is.
void sync_directory(const std::string& name) {
    int fd = sys_open(directory_of(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
            // A dangling link is followed by the open of the copy in place.
            if (sys_realpath(output.c_str(), real) == nullptr || sys_stat(real, st) != 0) return false;
            target = real;
        }
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_dev != own.st_dev) return false;
        // Extended attributes (an access list, say) would not come along; a
        // file system without them reports an error, which means none.
        if (sys_list_attributes(target.c_str()) > 0) return false;
        if (!take_mode_and_owner(fd, st.st_mode & 07777, st.st_uid, st.st_gid)) return false;
    } else if (errno == ENOENT) {
        if (!take_mode_and_owner(fd, new_file_mode(), own.st_uid, own.st_gid)) return false;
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
    if (sys_rename(temp.name().c_str(), target.c_str(), flags) != 0) {
        sys_fchmod(fd, 0600);
        return false;
    }
    temp.forget_created();
    sync_directory(target);
    return true;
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
    const bool copied = copy_whole_file(from, static_cast<uint64_t>(st.st_size), out, progress) == CopyResult::copied;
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

ReplaceResult replace_output(OutputFile& temp, const std::string& output, void (*progress)(), bool (*stop)(),
                             int& error, const std::string& backup) {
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
    // The output must be writable by the user, whichever way it is replaced.
    if (!output_writable(output)) {
        error = errno;
        return ReplaceResult::output_not_opened;
    }
    int backup_error = 0;
    if (rename_over(temp, output, backup, progress, backup_error)) return ReplaceResult::replaced;
    if (backup_error != 0) {
        error = backup_error;
        return ReplaceResult::backup_failed;
    }
    // Written in place: the old content is copied away before the output is
    // cut (a fifo or a device has none to keep).
    struct stat old {};
    if (!backup.empty() && sys_stat(output.c_str(), old) == 0 && S_ISREG(old.st_mode) &&
        !keep_backup(output, backup, false, progress)) {
        error = errno;
        return ReplaceResult::backup_failed;
    }

    int fd = -1;
    for (;;) {
        // Blocks on a fifo until its reader comes.
        fd = sys_open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EINTR) break;
        if (stop()) return ReplaceResult::stopped_before_writing;
    }
    if (fd < 0) {
        error = errno;
        return ReplaceResult::output_not_opened;
    }
    OutputFile out;
    out.adopt(fd, output);
    // Only a fifo or a device can make a write wait for long.
    struct stat st {};
    if (sys_fstat(fd, st) == 0 && !S_ISREG(st.st_mode)) out.stop_when(stop);
    switch (copy_whole_file(from, static_cast<uint64_t>(own.st_size), out, progress)) {
    case CopyResult::read_failed: error = errno; return ReplaceResult::temp_failed;
    case CopyResult::write_failed:
        error = out.error();
        return out.stopped() ? ReplaceResult::stopped_while_writing : ReplaceResult::output_failed;
    case CopyResult::copied: break;
    }
    // A fifo or a device cannot be flushed to disk, and needs not be.
    if (sys_fsync(out.descriptor()) != 0 && errno != EINVAL && errno != EROFS) {
        error = errno;
        out.close();
        return ReplaceResult::output_failed;
    }
    if (!out.close()) {
        error = out.error();
        return ReplaceResult::output_failed;
    }
    temp.remove_created();
    return ReplaceResult::replaced;
}
