// New files that take their name only once they are whole (tfs_new_file),
// the one way every save, copy and render makes its file.
//
// Where the file system makes files without a name (O_TMPFILE) the new file
// has none until it is placed: a program that ends while it writes (a
// crash, a kill) leaves nothing.  Elsewhere it lies under a hidden name
// locked (flock) by the program writing it, and making a new file in a
// folder removes from it what ended saves left: our hidden files whose lock
// no program holds.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "engine/runtime/tfs.h"

namespace {

constexpr char PREFIX[] = ".zintra_save_";
constexpr size_t PREFIX_LEN = sizeof PREFIX - 1;
constexpr size_t RANDOM_LEN = 6;
constexpr char DIGITS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::atomic<bool> g_unnamed{true};

// The files this process is writing: where locks are emulated per process
// (flock over NFS), the lock cannot tell another thread's file from a
// leftover, and opening one to ask would even drop its lock.
std::mutex g_mine_mutex;
std::vector<std::pair<dev_t, ino_t>> g_mine;

void note_mine(int fd, bool add) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return;
    std::lock_guard<std::mutex> g(g_mine_mutex);
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (add) {
        g_mine.push_back(id);
    } else if (auto it = std::find(g_mine.begin(), g_mine.end(), id); it != g_mine.end()) {
        g_mine.erase(it);
    }
}

// Held while the folder is swept and while a hidden file is made, up to
// the moment it is noted as ours: where locks are per process, the sweep
// must not find a file of another thread between its making and its note.
std::mutex g_sweep_mutex;

bool is_mine(const struct stat& st) {
    std::lock_guard<std::mutex> g(g_mine_mutex);
    return std::find(g_mine.begin(), g_mine.end(), std::pair{st.st_dev, st.st_ino}) != g_mine.end();
}

// A hidden name of ours: the prefix and six letters or digits.
bool hidden_name(const char* name) {
    if (std::strncmp(name, PREFIX, PREFIX_LEN) != 0 || std::strlen(name) != PREFIX_LEN + RANDOM_LEN) return false;
    for (size_t i = PREFIX_LEN; i < PREFIX_LEN + RANDOM_LEN; i++)
        if (!std::strchr(DIGITS, name[i])) return false;
    return true;
}

// `path` ending in six characters, all replaced by letters and digits.
void randomise(std::string* path) {
    static std::atomic<uint64_t> counter{0};
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != ssize_t(sizeof bits)) {
        // No random bits yet (early at boot): the clock, the process and a
        // count make a name that is only unlikely to be taken, which
        // O_EXCL and link(2) make safe all the same.
        struct timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        bits = (uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec)) ^ (uint64_t(getpid()) << 40) ^
               (counter.fetch_add(1) * 0x9E3779B97F4A7C15u);
    }
    char* x = path->data() + path->size() - RANDOM_LEN;
    for (size_t i = 0; i < RANDOM_LEN; i++, bits /= 62) x[i] = DIGITS[bits % 62];
}

std::string hidden_path(const std::string& folder) {
    std::string path = folder + "/" + PREFIX + std::string(RANDOM_LEN, 'X');
    randomise(&path);
    return path;
}

// The name leads to the open file.
bool still_named(int fd, int dir, const char* name) {
    struct stat a {}, b {};
    return fstat(fd, &a) == 0 && fstatat(dir, name, &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// The lock of a file being written.  A file system without locks cannot
// tell; then nothing there is ever taken for a leftover either.
bool lock_refused(int fd) { return flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK; }

// Removes the hidden files an ended save left in the folder: regular files
// of this user under our names whose lock can be had, and never one this
// process writes, nor the file being saved when its own name is of ours.
void remove_leftovers(const std::string& folder, const std::string& keep) {
    std::lock_guard<std::mutex> g(g_sweep_mutex);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    const int listing = dup(dir);
    DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!d && listing >= 0) close(listing);
    while (d) {
        const dirent* e = readdir(d);
        if (!e) break;
        if (!hidden_name(e->d_name) || keep == e->d_name) continue;
        struct stat st {};
        if (fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid() || is_mine(st))
            continue;
        // Written with the file open for writing, where locks need it (NFS).
        int fd = openat(dir, e->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) fd = openat(dir, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd, dir, e->d_name)) unlinkat(dir, e->d_name, 0);
        close(fd);
    }
    if (d) closedir(d);
    close(dir);
}

