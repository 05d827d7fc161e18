// A watch on an engine's sound lock: it stands in for the engine's
// sound-control callback (passing every operation on to the one it
// replaces) and looks at the module slots each time the lock is taken and
// released.  A module that was not set up when the lock was taken and is set
// up when it is released was built under the lock; one that was set up and
// is gone was closed under it.  Both are faults: the sound thread waits for
// that lock.  It also counts the times the engine's sound slot is stopped:
// an edit that stops it silences the song.  On request it counts the
// allocations made under the lock (work that belongs on a copy).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "engine/runtime/tmem.h"
#include "synth/project/zintra.h"

namespace lockwatch {

struct watch {
    zintra_engine* e = nullptr;
    zintra_sound_ctl next = nullptr;  // the callback this one stands in for
    void* next_object = nullptr;
    std::vector<int> at_lock;  // per slot: 0 free, 1 taken, 2 set up
    int holds = 0;             // outermost lock holds seen
    int stops = 0;             // ZINTRA_SOUND_STOP seen
    std::vector<std::string> faults;
    int allocations = 0;     // made under the lock while counted
    uint64_t allocated = 0;  // their bytes

    static int& depth() {
        static thread_local int d = 0;
        return d;
    }
    // The lock is held by the calling thread.
    static bool held() { return depth() > 0; }

    void attach(zintra_engine* engine) {
        e = engine;
        next = e->sound_ctl;
        next_object = e->ctl_object;
        e->sound_ctl = callback;
        e->ctl_object = this;
    }
    void detach() {
        if (!e) return;
        e->sound_ctl = next;
        e->ctl_object = next_object;
        e = nullptr;
    }

    std::vector<int> states() const {
        std::vector<int> s;
        tembra_net* net = e->net;
        for (uint32_t i = 0; net && i < net->slot_count; i++) {
            const uint32_t f = tembra_flags(&net->modules[i]);
            s.push_back(!(f & TEMBRA_USED) ? 0 : (f & TEMBRA_INITIALISED) ? 2 : 1);
        }
        return s;
    }
    void compare(const std::vector<int>& now) {
        for (size_t i = 0; i < now.size(); i++) {
            const int was = i < at_lock.size() ? at_lock[i] : 0;
            if (was < 2 && now[i] == 2) faults.push_back("slot " + std::to_string(i) + " built under the lock");
            if (was == 2 && now[i] == 0) faults.push_back("slot " + std::to_string(i) + " closed under the lock");
        }
    }

    // Counts the allocations of the threads holding the lock (through the
    // allocator's test hook: one watch at a time).
    static std::atomic<watch*>& counting() {
        static std::atomic<watch*> w{nullptr};
        return w;
    }
    static bool count_allocation(size_t size) {
        // The lock lets one thread at a time count.
        if (watch* w = counting().load(); w && held()) {
            w->allocations++;
            w->allocated += size;
        }
        return true;
    }
    void count_allocations(bool on) {
        counting().store(on ? this : nullptr);
        tmem_set_fail_hook(on ? count_allocation : nullptr);
    }

    static int callback(int op, void* object, zintra_engine* engine) {
        auto* w = static_cast<watch*>(object);
        int r = 0;
        if (op == ZINTRA_SOUND_STOP) w->stops++;
        if (op == ZINTRA_SOUND_UNLOCK && depth() == 1) w->compare(w->states());
        if (w->next) r = w->next(op, w->next_object, engine);
        if (op == ZINTRA_SOUND_LOCK && depth()++ == 0) {
            w->at_lock = w->states();
            w->holds++;
        }
        if (op == ZINTRA_SOUND_UNLOCK && depth() > 0) depth()--;
        return r;
    }
};

}  // namespace lockwatch
