#include "engine/runtime/tundo.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "engine/runtime/tbytes.h"

#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"

namespace {

int64_t block_size(const void* block) { return block ? int64_t(tmem_get_size(block)) : 0; }

undo_action& at(undo_manager* m, uint32_t logical) { return m->ring[(m->first + logical) % m->capacity]; }
const undo_action& at(const undo_manager* m, uint32_t logical) { return m->ring[(m->first + logical) % m->capacity]; }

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

// Notes a step the store cannot keep: `first` is its first action.
void note_unkept(undo_manager* m, const undo_action& first, int64_t bytes) {
    static std::atomic<uint32_t> stamps{0};
    uint32_t stamp = stamps.fetch_add(1, std::memory_order_relaxed) + 1;
    if (stamp == 0) stamp = stamps.fetch_add(1, std::memory_order_relaxed) + 1;
    m->unkept_stamp = stamp;
    m->unkept = first;
    m->unkept.data = nullptr;
    m->unkept_bytes = bytes;
}

// The bytes of data of the oldest level.
int64_t oldest_level_bytes(const undo_manager* m) {
    int64_t bytes = 0;
    const uint32_t level = at(m, 0).level;
    for (uint32_t i = 0; i < m->count && at(m, i).level == level; i++) bytes += block_size(at(m, i).data);
    return bytes;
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
            note_unkept(m, at(m, 0), m->data_size + block_size(action->data));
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
    while (m->data_size > m->data_limit && m->count > 0) {
        // Older steps go first; when the closing step is all that is left,
        // it is too large to keep.
        if (at(m, 0).level == m->level) note_unkept(m, at(m, 0), oldest_level_bytes(m));
        drop_oldest_level(m);
    }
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

// ------------------------------------------------------------ the history

namespace {

constexpr uint32_t HISTORY_HEAD = 12, HISTORY_ACTION = 32, NO_DATA = 0xFFFFFFFF;

// One action of a saved history: its words and where its data lies.
struct saved_action {
    undo_action action;
    const uint8_t* data;  // null: no block
    uint32_t size;
};

bool read_actions(const uint8_t* bytes, size_t size, uint32_t count, std::vector<saved_action>* out) {
    size_t at = HISTORY_HEAD;
    for (uint32_t i = 0; i < count; i++) {
        if (size - at < HISTORY_ACTION) return false;
        const uint8_t* w = bytes + at;
        saved_action a{};
        a.action.level = tbytes_get_le32(w);
        a.action.type = tbytes_get_le32(w + 4);
        int32_t* p[] = {&a.action.p0, &a.action.p1, &a.action.p2, &a.action.p3, &a.action.p4};
        for (int k = 0; k < 5; k++) *p[k] = int32_t(tbytes_get_le32(w + 8 + 4 * k));
        const uint32_t n = tbytes_get_le32(w + 28);
        at += HISTORY_ACTION;
        if (n != NO_DATA) {
            if (size - at < n) return false;
            a.data = bytes + at;
            a.size = n;
            at += n;
        }
        out->push_back(a);
    }
    return at == size;
}

}  // namespace

void* undo_save_history(const undo_manager* m) {
    if (!m) return nullptr;
    uint64_t total = HISTORY_HEAD;
    for (uint32_t i = 0; i < m->count; i++) total += HISTORY_ACTION + uint64_t(block_size(at(m, i).data));
    if (total > UINT32_MAX) return nullptr;
    auto* block = static_cast<uint8_t*>(tmem_new(uint32_t(total), "undo_save_history"));
    if (!block) return nullptr;
    tbytes_put_le32(block, m->level);
    tbytes_put_le32(block + 4, m->position);
    tbytes_put_le32(block + 8, m->count);
    uint8_t* w = block + HISTORY_HEAD;
    for (uint32_t i = 0; i < m->count; i++) {
        const undo_action& a = at(m, i);
        const uint32_t n = uint32_t(block_size(a.data));
        const int32_t p[] = {a.p0, a.p1, a.p2, a.p3, a.p4};
        tbytes_put_le32(w, a.level);
        tbytes_put_le32(w + 4, a.type);
        for (int k = 0; k < 5; k++) tbytes_put_le32(w + 8 + 4 * k, uint32_t(p[k]));
        tbytes_put_le32(w + 28, a.data ? n : NO_DATA);
        w += HISTORY_ACTION;
        if (n) std::memcpy(w, a.data, n);
        w += n;
    }
    return block;
}

int undo_load_history(const uint8_t* bytes, size_t size, undo_manager* m) {
    if (!m) return -1;
    free_all(m);
    m->busy = UNDO_IDLE;
    m->not_recording = 0;
    if (!bytes || size < HISTORY_HEAD) return -1;
    const uint32_t position = tbytes_get_le32(bytes + 4), count = tbytes_get_le32(bytes + 8);
    std::vector<saved_action> actions;
    if (position > count || count > (size - HISTORY_HEAD) / HISTORY_ACTION) return -1;
    actions.reserve(count);
    if (!read_actions(bytes, size, count, &actions)) return -1;
    m->level = tbytes_get_le32(bytes);

    // The oldest levels go until the rest fits.
    uint32_t first = 0;
    int64_t data = 0;
    for (const saved_action& a : actions) data += a.size;
    while (first < count && (count - first > m->capacity || data > m->data_limit)) {
        const uint32_t level = actions[first].action.level;
        for (; first < count && actions[first].action.level == level; first++) data -= actions[first].size;
    }
    // Nothing left, or nothing done left: what waits for redo depended on
    // what went, so the whole history goes.  A history whose every action
    // waits for redo and fits is kept whole.
    if (first == count || (first > 0 && first >= position)) return int(count);
    if (!m->ring) {
        uint64_t bytes_needed = uint64_t(m->capacity) * sizeof(undo_action);
        if (bytes_needed < UINT32_MAX)
            m->ring = static_cast<undo_action*>(tmem_new(uint32_t(bytes_needed), "undo_load_history"));
        if (!m->ring) return -1;
    }
    for (uint32_t i = first; i < count; i++) {
        undo_action a = actions[i].action;
        a.data = nullptr;
        if (actions[i].data) {
            a.data = tmem_new(actions[i].size, "undo_load_history");
            if (!a.data) {
                free_all(m);
                return -1;
            }
            if (actions[i].size) std::memcpy(a.data, actions[i].data, actions[i].size);
        }
        at(m, m->count) = a;
        m->count++;
        m->data_size += block_size(a.data);
    }
    m->position = position - first;
    return int(first);
}
