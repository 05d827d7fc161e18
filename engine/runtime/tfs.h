// The virtual file system.
//
// All file access goes through small integer descriptors (1 to 256; 0 is
// the failure value of every open).  A descriptor stands for a file of the
// platform or for an in-memory file that grows while it is written, so a
// format reader or writer works the same on both.  Descriptors 254, 255 and
// 256 are standard input, output and error; at most 253 files are open at
// once.
//
// Names begin with a virtual disk:
//   "1:/"  the current folder (the rest of the name is used unchanged);
//   "2:/"  the user's application-data folder ($XDG_CONFIG_HOME/zintra/);
//   "3:/"  the private per-user temporary folder (mode 0700);
//   "4:/"  the private per-user state folder ($XDG_STATE_HOME/zintra/, mode
//          0700): what the program keeps between runs (session, clipboards).
// In "2:/", "3:/" and "4:/" names "." and ".." are resolved; a name that
// would leave the disk's folder is refused.
// Other names are platform paths (UTF-8) and pass through unchanged.
//
// Only the search for a free descriptor is locked; one descriptor is used
// by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

#include <sys/types.h>

constexpr int TFS_MAX_FILES = 256;
constexpr int TFS_FD_STDIN = 254;
constexpr int TFS_FD_STDOUT = 255;
constexpr int TFS_FD_STDERR = 256;

// Size of the folder and name buffers (at most 2046 bytes of UTF-8 used).
constexpr size_t TFS_PATH_BUF = 2048;

// Memory files grow this far beyond the need.
constexpr uint32_t TFS_MEM_RESERVE = 8192;

enum tfs_fd_kind {
    TFS_KIND_PLATFORM = 0,
    TFS_KIND_MEMORY = 1,
};

// One open descriptor.
struct tfs_file_record {
    char* name;          // own copy of the platform path; null for memory files
    std::FILE* handle;   // platform stream; null for memory files
    void* user;          // user value given at open
    int kind;            // tfs_fd_kind
    void* block;         // memory block (tmem) of a memory file
    uint8_t owns_block;  // 1: closing the descriptor frees the block
    int64_t pos;         // position of a memory file
    int64_t size;        // valid bytes of a memory file (<= block size)
    void* stream_buffer; // the stream's own buffer (tmem), freed once the stream is closed
    int write_errno;     // why the first write or flush failed (errno); 0 while none did
};

// A folder listing, owned by the caller and zero-filled before use.  The
// caller sets flags, folder and mask; the calls fill in the rest.
struct tfs_find_record {
    uint32_t flags;             // bit 0: fill in the size of each file
    const char* folder;         // virtual (or platform) folder name
    const char* mask;           // null, or lower-case extensions "wav/ogg/flac"
    char name[TFS_PATH_BUF];    // item found (UTF-8)
    int is_dir;                 // 1 when the item is a folder
    int64_t size;               // file size (flags bit 0)
    char* platform_folder;      // platform form of folder, with a trailing '/'
    void* dir;                  // platform listing handle
};

constexpr uint32_t TFS_FIND_SIZE = 1;

// ------------------------------------------------------------- lifecycle

int tfs_global_init();
int tfs_global_deinit();

// ------------------------------------------------------ open and close

// mode: a stdio mode text ("rb", "wb", "ab", "r+b", ...).  Returns a
// descriptor or 0.
int tfs_open(void* user, const char* name, const char* mode);
// A memory file over a tmem block; size 0 takes the block's own size.  The
// descriptor does not own the block: take it back with tfs_get_data before
// closing, since writing may move it.
int tfs_open_in_memory(void* user, void* block, uint32_t size);
// Writes with write(fd, user) into a memory file that begins with the
// first `keep` bytes of `block` (a new block when null), the writer
// starting after them, and returns the block cut to the end of what was
// written.  Null when write returned non-zero, nothing was written, or the
// block could not be cut: the block is then freed.  *cause (when given): 0
// when it worked; ENOMEM when memory ran short (for the file, for the
// writer's own blocks, or for the cut); EFBIG when the file would outgrow
// a block; EMFILE when no descriptor was free; -1 when the writer gave up
// for a reason of its own.
void* tfs_write_in_memory(void* block, uint32_t keep, int (*write)(int fd, void* user), void* user, int* cause);
// The same with any callable taking the descriptor and returning 0 when it
// wrote everything.
template <class F>
void* tfs_write_in_memory_with(void* block, uint32_t keep, F&& write, int* cause = nullptr) {
    auto call = [](int fd, void* u) -> int { return (*static_cast<std::remove_reference_t<F>*>(u))(fd); };
    return tfs_write_in_memory(block, keep, call, &write, cause);
}
// Reads member `member` of the ustar archive open on `archive_fd` into a
// new memory file that owns its block.  The archive's position is kept.
// Returns the new descriptor, or 0 when the member is missing, the archive
// is damaged or no memory can be had.
int tfs_open_tar_member(int archive_fd, const char* member);
// The platform close result, or 0.
int tfs_close(int fd);

