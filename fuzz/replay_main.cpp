// Replays fuzz inputs without libFuzzer: every file named on the command
// line, or every file inside a named folder, goes through the target once.
// As a test, the process has a home and current folder of its own
// (tests/support/testhome.h), removed when it ends.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "testhome.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int replay(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::vector<uint8_t> buf((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Hand the target a heap copy of exactly the file's size so that the
    // sanitizers see reads past the end.
    std::vector<uint8_t> copy(buf);
    LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
    return 1;
}

int main(int argc, char** argv) {
    // The inputs are named from the folder the replay was started in.
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) inputs.push_back(std::filesystem::absolute(argv[i]));
    testsupport::enter_own_folder();
    int n = 0;
    for (const std::filesystem::path& p : inputs) {
        if (std::filesystem::is_directory(p)) {
            for (auto& e : std::filesystem::recursive_directory_iterator(p))
                if (e.is_regular_file()) n += replay(e.path());
        } else {
            n += replay(p);
        }
    }
    std::printf("replayed %d inputs\n", n);
    return 0;
}
