// The virtual file system: descriptor table, memory files, stream I/O,
// virtual disks and name helpers.  Operations by name, folder listing and
// removal live in tfs_posix.cpp.
#include "engine/runtime/tfs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/trealtime.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/tthread.h"
#include "platform/platform.h"

namespace {

// The descriptor table; descriptor d uses entry d - 1.
tfs_file_record* g_fd[TFS_MAX_FILES];
tmutex g_table_mutex;
std::once_flag g_table_mutex_once;

// Largest memory file: the block (size + reserve) must stay addressable by
// a 32-bit block size with room for the allocator's header.
constexpr int64_t MEM_FILE_MAX = int64_t(UINT32_MAX) - TFS_MEM_RESERVE - 64;

// Folder texts of the disks "2:/", "3:/" and "4:/" and the home folder,
// each with a trailing '/'; empty when the platform could not give them.
struct disk_folders {
    char user[TFS_PATH_BUF];
    char temp[TFS_PATH_BUF];
    char state[TFS_PATH_BUF];
    char home[TFS_PATH_BUF];
    // Where "2:/" would be when its folder could not be made, and why.
    char user_wanted[TFS_PATH_BUF];
    int user_errno;
};
disk_folders g_dirs;
std::once_flag g_dirs_once;

const disk_folders& dirs() {
    std::call_once(g_dirs_once, [] {
        if (plat_app_data_dir(g_dirs.user, sizeof g_dirs.user) != 0) {
            g_dirs.user_errno = errno;
            std::memcpy(g_dirs.user_wanted, g_dirs.user, sizeof g_dirs.user);
            g_dirs.user[0] = 0;
        }
        if (plat_private_temp_dir(g_dirs.temp, sizeof g_dirs.temp) != 0) g_dirs.temp[0] = 0;
        if (plat_app_state_dir(g_dirs.state, sizeof g_dirs.state) != 0) g_dirs.state[0] = 0;
        if (plat_home_dir(g_dirs.home, sizeof g_dirs.home) != 0) g_dirs.home[0] = 0;
    });
    return g_dirs;
}

tmutex* table_mutex() {
    std::call_once(g_table_mutex_once, [] { tmutex_init(&g_table_mutex, 0); });
    return &g_table_mutex;
}

// The platform disk list.
constexpr const char* DISKS[] = {"/"};
constexpr int DISK_COUNT = int(sizeof DISKS / sizeof DISKS[0]);

// The first failed write of a platform stream keeps its cause for the
// save that reports it.
void note_write_error(tfs_file_record* r) {
    if (!r->write_errno) r->write_errno = errno ? errno : EIO;
}

tfs_file_record* rec(int fd) {
    if (fd < 1 || fd > TFS_MAX_FILES) return nullptr;
    return g_fd[fd - 1];
}

bool is_std_fd(int fd) { return fd >= TFS_FD_STDIN && fd <= TFS_FD_STDERR; }

// A new tmem block holding a + b (either may be null).
char* join2(const char* a, const char* b, const char* tag) {
    size_t la = a ? strlen(a) : 0, lb = b ? strlen(b) : 0;
    if (la + lb + 1 > UINT32_MAX) return nullptr;
    char* r = static_cast<char*>(tmem_new(uint32_t(la + lb + 1), tag));
    if (!r) return nullptr;
    if (la) memcpy(r, a, la);
    if (lb) memcpy(r + la, b, lb);
    r[la + lb] = 0;
    return r;
}

// A new tmem block holding folder (ending in '/') + rest, with "." and ".."
// in rest resolved and repeated '/' folded.  Null when rest would climb out
// of the folder.  A name ending in '/', "." or ".." names a folder and keeps
// a trailing '/'.
char* join_inside(const char* folder, const char* rest, const char* tag) {
    const size_t lf = strlen(folder), lr = strlen(rest);
    if (lf + lr + 2 > UINT32_MAX) return nullptr;
    char* r = static_cast<char*>(tmem_new(uint32_t(lf + lr + 2), tag));
    if (!r) return nullptr;
    memcpy(r, folder, lf);
    size_t n = lf;  // r[lf, n) holds whole components, each followed by '/'
    bool last_is_file = false;
    for (const char* p = rest; *p;) {
        const char* slash = strchr(p, '/');
        const size_t len = slash ? size_t(slash - p) : strlen(p);
        if (len == 2 && p[0] == '.' && p[1] == '.') {
            if (n == lf) {
                tmem_free(r);
                return nullptr;
            }
            n--;
            while (n > lf && r[n - 1] != '/') n--;
            last_is_file = false;
        } else if (len > 0 && !(len == 1 && p[0] == '.')) {
            memcpy(r + n, p, len);
            n += len;
            r[n++] = '/';
            last_is_file = !slash;
        } else if (len == 1) {
            last_is_file = false;
        }
        p += slash ? len + 1 : len;
    }
    if (last_is_file) n--;
    r[n] = 0;
    return r;
}

// Takes the first free entry for a zeroed record.  0 when none is free or
// no memory can be had.
int take_entry(void* user) {
    auto* r = static_cast<tfs_file_record*>(tmem_new(sizeof(tfs_file_record), "tfs_open"));
    if (!r) return 0;
    memset(r, 0, sizeof *r);
    r->user = user;
    int fd = 0;
    tmutex* m = table_mutex();
    tmutex_lock(m);
    // The last three descriptors belong to the standard streams, also
    // while they are not set up (before init, after deinit).
    for (int i = 0; i < TFS_FD_STDIN - 1; i++) {
        if (!g_fd[i]) {
            g_fd[i] = r;
            fd = i + 1;
            break;
        }
    }
    tmutex_unlock(m);
    if (!fd) tmem_free(r);
    return fd;
}

void release_entry(int fd) {
    tfs_file_record* r = g_fd[fd - 1];
    tmutex* m = table_mutex();
    tmutex_lock(m);
    g_fd[fd - 1] = nullptr;
    tmutex_unlock(m);
    tmem_free(r);
}

// Opens a platform stream.  On the private temporary disk a symbolic link
// in the last component is refused (O_NOFOLLOW).  An open to read never
// waits: a named pipe without a writer opens at once (and reads as empty)
// instead of holding the caller until one comes.
std::FILE* open_stream(const char* path, const char* mode, bool nofollow) {
    if (!mode || !*mode || strlen(mode) > 8) return nullptr;
    int flags = 0;
    bool plus = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
        case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
        case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
        default: return nullptr;
    }
    if (strchr(mode, 'x')) flags |= O_EXCL;
    const bool read_only = flags == O_RDONLY;
    int fd = open(path, flags | (nofollow ? O_NOFOLLOW : 0) | (read_only ? O_NONBLOCK : 0) | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    if (read_only && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return nullptr;
    }
    char m[16];
    size_t n = 0;
    for (const char* p = mode; *p && n < sizeof m - 1; p++)
        if (*p != 'x' && *p != 'e') m[n++] = *p;
    m[n] = 0;
    std::FILE* f = fdopen(fd, m);
    if (!f) close(fd);
    return f;
}

// ---------------------------------------------------------- memory files

size_t mem_read(tfs_file_record* r, void* buf, size_t el_size, size_t count) {
    if (count > SIZE_MAX / el_size) count = SIZE_MAX / el_size;
    size_t want = el_size * count;
    int64_t left = r->pos < r->size ? r->size - r->pos : 0;
    size_t n = uint64_t(left) < want ? size_t(left) : want;
    if (n) memcpy(buf, static_cast<uint8_t*>(r->block) + r->pos, n);
    r->pos += int64_t(n);
    return n / el_size;
}

// Writes n bytes at the position, growing the block to the need plus the
// reserve.  A gap left by a seek past the end reads as zeros.  Returns
// false (nothing written, nothing changed) when the block cannot grow; the
// first such failure keeps its cause (EFBIG past what a block holds,
// ENOMEM when no memory could be had).
bool mem_write_bytes(tfs_file_record* r, const void* data, size_t n) {
    if (n == 0) return true;
    auto refuse = [r](int cause) {
        if (!r->write_errno) r->write_errno = cause;
        return false;
    };
    if (r->pos > MEM_FILE_MAX || int64_t(n) > MEM_FILE_MAX - r->pos) return refuse(EFBIG);
    int64_t end = r->pos + int64_t(n);
    if (end > int64_t(tmem_get_size(r->block))) {
        void* b = tmem_resize(r->block, uint32_t(end + TFS_MEM_RESERVE));
        if (!b) return refuse(ENOMEM);
        r->block = b;
    }
    auto* p = static_cast<uint8_t*>(r->block);
    if (r->pos > r->size) memset(p + r->size, 0, size_t(r->pos - r->size));
    memcpy(p + r->pos, data, n);
    r->pos = end;
    if (end > r->size) r->size = end;
    return true;
}

}  // namespace

