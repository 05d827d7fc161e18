// Tracker songs from file to WAV: every XM and MOD song of the corpus
// rendered by the program itself (`zintra SONG -o OUT.wav`) against
// `openmpt123 --render` of the same file, both as whole processes,
// alternated in one run.  The best time of each side stands for it (the
// machine may be busy); the counter "ratio" is best ours / best openmpt123
// (goal: at most 1) and "rss_ratio" the peak resident memory of ours /
// openmpt123's (goal: at most 1.5).  The corpus folder is $ZINTRA_CORPUS
// or the one the build was configured with.
#include "bench_support.h"
#include <benchmark/benchmark.h>


#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string corpus_dir() {
    const char* c = getenv("ZINTRA_CORPUS");
    return (c && *c) ? c : ZINTRA_DEFAULT_CORPUS;
}

void bm_song(benchmark::State& state, const std::string& song) {
    // The program keeps its settings and log in the private home, never
    // the user's; the song and both renders go to a folder of their own.
    const std::string& home = bench_private_home();
    std::error_code ec;
    const std::string dir = home + "/" + fs::path(song).filename().string() + ".d";
    if (home.empty() || !fs::create_directories(dir, ec)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string copy = dir + "/" + fs::path(song).filename().string();
    fs::copy_file(song, copy);
    // openmpt123 stops on a locale the system lacks: the C one is there.
    bench_alternate(state, {{ZINTRA_EXE, copy, "-o", dir + "/ours.wav"}, "zintra failed"},
                    {{"env", "LANG=C.UTF-8", "openmpt123", "--quiet", "--render", "--force", "--samplerate", "44100",
                      "--no-float", "--output-type", "wav", copy},
                     "openmpt123 not available"},
                    "openmpt123");
    fs::remove_all(dir);
}

// One benchmark per song, named by its folder and file.
const bool registered = [] {
    for (const fs::path& p : bench_corpus_songs(corpus_dir())) {
        const std::string name = "BM_XmModVsOpenmpt123/" + p.parent_path().filename().string() + "/" +
                                 p.filename().string();
        benchmark::RegisterBenchmark(name.c_str(), bm_song, p.string())
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
    }
    return true;
}();

}  // namespace
