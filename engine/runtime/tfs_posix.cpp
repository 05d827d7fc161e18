// File operations by name on POSIX: sizes, removal (recursive, never
// following symbolic links), renaming, folders, copies, folder listings
// and the program's hidden support files.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// The platform form of a virtual name; false when it cannot be made.
bool platform_path(const char* name, std::string* out) {
    char* p = tfs_make_filename(nullptr, name, 1);
    if (!p) return false;
    *out = p;
    tmem_free(p);
    return true;
}

// Both paths lead to one existing file (links followed): a copy from one
// onto the other would truncate its own source.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::atomic<bool> g_rename_by_copy{false};

std::string join_folder(const char* folder, const char* file) {
    std::string s = folder ? folder : "";
    if (!s.empty() && s.back() != '/') s += '/';
    return s + file;
}

void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void console_printf(const char* format, ...) {
    char buf[TFS_PATH_BUF * 2 + 64];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n > 0) plat_console_write(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

// ------------------------------------------------------- removal guard

// Absolute and lexically normal, without a trailing '/' (except the root).
fs::path lexical_absolute(const fs::path& p) {
    std::error_code ec;
    fs::path x = p.is_relative() ? fs::current_path(ec) / p : p;
    x = x.lexically_normal();
    if (!x.has_filename() && x.has_relative_path()) x = x.parent_path();
    return x;
}

fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path x = fs::weakly_canonical(lexical_absolute(p), ec);
    return ec ? lexical_absolute(p) : lexical_absolute(x);
}

// True when a equals b or is a folder above it.
bool same_or_above(const fs::path& a, const fs::path& b) {
    auto ia = a.begin(), ib = b.begin();
    for (; ia != a.end(); ++ia, ++ib)
        if (ib == b.end() || *ia != *ib) return false;
    return true;
}

// A removal of `path` would take the root, the current folder, the home
// folder or a disk's folder (or a folder holding one of them) with it.
bool removal_refused(const std::string& path) {
    if (path.empty()) return true;
    std::error_code ec;
    fs::path guarded[] = {fs::path("/"), fs::current_path(ec), fs::path(tfs_get_home_dir()),
                          fs::path(tfs_get_user_dir()), fs::path(tfs_get_temp_dir()),
                          fs::path(tfs_get_state_dir())};
    fs::path forms[] = {lexical_absolute(path), resolved(path)};
    for (const fs::path& g : guarded) {
        if (g.empty()) continue;
        for (const fs::path& gf : {lexical_absolute(g), resolved(g)})
            for (const fs::path& f : forms)
                if (same_or_above(f, gf)) return true;
    }
    return false;
}

// Removes entry `name` of the folder open as `dir_fd`, a folder with all
// it holds.  Symbolic links are removed themselves, never followed.
int remove_tree_at(int dir_fd, const char* name, int depth) {
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) return unlinkat(dir_fd, name, 0) == 0 ? 0 : -1;
    if (depth > 200) return -1;  // each level holds a descriptor open
    int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return -1;
    }
    int rc = 0;
    while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        if (remove_tree_at(dirfd(d), e->d_name, depth + 1) != 0) rc = -1;
    }
    closedir(d);
    if (unlinkat(dir_fd, name, AT_REMOVEDIR) != 0) rc = -1;
    return rc;
}

bool refused_virtual_name(const char* n) {
    size_t len = strlen(n);
    if (len == 0 || !strcmp(n, ".") || !strcmp(n, "/") || !strcmp(n, "./")) return true;
    return (len == 2 || len == 3) && n[1] == ':';
}

}  // namespace

// ------------------------------------------------------ operations by name

int64_t tfs_get_file_size(const char* name) {
    std::string p;
    if (!name || !platform_path(name, &p)) return 0;
    struct stat st;
    if (stat(p.c_str(), &st) == 0 && st.st_size > 0) return int64_t(st.st_size);
    std::FILE* f = fopen(p.c_str(), "rbe");
    if (!f) return 0;
    int64_t size = fseeko(f, 0, SEEK_END) == 0 ? int64_t(ftello(f)) : 0;
    fclose(f);
    return size < 0 ? 0 : size;
}

int tfs_remove_file(const char* name) {
    std::string p;
    if (!name || !platform_path(name, &p)) return -1;
    return unlink(p.c_str()) == 0 ? 0 : 1;
}

