// MP3 decoding speed: two 60-second Layer III files made by lame from a
// generated signal (stereo 44.1 kHz 192 kbit/s MPEG-1, and mono 22.05 kHz
// 64 kbit/s MPEG-2) decoded by our stream reader, against `mpg123 -q -s`
// decoding the same file to /dev/null.  BM_Mp3VsMpg123 alternates the two
// as whole processes (ours is mp3_decode_tool, built next to this program)
// in one run and reports the best time of each and their quotient as the
// counter "ratio" (target: at most 0.9).
#include "bench_support.h"
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

    int rate = 0;

    // 60 s of music-like signal (two drifting tones, a pulse and noise) at
    // `hz` with `channels` channels, encoded at `kbps`.
    fixture(int hz, int channels, int kbps) : rate(hz) {
        char tmpl[] = "/tmp/zintra_bench_mp3_XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        const std::string wav = dir + "/src.wav";
        mp3 = dir + "/long.mp3";
        const int frames = 60 * rate;
        const int block = 2 * channels;
        std::vector<uint8_t> b;
        b.insert(b.end(), {'R', 'I', 'F', 'F'});
        put(b, 36 + frames * block, 4);
        b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        put(b, 16, 4);
        put(b, 1, 2);
        put(b, uint32_t(channels), 2);
        put(b, uint32_t(rate), 4);
        put(b, uint32_t(rate * block), 4);
        put(b, uint32_t(block), 2);
        put(b, 16, 2);
        b.insert(b.end(), {'d', 'a', 't', 'a'});
        put(b, uint32_t(frames * block), 4);
        uint32_t seed = 1;
        for (int i = 0; i < frames; i++) {
            const double t = double(i) / rate;
            const double env = std::fmod(t * 2.0, 1.0) < 0.1 ? 1.0 : 0.3;
            for (int c = 0; c < channels; c++) {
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
        if (!bench_run({"lame", "--quiet", "-m", channels == 1 ? "m" : "j", "-b", std::to_string(kbps), wav, mp3}))
            return;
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

// Fixture 0: stereo 44.1 kHz 192 kbit/s; 1: mono 22.05 kHz 64 kbit/s.
fixture& the_fixture(int which) {
    static fixture stereo(44100, 2, 192);
    static fixture mono(22050, 1, 64);
    return which ? mono : stereo;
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

void BM_Mp3Decode60s(benchmark::State& state) {
    fixture& f = the_fixture(int(state.range(0)));
    if (!f.ok) {
        state.SkipWithError("lame not available");
        return;
    }
    uint64_t frames = 0;
    for (auto _ : state) frames = decode_ours(f.data);
    state.counters["x_realtime"] =
        benchmark::Counter(double(frames) / double(f.rate) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mp3Decode60s)->ArgName("mono")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Mp3VsMpg123(benchmark::State& state) {
    fixture& f = the_fixture(int(state.range(0)));
    if (!f.ok) {
        state.SkipWithError("lame not available");
        return;
    }
    bench_alternate(state, {{bench_sibling("mp3_decode_tool"), f.mp3}, "decoding process failed"},
                    {{"mpg123", "-q", "-s", f.mp3}, "mpg123 not available"}, "mpg123");
}
BENCHMARK(BM_Mp3VsMpg123)->ArgName("mono")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace
