// Decoding a large JPEG, baseline and progressive: our decoder against
// djpeg on the same file.  The picture (4000 x 3000, smooth colour with some
// noise, quality 90) is made once per kind with cjpeg.  Counters: our load
// into an RGBA picture (ours_ms), our decoder delivering lines only
// (lines_ms), djpeg writing to /dev/null (djpeg_ms, including its process
// start), and the ratios to djpeg.  The three runs alternate within each
// iteration and every counter is the fastest iteration, which keeps the
// ratios usable on a busy machine.
//
// BM_JpegVsDjpeg times whole process against whole process instead:
// jpeg_decode_tool (built next to this program) delivering lines only or
// loading an RGBA picture, against djpeg, alternated in one run (targets:
// baseline at most 1.2 for lines and 1.5 for RGBA, progressive at most 1).
#include "bench_support.h"
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/codecs/image/jpeg_decoder.h"
#include "engine/codecs/image/tfs_image.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"


namespace {


// The test files, made on first use; "" when cjpeg is missing.
std::string make_big_jpeg(bool progressive)
{
    {
        char dir[] = "/tmp/zintra-bench-image-XXXXXX";
        if (!mkdtemp(dir)) return std::string();
        std::string ppm = std::string(dir) + "/big.ppm";
        std::string jpg = std::string(dir) + "/big.jpg";
        const int w = 4000, h = 3000;
        FILE* f = std::fopen(ppm.c_str(), "wb");
        if (!f) return std::string();
        std::fprintf(f, "P6\n%d %d\n255\n", w, h);
        std::vector<unsigned char> row(static_cast<size_t>(w) * 3);
        uint32_t seed = 1;
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++)
                for (int c = 0; c < 3; c++) {
                    seed = seed * 1103515245u + 12345u;
                    double v = 128 + 100 * std::sin(x * 0.01 * (c + 1) + y * 0.007) * std::cos(y * 0.013 - c) +
                               double((seed >> 16) % 17) - 8;
                    row[static_cast<size_t>(x) * 3 + c] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
                }
            std::fwrite(row.data(), 1, row.size(), f);
        }
        std::fclose(f);
        std::vector<std::string> args = {"cjpeg", "-quality", "90"};
        if (progressive) args.push_back("-progressive");
        args.insert(args.end(), {"-outfile", jpg, ppm});
        bool ok = bench_run(args);
        std::remove(ppm.c_str());
        return ok ? jpg : std::string();
    }
}

// Made on first use and removed with their folders when the program ends.
struct big_jpegs {
    std::string paths[2] = {make_big_jpeg(false), make_big_jpeg(true)};
    ~big_jpegs()
    {
        for (const std::string& p : paths) {
            if (p.empty()) continue;
            std::remove(p.c_str());
            rmdir(p.substr(0, p.rfind('/')).c_str());
        }
    }
};

const std::string& big_jpeg(bool progressive)
{
    static big_jpegs files;
    return files.paths[progressive ? 1 : 0];
}

double decode_ours(const std::string& path)
{
    auto t0 = std::chrono::steady_clock::now();
    tfs_image img = {nullptr, TFS_PIXEL_RGBA32, 0, 0};
    const int r = tfs_load_jpeg(nullptr, path.c_str(), 0, &img);
    tmem_free(img.pixels);
    if (r != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The decoder alone: every line delivered, no picture block filled.
double decode_lines(const std::string& path)
{
    auto t0 = std::chrono::steady_clock::now();
    int fd = tfs_open(nullptr, path.c_str(), "rb");
    static jd_state st;
    bool ok = fd && jd_init(fd, &st) == 0 && jd_begin_decoding(&st) == 0;
    const void* line;
    int len;
    while (ok && jd_decode(&line, &len, &st) == 0) benchmark::DoNotOptimize(line);
    ok = ok && st.status == 0;
    jd_deinit(&st);
    if (fd) tfs_close(fd);
    if (!ok) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double decode_djpeg(const std::string& path)
{
    return bench_timed_run({"djpeg", "-outfile", "/dev/null", path});
}

void run_decode(benchmark::State& state, bool progressive)
{
    const std::string& path = big_jpeg(progressive);
    if (path.empty()) {
        state.SkipWithError("cjpeg not available");
        return;
    }
    tlog_disable(1, 1);
    double ours = 1e9, lines = 1e9, theirs = 1e9;
    for (auto _ : state) {
        double a = decode_ours(path), b = decode_djpeg(path), l = decode_lines(path);
        if (a < 0 || l < 0 || b < 0) {
            state.SkipWithError("decode failed");
            break;
        }
        ours = std::min(ours, a);
        lines = std::min(lines, l);
        theirs = std::min(theirs, b);
    }
    tlog_enable(1, 1);
    state.counters["ours_ms"] = ours * 1000;
    state.counters["lines_ms"] = lines * 1000;
    state.counters["djpeg_ms"] = theirs * 1000;
    state.counters["ratio_ours_to_djpeg"] = ours / theirs;
    state.counters["ratio_lines_to_djpeg"] = lines / theirs;
}

void BM_JpegDecode4000x3000(benchmark::State& state)
{
    run_decode(state, false);
}
BENCHMARK(BM_JpegDecode4000x3000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_JpegDecode4000x3000Progressive(benchmark::State& state)
{
    run_decode(state, true);
}
BENCHMARK(BM_JpegDecode4000x3000Progressive)->Unit(benchmark::kMillisecond)->Iterations(5);

// Arguments: progressive (0/1), rgba (0: lines only, 1: RGBA picture).
void BM_JpegVsDjpeg(benchmark::State& state)
{
    const std::string& path = big_jpeg(state.range(0) != 0);
    if (path.empty()) {
        state.SkipWithError("cjpeg not available");
        return;
    }
    std::vector<std::string> ours = {bench_sibling("jpeg_decode_tool"), path};
    if (state.range(1)) ours.insert(ours.begin() + 1, "--rgba");
    bench_alternate(state, {ours, "decoding process failed"},
                    {{"djpeg", "-outfile", "/dev/null", path}, "djpeg not available"}, "djpeg");
}
BENCHMARK(BM_JpegVsDjpeg)
    ->ArgNames({"progressive", "rgba"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

}  // namespace
