// Helpers shared by the benchmark programs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// What a finished process used: peak resident memory in KiB and processor
// time (user and system) in seconds.
struct bench_usage {
    long max_rss_kb;
    double cpu_s;
};

// Runs a program without a shell, its output thrown away; true when it
// exited with status 0.  With `used`, stores what the process used.
inline bool bench_run(const std::vector<std::string>& args, bench_usage* used = nullptr) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    struct rusage usage = {};
    if (wait4(pid, &status, 0, &usage) < 0) return false;
    if (used) {
        used->max_rss_kb = usage.ru_maxrss;
        used->cpu_s = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs a program as bench_run does: its wall time in seconds, start to
// exit, or a negative value when it failed.
inline double bench_timed_run(const std::vector<std::string>& args, bench_usage* used = nullptr) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!bench_run(args, used)) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A private home for this process and the programs it starts: HOME,
// XDG_CONFIG_HOME and XDG_RUNTIME_DIR below one new folder under /tmp, so
// that neither the user's settings nor the log of a running program are
// touched; removed at exit.  Empty when no folder could be made.  The name
// is never destroyed: the removal at exit, which runs after the statics
// made before it are gone, still reads it.
inline const std::string& bench_private_home() {
    static const std::string& dir = *new std::string([] {
        char tmpl[] = "/tmp/zintra_bench_home_XXXXXX";
        if (!mkdtemp(tmpl)) return std::string();
        const std::string d = tmpl;
        std::filesystem::create_directories(d + "/run");
        chmod((d + "/run").c_str(), 0700);
        setenv("HOME", d.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (d + "/.config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (d + "/run").c_str(), 1);
        std::atexit([] { std::filesystem::remove_all(bench_private_home()); });
        return d;
    }());
    return dir;
}

// A program built next to the running benchmark program.
inline std::string bench_sibling(const char* name) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    const std::string exe = n > 0 ? std::string(self, size_t(n)) : std::string();
    return exe.substr(0, exe.rfind('/') + 1) + name;
}

// One side of a whole-process comparison: the command and the error shown
// when it fails.
struct bench_side {
    std::vector<std::string> args;
    const char* failure;
};

inline double bench_median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Times our process against a peer's, alternating the two once per
// iteration.  The machine may be busy, so the fastest run stands for each
// side: counters ours_ms and <peer>_ms, "ratio" = fastest ours / fastest
// peer; the medians follow as ours_median_ms, <peer>_median_ms and
// ratio_median.  The processor time of each side (least of its runs) gives
// ratio_cpu, which waiting for a processor on a crowded machine does not
// inflate; ours_max_rss_kb and <peer>_max_rss_kb are the largest peak
// resident memory of each side, rss_ratio ours / peer's.
inline void bench_alternate(benchmark::State& state, const bench_side& ours, const bench_side& peer,
                            const std::string& peer_name) {
    struct runs {
        std::vector<double> wall, cpu;
        long rss_kb = 0;
    } r_ours, r_peer;
    auto timed = [](const bench_side& side, runs* r) {
        bench_usage used = {};
        const double wall = bench_timed_run(side.args, &used);
        if (wall < 0) return false;
        r->wall.push_back(wall);
        r->cpu.push_back(used.cpu_s);
        r->rss_kb = std::max(r->rss_kb, used.max_rss_kb);
        return true;
    };
    for (auto _ : state) {
        if (!timed(ours, &r_ours)) {
            state.SkipWithError(ours.failure);
            return;
        }
        if (!timed(peer, &r_peer)) {
            state.SkipWithError(peer.failure);
            return;
        }
    }
    if (r_ours.wall.empty()) return;
    auto least = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    const double med_ours = bench_median(r_ours.wall), med_peer = bench_median(r_peer.wall);
    state.counters["ours_ms"] = least(r_ours.wall) * 1000.0;
    state.counters[peer_name + "_ms"] = least(r_peer.wall) * 1000.0;
    state.counters["ratio"] = least(r_ours.wall) / least(r_peer.wall);
    state.counters["ours_median_ms"] = med_ours * 1000.0;
    state.counters[peer_name + "_median_ms"] = med_peer * 1000.0;
    state.counters["ratio_median"] = med_ours / med_peer;
    state.counters["ratio_cpu"] = least(r_ours.cpu) / std::max(least(r_peer.cpu), 1e-6);
    state.counters["ours_max_rss_kb"] = double(r_ours.rss_kb);
    state.counters[peer_name + "_max_rss_kb"] = double(r_peer.rss_kb);
    state.counters["rss_ratio"] = double(r_ours.rss_kb) / double(std::max(r_peer.rss_kb, 1L));
}

// The XM and MOD songs of a corpus folder, in name order.
inline std::vector<std::filesystem::path> bench_corpus_songs(const std::string& corpus) {
    std::vector<std::filesystem::path> songs;
    for (const char* sub : {"xm", "mod"}) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(corpus + "/" + sub, ec))
            if (entry.is_regular_file()) songs.push_back(entry.path());
    }
    std::sort(songs.begin(), songs.end());
    return songs;
}
