// Helpers shared by the benchmark programs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Runs a program without a shell, its output thrown away; true when it
// exited with status 0.  With max_rss_kb, stores the process's peak
// resident memory in KiB.
inline bool bench_run(const std::vector<std::string>& args, long* max_rss_kb = nullptr) {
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
    if (max_rss_kb) *max_rss_kb = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
// ratio_median, and ours_max_rss_kb is our largest peak resident memory.
inline void bench_alternate(benchmark::State& state, const bench_side& ours, const bench_side& peer,
                            const std::string& peer_name) {
    std::vector<double> t_ours, t_peer;
    long rss = 0;
    auto timed = [](const bench_side& side, std::vector<double>* times, long* rss_kb) {
        const auto t0 = std::chrono::steady_clock::now();
        long kb = 0;
        if (!bench_run(side.args, &kb)) return false;
        times->push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (rss_kb) *rss_kb = std::max(*rss_kb, kb);
        return true;
    };
    for (auto _ : state) {
        if (!timed(ours, &t_ours, &rss)) {
            state.SkipWithError(ours.failure);
            return;
        }
        if (!timed(peer, &t_peer, nullptr)) {
            state.SkipWithError(peer.failure);
            return;
        }
    }
    if (t_ours.empty()) return;
    const double best_ours = *std::min_element(t_ours.begin(), t_ours.end());
    const double best_peer = *std::min_element(t_peer.begin(), t_peer.end());
    const double med_ours = bench_median(t_ours), med_peer = bench_median(t_peer);
    state.counters["ours_ms"] = best_ours * 1000.0;
    state.counters[peer_name + "_ms"] = best_peer * 1000.0;
    state.counters["ratio"] = best_ours / best_peer;
    state.counters["ours_median_ms"] = med_ours * 1000.0;
    state.counters[peer_name + "_median_ms"] = med_peer * 1000.0;
    state.counters["ratio_median"] = med_ours / med_peer;
    state.counters["ours_max_rss_kb"] = double(rss);
}
