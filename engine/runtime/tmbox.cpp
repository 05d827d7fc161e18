// Message boxes: one mutex around every operation.
#include "engine/runtime/tmbox.h"

#include <cstring>

#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"

namespace {

constexpr uint32_t k_grow_slots = 8;
constexpr uint32_t k_poll_ms = 10;

void free_msg(tmbox_msg* msg) {
    tmem_free(msg->data);
    tmem_free(msg);
}

bool expired(const tmbox_msg* msg, uint32_t now) {
    return msg->lifetime != 0 && uint64_t(uint32_t(now - msg->time_added)) > uint64_t(msg->lifetime) * 1000;
}

// Frees every expired message.  Caller holds the mutex.
void sweep(tmbox* box, uint32_t now) {
    for (uint32_t i = 0; i < box->slot_count; i++) {
        tmbox_msg* msg = box->slots[i];
        if (msg && expired(msg, now)) {
            free_msg(msg);
            box->slots[i] = nullptr;
            box->msg_count--;
        }
    }
}

// Index of a free slot, growing the array when full; -1 when it cannot grow.
int64_t free_slot(tmbox* box) {
    for (uint32_t i = 0; i < box->slot_count; i++)
        if (!box->slots[i]) return i;
    if (box->slot_count > (0xFFFFFFFFu / sizeof(tmbox_msg*)) - k_grow_slots) return -1;
    void* grown = tmem_resize2(box->slots, uint32_t((box->slot_count + k_grow_slots) * sizeof(tmbox_msg*)));
    if (!grown) return -1;
    box->slots = static_cast<tmbox_msg**>(grown);
    uint32_t first_new = box->slot_count;
    box->slot_count += k_grow_slots;
    return first_new;
}

}  // namespace

tmbox* tmbox_new() {
    auto* box = static_cast<tmbox*>(tmem_new(sizeof(tmbox), "tmbox_new"));
    if (!box) return nullptr;
    memset(box, 0, sizeof *box);
    if (tmutex_init(&box->mutex, 0) != 0) {
        tmem_free(box);
        return nullptr;
    }
    return box;
}

tmbox_msg* tmbox_new_msg() {
    auto* msg = static_cast<tmbox_msg*>(tmem_new(sizeof(tmbox_msg), "tmbox_new_msg"));
    if (msg) memset(msg, 0, sizeof *msg);
    return msg;
}

int tmbox_add(tmbox* box, tmbox_msg* msg) {
    if (!box || !msg) return -1;
    const uint32_t now = ttime_ms();
    msg->time_added = now;
    tmutex_lock(&box->mutex);
    if (box->msg_count) sweep(box, now);
    int64_t slot = free_slot(box);
    if (slot >= 0) {
        box->slots[slot] = msg;
        box->msg_count++;
    }
    tmutex_unlock(&box->mutex);
    return slot >= 0 ? 0 : -1;
}

tmbox_msg* tmbox_try_get(tmbox* box, uint32_t id) {
    if (!box) return nullptr;
    tmbox_msg* found = nullptr;
    tmutex_lock(&box->mutex);
    for (uint32_t i = 0; box->msg_count && i < box->slot_count; i++) {
        if (box->slots[i] && box->slots[i]->id == id) {
            found = box->slots[i];
            box->slots[i] = nullptr;
            box->msg_count--;
            break;
        }
    }
    if (found && box->msg_count) sweep(box, ttime_ms());
    tmutex_unlock(&box->mutex);
    return found;
}

tmbox_msg* tmbox_get(tmbox* box, uint32_t id, uint32_t timeout_ms) {
    uint64_t waited = 0;
    for (;;) {
        tmbox_msg* msg = tmbox_try_get(box, id);
        if (msg || !box || timeout_ms == 0) return msg;
        ttime_sleep(k_poll_ms);
        waited += k_poll_ms;
        if (waited > timeout_ms) return nullptr;
    }
}

void tmbox_remove(tmbox* box) {
    if (!box) return;
    for (uint32_t i = 0; i < box->slot_count; i++)
        if (box->slots[i]) free_msg(box->slots[i]);
    tmem_free(box->slots);
    tmutex_destroy(&box->mutex);
    tmem_free(box);
}
