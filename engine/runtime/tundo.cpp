#include "engine/runtime/tundo.h"

#include <cstring>

#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"

namespace {

int64_t block_size(const void* block) { return block ? int64_t(tmem_get_size(block)) : 0; }

undo_action& at(undo_manager* m, uint32_t logical) { return m->ring[(m->first + logical) % m->capacity]; }

void free_action_data(undo_manager* m, undo_action& a) {
    m->data_size -= block_size(a.data);
    tmem_free(a.data);
    a.data = nullptr;
}

void free_all(undo_manager* m) {
    if (m->ring)
        for (uint32_t i = 0; i < m->count; i++) free_action_data(m, at(m, i));
    tmem_free(m->ring);
    m->ring = nullptr;
    m->data_size = 0;
    m->first = m->position = m->count = 0;
}

// Drops the oldest level whole.  When nothing in the store is done, every
// action is waiting for redo and the later ones depend on the dropped
// ones, so the whole store goes.
void drop_oldest_level(undo_manager* m) {
    if (m->count == 0) return;
    if (m->position == 0) {
        free_all(m);
        return;
    }
    uint32_t level = at(m, 0).level;
    while (m->count > 0 && at(m, 0).level == level) {
        free_action_data(m, at(m, 0));
        m->first = (m->first + 1) % m->capacity;
        m->count--;
        if (m->position > 0) m->position--;
    }
}

void discard_redo_tail(undo_manager* m) {
    for (uint32_t i = m->position; i < m->count; i++) free_action_data(m, at(m, i));
    m->count = m->position;
}

int call_handler(undo_manager* m, int busy, int mode, undo_action* a) {
    m->busy = busy;
    int r = m->handler ? m->handler(mode, a, m) : 0;
    m->busy = UNDO_IDLE;
    return r;
}

void drop_caller_data(undo_action* action) {
    tmem_free(action->data);
    action->data = nullptr;
}

// Undo (forward = false) or redo one whole level.
void execute_level(undo_manager* m, bool forward) {
    const char* name = forward ? "execute_redo" : "execute_undo";
    if (!m || !m->ring) return;
    if (forward ? m->position >= m->count : m->position == 0) return;
    uint32_t level = at(m, forward ? m->position : m->position - 1).level;
    for (;;) {
        if (forward ? m->position >= m->count : m->position == 0) break;
        uint32_t idx = forward ? m->position : m->position - 1;
        undo_action& a = at(m, idx);
        if (a.level != level) break;
        if (!forward) m->position--;
        int64_t before = block_size(a.data);
        int r = forward ? call_handler(m, UNDO_BUSY_REDO, 1, &a) : call_handler(m, UNDO_BUSY_UNDO, 0, &a);
        m->data_size += block_size(a.data) - before;
        if (forward) m->position++;
        if (r != 0) {
            tlog_printf("%s(). action %d error. data_size: %lld\n", name, int(a.type), (long long)m->data_size);
            undo_reset(m);
            return;
        }
    }
    undo_trim(level, 1, m);
    if (m->data_size > m->data_limit) {
        tlog_printf("%s(). data storage overflow: %lld\n", name, (long long)m->data_size);
        undo_reset(m);
    }
}

}  // namespace

int64_t undo_init(int64_t budget, undo_handler handler, void* owner, undo_manager* manager) {
    if (!manager) return 0;
    std::memset(manager, 0, sizeof *manager);
    if (budget < 0) budget = 0;
    int64_t slots = budget / 128;
    if (slots >= int64_t(UNDO_MAX_CAPACITY)) slots = UNDO_MAX_CAPACITY;
    manager->capacity = uint32_t(slots);
    manager->data_limit = budget - UNDO_SLOT_BYTES * slots;
    manager->handler = handler;
    manager->owner = owner;
    return manager->data_limit;
}

int undo_add_action(undo_action* action, undo_manager* m) {
    if (!action) return UNDO_ERR_REFUSED;
    if (!m) {
        drop_caller_data(action);
        return UNDO_ERR_REFUSED;
    }
    action->level = m->level;
    // The ring is made before the action is performed, so that an action
    // the store cannot hold is refused rather than applied unrecorded.
    if (m->capacity > 0 && !m->ring) {
        uint64_t bytes = uint64_t(m->capacity) * sizeof(undo_action);
        if (bytes < UINT32_MAX) m->ring = static_cast<undo_action*>(tmem_new(uint32_t(bytes), "undo_add_action"));
    }
    int r = m->ring ? call_handler(m, UNDO_BUSY_ADD, 1, action) : UNDO_ERR_REFUSED;
    if (r != 0) {
        tlog_printf("undo_add_action(): action %d error %d\n", int(action->type), r);
        drop_caller_data(action);
        if (m->ring && (r & UNDO_ERR_RESET)) undo_reset(m);
        return r;
    }
    if (m->not_recording) {
        drop_caller_data(action);
        return 0;
    }
    if (m->position == m->capacity) {
        if (at(m, 0).level == m->level) {
            // The open level fills every slot: keeping only its tail would
            // let undo restore a state that never existed.  Forget the
            // history and perform the rest of this level unrecorded.
            undo_reset(m);
            m->not_recording = 1;
            drop_caller_data(action);
            return 0;
        }
        drop_oldest_level(m);
    }
    discard_redo_tail(m);
    at(m, m->position) = *action;
    m->position++;
    m->count++;
    m->data_size += block_size(action->data);
    return 0;
}

void undo_next_level(undo_manager* m) {
    if (!m) return;
    while (m->data_size > m->data_limit && m->count > 0) drop_oldest_level(m);
    m->level++;
    m->not_recording = 0;
}

void execute_undo(undo_manager* m) { execute_level(m, false); }
void execute_redo(undo_manager* m) { execute_level(m, true); }

void undo_trim(uint32_t level, int keep, undo_manager* m) {
    if (!m) return;
    while (m->data_size > m->data_limit && m->count > 0) {
        if (keep && at(m, 0).level == level) break;
        drop_oldest_level(m);
    }
}

void undo_reset(undo_manager* m) {
    if (!m) return;
    tlog_printf("undo_reset(). data_size: %lld\n", (long long)m->data_size);
    free_all(m);
    m->busy = UNDO_IDLE;
    m->level = 0;
    // An open level that is not being recorded stays so until it closes:
    // recording its tail would again keep only part of one step.
}

void undo_deinit(undo_manager* m) {
    if (!m) return;
    free_all(m);
}
