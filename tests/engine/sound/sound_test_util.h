// Shared pieces of the sound tests: the runtime they need, a log catcher
// and configuration keys.
#pragma once

#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/sound/tsound.h"
#include "platform/audio.h"
#include "support/testsupport.h"
#include "platform/platform.h"

namespace soundtest {

// Everything the console receives while installed.
struct log_catcher {
    static std::mutex& m() {
        static std::mutex mm;
        return mm;
    }
    static std::string& text() {
        static std::string t;
        return t;
    }
    static void write(const char* s, size_t n) {
        std::lock_guard<std::mutex> lk(m());
        text().append(s, n);
    }
    plat_os_ops ops;
    log_catcher() {
        ops = *plat_posix_os();
        ops.console_write = write;
        clear();
        plat_set_os(&ops);
    }
    ~log_catcher() { plat_set_os(nullptr); }
    static void clear() {
        std::lock_guard<std::mutex> lk(m());
        text().clear();
    }
    static bool has(const std::string& line) {
        std::lock_guard<std::mutex> lk(m());
        return text().find(line) != std::string::npos;
    }
    static std::string all() {
        std::lock_guard<std::mutex> lk(m());
        return text();
    }
};

inline void runtime_up() {
    static std::once_flag once;
    std::call_once(once, [] {
        ttime_global_init();
        tfs_global_init();
        tconfig_init(nullptr);
        tolvan_sound_global_init();
    });
}

inline void set_key(const char* key, int value) { tconfig_set_int_value(key, value, nullptr); }
inline void set_key(const char* key, const char* value) { tconfig_set_str_value(key, value, nullptr); }
inline void clear_keys() {
    for (const char* k : {"buffer", "audiodevice", "audiodevice_in", "audiodriver", "frequency"})
        tconfig_remove_key(k, nullptr);
}

// Polls until cond() holds or timeout_ms passed (generous by default).
using testsupport::wait_until;

// The main window's side of sound control as the project engine will use
// it: its sound object and slot, and the engine's synchronised-start frame.
struct ctl_target {
    tolvan_sound_host* host;
    tolvan_sound* sound;
    int slot;
};
struct sync_source {
    int sync_frame = 0;
};
inline int sound_ctl(int op, ctl_target* t, const sync_source* e) {
    return tolvan_sound_control(op, t->sound, t->slot, e ? e->sync_frame : 0);
}

}  // namespace soundtest
