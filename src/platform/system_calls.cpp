/*
 * Passes file calls on to the system, each after asking injected whether this one is to fail. A
 * failing call gets the chosen errno and its usual failure value without reaching the system; only
 * the two closes still do their work. make_fail, calls and reset set and read the one hook that
 * injected consults. read_fully and read_small_file are built on the wrappers, so an injected
 * failure reaches them too.
 */
#include "platform/system_calls.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace platform {

namespace {

// The fault hook: counts, and the call of each kind that is to fail.
// Atomic: the chunked passes read one file on several threads at once.
struct Faults {
    std::atomic<bool> armed {false};
    std::atomic<uint64_t> counts[faults::call_kinds] = {};
    // On the same scale as counts, not relative to make_fail; 0 means that no failure is due.
    std::atomic<uint64_t> fail_at[faults::call_kinds] = {};
    std::atomic<int> error_number[faults::call_kinds] = {};
    std::atomic<bool> persistent[faults::call_kinds] = {};
};
Faults hook;

// True when this call is to fail; errno is then set.
bool injected(faults::Call call) {
    if (!hook.armed.load(std::memory_order_relaxed)) return false;
    const int k = static_cast<int>(call);
    // Counted before the decision, so the failing call is in the count and each thread gets a
    // number of its own.
    const uint64_t count = ++hook.counts[k];
    uint64_t due = hook.fail_at[k].load();
    if (due == 0 || count < due) return false;
    // A single failure is for the call whose number is exactly due, and the exchange then clears
    // it. With fail_at 3, calls 1 and 2 pass, 3 fails, 4 passes; when persistent, 4 and later ones
    // fail too.
    if (!hook.persistent[k] && (count != due || !hook.fail_at[k].compare_exchange_strong(due, 0))) return false;
    errno = hook.error_number[k];
    return true;
}

}  // namespace

using faults::Call;

int sys_open(const char* name, int flags, mode_t mode) { return injected(Call::open) ? -1 : ::open(name, flags, mode); }

