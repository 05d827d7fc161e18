// The clocks over the platform's monotonic counter and wall clock.
#include "engine/runtime/ttime.h"

#include <atomic>
#include <ctime>
#include <mutex>

#include "platform/platform.h"

namespace {

// Set by ttime_global_init before threads start; atomics so that a reader
// on any thread sees a whole value.
std::atomic<bool> g_ready{false};
std::atomic<uint64_t> g_freq{0};
std::atomic<uint64_t> g_divisor{1};
std::atomic<uint64_t> g_multiplier{0};  // 0: the divisor is in use
std::atomic<uint32_t> g_rate{TTIME_TICK_RATE};
std::atomic<uint64_t> g_start{0};
std::atomic<const plat_os_ops*> g_source{nullptr};  // the clock table the start belongs to

// First use before global init: one thread sets the clocks up, so two
// starts cannot make the clock step back.
void ensure_init() {
    if (g_ready.load(std::memory_order_acquire)) return;
    static std::mutex first_use;
    std::lock_guard<std::mutex> g(first_use);
    if (!g_ready.load(std::memory_order_acquire)) ttime_global_init();
}

// Counter values since init.
uint64_t elapsed_counts() {
    ensure_init();
    return plat_counter() - g_start.load(std::memory_order_relaxed);
}

// counts * unit / frequency without overflow.
uint64_t scale(uint64_t counts, uint64_t unit) {
    return uint64_t((unsigned __int128)counts * unit / g_freq.load(std::memory_order_relaxed));
}

// One field of the local time plus its offset; 0 when the clock is unreadable.
int local_field(int tm::*field, int offset) {
    uint64_t secs = ttime_seconds_since_1970();
    if (secs == 0) return 0;
    time_t t = time_t(secs);
    tm fields{};
    if (!localtime_r(&t, &fields)) return 0;
    return fields.*field + offset;
}

constexpr const char* k_months[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                      "jul", "aug", "sep", "oct", "nov", "dec"};

}  // namespace

int ttime_global_init() {
    uint64_t f = plat_counter_frequency();
    if (f == 0) f = 1;  // a broken counter must not divide by zero
    uint64_t divisor = 1, multiplier = 0, rate;
    if (f > TTIME_TICK_RATE) {
        divisor = f / TTIME_TICK_RATE;
        rate = f / divisor;
    } else {
        multiplier = TTIME_TICK_RATE / f;
        if (multiplier * f < TTIME_TICK_RATE) multiplier++;
        rate = f * multiplier;
    }
    // A later pass of global init on the same counter keeps the start, so
    // the clocks never run backwards within a process; a new clock source
    // (another table or frequency) starts a new time line.
    const plat_os_ops* source = plat_os();
    const bool same_source = g_ready.load(std::memory_order_acquire) &&
                             g_source.load(std::memory_order_relaxed) == source &&
                             g_freq.load(std::memory_order_relaxed) == f;
    if (!same_source) g_start.store(plat_counter(), std::memory_order_relaxed);
    g_source.store(source, std::memory_order_relaxed);
    g_freq.store(f, std::memory_order_relaxed);
    g_divisor.store(divisor, std::memory_order_relaxed);
    g_multiplier.store(multiplier, std::memory_order_relaxed);
    g_rate.store(uint32_t(rate), std::memory_order_relaxed);
    g_ready.store(true, std::memory_order_release);
    return 0;
}

uint32_t ttime_ticks() {
    uint64_t c = elapsed_counts();
    uint64_t m = g_multiplier.load(std::memory_order_relaxed);
    return uint32_t(m ? c * m : c / g_divisor.load(std::memory_order_relaxed));
}

uint32_t ttime_ticks_per_second() {
    ensure_init();
    return g_rate.load(std::memory_order_relaxed);
}

// Taken from the 64-bit counter rather than from the 32-bit ticks, so the
// value wraps at 2^32 ms and differences stay right across the wrap.
uint32_t ttime_ms() { return uint32_t(scale(elapsed_counts(), 1000)); }

uint64_t ttime_ns() { return scale(elapsed_counts(), 1000000000ull); }

void ttime_sleep(uint32_t ms) { plat_sleep_ms(ms); }

uint64_t ttime_seconds_since_1970() { return plat_realtime_ns() / 1000000000ull; }

int ttime_year() { return local_field(&tm::tm_year, 1900); }
int ttime_month() { return local_field(&tm::tm_mon, 1); }
int ttime_day() { return local_field(&tm::tm_mday, 0); }
int ttime_hours() { return local_field(&tm::tm_hour, 0); }
int ttime_minutes() { return local_field(&tm::tm_min, 0); }
int ttime_seconds() { return local_field(&tm::tm_sec, 0); }

const char* ttime_month_name() { return ttime_month_name_of(ttime_month()); }

const char* ttime_month_name_of(int month) {
    if (month < 1 || month > 12) return "";
    return k_months[month - 1];
}