int tfs_remove(const char* name) {
    if (!name || refused_virtual_name(name)) return -1;
    std::string p;
    if (!platform_path(name, &p)) return -1;
    // Trailing slashes would make the platform follow a final symbolic link.
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (removal_refused(p)) return -1;
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return 1;
    return remove_tree_at(AT_FDCWD, p.c_str(), 0) == 0 ? 0 : 1;
}

int tfs_rename(const char* old_name, const char* new_name) {
    std::string from, to;
    if (!old_name || !new_name || !platform_path(old_name, &from) || !platform_path(new_name, &to))
        return -1;
    if (!g_rename_by_copy.load(std::memory_order_relaxed)) {
        if (rename(from.c_str(), to.c_str()) == 0) return 0;
        if (errno != EXDEV) return -1;
    }
    // Another file system: copy, then remove the original.  The copy
    // removes its own partial output; a destination it could not open is
    // left as it was.
    struct stat st;
    if (lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    // The copy takes the virtual names, so a destination on the temporary
    // disk keeps that disk's refusal of symbolic links.
    if (tfs_copy_file(new_name, old_name) != 0) return -1;
    if (unlink(from.c_str()) != 0) {
        unlink(to.c_str());
        return -1;
    }
    return 0;
}

namespace {

// A whole copy of `from` put at `to` where no file is: 0 done, 1 `to`
// exists, -1 failed (nothing is left behind then).
int copy_new(const std::string& from, const std::string& to) {
    tfs_new_file out;
    if (tfs_new_file_make(to, 0600, &out) != 0) return -1;
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = in >= 0;
    char buf[65536];
    for (ssize_t n; ok && (n = read(in, buf, sizeof buf)) != 0;) {
        ok = n > 0;
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(out.fd, buf + done, size_t(n - done));
            ok = w > 0;
            done += ok ? w : 0;
        }
    }
    if (in >= 0) close(in);
    ok = ok && fsync(out.fd) == 0;
    const int placed = ok ? tfs_new_file_place(&out, to, false) : EIO;
    tfs_new_file_close(&out);
    return placed == 0 ? 0 : placed == EEXIST ? 1 : -1;
}

}  // namespace