// ------------------------------------------------------- reading, writing
// For a descriptor out of range or not open each returns 0 (tfs_putc -1).

size_t tfs_read(void* buf, size_t el_size, size_t count, int fd);
size_t tfs_write(const void* data, size_t el_size, size_t count, int fd);
// The next byte 0..255, or -1 at the end.
int tfs_getc(int fd);
// The byte written (0..255), or -1.
int tfs_putc(int c, int fd);
// whence 0 from the start, 1 from the position, 2 from the end.  0 on
// success; -1 (position unchanged) for a position below 0 or a descriptor
// that is not open.
int tfs_seek(int fd, int64_t offset, int whence);
int64_t tfs_tell(int fd);
void tfs_rewind(int fd);
// Non-zero at the end.
int tfs_eof(int fd);
// 1 when a read or write on the descriptor failed (a bad descriptor too), else 0.
int tfs_error(int fd);
// Flushes a platform file; 0 for memory files.
int tfs_flush(int fd);
// Two or four bytes, lowest first.  Bytes past the end read as 0xFF.
uint32_t tfs_read_le16(int fd);
uint32_t tfs_read_le32(int fd);
// An unsigned number stored 7 bits a byte, lowest group first, bit 7 set
// while more bytes follow (groups past bit 31 are dropped).  *count (when
// given) becomes the number of bytes read, or 0 when the file ended before
// the last byte.
uint32_t tfs_read_varint(int* count, int fd);
// Bytes written (1..5); negative when the write was short; 0 for a bad
// descriptor.
int tfs_write_varint(uint32_t value, int fd);

// The block of a memory file (null for platform files).
void* tfs_get_data(int fd);
// tfs_fd_kind, or -1 for a descriptor that is not open.
int tfs_get_fd_kind(int fd);
// A memory file's size, or the size of a platform file by its name.
int64_t tfs_get_fd_file_size(int fd);

// ------------------------------------------------------- whole-file saves

enum : int { TFS_SAVE_OK = 0, TFS_SAVE_CANNOT_OPEN = -1, TFS_SAVE_FAILED = 1 };
// Writes a file whole or not at all.  `write` fills a new file in the
// target's folder (a tfs_new_file) through a descriptor and returns 0 when
// it wrote everything; the file is then flushed to the disk, closed and
// put in place of `name` (a symbolic link keeps pointing at the new file;
// the old file's permissions carry over, and a new file gets those the
// umask leaves of 0666, as open(2) gives them).  On any failure the new
// file is removed and the previous file stays as it was; a program that
// ends while it writes leaves no file behind.  TFS_SAVE_CANNOT_OPEN: the name
// cannot be made, the target is not a writable regular file, or the folder
// takes no new file; TFS_SAVE_FAILED: a write, the flush, the close or the
// rename failed, or `write` returned non-zero.
int tfs_save_file(const char* name, int (*write)(int fd, void* user), void* user);
// Why this thread's last whole-file save (tfs_save_file and the calls built
// on it, tfs_part_open, tfs_part_commit) failed: the system's error number
// (ENOENT, EACCES, EISDIR, ENOSPC, ...), TFS_SAVE_NOT_A_FILE for a target
// that is neither a regular file nor a folder, or 0 when it failed for no
// reason of the system's (the writer gave up) or did not fail.
constexpr int TFS_SAVE_NOT_A_FILE = -1;
int tfs_save_errno();
// The cause of this thread's last failed save as a text for the user: the
// system's error text ("Permission denied", "No space left on device"), or
// "not a regular file", or "the file could not be written" when the
// system gave no cause.
const char* tfs_save_error_text();
// "<file name without its folder>: <cause>", the text a window shows for a
// save of `name` that failed.
std::string tfs_save_failure_text(const char* name);
// The same with any callable taking the descriptor.
template <class F>
int tfs_save_file_with(const char* name, F&& write) {
    auto call = [](int fd, void* u) -> int { return (*static_cast<std::remove_reference_t<F>*>(u))(fd); };
    return tfs_save_file(name, call, &write);
}
// The same for a file that is one block of bytes.
int tfs_save_block(const char* name, const void* data, size_t size);
// tfs_save_block for the program's own small files (settings, window
// states, clipboards) whose callers only need to know whether it worked:
// 0, or -1 once the failure is logged with the file's name.
int tfs_save_block_logged(const char* name, const void* data, size_t size);
// The platform path a message gives for a name: the file's, or where it
// would be on disk "2:/" when that disk's folder could not be made (the
// cause of a save there is then the folder's); the name itself when
// neither can be told.
std::string tfs_shown_path(const char* name);

// A new file that takes its name only once it is whole: every save, copy
// and render makes its file this way, so that a program ended while it
// writes (a crash, a kill, a signal) leaves nothing where the user did not
// ask for a file.  Where the file system makes files without a name
// (O_TMPFILE) it has none until it is placed.  Elsewhere it lies under a
// hidden name ".zintra_save_" and six letters or digits, locked (flock)
// while its program runs; each new file made in a folder first removes
// from it the hidden files of ours whose lock no program holds (what
// ended saves left), never one that a running program writes.
struct tfs_new_file {
    int fd = -1;         // the platform descriptor, which holds the file and its lock
    std::string folder;  // the folder it is made in
    std::string name;    // its hidden path while it has one; "" without a name
};
// Makes the file in the folder of `target` (a platform path) with `mode`,
// which the umask trims as open(2) does: 0, or the system's error number.
int tfs_new_file_make(const std::string& target, mode_t mode, tfs_new_file* f);
// Gives the file, once whole, the path `target` in its folder:
// over a file there when `replace` (atomically: a reader sees the old file
// or the new one), else only where there is none (EEXIST).  0, or the
// system's error number.  The descriptor stays open.
int tfs_new_file_place(tfs_new_file* f, const std::string& target, bool replace);
// Closes the descriptor; a file that was not placed goes with it.
void tfs_new_file_close(tfs_new_file* f);
// Renames `from` to `to` unless `to` exists (platform paths): 0 done, 1
// `to` exists, -1 failed (errno says why).
int tfs_rename_new(const std::string& from, const std::string& to);
// Test hook: with on == 0 new files take the hidden name from the start,
// as on a file system without unnamed files.
void tfs_set_unnamed_files(int on);

// The same in steps, for a writer that fills its file over time (an
// export's encoders, block by block): tfs_part_open checks the target as
// tfs_save_file does and makes the new file in its folder (the results
// are tfs_save_file's); the descriptor `fd` is the writer's until
// tfs_part_commit flushes the file to the disk and puts it in place of the
// target (on failure the file is removed: TFS_SAVE_FAILED), or
// tfs_part_discard removes it (a write that failed on it becomes the
// cause tfs_save_errno gives).  A part is committed or discarded once.
// The part's stream writes in blocks of TFS_PART_BUFFER bytes.
constexpr uint32_t TFS_PART_BUFFER = 1u << 18;
struct tfs_part {
    int fd = 0;
    std::string target;  // the platform path it becomes (a link's destination)
    tfs_new_file file;
};
int tfs_part_open(const char* name, tfs_part* p);
int tfs_part_commit(tfs_part* p);
void tfs_part_discard(tfs_part* p);

// ------------------------------------------------------- names and folders

// A new tmem block with the name converted: to_platform != 0 from virtual
// to platform, else from platform to virtual.  Null for a null name and
// for a "2:/", "3:/" or "4:/" name that climbs out of its disk.  Disk
// "4:/" is the private state folder, or the private temporary folder while
// the state folder cannot be had.
char* tfs_make_filename(void* user, const char* name, int to_platform);
// True for a name on the private disks "3:/" and "4:/", where a link is
// never followed.
bool tfs_on_private_disk(const char* name);
// The platform folders of disks "2:/", "3:/" and "4:/" (ending in '/'), and
// the user's home folder ($HOME, ending in '/').  Empty texts when unknown
// (an empty state folder: disk "4:/" lies in the temporary folder).
const char* tfs_get_user_dir();
const char* tfs_get_temp_dir();
const char* tfs_get_state_dir();
const char* tfs_get_home_dir();

