// MP3 decoding speed: a 60-second Layer III file (made by lame from a
// generated signal) decoded by our stream reader, against mpg123 decoding
// the same file to /dev/null.  BM_Mp3VsMpg123 times both in one run and
// reports ours / mpg123 as the counter "ratio" (target: at most 1.5).
#include "bench_support.h"
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/codecs/sound/mp3.h"


namespace {


void put(std::vector<uint8_t>& b, uint32_t v, int n) {
    for (int i = 0; i < n; i++) b.push_back(uint8_t(v >> (8 * i)));
}

struct fixture {
    std::string dir;
    std::string mp3;
    std::vector<uint8_t> data;
    bool ok = false;

    fixture() {
        char tmpl[] = "/tmp/zintra_bench_mp3_XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        const std::string wav = dir + "/src.wav";
        mp3 = dir + "/long.mp3";
        // 60 s of stereo music-like signal: two drifting tones, a pulse and noise.
        const int rate = 44100, frames = 60 * rate;
        std::vector<uint8_t> b;
        b.insert(b.end(), {'R', 'I', 'F', 'F'});
        put(b, 36 + frames * 4, 4);
        b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        put(b, 16, 4);
        put(b, 1, 2);
        put(b, 2, 2);
        put(b, rate, 4);
        put(b, rate * 4, 4);
        put(b, 4, 2);
        put(b, 16, 2);
        b.insert(b.end(), {'d', 'a', 't', 'a'});
        put(b, frames * 4, 4);
        uint32_t seed = 1;
        for (int i = 0; i < frames; i++) {
            const double t = double(i) / rate;
            const double env = std::fmod(t * 2.0, 1.0) < 0.1 ? 1.0 : 0.3;
            for (int c = 0; c < 2; c++) {
                seed = seed * 1664525u + 1013904223u;
                const double v = 0.3 * std::sin(2 * M_PI * (220.0 + 30 * c + 40 * std::sin(t)) * t) +
                                 0.2 * env * std::sin(2 * M_PI * 1760.0 * t) +
                                 0.05 * (double(seed >> 8) / 16777216.0 - 0.5);
                put(b, uint32_t(int16_t(std::lround(v * 32767))), 2);
            }
        }
        FILE* f = fopen(wav.c_str(), "wb");
        if (!f) return;
        fwrite(b.data(), 1, b.size(), f);
        fclose(f);
        if (!bench_run({"lame", "--quiet", "-b", "192", wav, mp3})) return;
        f = fopen(mp3.c_str(), "rb");
        if (!f) return;
        fseek(f, 0, SEEK_END);
        data.resize(size_t(ftell(f)));
        fseek(f, 0, SEEK_SET);
        ok = fread(data.data(), 1, data.size(), f) == data.size();
        fclose(f);
    }
    ~fixture() {
        if (dir.empty()) return;
        std::remove((dir + "/src.wav").c_str());
        std::remove(mp3.c_str());
        rmdir(dir.c_str());
    }
};

fixture& the_fixture() {
    static fixture f;
    return f;
}

// Decodes the whole file through the stream reader; returns frames.
uint64_t decode_ours(const std::vector<uint8_t>& data) {
    static mp3_stream s;
    if (!mp3_stream_init_memory(&s, data.data(), data.size(), nullptr)) return 0;
    static int16_t buf[4096 * 2];
    uint64_t total = 0;
    for (;;) {
        const uint64_t got = mp3_stream_read_s16(&s, 4096, buf);
        total += got;
        if (got < 4096) break;
    }
    benchmark::DoNotOptimize(buf);
    mp3_stream_uninit(&s);
    return total;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Mp3Decode60s(benchmark::State& state) {
    fixture& f = the_fixture();
    if (!f.ok) {
        state.SkipWithError("lame not available");
        return;
    }
    uint64_t frames = 0;
    for (auto _ : state) frames = decode_ours(f.data);
    state.counters["x_realtime"] =
        benchmark::Counter(double(frames) / 44100.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mp3Decode60s)->Unit(benchmark::kMillisecond);

void BM_Mp3VsMpg123(benchmark::State& state) {
    fixture& f = the_fixture();
    if (!f.ok) {
        state.SkipWithError("lame not available");
        return;
    }
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(decode_ours(f.data));
        ours += seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        if (!bench_run({"mpg123", "-q", "-s", f.mp3})) {
            state.SkipWithError("mpg123 not available");
            return;
        }
        theirs += seconds_since(t0);
    }
    state.counters["ours_ms"] = ours * 1000.0 / double(state.iterations());
    state.counters["mpg123_ms"] = theirs * 1000.0 / double(state.iterations());
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0.0;
}
BENCHMARK(BM_Mp3VsMpg123)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
