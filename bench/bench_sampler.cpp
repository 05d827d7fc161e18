// The Sampler: the cost of its voices, and of loading long compressed files.
//
// BM_SamplerVoices plays held voices for one second in network blocks at
// 44100 Hz: "voice_frames" is the cost per voice per frame and
// "voice_second" the cost of one voice for one second of audio.
//
// BM_SamplerLoad loads a stereo file of 60 s (and 600 s for FLAC, to see the
// cost grow with the length) into a Sampler; "vs_decoder" is the load time
// divided by the time of the format's own command-line decoder on the same
// file, measured once in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_support.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/net/tembra.h"

namespace {

constexpr int k_rate = 44100;

struct sampler_net {
    tembra_net* net;
    int slot;
    sampler_net() {
        net = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "bench"));
        tembra_init(TEMBRA_NET_NO_MIDI | TEMBRA_NET_NO_VISUALIZER, k_rate, 125, 6, nullptr, 0x02010201, net);
        slot = tembra_add_module(-1, tembra_sampler, nullptr, 0, 0, 0, 0, 125, 6, net);
        tembra_send_cmd(slot, TEMBRA_CMD_SETUP_FINISHED, net);
    }
    ~sampler_net() { tembra_close(net); }
    sampler_data* d() const { return static_cast<sampler_data*>(tembra_get_module(slot, net)->data); }
};

// Args: voices, channels of the sample, sample interpolation, pitch and
// effect envelopes on (sub-steps every eighth of a tick).
void BM_SamplerVoices(benchmark::State& state) {
    const int voices = int(state.range(0)), channels = int(state.range(1));
    sampler_net s;
    tembra_module* m = tembra_get_module(s.slot, s.net);
    *m->ctls[SAMPLER_CTL_POLYPHONY].value = voices;
    *m->ctls[SAMPLER_CTL_SAMPLE_INTERP].value = int32_t(state.range(2));
    // Two seconds of a looped saw; every note stays within it.
    const uint32_t frames = 2 * k_rate;
    uint8_t* p = sampler_new_sample("bench", s.slot, frames * 2 * uint32_t(channels), 16, channels, k_rate, &s.d()->inst,
                                    s.net, -1);
    if (!p) {
        state.SkipWithError("no memory");
        return;
    }
    for (uint32_t i = 0; i < frames * uint32_t(channels); i++) tbytes_put_le16(p + 2 * i, uint16_t((i * 37) & 0x7FFF));
    sampler_sample_param(s.net, s.slot, 0, 1, int32_t(frames), 1);
    sampler_sample_param(s.net, s.slot, 0, 2, SAMPLER_LOOP_FORWARD, 1);
    if (state.range(3)) {
        for (int i = 2; i < SAMPLER_ENVELOPES; i++) {
            uint8_t* e = static_cast<uint8_t*>(tembra_get_chunk(s.slot, SAMPLER_CHUNK_ENV + i, s.net));
            tbytes_put_le16(e + SE_FLAGS, SAMPLER_ENV_ON);
        }
        tembra_send_cmd(s.slot, TEMBRA_CMD_SETUP_FINISHED, s.net);
    }
    const int block = s.net->max_block;
    tembra_event render{};
    render.command = TEMBRA_CMD_RENDER;
    for (auto _ : state) {
        tembra_send_cmd(s.slot, TEMBRA_CMD_CLEAN, s.net);
        for (int v = 0; v < voices; v++) {
            tembra_event e{};
            e.command = TEMBRA_CMD_NOTE_ON;
            e.id = v + 1;
            e.arg2 = 256;
            e.pitch = 30720 - 256 * (48 + v % 24);
            tembra_handle_event(s.slot, &e, s.net);
        }
        for (int done = 0; done < k_rate; done += block) {
            m = tembra_get_module(s.slot, s.net);
            m->span_pos = 0;
            m->span_len = block;
            benchmark::DoNotOptimize(m->handler(s.slot, &render, s.net));
            benchmark::DoNotOptimize(m->out[0][0]);
        }
    }
    const double seconds = double(state.iterations());
    state.counters["voice_frames"] =
        benchmark::Counter(seconds * k_rate * voices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["voice_second"] =
        benchmark::Counter(seconds * voices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ------------------------------------------------------------------ loading

struct format_case {
    const char* ext;
    std::vector<std::string> decoder;  // the file's name is appended
};
const format_case k_formats[] = {
    {"flac", {"flac", "-d", "-s", "-c"}},
    {"mp3", {"mpg123", "-q", "-s"}},
    {"ogg", {"oggdec", "-Q", "-o", "-"}},
};

// The run's own folder for the files it makes, removed at exit.
struct file_dir {
    std::string path;
    file_dir() {
        char tmpl[] = "/tmp/zintra-bench-sampler-XXXXXX";
        if (const char* d = mkdtemp(tmpl)) path = d;
    }
    ~file_dir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// A stereo file of `seconds` made once per run, or "" when the tools fail.
std::string make_file(const format_case& f, int seconds) {
    static file_dir files;
    if (files.path.empty()) return "";
    const std::string& dir = files.path;
    const std::string wav = dir + "/src" + std::to_string(seconds) + ".wav";
    const std::string out = dir + "/s" + std::to_string(seconds) + "." + f.ext;
    if (access(out.c_str(), R_OK) == 0) return out;
    if (access(wav.c_str(), R_OK) != 0 &&
        !bench_run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", std::to_string(seconds), "sine",
                    "220-880", "sine", "330"}))
        return "";
    bool ok = false;
    if (std::string(f.ext) == "flac") ok = bench_run({"flac", "-s", "-f", "-o", out, wav});
    if (std::string(f.ext) == "mp3") ok = bench_run({"lame", "--quiet", "-b", "192", wav, out});
    if (std::string(f.ext) == "ogg") ok = bench_run({"oggenc", "-Q", "-q", "5", "-o", out, wav});
    return ok ? out : "";
}

double seconds_of(auto&& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Args: format index, length in seconds.
void BM_SamplerLoad(benchmark::State& state) {
    static const int ready = tfs_global_init();
    (void)ready;
    const format_case& f = k_formats[state.range(0)];
    const std::string file = make_file(f, int(state.range(1)));
    if (file.empty()) {
        state.SkipWithError("cannot make the file (sox, flac, lame, oggenc)");
        return;
    }
    double load = 0;
    for (auto _ : state) {
        sampler_net s;
        const double t = seconds_of([&] {
            if (sampler_load_file(file.c_str(), s.slot, &s.d()->inst, s.net, -1) != 0) state.SkipWithError("load failed");
        });
        state.SetIterationTime(t);
        load += t;
    }
    std::vector<std::string> cmd = f.decoder;
    cmd.push_back(file);
    const double cli = seconds_of([&] { bench_run(cmd); });
    state.counters["vs_decoder"] = (load / double(state.iterations())) / cli;
}

}  // namespace

BENCHMARK(BM_SamplerVoices)
    ->ArgNames({"voices", "ch", "interp", "envs"})
    ->Args({1, 1, 1, 0})
    ->Args({32, 1, 0, 0})
    ->Args({32, 1, 1, 0})
    ->Args({32, 2, 1, 0})
    ->Args({32, 1, 1, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamplerLoad)
    ->ArgNames({"format", "seconds"})
    ->Args({0, 60})
    ->Args({0, 600})
    ->Args({1, 60})
    ->Args({2, 60})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