// The platform disk list: one disk, "/".
int tfs_get_disk_count();
// Re-establishes the disk list; returns the number of disks.
int tfs_refresh_disks();
// Index of the disk whose name begins the path (letters compared without
// case), -1 when none.
int tfs_get_disk_num(const char* path);
// The name of disk n, or "" when out of range.
const char* tfs_get_disk_name(int n);

// The path as the platform takes it: a plain UTF-8 copy from malloc (free
// it with free()).  Null for a null path.
char* tfs_make_native_path(const char* path);
// A new tmem block with the name up to and including its last '/'; the
// whole name when it has none.
char* tfs_get_filename_path(const char* name);
// Pointers into the name: after its last '/' or '\' (or the whole name);
// after its last '.' (or the whole name).
const char* tfs_get_filename_without_dir(const char* name);
const char* tfs_get_filename_extension(const char* name);

// ------------------------------------------------------ operations by name

// 0 when the file is missing.
int64_t tfs_get_file_size(const char* name);
// 0 removed, 1 the platform refused, -1 the name cannot be made.
int tfs_remove_file(const char* name);
// Removes a file, or a folder with everything in it (symbolic links are
// removed, never followed).  0 on success; 1 for a missing file or a
// refused removal; -1 for a refused name (disk roots, ".", "/", the home,
// application-data, temporary and state folders themselves).
int tfs_remove(const char* name);
// Renames or moves (also across file systems); 0 or -1.  Across file
// systems the file is copied, then the original removed; a destination that
// is the source itself (another name or link of it) is refused and both are
// left as they are.
int tfs_rename(const char* old_name, const char* new_name);
// Moves a regular file to a name that is not taken, never replacing a file
// there (also across file systems, where a whole copy takes the new name
// before the original goes): 0 moved, 1 the new name is taken (nothing
// changed), -1 failed (the original stays).
int tfs_move_new(const char* old_name, const char* new_name);
// Test hook: with on != 0 every rename and move takes the copy-and-remove
// path of a move across file systems.
void tfs_set_rename_by_copy(int on);
// Creates a folder (mode unused); 0 or -1.
int tfs_mkdir(const char* name, int mode);
// 1 when both names lead to one existing file (the same device and inode:
// another name, a hard or a symbolic link of it); else 0.
int tfs_same_file(const char* a, const char* b);
// 0 or -1.  The copy is saved as tfs_save_file saves, so a failed copy
// leaves the destination as it was.  A destination that is the source
// itself (the same file by another name or through a link) is refused and
// left untouched.
int tfs_copy_file(const char* dest, const char* src);
// Copies (or moves) every file of src_dir matching mask whose name holds
// `part` (null: any) into dest_dir.  A move removes an original only once
// its copy is whole, so a file that is its own destination stays.  Returns
// the number of files visited.
int tfs_copy_files(const char* dest_dir, const char* src_dir, const char* mask, const char* part,
                   int move);
// 1 when an item was found (name, is_dir and size in the record), 0 at the
// end or on failure.  "." and ".." are never returned.
int tfs_find_first(tfs_find_record* r);
int tfs_find_next(tfs_find_record* r);
void tfs_find_close(tfs_find_record* r);
// 1 when the name's extension is one of the mask's (null mask: always).
int tfs_ext_matches(const char* name, const char* mask);
// Removes the files of "2:/" whose names begin with prefix or ".tolvan_".
// Returns the number removed.
int tfs_remove_support_files(const char* prefix);

// ------------------------------------------------------------ clipboard
// The desktop's clipboard text (while a window is open; without one a copy
// fails and a paste finds nothing).

// Puts the text of the file on the clipboard: 0, or -1.
int tclipboard_copy(void* context, const char* name, int reserved);
// A new tmem block naming a file that holds the clipboard text, or null
// when the clipboard holds none or the file could not be written whole.
char* tclipboard_paste(void* context, int reserved1, int reserved2);