int tfs_move_new(const char* old_name, const char* new_name) {
    std::string from, to;
    if (!old_name || !new_name || !platform_path(old_name, &from) || !platform_path(new_name, &to)) return -1;
    struct stat st;
    if (lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    if (!g_rename_by_copy.load(std::memory_order_relaxed)) {
        const int r = tfs_rename_new(from, to);
        if (r >= 0 || errno != EXDEV) return r;
    }
    // Another file system: a whole copy takes the new name, and only then
    // does the original go.
    const int r = copy_new(from, to);
    if (r == 0) unlink(from.c_str());
    return r;
}

void tfs_set_rename_by_copy(int on) { g_rename_by_copy.store(on != 0, std::memory_order_relaxed); }

int tfs_mkdir(const char* name, int) {
    std::string p;
    if (!name || !platform_path(name, &p)) return -1;
    if (mkdir(p.c_str(), 0777) == 0) return 0;
    tlog_printf("Failed to create directory %s. Error code %d\n", p.c_str(), errno);
    return -1;
}

int tfs_same_file(const char* a, const char* b) {
    std::string pa, pb;
    if (!a || !b || !platform_path(a, &pa) || !platform_path(b, &pb)) return 0;
    return same_file(pa, pb) ? 1 : 0;
}

int tfs_copy_file(const char* dest, const char* src) {
    constexpr uint32_t PIECE = 65536;
    std::string from, to;
    if (!dest || !src || !platform_path(src, &from) || !platform_path(dest, &to)) return -1;
    if (same_file(from, to)) {
        tlog_printf("Not copying %s onto itself\n", from.c_str());
        return -1;
    }
    int in = tfs_open(nullptr, src, "rb");
    if (!in) return -1;
    void* buf = tmem_new(PIECE, "tfs_copy_file");
    // A copy replaces the destination only once it is whole.
    const int saved = buf ? tfs_save_file_with(dest, [&](int out) {
        for (;;) {
            size_t n = tfs_read(buf, 1, PIECE, in);
            if (n == 0) return tfs_error(in);  // a failed read is not the end of the file
            if (tfs_write(buf, 1, n, out) != n) return 1;
        }
    }) : TFS_SAVE_FAILED;
    tmem_free(buf);
    tfs_close(in);
    return saved == TFS_SAVE_OK ? 0 : -1;
}

int tfs_copy_files(const char* dest_dir, const char* src_dir, const char* mask, const char* part,
                   int move) {
    tfs_find_record r;
    memset(&r, 0, sizeof r);
    r.folder = src_dir;
    r.mask = mask;
    int count = 0;
    for (int ok = tfs_find_first(&r); ok; ok = tfs_find_next(&r)) {
        if (r.is_dir) continue;
        if (part && *part && !strstr(r.name, part)) continue;
        std::string from = join_folder(src_dir, r.name), to = join_folder(dest_dir, r.name);
        console_printf("Copying %s to %s\n", from.c_str(), to.c_str());
        // A move removes the original only once the copy is whole.
        if (tfs_copy_file(to.c_str(), from.c_str()) == 0 && move) tfs_remove_file(from.c_str());
        count++;
    }
    tfs_find_close(&r);
    return count;
}

// ---------------------------------------------------------------- listing

int tfs_ext_matches(const char* name, const char* mask) {
    if (!mask || !*mask) return 1;
    if (!name) return 0;
    const char* dot = strrchr(name, '.');
    if (!dot) return 0;
    const char* ext = dot + 1;
    size_t ext_len = strlen(ext);
    for (const char* m = mask;;) {
        const char* end = strchr(m, '/');
        size_t len = end ? size_t(end - m) : strlen(m);
        if (len == ext_len) {
            size_t i = 0;
            for (; i < len; i++) {
                char c = ext[i];
                if (c >= 'A' && c <= 'Z') c = char(c + 32);
                if (c != m[i]) break;
            }
            if (i == len) return 1;
        }
        if (!end) return 0;
        m = end + 1;
    }
}

int tfs_find_first(tfs_find_record* r) {
    if (!r || !r->folder) return 0;
    tfs_find_close(r);
    std::string p;
    if (!platform_path(r->folder, &p)) return 0;
    if (!p.empty() && p.back() != '/') p += '/';
    r->platform_folder = static_cast<char*>(tmem_new(uint32_t(p.size() + 1), "tfs_find_first"));
    if (!r->platform_folder) return 0;
    memcpy(r->platform_folder, p.c_str(), p.size() + 1);
    r->dir = opendir(p.empty() ? "." : p.c_str());
    if (!r->dir) return 0;
    return tfs_find_next(r);
}

int tfs_find_next(tfs_find_record* r) {
    if (!r || !r->dir) return 0;
    while (dirent* e = readdir(static_cast<DIR*>(r->dir))) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        std::string full = std::string(r->platform_folder) + e->d_name;
        struct stat st;
        if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0) continue;
        bool is_dir = S_ISDIR(st.st_mode);
        if (!is_dir && !tfs_ext_matches(e->d_name, r->mask)) continue;
        snprintf(r->name, sizeof r->name, "%s", e->d_name);
        r->is_dir = is_dir ? 1 : 0;
        r->size = (!is_dir && (r->flags & TFS_FIND_SIZE)) ? int64_t(st.st_size) : 0;
        return 1;
    }
    return 0;
}

void tfs_find_close(tfs_find_record* r) {
    if (!r) return;
    if (r->dir) closedir(static_cast<DIR*>(r->dir));
    r->dir = nullptr;
    tmem_free(r->platform_folder);
    r->platform_folder = nullptr;
}

int tfs_remove_support_files(const char* prefix) {
    static constexpr const char* ENGINE_PREFIX = ".tolvan_";
    tfs_find_record r;
    memset(&r, 0, sizeof r);
    r.folder = "2:/";
    int removed = 0;
    for (int ok = tfs_find_first(&r); ok; ok = tfs_find_next(&r)) {
        if (r.is_dir) continue;
        bool ours = (prefix && *prefix && !strncmp(r.name, prefix, strlen(prefix))) ||
                    !strncmp(r.name, ENGINE_PREFIX, strlen(ENGINE_PREFIX));
        if (!ours) continue;
        std::string name = std::string("2:/") + r.name;
        tlog_printf("Removing %s\n", name.c_str());
        if (tfs_remove_file(name.c_str()) == 0) removed++;
    }
    tfs_find_close(&r);
    return removed;
}
