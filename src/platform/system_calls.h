// The program's calls to the system on files, each through one wrapper
// here, and the fault hook that can make any of them fail as the system
// would: a test reaches every failure a file call can bring. Beside the
// wrappers only a few helpers made of nothing else; what the program makes
// of the calls is in the rooms above (the input file, the output file, the
// directory search, the replace of the output).
#pragma once

#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

// As the system's calls of the same name, unless the hook fails them.
int sys_open(const char* name, int flags, mode_t mode = 0);
// A close that fails has still released the descriptor.
int sys_close(int fd);
ssize_t sys_read(int fd, char* out, size_t size);
ssize_t sys_pread(int fd, char* out, size_t size, off_t offset);
ssize_t sys_write(int fd, const char* data, size_t size);
ssize_t sys_pwrite(int fd, const char* data, size_t size, off_t offset);
// Tried again when a signal interrupts it.
int sys_fsync(int fd);
// flags as renameat2's (0: a plain rename).
int sys_rename(const char* from, const char* to, unsigned flags);
// A copy within the kernel, from *offset of from to to's position.
ssize_t sys_copy(int from, loff_t* offset, int to, size_t size);
// The whole of size bytes from the start, read-only and shared; MAP_FAILED
// when refused.
void* sys_map(int fd, size_t size);
int sys_unmap(const void* address, size_t size);
int sys_advise(const void* address, size_t size, int advice);
int sys_fstat(int fd, struct stat& st);
// By name, following a link; sys_stat_in names an entry of a directory.
int sys_stat(const char* name, struct stat& st);
int sys_stat_in(int dir_fd, const char* name, struct stat& st);
// By name, of a link itself.
int sys_lstat(const char* name, struct stat& st);
int sys_fchmod(int fd, mode_t mode);
int sys_fchown(int fd, uid_t uid, gid_t gid);
int sys_unlink(const char* name);
// A second name for a file.
int sys_link(const char* from, const char* to);
// The descriptor's status flags (F_GETFL, F_SETFL).
int sys_get_flags(int fd);
int sys_set_flags(int fd, int flags);
// A second descriptor of the same open file, above the standard three.
int sys_duplicate(int fd);
// The target of a symbolic link, terminated; its length, or -1.
ssize_t sys_readlink(const char* name, char* target, size_t size);
// Sets aside the disk space of bytes [0, bytes) without changing the size.
int sys_reserve_space(int fd, uint64_t bytes);
int sys_truncate(int fd, uint64_t size);
// An exclusive lock on the whole file, for as long as it is open; one that
// another holds fails at once (EWOULDBLOCK).
int sys_try_lock(int fd);
// The size of the name's list of extended attributes.
ssize_t sys_list_attributes(const char* name);
char* sys_realpath(const char* name, char* resolved);
// Whether the user, by the effective ids, may use the name so.
int sys_access(const char* name, int mode);
// Starts the writing out to disk of bytes [from, from + bytes).
int sys_sync_range(int fd, uint64_t from, uint64_t bytes);
DIR* sys_open_dir(const char* name);
// Null at the end with errno 0; null with errno set when the read failed.
dirent* sys_read_dir(DIR* dir);
int sys_close_dir(DIR* dir);

// Reads size bytes at offset (UINT64_MAX: in sequence, a pipe or a device)
// as long as the file has them, through interruptions. Returns the bytes
// read, -1 (errno set) on a read error.
ssize_t read_fully(int fd, char* out, size_t size, uint64_t offset);

// Reads the whole of a small file whose size is not known before (a
// terminal description, a file of /proc) into bytes; false when it cannot
// be opened or read, is no regular file, or holds more than
// small_file_limit bytes. A fifo at its place gives nothing, and never
// waits. (Terminal descriptions are a few KiB.)
constexpr size_t small_file_limit = 64 * 1024;
bool read_small_file(const std::string& name, std::string& bytes);

// The error of a file that opened but is no regular file where one is needed.
constexpr int not_a_regular_file = -1;
// The reason for an error code, as the standard tools give it.
std::string error_text(int code);

// Test hook, in the manner of the expanded-memory manager's: the calls to
// the system are counted by kind, and the Nth call of a kind from now on
// (1: the next) can be made to fail with a chosen errno, as the system
// would fail it: once, or every call of the kind from then on.
namespace faults {
enum class Call {
    open,
    read,
    positioned_read,
    write,
    fsync,
    rename,
    close,
    copy,
    map,
    unmap,
    advise,
    fstat,
    stat,  // by name, a directory's entries included
    lstat,
    fchmod,
    fchown,
    unlink,
    link,
    fcntl,
    list_attributes,
    realpath,
    access,
    sync_range,
    open_dir,
    read_dir,
    close_dir,
    readlink,
    reserve_space,
    truncate,
    lock,
};
constexpr int call_kinds = static_cast<int>(Call::lock) + 1;
void make_fail(Call call, uint64_t nth, int error_number, bool persistent = false);
// The calls of a kind since the first make_fail after the last reset: the
// calls are counted only from then on, so that a run without a failure to
// come shares no counter between its threads.
uint64_t calls(Call call);
// Clears the counts and any failure still to come.
void reset();
}  // namespace faults

}  // namespace platform
