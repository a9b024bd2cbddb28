// File access for every format: thin calls over POSIX descriptors that retry
// only conditions that pass in a moment, report the POSIX code in errno, and
// never hand out handle 0.
#pragma once
#include <cstdint>
#include <string>

namespace lum {

// Platform open flags (io_open): the low two bits are the access (0 read,
// 1 write, 2 read-write); IO_DENY_WRITE takes an advisory exclusive lock so
// that a second opener for update fails at once. 0x22 is the update open.
constexpr uint32_t IO_ACCESS_MASK = 0x3;
constexpr uint32_t IO_DENY_WRITE = 0x20;
constexpr uint32_t IO_UPDATE_FLAGS = 0x22;

// io_creat attributes: 0 normal (0666 less the umask); IO_PRIVATE owner-only
// (0600), for work files.
constexpr uint32_t IO_PRIVATE = 0x8000;

// Retry policy for transient conditions.
constexpr int IO_MAX_RETRIES = 23;
constexpr int IO_RETRY_WAIT_MS = 3000;

// Largest position io_seek_to accepts: the system's own offsets.
constexpr uint64_t IO_MAX_OFFSET = 0x7FFFFFFFFFFFFFFFull;

int io_open(const char *path, uint32_t flags);
// Creates a new file; never opens or truncates an existing one (errno EEXIST).
int io_creat(const char *path, uint32_t attributes);
int io_close(int handle);
// origin 0 start, 1 current, 2 end; the new position or -1.
int64_t io_seek(int handle, int64_t offset, int origin);
// Bytes read (0 at the end of the file) or -1.
int32_t io_read(int handle, void *buffer, uint32_t count);
// Bytes written or -1.
int32_t io_write(int handle, const void *buffer, uint32_t count);
// Absolute seek guarded against positions above IO_MAX_OFFSET (EFBIG).
int64_t io_seek_to(int handle, uint64_t offset);
int io_is_directory(const char *path);
// 1 when the open handle is a regular file (not a FIFO, socket or device).
int io_is_regular(int handle);
// 0 when the path exists and, for write access (mode & 3), is writable;
// EIO otherwise (errno set when the path could not be examined).
int io_check_access(const char *path, uint32_t mode);
// Removes a file; 0 or -1 with errno.
int io_delete(const char *path);
// Copies up to count bytes from one file to another inside the kernel, at
// the given positions: bytes copied, 0 at the end of the source, -1 with
// errno, or IO_COPY_UNSUPPORTED when the kernel cannot copy between these
// files (the caller copies through a buffer). A write to the fault seam.
constexpr int32_t IO_COPY_UNSUPPORTED = -2;
int32_t io_copy(int from, uint64_t from_pos, int to, uint64_t to_pos, uint32_t count);

// What file replacement needs to know of a file and to do with it. Each is
// 0 (or true) on success, -1 (or false) with errno otherwise.
struct io_file_info {
    uint32_t mode;  // permission bits (07777)
    uint32_t owner;
    uint32_t group;
    bool link;  // a symbolic link (io_lstat only)
};
int io_stat(const char *path, io_file_info *info);
int io_lstat(const char *path, io_file_info *info);
int io_stat_handle(int handle, io_file_info *info);
// The absolute path with every link resolved.
bool io_real_path(const char *path, std::string *out);
// Data and size reach the device before it returns.
int io_sync(int handle);
// The directory's entries reach the device (a rename in it is durable).
int io_sync_directory(const char *path);
// Starts the device writing count bytes of the file from pos and returns
// without waiting, so that a flush to come finds less left to write. Not a
// flush: nothing is promised to have reached the device. A sync to the
// fault seam (not told to the observer); a system without the call does
// nothing.
int io_start_writeback(int handle, uint64_t pos, uint64_t count);
int io_set_mode(int handle, uint32_t mode);
int io_set_owner(int handle, uint32_t owner, uint32_t group);
// Replaces to with from (a file under to is taken away).
int io_rename(const char *from, const char *to);
// A second name for from; never replaces an existing to (EEXIST).
int io_link(const char *from, const char *to);
// A shared lock without waiting: EBUSY while another holds it exclusively.
int io_lock_shared(int handle);
// An exclusive lock without waiting, for a caller about to replace or
// remove the file path names: EBUSY while another holds a lock, or when
// path no longer names the locked file (another editor replaced it between
// the open and the lock, and its content would be lost).
int io_lock_named(int handle, const char *path);

// Tests only (not exported): the nth io_write from now fails with code (0
// disarms); and how many io_write calls were made so far.
void io_fail_write(uint32_t nth, int code);
uint32_t io_write_count();
// Every write of the file layers asks first: 0, or the code to fail with.
int io_write_fault();
// The same for reads and seeks: the nth call of the armed kinds (any mix)
// fails with code; sticky, every later one of them fails too (a full disk).
// IO_FAULT_ANY is the three transfer kinds; the calls that create, close,
// examine or rename files have kinds of their own.
enum io_fault_kind : uint32_t {
    IO_FAULT_READ = 1,
    IO_FAULT_WRITE = 2,
    IO_FAULT_SEEK = 4,
    IO_FAULT_ANY = 7,
    IO_FAULT_CREATE = 8,    // io_creat
    IO_FAULT_CLOSE = 16,    // io_close (the descriptor is released all the same)
    IO_FAULT_DELETE = 32,   // io_delete
    IO_FAULT_STAT = 64,     // io_stat, io_lstat, io_stat_handle, io_real_path
    IO_FAULT_SYNC = 128,    // io_sync, io_sync_directory
    IO_FAULT_MODE = 256,    // io_set_mode
    IO_FAULT_OWNER = 512,   // io_set_owner
    IO_FAULT_RENAME = 1024, // io_rename, io_link
    IO_FAULT_LOCK = 2048,   // io_lock_shared, io_lock_named
};
void io_fail_nth(uint32_t kinds, uint32_t nth, int code, bool sticky = false);
// Calls of the given kinds made so far.
uint32_t io_call_count(uint32_t kinds);
int io_read_fault();
int io_seek_fault();

// Tests only (not exported): an observer told of every write that reached a
// file (data null for a kernel copy: the bytes are in the file at pos) and
// of every sync, after it returned; a crash test kills or records there.
struct io_observer {
    void (*wrote)(void *context, int handle, uint64_t pos, const void *data, uint32_t n);
    void (*synced)(void *context, int handle);
    void *context;
};
// Null stops the observing.
void io_observe(const io_observer *observer);
void io_note_write(int handle, uint64_t pos, const void *data, uint32_t n);

// The four file-access callbacks handed to the XIF reader library.
int32_t xif_read(int handle, uint32_t context, void *buffer, uint32_t count);
int32_t xif_write(int handle, uint32_t context, const void *buffer, uint32_t count);
int32_t xif_seek(int handle, uint32_t context, int32_t offset);
int32_t xif_size(int handle, uint32_t context);

}  // namespace lum
