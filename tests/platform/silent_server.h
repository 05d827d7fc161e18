// A sound server that takes every connection and never says a word (a
// PulseAudio socket whose server hangs), for the tests of what waits for
// it.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace soundtest {

// A Unix socket that takes every connection and never says a word.  It
// notes the connections in the order they came, and which of them the
// client has let go.
class silent_server {
public:
    explicit silent_server(const std::string& path) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (listener_ < 0 || path.size() >= sizeof addr.sun_path) return;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 16) != 0) return;
        ready_ = true;
        thread_ = std::thread([this] { serve(); });
    }
    ~silent_server() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (const connection& c : taken_) close(c.fd);
        if (listener_ >= 0) close(listener_);
    }
    silent_server(const silent_server&) = delete;
    silent_server& operator=(const silent_server&) = delete;

    bool ready() const { return ready_; }
    // Connections taken so far.
    size_t taken() {
        std::lock_guard<std::mutex> lk(m_);
        return taken_.size();
    }
    // Whether the client still holds connection n (counted from 0).
    bool held(size_t n) {
        std::lock_guard<std::mutex> lk(m_);
        return n < taken_.size() && !taken_[n].let_go;
    }

private:
    struct connection {
        int fd;
        bool let_go;
    };
    void serve() {
        while (!stop_) {
            std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
            {
                std::lock_guard<std::mutex> lk(m_);
                for (const connection& c : taken_)
                    if (!c.let_go) fds.push_back({c.fd, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            std::lock_guard<std::mutex> lk(m_);
            if (fds[0].revents & POLLIN)
                if (const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0) taken_.push_back({fd, false});
            for (size_t i = 1; i < fds.size(); i++) {
                char heard[4096];  // and never answered
                if (!fds[i].revents || recv(fds[i].fd, heard, sizeof heard, MSG_DONTWAIT) > 0) continue;
                for (connection& c : taken_)
                    if (c.fd == fds[i].fd) c.let_go = true;
            }
        }
    }

    int listener_ = -1;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    std::vector<connection> taken_;  // closed only at the end: no number is given out twice
};

}  // namespace soundtest
