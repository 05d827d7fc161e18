// Helpers for the file tests: engines that render nothing, byte builders
// for hand-made files, and saving and loading through files and memory.
#pragma once

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/testsupport.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "synth/project/zintra_files.h"

inline std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    for (uint8_t x : b) a.push_back(x);
    return a;
}

namespace files {

using bytes = std::vector<uint8_t>;

inline void u32(bytes& b, uint32_t v) {
    uint8_t w[4];
    tbytes_put_le32(w, v);
    for (uint8_t x : w) b.push_back(x);
}
// One block: ID, size, data.
inline void blk(bytes& b, const char* id, const bytes& data) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(id[i]));
    u32(b, uint32_t(data.size()));
    for (uint8_t x : data) b.push_back(x);
}
inline void blk32(bytes& b, const char* id, uint32_t v) {
    bytes d;
    u32(d, v);
    blk(b, id, d);
}
inline bytes text(const std::string& s, bool zero = true) {
    bytes d(s.begin(), s.end());
    if (zero) d.push_back(0);
    return d;
}
inline bytes magic(const char* m) { return bytes(m, m + 4) + bytes(4, 0); }

// The blocks of a project file after its 8-byte magic: where each starts,
// its ID and its data size.
struct file_block {
    size_t at;
    std::string id;
    uint32_t size;
};
inline std::vector<file_block> blocks_of(const bytes& f) {
    std::vector<file_block> out;
    for (size_t at = 8; at + 8 <= f.size();) {
        const uint32_t size = tbytes_get_le32(&f[at + 4]);
        out.push_back({at, std::string(reinterpret_cast<const char*>(&f[at]), 4), size});
        at += 8 + size;
    }
    return out;
}

// Runs fn(fd) over a memory file holding the bytes.
template <class F>
auto with_memory_file(const bytes& data, F fn) {
    void* block = tmem_new(uint32_t(data.size() ? data.size() : 1), "test");
    if (!data.empty()) std::memcpy(block, data.data(), data.size());
    int fd = tfs_open_in_memory(nullptr, block, uint32_t(data.size()));
    EXPECT_NE(fd, 0);
    if constexpr (std::is_void_v<decltype(fn(fd))>) {
        fn(fd);
        tfs_close(fd);
        tmem_free(block);
    } else {
        auto r = fn(fd);
        tfs_close(fd);
        tmem_free(block);
        return r;
    }
}

// Runs fn(fd) on a new file and returns what it wrote.
template <class F>
bytes written(F fn) {
    static int n = 0;
    std::string path = testsupport::process_dir() + "w" + std::to_string(n++) + ".bin";
    int fd = tfs_open(nullptr, path.c_str(), "wb");
    EXPECT_NE(fd, 0);
    fn(fd);
    tfs_close(fd);
    return testsupport::read_file(path);
}

// Equal bytes, or where they first differ with the text around it.
inline ::testing::AssertionResult same_bytes(const bytes& a, const bytes& b) {
    if (a == b) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
    auto show = [&](const bytes& x) {
        std::string s;
        for (size_t k = i >= 12 ? i - 12 : 0; k < x.size() && k < i + 12; k++)
            s += (x[k] >= 32 && x[k] < 127) ? char(x[k]) : '.';
        return s;
    };
    return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at "
                                         << i << ": [" << show(a) << "] vs [" << show(b) << "]";
}

class Project : public ::testing::Test {
protected:
    zintra_engine* e = nullptr;

    zintra_engine* make_engine(uint32_t flags = ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO) {
        auto* x = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
        zintra_engine_init(flags, 44100, nullptr, nullptr, nullptr, nullptr, x);
        zintra_rename(x, "Song");
        return x;
    }
    static void free_engine(zintra_engine* x) {
        zintra_engine_deinit(x);
        tmem_free(x);
    }
    void SetUp() override {
        zintra_init_block_ids();
        e = make_engine();
    }
    void TearDown() override { free_engine(e); }

    bytes save(uint32_t flags = 0, zintra_engine* x = nullptr) {
        return written([&](int fd) { EXPECT_EQ(zintra_save_proj_to_fd(fd, flags, x ? x : e), 0); });
    }
    int load(const bytes& data, uint32_t flags = 0, zintra_engine* x = nullptr, std::string* why = nullptr) {
        return with_memory_file(data, [&](int fd) { return zintra_load_proj_from_fd(fd, flags, x ? x : e, why); });
    }
    int add(const char* type, const char* name, int x = 0, int y = 0) {
        return tembra_add_module(-1, tembra_find_type(type, e->net), name, 0, x, y, 0, 125, 6, e->net);
    }
    tembra_module* mod(int slot) { return tembra_get_module(slot, e->net); }
    int pattern(int lines, int tracks, int x = 0, int y = 0) { return zintra_new_pattern(lines, tracks, x, y, 7, e); }
};

}  // namespace files
