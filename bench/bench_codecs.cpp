// Sound-file codec throughput: WAV reading and writing on memory
// descriptors, and FLAC encoding at our default level against the `flac`
// command (same level, verify on in both) on the same input.
#include "bench_support.h"
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/codecs/sound/flac.h"
#include "engine/codecs/sound/sound_codec.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"


namespace {

// Measures how fast ten seconds of synthetic stereo sound pass through the WAV and FLAC codecs.
// input() builds the samples once, and setup() has that done before a timed loop starts. encode()
// and the WAV benchmarks work on in-memory descriptors, which keeps disk speed out of their
// results. The FLAC benchmark also writes the samples to a temporary folder, since the external
// command needs real files, and reports both sides as counters.
constexpr int RATE = 44100;
constexpr uint32_t FRAMES = RATE * 10;  // ten seconds of stereo 16-bit

// Music-like input: a few partials with a slow tremolo and a little noise.
const std::vector<uint8_t>& input() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> b(size_t(FRAMES) * 4);
        uint32_t noise = 12345;
        for (uint32_t i = 0; i < FRAMES; i++) {
            double t = double(i) / RATE;
            for (int c = 0; c < 2; c++) {
                // The lowest tone is 220 Hz on the left and 221 Hz on the right, so the channels
                // are not identical. Partials and noise add up to at most 0.3 + 0.2 + 0.1 + 0.01 =
                // 0.61, which keeps the 16-bit value below 19,989 without clamping.
                double v = 0.3 * std::sin(2 * M_PI * (220 + c) * t) + 0.2 * std::sin(2 * M_PI * 330.5 * t) +
                           0.1 * std::sin(2 * M_PI * 1760 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 0.7 * t));
                // A fixed seed and wrapping 32-bit arithmetic give the same noise in every run, so
                // results stay comparable.
                noise = noise * 1103515245u + 12345u;
                v += (int((noise >> 16) & 0x7FFF) - 16384) / 16384.0 * 0.01;
                tbytes_put_le16(b.data() + (size_t(i) * 2 + c) * 2, uint32_t(int32_t(std::lround(v * 32767))));
            }
        }
        return b;
    }();
    return data;
}

// Owns a memory descriptor and the block behind it. take() closes the one and frees the other, so
// it has to be called exactly once per object, even when its result is not wanted.
struct memory_file {
    int fd;
    explicit memory_file(const std::vector<uint8_t>* content = nullptr) {
        // Without content the file starts as a single byte and grows as the encoder writes, which
        // is why take() asks the descriptor for the block and does not rely on this pointer.
        const uint32_t size = content ? uint32_t(content->size()) : 1;
        void* block = tmem_new(size, "bench");
        if (content) std::memcpy(block, content->data(), size);
        fd = tfs_open_in_memory(nullptr, block, size);
    }
    std::vector<uint8_t> take() {
        auto* p = static_cast<uint8_t*>(tfs_get_data(fd));
        std::vector<uint8_t> out(p, p + tfs_get_fd_file_size(fd));
        tfs_close(fd);
        tmem_free(p);
        return out;
    }
};

void setup() {
    static const int ready = tfs_global_init();
    (void)ready;
    input();  // made once, outside the timed loops
}

std::vector<uint8_t> encode(int type, uint8_t quality = 0) {
    memory_file f;
    tfs_sound_encoder e{};
    e.quality = quality;
    tfs_sound_encoder_init(nullptr, nullptr, f.fd, type, SOUND_SAMPLE_INT16, RATE, 2, FRAMES, 0, &e);
    tfs_sound_encoder_write(&e, input().data(), FRAMES);
    tfs_sound_encoder_deinit(&e);
    return f.take();
}

