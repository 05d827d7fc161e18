// Message boxes: numbered messages that any thread may post and take, and
// that expire after their lifetime.
//
// A message is the sender's from tmbox_new_msg until tmbox_add, then the
// box's until it is taken (then the taker frees its data and the message
// with tmem_free) or expires (then the box frees it).
#pragma once

#include <cstdint>

#include "engine/runtime/tthread.h"

struct tmbox_msg {
    uint32_t id;          // chosen by the sender
    void* data;           // tmem block owned by the message, may be null
    uint32_t time_added;  // ttime_ms() when it entered the box
    uint32_t lifetime;    // seconds; 0 never expires
};

struct tmbox {
    tmutex mutex;
    tmbox_msg** slots;  // tmem block; null entries are empty slots
    uint32_t slot_count;
    uint32_t msg_count;
};

tmbox* tmbox_new();
tmbox_msg* tmbox_new_msg();
// 0, -1 for a null argument or when no slot can be had.
int tmbox_add(tmbox* box, tmbox_msg* msg);
// The first message with that id, taken out of the box, or null.
tmbox_msg* tmbox_try_get(tmbox* box, uint32_t id);
// As tmbox_try_get; with a time-out, tries again every 10 ms until a
// message comes or the time-out has passed.
tmbox_msg* tmbox_get(tmbox* box, uint32_t id, uint32_t timeout_ms);
// Frees every message left, the slots, the mutex and the box.
void tmbox_remove(tmbox* box);
