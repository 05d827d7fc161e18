// Nested project engines inside a module of a parent network.
#include <cstring>
#include <new>

#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tfs.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"

namespace {

// Callers test this one pointer instead of the whole chain: a null handle, a missing array and a
// missing engine 0 all end as null here. Only engine 0 is looked at, however many the handle
// holds.
tembra_net* first_net(tembra_subengine* h) {
    if (!h || h->engine_count < 1 || !h->engines || !h->engines[0]) return nullptr;
    return h->engines[0]->net;
}

}  // namespace

// A nested engine's sound lock is the mutex of the module that owns it in the parent network. STOP
// takes the mutex as LOCK does and only PLAY or UNLOCK releases it, so each must be paired on
// every path. Any other request just returns 0, so ZINTRA_SOUND_IS_STOPPED does not read as
// stopped.
int zintra_nested_sound_control(int op, void* object, zintra_engine*) {
    auto* h = static_cast<tembra_subengine*>(object);
    if (!h) return 0;
    tmutex* m = tembra_get_module_mutex(h->owner_slot, h->parent);
    switch (op) {
    case ZINTRA_SOUND_LOCK:
    case ZINTRA_SOUND_STOP: tmutex_lock(m); break;
    case ZINTRA_SOUND_UNLOCK:
    case ZINTRA_SOUND_PLAY: tmutex_unlock(m); break;
    default: break;
    }
    return 0;
}

tembra_subengine* tembra_zintra_new(tembra_net* parent, int owner_slot, int count, uint32_t flags) {
    void* block = tmem_new(sizeof(tembra_subengine), "tembra_zintra_new");
    if (!block) {
        tlog_printf("tembra_zintra_new() error %d\n", 2);
        return nullptr;
    }
    auto* h = new (block) tembra_subengine();
    h->parent = parent;
    h->owner_slot = owner_slot;
    h->flags = flags | TEMBRA_SUBENGINE_FLAGS;
    if (count < 0) count = 0;
    // At least one pointer is asked for, so that a count of zero does not look like a failed
    // allocation.
    h->engines = static_cast<zintra_engine**>(tmem_resize2(nullptr, uint32_t(count > 0 ? count : 1) * sizeof(void*)));
    if (!h->engines) {
        tlog_printf("tembra_zintra_new() error %d\n", 3);
        tmem_free(h);
        return nullptr;
    }
    h->engine_count = count;
    int rate = parent ? parent->rate : 44100;
    for (int i = 0; i < count; i++) {
        auto* e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "tembra_zintra_new"));
        if (!e) continue;
        zintra_engine_init(h->flags, rate, nullptr, nullptr, zintra_nested_sound_control, h, e);
        if (e->net) e->net->outer = parent;  // its losses show with the outer network's
        h->engines[i] = e;
    }
    if (h->flags & ZINTRA_NO_BUFFERS) {
        tembra_net* n = first_net(h);
        // The length is in bytes, two for each 16-bit sample. Without a network it covers a
        // fiftieth of a second: at 44100 that is 882 samples, or 1764 bytes.
        uint32_t len = uint32_t(n ? n->max_block : rate / 50) * 2;
        for (int16_t*& b : h->block_bufs) b = static_cast<int16_t*>(tmem_resize2(nullptr, len));
    }
    return h;
}

void tembra_zintra_remove(tembra_subengine* h) {
    if (!h) return;
    // Each engine is shut down before its block is freed; the pointer array and the handle go last
    // because the loops still read them.
    for (int i = 0; i < h->engine_count; i++) {
        if (!h->engines[i]) continue;
        zintra_engine_deinit(h->engines[i]);
        tmem_free(h->engines[i]);
    }
    for (int16_t* b : h->block_bufs) tmem_free(b);
    tmem_free(h->engines);
    tmem_free(h);
}

tembra_module* tembra_subengine_module(tembra_subengine* h) {
    tembra_net* n = first_net(h);
    if (!n || n->slot_count < 2) return nullptr;
    return tembra_get_module(1, n);
}

int tembra_subengine_set_module(tembra_handler handler, const char* file_name, int fd, int count,
                                tembra_subengine* h) {
    tembra_net* n = first_net(h);
    if (!n) return 1;
    zintra_engine* e = h->engines[0];
    tembra_clear(n);
    // Every pass seeks back here, so a count of 3 loads the same module data three times. A
    // descriptor of 0 means none.
    const int64_t start = fd ? tfs_tell(fd) : 0;
    for (int i = 0; i < count; i++) {
        if (handler) {
            const char* name = tembra_type_name(handler, nullptr);
            int slot = tembra_add_module(-1, handler, name, 0, 0, 0, 0, e->bpm, e->speed, n);
            if (slot >= 0) tembra_send_cmd(slot, TEMBRA_CMD_SETUP_FINISHED, n);
        } else if (file_name) {
            zintra_load_module_from_file(-1, 0, 0, 0, file_name, 0, e);
        } else if (fd) {
            tfs_seek(fd, start, 0);
            zintra_load_module_from_fd(-1, 0, 0, 0, fd, 0, e);
        }
    }
    return 0;
}

intptr_t tembra_send_event(int slot, const tembra_event* event, tembra_subengine* h) {
    tembra_net* n = first_net(h);
    if (!n || !event) return 0;
    if (slot != 0) return tembra_get_module(slot, n) ? tembra_handle_event(slot, event, n) : 0;
    // Slot 0 sends to every module from slot 1 up to the first empty slot, and the result is that
    // of the last module reached.
    intptr_t r = 0;
    for (uint32_t s = 1; s < n->slot_count && tembra_get_module(int(s), n); s++) r = tembra_handle_event(int(s), event, n);
    return r;
}