int sys_close(int fd) {
    if (injected(Call::close)) {
        // The real close may set errno itself, so the injected one is kept across it.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return ::close(fd);
}

ssize_t sys_read(int fd, char* out, size_t size) { return injected(Call::read) ? -1 : ::read(fd, out, size); }

ssize_t sys_pread(int fd, char* out, size_t size, off_t offset) {
    return injected(Call::positioned_read) ? -1 : ::pread(fd, out, size, offset);
}

ssize_t sys_write(int fd, const char* data, size_t size) {
    return injected(Call::write) ? -1 : ::write(fd, data, size);
}

ssize_t sys_pwrite(int fd, const char* data, size_t size, off_t offset) {
    // Counted together with sys_write: the Nth write may be of either sort.
    return injected(Call::write) ? -1 : ::pwrite(fd, data, size, offset);
}

int sys_fsync(int fd) {
    for (;;) {
        // Asked on each try, so a retry counts as a further call; an injected failure returns at
        // once, whatever its errno.
        if (injected(Call::fsync)) return -1;
        int r = ::fsync(fd);
        if (r == 0 || errno != EINTR) return r;
    }
}

int sys_rename(const char* from, const char* to, unsigned flags) {
    if (injected(Call::rename)) return -1;
    return flags == 0 ? ::rename(from, to) : ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

ssize_t sys_copy(int from, loff_t* offset, int to, size_t size) {
    // With an offset given, the kernel advances *offset and leaves from's own position alone;
    // fewer than size bytes may be copied.
    return injected(Call::copy) ? -1 : ::copy_file_range(from, offset, to, nullptr, size, 0);
}

void* sys_map(int fd, size_t size) {
    return injected(Call::map) ? MAP_FAILED : ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
}

int sys_unmap(const void* address, size_t size) {
    return injected(Call::unmap) ? -1 : ::munmap(const_cast<void*>(address), size);
}

int sys_advise(const void* address, size_t size, int advice) {
    return injected(Call::advise) ? -1 : ::madvise(const_cast<void*>(address), size, advice);
}

int sys_fstat(int fd, struct stat& st) { return injected(Call::fstat) ? -1 : ::fstat(fd, &st); }

int sys_stat(const char* name, struct stat& st) { return injected(Call::stat) ? -1 : ::stat(name, &st); }

int sys_stat_in(int dir_fd, const char* name, struct stat& st) {
    return injected(Call::stat) ? -1 : ::fstatat(dir_fd, name, &st, 0);
}

int sys_lstat(const char* name, struct stat& st) { return injected(Call::lstat) ? -1 : ::lstat(name, &st); }

int sys_fchmod(int fd, mode_t mode) { return injected(Call::fchmod) ? -1 : ::fchmod(fd, mode); }

int sys_fchown(int fd, uid_t uid, gid_t gid) { return injected(Call::fchown) ? -1 : ::fchown(fd, uid, gid); }

int sys_unlink(const char* name) { return injected(Call::unlink) ? -1 : ::unlink(name); }

int sys_link(const char* from, const char* to) { return injected(Call::link) ? -1 : ::link(from, to); }

int sys_get_flags(int fd) { return injected(Call::fcntl) ? -1 : ::fcntl(fd, F_GETFL); }

int sys_set_flags(int fd, int flags) { return injected(Call::fcntl) ? -1 : ::fcntl(fd, F_SETFL, flags); }

// The new descriptor shares position and status flags with fd, so sys_set_flags on one changes
// both.
int sys_duplicate(int fd) { return injected(Call::fcntl) ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

ssize_t sys_readlink(const char* name, char* target, size_t size) {
    if (size == 0 || injected(Call::readlink)) return -1;
    // readlink writes no terminator, so one byte is kept for it; a size of 0 is refused above
    // because size - 1 would wrap. A longer target is cut: size 8 gives at most 7 bytes.
    const ssize_t n = ::readlink(name, target, size - 1);
    if (n >= 0) target[n] = '\0';
    return n;
}

int sys_reserve_space(int fd, uint64_t bytes) {
    if (injected(Call::reserve_space)) return -1;
    for (;;) {
        const int r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
        if (r == 0 || errno != EINTR) return r;
    }
}

int sys_truncate(int fd, uint64_t size) {
    return injected(Call::truncate) ? -1 : ::ftruncate(fd, static_cast<off_t>(size));
}

int sys_try_lock(int fd) { return injected(Call::lock) ? -1 : ::flock(fd, LOCK_EX | LOCK_NB); }

ssize_t sys_list_attributes(const char* name) {
    return injected(Call::list_attributes) ? -1 : ::listxattr(name, nullptr, 0);
}

char* sys_realpath(const char* name, char* resolved) {
    return injected(Call::realpath) ? nullptr : ::realpath(name, resolved);
}

int sys_access(const char* name, int mode) {
    return injected(Call::access) ? -1 : ::faccessat(AT_FDCWD, name, mode, AT_EACCESS);
}

int sys_sync_range(int fd, uint64_t from, uint64_t bytes) {
    if (injected(Call::sync_range)) return -1;
    // Neither waits for the disk nor writes the file's metadata, so it does not replace sys_fsync.
    return ::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE);
}

DIR* sys_open_dir(const char* name) { return injected(Call::open_dir) ? nullptr : ::opendir(name); }

dirent* sys_read_dir(DIR* dir) {
    if (injected(Call::read_dir)) return nullptr;
    // readdir leaves errno alone at the end of the directory, so an older error would pass for a
    // failed read.
    errno = 0;
    return ::readdir(dir);
}

int sys_close_dir(DIR* dir) {
    if (injected(Call::close_dir)) {
        // As a failed close: the stream is released all the same.
        int saved = errno;
        ::closedir(dir);
        errno = saved;
        return -1;
    }
    return ::closedir(dir);
}

ssize_t read_fully(int fd, char* out, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = offset == UINT64_MAX ? sys_read(fd, out + done, size - done)
                                         : sys_pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // End of file: the result is then less than size. Asked for 10 bytes of a file that has 4,
        // the first read gives 4, the next 0, and 4 is returned.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool read_small_file(const std::string& name, std::string& bytes) {
    bytes.clear();
    // O_NONBLOCK lets the open of a fifo without a writer return at once; the type is then checked
    // on the open descriptor, so the file checked is the file read.
    const int fd = sys_open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    // Only a regular file, and only so much of it: a folder, a device or an
    // endless file at its place is nothing to read.
    struct stat st {};
    bool ok = sys_fstat(fd, st) == 0 && S_ISREG(st.st_mode);
    char piece[4096];
    ssize_t n = 0;
    while (ok && (n = read_fully(fd, piece, sizeof piece, UINT64_MAX)) > 0) {
        bytes.append(piece, static_cast<size_t>(n));
        // Checked after the append, so bytes can pass the limit by one piece at most: 16 pieces of
        // 4096 are just allowed, one byte more ends the loop with false.
        ok = bytes.size() <= small_file_limit;
    }
    sys_close(fd);
    // n is -1 after a read error, which ends the loop with ok still true.
    return ok && n == 0;
}

std::string error_text(int code) {
    if (code == not_a_regular_file) return "Not a regular file";
    return std::strerror(code);
}

namespace faults {

void make_fail(Call call, uint64_t nth, int error_number, bool persistent) {
    const int k = static_cast<int>(call);
    hook.error_number[k] = error_number;
    hook.persistent[k] = persistent;
    // Turned into an absolute number: with 5 calls counted, nth 2 makes the 7th fail. An nth of 0
    // is taken as 1, since a stored 0 could mean no failure.
    hook.fail_at[k] = hook.counts[k] + (nth == 0 ? 1 : nth);
    hook.armed = true;
}

uint64_t calls(Call call) { return hook.counts[static_cast<int>(call)]; }

void reset() {
    hook.armed = false;
    for (int k = 0; k < call_kinds; ++k) {
        hook.counts[k] = 0;
        hook.fail_at[k] = 0;
        hook.error_number[k] = 0;
        hook.persistent[k] = false;
    }
}

}  // namespace faults

}  // namespace platform
