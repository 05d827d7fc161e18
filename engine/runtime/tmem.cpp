// Tracked memory blocks: a 16-byte header holding the data size sits in
// front of every block, so the data stays 16-byte aligned.  The statistics
// count 4 header bytes per block whatever the real header is.
#include "engine/runtime/tmem.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "engine/runtime/tlog.h"
#include "engine/runtime/trealtime.h"

namespace {

std::atomic<uint32_t> g_allocated{0};
std::atomic<uint32_t> g_peak{0};
std::atomic<uint32_t> g_first_failed{0};
std::atomic<uint32_t> g_failures{0};
std::atomic<bool (*)(size_t)> g_fail_hook{nullptr};

inline unsigned char* base_of(const void* block) {
    return static_cast<unsigned char*>(const_cast<void*>(block)) - TMEM_HEADER;
}

inline uint32_t header_size(const void* block) {
    uint32_t s;
    memcpy(&s, base_of(block), sizeof s);
    return s;
}

inline void set_header_size(unsigned char* base, uint32_t size) { memcpy(base, &size, sizeof size); }

bool hook_allows(size_t size) {
    auto hook = g_fail_hook.load(std::memory_order_relaxed);
    return !hook || hook(size);
}

void raise_peak(uint32_t now) {
    uint32_t p = g_peak.load(std::memory_order_relaxed);
    while (now > p && !g_peak.compare_exchange_weak(p, now, std::memory_order_relaxed)) {
    }
}

void count_add(uint32_t n) { raise_peak(g_allocated.fetch_add(n, std::memory_order_relaxed) + n); }
void count_sub(uint32_t n) { g_allocated.fetch_sub(n, std::memory_order_relaxed); }

// A sound thread does not log: the first failed size still reaches the
// interface.
void note_failure(uint32_t size, const char* tag) {
    if (!trealtime_is_marked()) tlog_printf("MEM ALLOC ERROR %u %s\n", size, tag ? tag : "");
    uint32_t zero = 0;
    g_first_failed.compare_exchange_strong(zero, size, std::memory_order_relaxed);
}

// Counts a failed allocation; null.
void* failed() {
    g_failures.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

// Heap allocation of a block with its header; null on failure (not logged).
void* raw_new(uint32_t size) {
    trealtime_note_allocation();
    if (!hook_allows(size)) return failed();
    auto* base = static_cast<unsigned char*>(malloc(size_t(size) + TMEM_HEADER));
    if (!base) return failed();
    set_header_size(base, size);
    count_add(size + TMEM_COUNTED_HEADER);
    return base + TMEM_HEADER;
}

// Reallocates to exactly new_size; the bytes from the old size on are
// zeroed when `zero_grown`.  Null on failure, the old block staying valid.
void* raw_resize(void* block, uint32_t new_size, bool zero_grown) {
    uint32_t old = header_size(block);
    if (new_size == old) return block;
    trealtime_note_allocation();
    if (!hook_allows(new_size)) return failed();
    auto* base = static_cast<unsigned char*>(realloc(base_of(block), size_t(new_size) + TMEM_HEADER));
    if (!base) return failed();
    set_header_size(base, new_size);
    if (new_size > old) {
        count_add(new_size - old);
        if (zero_grown) memset(base + TMEM_HEADER + old, 0, new_size - old);
    } else {
        count_sub(old - new_size);
    }
    return base + TMEM_HEADER;
}

// a + b + c as a block size, or false when it does not fit in 32 bits.
bool sum_size(uint64_t a, uint64_t b, uint64_t c, uint32_t* out) {
    uint64_t s = a + b + c;
    if (s > 0xFFFFFFFFull) return false;
    *out = uint32_t(s);
    return true;
}

// Makes room for entry `index` of a 32-bit or pointer array; null when no
// block can be had (the old block is left as it was).
void* array_room(void* block, uint32_t index, uint32_t entry) {
    uint64_t need = (uint64_t(index) + 1) * entry;
    if (need > 0xFFFFFFFFull) return nullptr;
    if (!block) {
        void* b = raw_new(uint32_t(need));
        if (b) memset(b, 0, size_t(need));
        return b;
    }
    if (header_size(block) >= need) return block;
    uint64_t grown = uint64_t(index) * entry + 64 * entry + entry;  // room for 64 more
    if (grown > 0xFFFFFFFFull) grown = need;
    return raw_resize(block, uint32_t(grown), true);
}

}  // namespace

void* tmem_new(uint32_t size, const char* tag) {
    void* b = raw_new(size);
    if (!b) note_failure(size, tag);
    return b;
}

void* tmem_znew(uint32_t size) {
    void* b = tmem_new(size, "tmem_znew");
    if (b) memset(b, 0, size);
    return b;
}

int tmem_free(void* block) {
    if (!block) return 0;
    count_sub(header_size(block) + TMEM_COUNTED_HEADER);
    free(base_of(block));
    return 0;
}

uint32_t tmem_get_size(const void* block) { return block ? header_size(block) : 0; }

void* tmem_zero(void* block) {
    if (block) memset(block, 0, header_size(block));
    return block;
}

void* tmem_clear(void* ptr, size_t len) {
    if (!ptr) return nullptr;
    memset(ptr, 0, len);
    return ptr;
}

void tmem_copy(void* dest, const void* src, size_t len) {
    if (dest && src && len) memmove(dest, src, len);
}

int tmem_memcmp(const void* a, const void* b, size_t len) {
    if (!a || !b || !len) return 0;
    return memcmp(a, b, len);
}

void* tmem_resize(void* block, uint32_t new_size) {
    if (!block) return tmem_new(new_size, "tmem_resize");
    return raw_resize(block, new_size, false);
}

void* tmem_resize2(void* block, uint32_t new_size) {
    if (!block) {
        void* b = tmem_new(new_size, "tmem_resize2");
        if (b) memset(b, 0, new_size);
        return b;
    }
    return raw_resize(block, new_size, true);
}

void* tmem_ensure_size(void* block, uint32_t min_size, uint32_t reserve) {
    if (!block) return tmem_znew(min_size);
    if (header_size(block) >= min_size) return block;
    uint32_t target;
    if (!sum_size(min_size, reserve, 0, &target)) target = min_size;
    return raw_resize(block, target, true);
}

void* tmem_copy_at_offset(void* block, uint32_t offset, uint32_t reserve, const void* src, uint32_t len) {
    if (!src || len == 0) return block;
    uint32_t end;
    if (!sum_size(offset, len, 0, &end)) return nullptr;  // cannot address past 4 GiB
    if (!block) {
        block = tmem_znew(end);
        if (!block) return nullptr;
    } else if (end > header_size(block)) {
        uint32_t target;
        if (!sum_size(end, reserve, 0, &target)) target = end;
        block = raw_resize(block, target, true);
        if (!block) return nullptr;
    }
    memcpy(static_cast<unsigned char*>(block) + offset, src, len);
    return block;
}

void* tmem_clone(const void* block) {
    if (!block) return nullptr;
    uint32_t size = header_size(block);
    void* b = tmem_new(size, "tmem_clone");
    if (b) memcpy(b, block, size);
    return b;
}

char* tmem_strdup(const char* text) {
    if (!text) return nullptr;
    size_t len = strlen(text);
    if (len >= 0xFFFFFFFFull) return nullptr;
    auto* b = static_cast<char*>(tmem_new(uint32_t(len + 1), "tmem_strdup"));
    if (b) memcpy(b, text, len + 1);
    return b;
}

int tmem_array_set_int(int32_t** array, int32_t value, uint32_t index) {
    if (!array) return 2;
    void* b = array_room(*array, index, 4);
    if (!b) return 2;  // the caller keeps the old block
    *array = static_cast<int32_t*>(b);
    (*array)[index] = value;
    return 0;
}

int tmem_array_set_ptr(void*** array, void* ptr, int copy_flag, uint32_t index) {
    if (!array) return 2;
    void* b = array_room(*array, index, uint32_t(sizeof(void*)));
    if (!b) return 2;
    *array = static_cast<void**>(b);
    if ((copy_flag & 0xFF) && ptr) ptr = tmem_strdup(static_cast<const char*>(ptr));
    (*array)[index] = ptr;
    return 0;
}

uint32_t tmem_get_allocated_bytes() { return g_allocated.load(std::memory_order_relaxed); }
uint32_t tmem_get_peak_bytes() { return g_peak.load(std::memory_order_relaxed); }
uint32_t tmem_get_first_failed_size() { return g_first_failed.load(std::memory_order_relaxed); }
uint32_t tmem_get_failure_count() { return g_failures.load(std::memory_order_relaxed); }
void tmem_clear_first_failed_size() { g_first_failed.store(0, std::memory_order_relaxed); }

void* tmem_get_header(void* block, int* header_len) {
    if (!block) return nullptr;
    count_sub(header_size(block) + TMEM_COUNTED_HEADER);
    if (header_len) *header_len = int(TMEM_HEADER);
    return base_of(block);
}

int tmem_global_init() {
    g_allocated.store(0, std::memory_order_relaxed);
    g_peak.store(0, std::memory_order_relaxed);
    g_first_failed.store(0, std::memory_order_relaxed);
    return 0;
}

void tmem_print_stats() {
    tlog_printf("Max memory used: %u\n", tmem_get_peak_bytes());
    uint32_t now = tmem_get_allocated_bytes();
    if (now) tlog_printf("Not freed: %u\n", now);
}

int tmem_print_leaks() {
    uint32_t now = tmem_get_allocated_bytes();
    if (now) tlog_printf("Leaked memory: %u\n", now);
    return 0;
}

void tmem_set_fail_hook(bool (*allow)(size_t size)) { g_fail_hook.store(allow, std::memory_order_relaxed); }