// ------------------------------------------------------------- lifecycle

int tfs_global_init() {
    tfs_refresh_disks();
    tmutex* m = table_mutex();
    tmutex_lock(m);
    for (int i = 0; i < TFS_MAX_FILES; i++) {
        // Records of the standard streams from an earlier pass are ours.
        if (is_std_fd(i + 1)) tmem_free(g_fd[i]);
        g_fd[i] = nullptr;
    }
    std::FILE* streams[3] = {stdin, stdout, stderr};
    for (int k = 0; k < 3; k++) {
        auto* r = static_cast<tfs_file_record*>(tmem_new(sizeof(tfs_file_record), "tfs_global_init"));
        if (!r) continue;
        memset(r, 0, sizeof *r);
        r->handle = streams[k];
        g_fd[TFS_FD_STDIN - 1 + k] = r;
    }
    tmutex_unlock(m);
    dirs();
    return 0;
}

int tfs_global_deinit() {
    tmutex* m = table_mutex();
    tmutex_lock(m);
    for (int fd = TFS_FD_STDIN; fd <= TFS_FD_STDERR; fd++) {
        tmem_free(g_fd[fd - 1]);
        g_fd[fd - 1] = nullptr;
    }
    tmutex_unlock(m);
    return 0;
}

// ------------------------------------------------------ open and close