// A file without a name in the folder, linkable through /proc: its
// descriptor, -1 when the file system makes none (errno 0), or -1 with
// the errno of a folder that takes no file.
int make_unnamed(const std::string& folder, mode_t mode) {
    if (!g_unnamed.load(std::memory_order_relaxed)) {
        errno = 0;
        return -1;
    }
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR) errno = 0;
        return -1;
    }
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    if (access(link, F_OK) != 0) {
        // No /proc to give it a name through.
        close(fd);
        errno = 0;
        return -1;
    }
    return fd;
}

// A file under a new hidden name in the folder, locked: its descriptor and
// name, or -1 with errno.
int make_named(const std::string& folder, mode_t mode, std::string* name) {
    for (int attempt = 0; attempt < 100; attempt++) {
        *name = hidden_path(folder);
        int fd;
        {
            std::lock_guard<std::mutex> g(g_sweep_mutex);
            fd = open(name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd >= 0) note_mine(fd, true);
        }
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        // Another program clearing leftovers may have taken it before the
        // lock: it removes it, and the next name is tried.
        if (!lock_refused(fd) && still_named(fd, AT_FDCWD, name->c_str())) return fd;
        note_mine(fd, false);
        close(fd);
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

void tfs_set_unnamed_files(int on) { g_unnamed.store(on != 0, std::memory_order_relaxed); }

int tfs_new_file_make(const std::string& target, mode_t mode, tfs_new_file* f) {
    *f = tfs_new_file{};
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    remove_leftovers(folder, target.substr(slash == std::string::npos ? 0 : slash + 1));
    int fd = make_unnamed(folder, mode);
    if (fd >= 0) {
        note_mine(fd, true);
        // Locked from the start: the hidden name it takes for a moment when
        // it replaces a file is never taken for a leftover.
        lock_refused(fd);
    } else if (errno == 0) {
        fd = make_named(folder, mode, &f->name);
    }
    if (fd < 0) return errno ? errno : EIO;
    f->fd = fd;
    f->folder = folder;
    return 0;
}

int tfs_new_file_place(tfs_new_file* f, const std::string& target, bool replace) {
    if (f->fd < 0) return EBADF;
    if (f->name.empty()) {
        char link[32];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", f->fd);
        if (!replace) return linkat(AT_FDCWD, link, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
        // A link cannot replace a file: a hidden name first, then the
        // rename over the target.
        for (int attempt = 0; f->name.empty(); attempt++) {
            std::string name = hidden_path(f->folder);
            if (linkat(AT_FDCWD, link, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                f->name = std::move(name);
            else if (errno != EEXIST || attempt == 100)
                return errno;
        }
    }
    if (replace ? rename(f->name.c_str(), target.c_str()) != 0 : tfs_rename_new(f->name, target) != 0)
        return errno ? errno : EIO;
    f->name.clear();
    return 0;
}

void tfs_new_file_close(tfs_new_file* f) {
    if (f->fd < 0) return;
    if (!f->name.empty() && still_named(f->fd, AT_FDCWD, f->name.c_str())) unlink(f->name.c_str());
    note_mine(f->fd, false);
    close(f->fd);
    *f = tfs_new_file{};
}

int tfs_rename_new(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno == EEXIST) return 1;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the flag: a hard link never replaces either.
    if (link(from.c_str(), to.c_str()) != 0) return errno == EEXIST ? 1 : -1;
    unlink(from.c_str());
    return 0;
}
