// Single instance over a UNIX-domain socket in the private folder.
#include "app/shell/zintra_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/shell/zintra_app.h"
#include "app/shell/zintra_entry.h"
#include "engine/runtime/tlog.h"
#include "engine/wm/wm.h"
#include "engine/wm/wm_event.h"
#include "platform/platform.h"

namespace {

constexpr char RAISE[] = "raise";
constexpr uint32_t POLL_PERIOD_MS = 200;
constexpr int READ_WAIT_MS = 100;

// The folder's descriptor; the socket path then goes through
// /proc/self/fd, so a long folder name never overflows sun_path.
int open_private_dir() {
    char dir[4096];
    if (plat_private_temp_dir(dir, sizeof dir) != 0) return -1;
    return open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool make_address(int dir_fd, const std::string& name, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    int n = std::snprintf(addr->sun_path, sizeof addr->sun_path, "/proc/self/fd/%d/%s", dir_fd, name.c_str());
    return n > 0 && size_t(n) < sizeof addr->sun_path;
}

int connect_to(int dir_fd, const std::string& name) {
    sockaddr_un addr;
    if (!make_address(dir_fd, name, &addr)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

unsigned long long inode_of(int dir_fd, const std::string& name) {
    struct stat st;
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    return S_ISSOCK(st.st_mode) ? (unsigned long long)st.st_ino : 0;
}

bool cfg_sets_nowin(const char* text) {
    std::string_view t = text ? text : "";
    while (!t.empty()) {
        size_t bar = t.find('|');
        std::string_view field = t.substr(0, bar);
        t = bar == std::string_view::npos ? std::string_view{} : t.substr(bar + 1);
        while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
        std::string_view key = field.substr(0, field.find_first_of("= "));
        if (key == "nowin") return true;
    }
    return false;
}

zintra_instance g_instance;
int g_timer = -1;

int instance_timer(void*, wm_timer*, window_manager* wm) {
    if (zintra_instance_poll(&g_instance) > 0) {
        tlog_printf("Another start on this display: raising the window\n");
        wm_raise(wm);
    }
    return 0;
}

}  // namespace

std::string zintra_instance_socket_name(const char* title) {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display) display = std::getenv("DISPLAY");
    // FNV-1a over display, a separator and title.
    uint32_t h = 2166136261u;
    auto mix = [&h](const char* s) {
        for (; s && *s; s++) h = (h ^ uint8_t(*s)) * 16777619u;
    };
    mix(display ? display : "");
    mix("\n");
    mix(title);
    char name[32];
    std::snprintf(name, sizeof name, "zintra-%08x.sock", h);
    return name;
}

bool zintra_instance_wanted(int argc, char* const* args) {
    if (zintra_is_cmdline_export(argc, args)) return false;
    zintra_entry_options opt;
    zintra_scan_entry_options(argc, args, &opt);
    return !cfg_sets_nowin(opt.cfg);
}

int zintra_instance_hand_over(const char* title) {
    int dir_fd = open_private_dir();
    if (dir_fd < 0) return 0;
    int fd = connect_to(dir_fd, zintra_instance_socket_name(title));
    close(dir_fd);
    if (fd < 0) return 0;
    ssize_t n = send(fd, RAISE, sizeof RAISE - 1, MSG_NOSIGNAL);
    close(fd);
    return n == ssize_t(sizeof RAISE - 1) ? 1 : 0;
}

int zintra_instance_listen(zintra_instance* inst, const char* title) {
    if (!inst) return -1;
    zintra_instance_close(inst);
    inst->dir_fd = open_private_dir();
    if (inst->dir_fd < 0) return -1;
    inst->name = zintra_instance_socket_name(title);
    sockaddr_un addr;
    int fd = -1;
    if (make_address(inst->dir_fd, inst->name, &addr)) fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        zintra_instance_close(inst);
        return -1;
    }
    int r = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (r != 0 && errno == EADDRINUSE) {
        int other = connect_to(inst->dir_fd, inst->name);
        if (other >= 0) {  // a live copy holds it
            close(other);
            close(fd);
            zintra_instance_close(inst);
            return -1;
        }
        // Left behind by a copy that ended without removing it.
        unlinkat(inst->dir_fd, inst->name.c_str(), 0);
        r = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    if (r != 0 || listen(fd, 8) != 0) {
        tlog_printf("Single instance: no socket %s (%s)\n", inst->name.c_str(), std::strerror(errno));
        close(fd);
        zintra_instance_close(inst);
        return -1;
    }
    inst->fd = fd;
    inst->ino = inode_of(inst->dir_fd, inst->name);
    return 0;
}

int zintra_instance_poll(zintra_instance* inst) {
    if (!inst || inst->fd < 0) return 0;
    int raises = 0;
    for (;;) {
        int c = accept4(inst->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) break;
        pollfd p{c, POLLIN, 0};
        char buf[16] = {};
        size_t got = 0;
        while (got < sizeof RAISE - 1 && poll(&p, 1, READ_WAIT_MS) > 0) {
            ssize_t n = recv(c, buf + got, sizeof buf - 1 - got, 0);
            if (n <= 0) break;
            got += size_t(n);
        }
        close(c);
        if (got >= sizeof RAISE - 1 && std::memcmp(buf, RAISE, sizeof RAISE - 1) == 0) raises++;
    }
    return raises;
}

void zintra_instance_close(zintra_instance* inst) {
    if (!inst) return;
    if (inst->fd >= 0) {
        close(inst->fd);
        if (inst->ino && inode_of(inst->dir_fd, inst->name) == inst->ino)
            unlinkat(inst->dir_fd, inst->name.c_str(), 0);
    }
    if (inst->dir_fd >= 0) close(inst->dir_fd);
    inst->fd = inst->dir_fd = -1;
    inst->ino = 0;
    inst->name.clear();
}

void zintra_instance_start(window_manager* wm) {
    if (!wm || (wm->flags & WM_FLAG_NOWINDOW)) return;
    zintra_instance_stop(wm);
    if (zintra_instance_listen(&g_instance, zintra_window_title) != 0) return;
    g_timer = add_timer(instance_timer, nullptr, POLL_PERIOD_MS, wm);
}

void zintra_instance_stop(window_manager* wm) {
    if (g_timer >= 0 && wm) remove_timer(g_timer, wm);
    g_timer = -1;
    zintra_instance_close(&g_instance);
}