int tfs_open(void* user, const char* name, const char* mode) {
    if (!name || !mode) return 0;
    trealtime_note_file_open();
    char* path = tfs_make_filename(user, name, 1);
    if (!path) return 0;
    int fd = take_entry(user);
    if (!fd) {
        tmem_free(path);
        return 0;
    }
    tfs_file_record* r = g_fd[fd - 1];
    r->name = path;
    r->handle = open_stream(path, mode, tfs_on_private_disk(name));
    if (!r->handle) {
        // The caller may tell the user why: errno stays the open's.
        const int err = errno;
        tfs_close(fd);
        errno = err;
        return 0;
    }
    return fd;
}

int tfs_open_in_memory(void* user, void* block, uint32_t size) {
    uint32_t block_size = tmem_get_size(block);
    if (size == 0) size = block_size;
    if (size > block_size) return 0;  // the block cannot hold what the caller claims
    int fd = take_entry(user);
    if (!fd) return 0;
    tfs_file_record* r = g_fd[fd - 1];
    r->kind = TFS_KIND_MEMORY;
    r->block = block;
    r->size = size;
    return fd;
}

void* tfs_write_in_memory(void* block, uint32_t keep, int (*write)(int fd, void* user), void* user, int* cause) {
    const uint32_t failures = tmem_get_failure_count();
    if (!block) {
        block = tmem_new(16, "tfs_write_in_memory");
        keep = 0;
    }
    const bool fits = block && keep <= tmem_get_size(block);
    const int fd = fits ? tfs_open_in_memory(nullptr, block, 0) : 0;
    int why = !block ? ENOMEM : !fits ? -1 : !fd ? EMFILE : 0;
    if (fd) {
        tfs_file_record* r = g_fd[fd - 1];
        r->size = keep;
        r->pos = keep;
        const int failed = write(fd, user);
        const int64_t len = r->size;
        why = r->write_errno;
        block = r->block;  // writing may have moved it
        tfs_close(fd);
        // A write that failed counts even where the writer went on.
        if (!why && failed) why = tmem_get_failure_count() != failures ? ENOMEM : -1;
        if (!why && len <= 0) why = -1;
        if (!why) {
            // The cut leaves no byte after what was written.
            if (void* cut = tmem_resize(block, uint32_t(len))) {
                if (cause) *cause = 0;
                return cut;
            }
            why = ENOMEM;
        }
    }
    tmem_free(block);
    if (cause) *cause = why;
    return nullptr;
}