// Writes into one block kept across the runs, so the timing shows the
// writer and not the page faults of fresh memory.
void BM_WavWrite(benchmark::State& state) {
    setup();
    const uint32_t room = uint32_t(input().size()) + 65536;
    void* block = tmem_new(room, "bench");
    std::memset(block, 0, room);
    for (auto _ : state) {
        const int fd = tfs_open_in_memory(nullptr, block, 1);
        tfs_sound_encoder e{};
        tfs_sound_encoder_init(nullptr, nullptr, fd, SOUND_FORMAT_WAV, SOUND_SAMPLE_INT16, RATE, 2, FRAMES, 0, &e);
        benchmark::DoNotOptimize(tfs_sound_encoder_write(&e, input().data(), FRAMES));
        tfs_sound_encoder_deinit(&e);
        // The write may have moved the block, so the descriptor's current pointer is carried into
        // the next run and into the final free.
        block = tfs_get_data(fd);
        tfs_close(fd);
    }
    tmem_free(block);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input().size()));
}
BENCHMARK(BM_WavWrite)->Unit(benchmark::kMillisecond);

void BM_WavRead(benchmark::State& state) {
    setup();
    const std::vector<uint8_t> file = encode(SOUND_FORMAT_WAV);
    std::vector<uint8_t> out(size_t(FRAMES) * 8);
    const int flags = int(state.range(0));
    for (auto _ : state) {
        // Each run loads a fresh copy of the file, so the measured time includes this copy and the
        // one take() makes.
        memory_file f(&file);
        tfs_sound_decoder d{};
        tfs_sound_decoder_init(nullptr, nullptr, f.fd, SOUND_FORMAT_WAV, flags, &d);
        benchmark::DoNotOptimize(tfs_sound_decoder_read(&d, out.data(), FRAMES));
        tfs_sound_decoder_deinit(&d);
        f.take();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input().size()));
}
BENCHMARK(BM_WavRead)->Arg(0)->Unit(benchmark::kMillisecond);


// Our FLAC encoder at its default level (8, verify on) against
// `flac -8 -V` on the same raw input.  The counters give both times per
// run, their ratio (ours / flac: below 1 means faster) and the size ratio.
void BM_FlacEncodeVsFlacCommand(benchmark::State& state) {
    setup();
    char dir[] = "/tmp/zintra_bench_XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string raw = std::string(dir) + "/in.raw", out = std::string(dir) + "/out.flac";
    if (FILE* f = std::fopen(raw.c_str(), "wb")) {
        std::fwrite(input().data(), 1, input().size(), f);
        std::fclose(f);
    }
    // The raw file has no header, so rate, channels, sample size and byte order are spelled out to
    // match what encode() gets. -f lets each run overwrite the output of the one before.
    const std::vector<std::string> flac_cmd = {"flac", "-8", "-V", "-s", "-f", "--no-padding", "--force-raw-format",
                                               "--endian=little", "--sign=signed", "--channels=2", "--bps=16",
                                               "--sample-rate=" + std::to_string(RATE), "-o", out, raw};
    using clock = std::chrono::steady_clock;
    double ours = 0, theirs = 0;
    size_t our_size = 0;
    int runs = 0;
    bool tool_ok = true;
    for (auto _ : state) {
        auto t0 = clock::now();
        our_size = encode(SOUND_FORMAT_FLAC).size();
        auto t1 = clock::now();
        state.PauseTiming();
        auto t2 = clock::now();
        // The call stands first so that the command runs every time, while one failure keeps
        // tool_ok false.
        tool_ok = bench_run(flac_cmd) && tool_ok;
        auto t3 = clock::now();
        state.ResumeTiming();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t3 - t2).count();
        runs++;
    }
    FILE* f = std::fopen(out.c_str(), "rb");
    long their_size = 0;
    if (f) {
        std::fseek(f, 0, SEEK_END);
        their_size = std::ftell(f);
        std::fclose(f);
    }
    // Cleaning up before the check below removes the folder on failure too; rmdir needs it empty,
    // so the files go first.
    std::remove(raw.c_str());
    std::remove(out.c_str());
    rmdir(dir);
    // A missing output leaves their_size at 0 and a failed ftell gives -1; both stop here, before
    // the size is used as a divisor.
    if (!tool_ok || their_size <= 0) {
        state.SkipWithError("the flac command is not available");
        return;
    }
    state.counters["ours_ms"] = ours / runs * 1000;
    state.counters["flac_ms"] = theirs / runs * 1000;
    state.counters["time_ratio"] = ours / theirs;
    state.counters["size_ratio"] = double(our_size) / double(their_size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input().size()));
}
BENCHMARK(BM_FlacEncodeVsFlacCommand)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
