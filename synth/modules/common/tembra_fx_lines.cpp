// Lines grown off the sound thread: the process's lines worker makes the
// longer pairs a sound thread asked for, and frees the pairs it gave up.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/runtime/tmem.h"
#include "engine/runtime/trealtime.h"
#include "engine/runtime/tthread.h"
#include "synth/modules/common/tembra_fx.h"

namespace {

// The hand-over words: what one side stored before its release store the
// other side sees after its acquire load.
uint32_t stage(tembra_fx_lines* l) { return tembra_shared(l->stage).load(std::memory_order_acquire); }
void set_stage(tembra_fx_lines* l, uint32_t v) { tembra_shared(l->stage).store(v, std::memory_order_release); }

// The one worker of the process: it serves every joined record in rounds
// and sleeps on the wake word when none has anything for it.
struct lines_worker {
    std::mutex life;                // start and end of the thread (never taken by the thread)
    std::mutex lock;                // the list and `serving`
    std::condition_variable left;   // a record was served
    std::vector<tembra_fx_lines*> list;
    tembra_fx_lines* serving = nullptr;  // the record the thread works on, outside the lock
    uint32_t generation = 0;        // bumped when the list changes
    bool exit = false;
    tthread thread{};
};

lines_worker g_worker;
std::atomic<uint32_t> g_wake{0};

// Safe on a sound thread: counts and wakes, nothing else.
void wake_worker() {
    g_wake.fetch_add(1, std::memory_order_release);
    g_wake.notify_all();
}

// What the worker does for one record: a pair asked for is made, a pair
// given back is freed.
void serve(tembra_fx_lines* l) {
    const uint32_t now = stage(l);
    if (now == TEMBRA_FX_LINES_ASKED) {
        const int32_t want = tembra_shared(l->asked).load(std::memory_order_relaxed);
        if (tembra_fx_grow_lines(l->spare, 0, want)) {
            l->spare_len = want;
            set_stage(l, TEMBRA_FX_LINES_GROWN);
        } else {
            tembra_shared(l->failed).store(want, std::memory_order_relaxed);
            set_stage(l, TEMBRA_FX_LINES_IDLE);
        }
    } else if (now == TEMBRA_FX_LINES_GIVEN_BACK) {
        tembra_fx_free_lines(l->spare);
        l->spare_len = 0;
        set_stage(l, TEMBRA_FX_LINES_IDLE);
    }
}

int lines_thread(void*) {
    lines_worker& w = g_worker;
    std::unique_lock<std::mutex> lk(w.lock);
    for (;;) {
        const uint32_t seen = g_wake.load(std::memory_order_acquire);
        if (w.exit) return 0;
        const uint32_t generation = w.generation;
        // By index: the list may change while a record is served (and a
        // record may be passed over then: the round is made again).
        for (size_t i = 0; i < w.list.size(); i++) {
            tembra_fx_lines* l = w.list[i];
            w.serving = l;
            lk.unlock();
            serve(l);
            lk.lock();
            w.serving = nullptr;
            w.left.notify_all();
        }
        if (generation != w.generation) continue;
        lk.unlock();
        g_wake.wait(seen, std::memory_order_acquire);
        lk.lock();
    }
}

}  // namespace

bool tembra_fx_lines_init(tembra_fx_lines* l) {
    *l = tembra_fx_lines{};
    lines_worker& w = g_worker;
    std::lock_guard<std::mutex> life(w.life);
    {
        std::lock_guard<std::mutex> lk(w.lock);
        w.list.push_back(l);
        w.generation++;
        if (!tthread_is_unused(&w.thread)) return true;
        w.exit = false;
    }
    if (tthread_create(&w.thread, nullptr, lines_thread, nullptr, 0) == 0) return true;
    std::lock_guard<std::mutex> lk(w.lock);
    w.list.erase(std::remove(w.list.begin(), w.list.end(), l), w.list.end());
    return false;
}

void tembra_fx_lines_free(tembra_fx_lines* l) {
    lines_worker& w = g_worker;
    std::lock_guard<std::mutex> life(w.life);
    bool last = false;
    {
        std::unique_lock<std::mutex> lk(w.lock);
        const auto at = std::find(w.list.begin(), w.list.end(), l);
        if (at != w.list.end()) {
            w.list.erase(at);
            w.generation++;
            w.left.wait(lk, [&] { return w.serving != l; });
            last = w.list.empty() && !tthread_is_unused(&w.thread);
            if (last) w.exit = true;
        }
    }
    if (last) {
        wake_worker();
        tthread_destroy(&w.thread, TTHREAD_INFINITE);
    }
    // Off the list: whatever the worker left (a grown pair, one given
    // back) is this thread's now.
    tembra_fx_free_lines(l->spare);
    tembra_fx_free_lines(l->line);
    l->len = l->spare_len = 0;
    l->stage = TEMBRA_FX_LINES_IDLE;
}

bool tembra_fx_lines_take(tembra_fx_lines* l) {
    if (stage(l) != TEMBRA_FX_LINES_GROWN) return false;
    const bool longer = l->spare_len > l->len;  // else the lines grew at once meanwhile
    if (longer) {
        for (int c = 0; c < 2; c++) {
            if (l->line[c]) std::memcpy(l->spare[c], l->line[c], size_t(l->len) * 2);
            std::swap(l->line[c], l->spare[c]);
        }
        std::swap(l->len, l->spare_len);
    }
    set_stage(l, TEMBRA_FX_LINES_GIVEN_BACK);
    wake_worker();
    return longer;
}

bool tembra_fx_lines_reserve(tembra_fx_lines* l, int32_t want) {
    if (want <= l->len) return true;
    if (!trealtime_is_marked()) {
        if (!tembra_fx_grow_lines(l->line, l->len, want)) return false;
        l->len = want;
        return true;
    }
    // A sound thread: ask, once at a time, never again for a length the
    // worker could not make.
    if (stage(l) != TEMBRA_FX_LINES_IDLE) return false;
    const int32_t failed = tembra_shared(l->failed).load(std::memory_order_relaxed);
    if (failed && want >= failed) return false;
    tembra_shared(l->asked).store(want, std::memory_order_relaxed);
    set_stage(l, TEMBRA_FX_LINES_ASKED);
    wake_worker();
    return false;
}