int tfs_close(int fd) {
    tfs_file_record* r = rec(fd);
    if (!r) return 0;
    if (is_std_fd(fd)) return 0;  // the process's standard streams stay open
    int result = 0;
    if (r->handle) result = fclose(r->handle);
    tmem_free(r->stream_buffer);
    tmem_free(r->name);
    if (r->owns_block) tmem_free(r->block);
    release_entry(fd);
    return result;
}

// ------------------------------------------------------------ TAR members

namespace {

constexpr int TAR_BLOCK = 512;

// The 12-byte octal size field: leading spaces, octal digits, then a NUL
// or space.  False for anything else (base-256 sizes included).
bool tar_size(const uint8_t* field, int64_t* out) {
    int i = 0;
    while (i < 12 && field[i] == ' ') i++;
    int64_t v = 0;
    int digits = 0;
    for (; i < 12 && field[i] >= '0' && field[i] <= '7'; i++, digits++) {
        if (v > (INT64_MAX >> 3)) return false;
        v = (v << 3) | (field[i] - '0');
    }
    if (digits == 0) return false;
    if (i < 12 && field[i] != 0 && field[i] != ' ') return false;
    *out = v;
    return true;
}

}  // namespace

int tfs_open_tar_member(int archive_fd, const char* member) {
    tfs_file_record* a = rec(archive_fd);
    if (!a || !member || !*member) return 0;
    size_t member_len = strlen(member);
    if (member_len > 100) return 0;
    int64_t saved = tfs_tell(archive_fd);
    int64_t limit = tfs_get_fd_file_size(archive_fd);
    int result = 0;
    tfs_rewind(archive_fd);
    for (;;) {
        uint8_t hdr[TAR_BLOCK];
        if (tfs_read(hdr, 1, TAR_BLOCK, archive_fd) != TAR_BLOCK) break;
        size_t name_len = strnlen(reinterpret_cast<const char*>(hdr), 100);
        if (name_len == 0) break;  // end-of-archive block
        int64_t size;
        if (!tar_size(hdr + 124, &size)) break;
        int64_t data_pos = tfs_tell(archive_fd);
        if (data_pos < 0 || size > limit - data_pos) break;  // member runs past the archive
        if (name_len == member_len && memcmp(hdr, member, member_len) == 0) {
            if (size > MEM_FILE_MAX) break;
            void* block = tmem_new(uint32_t(size), "tfs_open_tar_member");
            if (!block) break;
            if (tfs_read(block, 1, size_t(size), archive_fd) != size_t(size)) {
                tmem_free(block);
                break;
            }
            result = tfs_open_in_memory(a->user, block, uint32_t(size));
            if (result)
                g_fd[result - 1]->owns_block = 1;
            else
                tmem_free(block);
            break;
        }
        int64_t padded = (size + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK;
        if (tfs_seek(archive_fd, padded, 1) != 0) break;
    }
    tfs_seek(archive_fd, saved, 0);
    return result;
}

// ------------------------------------------------------- reading, writing

size_t tfs_read(void* buf, size_t el_size, size_t count, int fd) {
    tfs_file_record* r = rec(fd);
    if (!r || !buf || el_size == 0 || count == 0) return 0;
    if (r->kind == TFS_KIND_MEMORY) return mem_read(r, buf, el_size, count);
    return r->handle ? fread(buf, el_size, count, r->handle) : 0;
}

size_t tfs_write(const void* data, size_t el_size, size_t count, int fd) {
    tfs_file_record* r = rec(fd);
    if (!r || !data || el_size == 0 || count == 0) return 0;
    if (r->kind == TFS_KIND_MEMORY) {
        if (count > SIZE_MAX / el_size) return 0;
        return mem_write_bytes(r, data, el_size * count) ? count : 0;
    }
    if (!r->handle) return 0;
    const size_t n = fwrite(data, el_size, count, r->handle);
    if (n < count) note_write_error(r);
    return n;
}

int tfs_getc(int fd) {
    tfs_file_record* r = rec(fd);
    if (!r) return -1;
    if (r->kind == TFS_KIND_MEMORY) {
        if (r->pos < 0 || r->pos >= r->size) return -1;
        return static_cast<uint8_t*>(r->block)[r->pos++];
    }
    if (!r->handle) return -1;
    int c = fgetc(r->handle);
    return c == EOF ? -1 : c;
}

int tfs_putc(int c, int fd) {
    tfs_file_record* r = rec(fd);
    if (!r) return -1;
    uint8_t b = uint8_t(c);
    if (r->kind == TFS_KIND_MEMORY) return mem_write_bytes(r, &b, 1) ? b : -1;
    if (!r->handle) return -1;
    if (fputc(b, r->handle) != EOF) return b;
    note_write_error(r);
    return -1;
}

int tfs_seek(int fd, int64_t offset, int whence) {
    tfs_file_record* r = rec(fd);
    if (!r) return -1;
    if (r->kind == TFS_KIND_MEMORY) {
        int64_t base;
        switch (whence) {
            case 0: base = 0; break;
            case 1: base = r->pos; break;
            case 2: base = r->size; break;
            default: return -1;
        }
        int64_t pos;
        if (__builtin_add_overflow(base, offset, &pos) || pos < 0) return -1;
        r->pos = pos;
        return 0;
    }
    if (!r->handle) return -1;
    int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : -1;
    if (w < 0) return -1;
    return fseeko(r->handle, off_t(offset), w) == 0 ? 0 : -1;
}

int64_t tfs_tell(int fd) {
    tfs_file_record* r = rec(fd);
    if (!r) return 0;
    if (r->kind == TFS_KIND_MEMORY) return r->pos;
    return r->handle ? int64_t(ftello(r->handle)) : 0;
}

void tfs_rewind(int fd) {
    tfs_file_record* r = rec(fd);
    if (!r) return;
    if (r->kind == TFS_KIND_MEMORY)
        r->pos = 0;
    else if (r->handle)
        rewind(r->handle);
}

int tfs_eof(int fd) {
    tfs_file_record* r = rec(fd);
    if (!r) return 0;
    if (r->kind == TFS_KIND_MEMORY) return r->pos >= r->size;
    return r->handle ? feof(r->handle) : 0;
}

int tfs_error(int fd) {
    tfs_file_record* r = rec(fd);
    if (!r) return 1;
    if (r->kind == TFS_KIND_MEMORY) return 0;  // memory files never fail a read
    return r->handle && ferror(r->handle) ? 1 : 0;
}

int tfs_flush(int fd) {
    tfs_file_record* r = rec(fd);
    if (!r || r->kind == TFS_KIND_MEMORY || !r->handle) return 0;
    const int result = fflush(r->handle);
    if (result != 0) note_write_error(r);
    return result;
}

uint32_t tfs_read_le16(int fd) {
    uint32_t b0 = uint32_t(tfs_getc(fd)) & 0xFF;
    uint32_t b1 = uint32_t(tfs_getc(fd)) & 0xFF;
    return b0 | b1 << 8;
}

uint32_t tfs_read_le32(int fd) {
    uint32_t lo = tfs_read_le16(fd);
    return lo | tfs_read_le16(fd) << 16;
}

uint32_t tfs_read_varint(int* count, int fd) {
    uint32_t value = 0;
    int n = 0;
    for (int shift = 0;; shift += 7) {
        int c = tfs_getc(fd);
        if (c < 0) {
            if (count) *count = 0;
            return value;
        }
        n++;
        if (shift < 32) value |= uint32_t(c & 0x7F) << shift;
        if (!(c & 0x80)) break;
    }
    if (count) *count = n;
    return value;
}

int tfs_write_varint(uint32_t value, int fd) {
    if (!rec(fd)) return 0;
    uint8_t buf[8];
    int n = varint_encode(buf, value);
    size_t w = tfs_write(buf, 1, size_t(n), fd);
    return w == size_t(n) ? n : -1;
}

void* tfs_get_data(int fd) {
    tfs_file_record* r = rec(fd);
    return r && r->kind == TFS_KIND_MEMORY ? r->block : nullptr;
}

int tfs_get_fd_kind(int fd) {
    tfs_file_record* r = rec(fd);
    return r ? r->kind : -1;
}

int64_t tfs_get_fd_file_size(int fd) {
    tfs_file_record* r = rec(fd);
    if (!r) return 0;
    if (r->kind == TFS_KIND_MEMORY) return r->size;
    if (!r->handle) return 0;
    struct stat st;
    if (fstat(fileno(r->handle), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return int64_t(st.st_size);
}

// ------------------------------------------------------- whole-file saves

namespace {

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The end of the chain of symbolic links that starts at `path`: the file a
// save through the link replaces, or makes when the link points at no file
// yet (its folder must exist for that).  False for a chain that does not
// end (a loop).
bool link_destination(std::string* path) {
    for (int hop = 0; hop < 40; hop++) {
        struct stat st {};
        if (lstat(path->c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char buf[TFS_PATH_BUF];
        const ssize_t n = readlink(path->c_str(), buf, sizeof buf);
        if (n <= 0 || size_t(n) >= sizeof buf) return false;
        std::string dest(buf, size_t(n));
        *path = dest[0] == '/' ? dest : folder_of(*path) + "/" + dest;
    }
    return false;
}

// Opens a descriptor over a platform stream; closes the stream on failure.
int adopt_stream(std::FILE* f, const std::string& path) {
    int fd = take_entry(nullptr);
    char* name = fd ? tmem_strdup(path.c_str()) : nullptr;
    if (!name) {
        if (fd) release_entry(fd);
        fclose(f);
        return 0;
    }
    g_fd[fd - 1]->name = name;
    g_fd[fd - 1]->handle = f;
    return fd;
}

// A name on disk "2:/" while its folder could not be made.
bool on_missing_user_disk(const char* name) {
    const disk_folders& d = dirs();
    return strncmp(name, "2:/", 3) == 0 && !d.user[0] && d.user_wanted[0] && d.user_errno > 0;
}

thread_local int g_save_errno = 0;

// A save's result with its cause kept for tfs_save_errno.
int save_result(int result, int cause) {
    g_save_errno = result == TFS_SAVE_OK ? 0 : cause;
    return result;
}

}  // namespace

int tfs_save_errno() { return g_save_errno; }

const char* tfs_save_error_text() {
    if (g_save_errno == TFS_SAVE_NOT_A_FILE) return "not a regular file";
    if (g_save_errno <= 0) return "the file could not be written";
    return strerror(g_save_errno);
}

std::string tfs_save_failure_text(const char* name) {
    return std::string(name ? tfs_get_filename_without_dir(name) : "") + ": " + tfs_save_error_text();
}

int tfs_part_open(const char* name, tfs_part* p) {
    *p = tfs_part{};
    if (!name) return save_result(TFS_SAVE_CANNOT_OPEN, EINVAL);
    char* plat = tfs_make_filename(nullptr, name, 1);
    // A virtual name that climbs out of its disk names no file; on a disk
    // whose folder could not be made, the folder's failure is the cause.
    if (!plat) return save_result(TFS_SAVE_CANNOT_OPEN, on_missing_user_disk(name) ? dirs().user_errno : EINVAL);
    std::string target = plat;
    tmem_free(plat);
    if (target.empty()) return save_result(TFS_SAVE_CANNOT_OPEN, ENOENT);
    if (target.back() == '/') return save_result(TFS_SAVE_CANNOT_OPEN, EISDIR);

    struct stat st {};
    bool exists = lstat(target.c_str(), &st) == 0;
    // A link keeps pointing where it did: what it points to is replaced.
    // On the private disks a link is never followed.
    if (exists && S_ISLNK(st.st_mode) && !tfs_on_private_disk(name)) {
        if (!link_destination(&target)) return save_result(TFS_SAVE_CANNOT_OPEN, ELOOP);
        exists = stat(target.c_str(), &st) == 0;
    }
    if (exists && S_ISDIR(st.st_mode)) return save_result(TFS_SAVE_CANNOT_OPEN, EISDIR);
    if (exists && !S_ISREG(st.st_mode)) return save_result(TFS_SAVE_CANNOT_OPEN, TFS_SAVE_NOT_A_FILE);
    if (exists && access(target.c_str(), W_OK) != 0) return save_result(TFS_SAVE_CANNOT_OPEN, errno);

    // A new file gets the mode the user's umask gives any file: made with
    // 0666 the kernel applies it.  Reading the umask to compute the mode
    // would take umask(2), which has to set it to read it and so races
    // with every other thread making a file meanwhile.  A file replaced
    // keeps its mode: the new one is made readable by the user alone and
    // then given the old mode, so that a private file is never open to
    // others, not even for a moment.
    tfs_new_file file;
    if (const int cause = tfs_new_file_make(target, exists ? 0600 : 0666, &file))
        return save_result(TFS_SAVE_CANNOT_OPEN, cause);
    // The stream has a descriptor of its own: the file's stays open after
    // the stream is closed, until the file is in place.
    const int sfd = exists && fchmod(file.fd, st.st_mode & 07777) != 0 ? -1 : fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
    std::FILE* f = sfd >= 0 ? fdopen(sfd, "wb") : nullptr;
    const int cause = f ? ENOMEM : errno;
    if (!f && sfd >= 0) close(sfd);
    int fd = f ? adopt_stream(f, file.name.empty() ? target : file.name) : 0;
    if (!fd) {
        tfs_new_file_close(&file);
        return save_result(TFS_SAVE_FAILED, cause);
    }
    // Large writes: an export fills its file a few kilobytes at a time, and
    // the stream's own buffer (the file system's block) would make a call
    // of each.  Without the memory the stream keeps its own buffer.
    if (void* buffer = tmem_new(TFS_PART_BUFFER, "tfs_part_open")) {
        if (setvbuf(f, static_cast<char*>(buffer), _IOFBF, TFS_PART_BUFFER) == 0)
            rec(fd)->stream_buffer = buffer;
        else
            tmem_free(buffer);
    }
    p->fd = fd;
    p->target = std::move(target);
    p->file = std::move(file);
    return save_result(TFS_SAVE_OK, 0);
}

int tfs_part_commit(tfs_part* p) {
    if (!p->fd) return save_result(TFS_SAVE_FAILED, 0);
    tfs_file_record* r = rec(p->fd);
    std::FILE* f = r->handle;
    // The first step that fails gives the cause.
    int cause = r->write_errno ? r->write_errno : ferror(f) ? EIO : 0;
    if (!cause && fflush(f) != 0) cause = errno ? errno : EIO;
    if (!cause && fsync(fileno(f)) != 0) cause = errno;
    if (tfs_close(p->fd) != 0 && !cause) cause = errno ? errno : EIO;
    p->fd = 0;
    if (!cause) cause = tfs_new_file_place(&p->file, p->target, true);
    tfs_new_file_close(&p->file);
    if (cause) return save_result(TFS_SAVE_FAILED, cause);
    // The new name itself reaches the disk.
    int dir = open(folder_of(p->target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return save_result(TFS_SAVE_OK, 0);
}

void tfs_part_discard(tfs_part* p) {
    if (!p->fd) return;
    // A write that failed on the part is why it is given up.
    if (const int cause = rec(p->fd)->write_errno) save_result(TFS_SAVE_FAILED, cause);
    tfs_close(p->fd);
    p->fd = 0;
    tfs_new_file_close(&p->file);
}

int tfs_save_file(const char* name, int (*write)(int fd, void* user), void* user) {
    if (!write) return save_result(TFS_SAVE_CANNOT_OPEN, EINVAL);
    tfs_part p;
    const int opened = tfs_part_open(name, &p);
    if (opened != TFS_SAVE_OK) return opened;
    if (write(p.fd, user) != 0) {
        // A writer stops at the first write that fails: that write's cause.
        const int cause = rec(p.fd)->write_errno;
        tfs_part_discard(&p);
        return save_result(TFS_SAVE_FAILED, cause);
    }
    return tfs_part_commit(&p);
}

int tfs_save_block(const char* name, const void* data, size_t size) {
    return tfs_save_file_with(name, [&](int fd) { return tfs_write(data, 1, size, fd) == size ? 0 : 1; });
}

int tfs_save_block_logged(const char* name, const void* data, size_t size) {
    if (tfs_save_block(name, data, size) == TFS_SAVE_OK) return 0;
    tlog_printf("Can't save %s: %s\n", name ? tfs_shown_path(name).c_str() : "(no name)", tfs_save_error_text());
    return -1;
}

std::string tfs_shown_path(const char* name) {
    if (!name) return "";
    if (char* plat = tfs_make_filename(nullptr, name, 1)) {
        std::string path = plat;
        tmem_free(plat);
        return path;
    }
    if (on_missing_user_disk(name)) return dirs().user_wanted + std::string(name + 3);
    return name;
}

// ------------------------------------------------------- names and folders

char* tfs_make_filename(void*, const char* name, int to_platform) {
    if (!name) return nullptr;
    constexpr const char* TAG = "tfs_make_filename";
    const disk_folders& d = dirs();
    if (to_platform) {
        if (strlen(name) < 3 || name[0] < '1' || name[0] > '9' || name[1] != ':' || name[2] != '/')
            return join2(name, nullptr, TAG);
        switch (name[0]) {
            case '1': return join2(name + 3, nullptr, TAG);
            case '2': return d.user[0] ? join_inside(d.user, name + 3, TAG) : nullptr;
            case '3': return d.temp[0] ? join_inside(d.temp, name + 3, TAG) : nullptr;
            case '4': {
                const char* state = d.state[0] ? d.state : d.temp;
                return state[0] ? join_inside(state, name + 3, TAG) : nullptr;
            }
            default: return join2(name, nullptr, TAG);
        }
    }
    size_t lu = strlen(d.user), lt = strlen(d.temp), ls = strlen(d.state);
    if (lu && strncmp(name, d.user, lu) == 0) return join2("2:/", name + lu, TAG);
    if (lt && strncmp(name, d.temp, lt) == 0) return join2("3:/", name + lt, TAG);
    if (ls && strncmp(name, d.state, ls) == 0) return join2("4:/", name + ls, TAG);
    return join2("1:/", name, TAG);
}

bool tfs_on_private_disk(const char* name) {
    return name && (strncmp(name, "3:/", 3) == 0 || strncmp(name, "4:/", 3) == 0);
}

const char* tfs_get_user_dir() { return dirs().user; }
const char* tfs_get_temp_dir() { return dirs().temp; }
const char* tfs_get_state_dir() { return dirs().state; }
const char* tfs_get_home_dir() { return dirs().home; }

int tfs_get_disk_count() { return DISK_COUNT; }
int tfs_refresh_disks() { return DISK_COUNT; }

int tfs_get_disk_num(const char* path) {
    if (!path) return -1;
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
    for (int n = 0; n < DISK_COUNT; n++) {
        const char* d = DISKS[n];
        size_t i = 0;
        while (d[i] && up(path[i]) == up(d[i])) i++;
        if (!d[i]) return n;
    }
    return -1;
}

const char* tfs_get_disk_name(int n) { return n >= 0 && n < DISK_COUNT ? DISKS[n] : ""; }

char* tfs_make_native_path(const char* path) { return path ? strdup(path) : nullptr; }

char* tfs_get_filename_path(const char* name) {
    if (!name) return nullptr;
    const char* slash = strrchr(name, '/');
    size_t n = slash ? size_t(slash - name + 1) : strlen(name);
    char* r = static_cast<char*>(tmem_new(uint32_t(n + 1), "tfs_get_filename_path"));
    if (!r) return nullptr;
    memcpy(r, name, n);
    r[n] = 0;
    return r;
}

const char* tfs_get_filename_without_dir(const char* name) {
    if (!name) return nullptr;
    const char* p = name;
    for (const char* s = name; *s; s++)
        if (*s == '/' || *s == '\\') p = s + 1;
    return p;
}

const char* tfs_get_filename_extension(const char* name) {
    if (!name) return nullptr;
    const char* dot = strrchr(name, '.');
    return dot ? dot + 1 : name;
}

