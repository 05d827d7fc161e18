// Numbered data chunks of a module: variable-size blocks with a flags word
// and a rate whose meaning belongs to the module type.
#include <cstring>

#include "engine/runtime/tmem.h"
#include "synth/net/tembra.h"

namespace {

tembra_module* slot_module(int slot, tembra_net* net) {
    if (!net || slot < 0 || uint32_t(slot) >= net->slot_count) return nullptr;
    return &net->modules[slot];
}

uint32_t table_size(const tembra_module* m) { return tmem_get_size(m->chunks) / uint32_t(sizeof(tembra_chunk*)); }

tembra_chunk* find(const tembra_module* m, int n) {
    if (!m || !m->chunks || n < 0 || uint32_t(n) >= table_size(m)) return nullptr;
    return m->chunks[n];
}

tembra_chunk* find(int slot, int n, tembra_net* net) { return find(slot_module(slot, net), n); }

void free_chunk(tembra_chunk* c) {
    if (!c) return;
    tmem_free(c->data);
    tmem_free(c);
}

}  // namespace

void tembra_insert_chunk(int slot, int n, const tembra_chunk* chunk, tembra_net* net) {
    tembra_module* m = slot_module(slot, net);
    // Chunk numbers come from files: refuse those that would index before
    // the table or ask for a giant one.
    if (!m || !chunk || n < 0 || n > TEMBRA_MAX_CHUNK) return;
    uint32_t size = table_size(m);
    if (uint32_t(n) >= size) {
        uint32_t want = m->chunks ? uint32_t(n) + 1 : (uint32_t(n) + 1 > 4 ? uint32_t(n) + 1 : 4);
        void* b = tmem_resize2(m->chunks, want * uint32_t(sizeof(tembra_chunk*)));
        if (!b) return;
        m->chunks = static_cast<tembra_chunk**>(b);
    }
    auto* c = static_cast<tembra_chunk*>(tmem_new(sizeof(tembra_chunk), "tembra_insert_chunk"));
    if (!c) return;
    *c = *chunk;
    free_chunk(m->chunks[n]);
    m->chunks[n] = c;
}

void tembra_new_chunk(int slot, int n, uint32_t size, uint32_t flags, int rate, tembra_net* net) {
    if (!slot_module(slot, net) || n < 0 || n > TEMBRA_MAX_CHUNK) return;
    void* data = tmem_new(size, "tembra_new_chunk");
    if (!data) return;
    std::memset(data, 0, size);
    tembra_chunk c{data, flags, rate};
    tembra_insert_chunk(slot, n, &c, net);
    if (find(slot, n, net) == nullptr || find(slot, n, net)->data != data) tmem_free(data);
}

void tembra_remove_chunk(int slot, int n, tembra_net* net) {
    tembra_module* m = slot_module(slot, net);
    tembra_chunk* c = find(m, n);
    if (!c) return;
    free_chunk(c);
    m->chunks[n] = nullptr;
}

void tembra_free_module_chunks(int slot, tembra_net* net) { tembra_free_chunks_of(slot_module(slot, net)); }

void tembra_free_chunks_of(tembra_module* m) {
    if (!m || !m->chunks) return;
    for (uint32_t i = 0, size = table_size(m); i < size; i++) free_chunk(m->chunks[i]);
    tmem_free(m->chunks);
    m->chunks = nullptr;
}

void* tembra_get_chunk(int slot, int n, tembra_net* net) {
    tembra_chunk* c = find(slot, n, net);
    return c ? c->data : nullptr;
}

void* tembra_get_chunk_by_ptr(const tembra_module* m, int n) {
    tembra_chunk* c = find(m, n);
    return c ? c->data : nullptr;
}

int tembra_get_chunk_info(int slot, int n, tembra_net* net, uint32_t* size, uint32_t* flags, int* rate) {
    tembra_chunk* c = find(slot, n, net);
    if (!c) return 1;
    if (size) *size = tmem_get_size(c->data);
    if (flags) *flags = c->flags;
    if (rate) *rate = c->rate;
    return 0;
}

void tembra_set_chunk_info(int slot, int n, tembra_net* net, uint32_t flags, int rate) {
    if (tembra_chunk* c = find(slot, n, net)) {
        c->flags = flags;
        c->rate = rate;
    }
}

void tembra_set_chunk_flags(int slot, int n, tembra_net* net, uint32_t set, uint32_t clear) {
    if (tembra_chunk* c = find(slot, n, net)) c->flags = (c->flags | set) & ~clear;
}

void tembra_set_chunk_data(int slot, int n, void* data, tembra_net* net) {
    tembra_chunk* c = find(slot, n, net);
    if (!c) return;
    if (c->data != data) tmem_free(c->data);
    c->data = data;
}

void* tembra_exchange_chunk_data(int slot, int n, void* data, tembra_net* net) {
    tembra_chunk* c = find(slot, n, net);
    if (!c) return nullptr;
    void* old = c->data;
    c->data = data;
    return old;
}

int tembra_swap_chunk(tembra_module* a, tembra_module* b, int n) {
    if (!a || !b || n < 0 || n > TEMBRA_MAX_CHUNK) return -1;
    // Both tables reach n first, so that a failure leaves both as they were.
    for (tembra_module* m : {a, b}) {
        if (uint32_t(n) < table_size(m)) continue;
        if (!find(a == m ? b : a, n)) continue;  // nothing comes in: no room needed
        void* t = tmem_resize2(m->chunks, (uint32_t(n) + 1) * uint32_t(sizeof(tembra_chunk*)));
        if (!t) return -1;
        m->chunks = static_cast<tembra_chunk**>(t);
    }
    tembra_chunk* ca = find(a, n);
    tembra_chunk* cb = find(b, n);
    if (ca) a->chunks[n] = nullptr;
    if (cb) b->chunks[n] = nullptr;
    if (cb) a->chunks[n] = cb;
    if (ca) b->chunks[n] = ca;
    return 0;
}

void* tembra_resize_chunk_data(int slot, int n, uint32_t size, tembra_net* net) {
    tembra_chunk* c = find(slot, n, net);
    if (!c) return nullptr;
    void* b = tmem_resize2(c->data, size);
    if (!b) return nullptr;
    c->data = b;
    return b;
}

void* tembra_resize_chunk(int slot, int n, uint32_t size, int* created, int exact, tembra_net* net) {
    if (created) *created = 0;
    tembra_chunk* c = find(slot, n, net);
    if (c && c->data) {
        uint32_t b = tmem_get_size(c->data);
        if (size <= b && (!exact || size == b)) return c->data;
        return tembra_resize_chunk_data(slot, n, size, net);
    }
    tembra_new_chunk(slot, n, size, 0, 0, net);
    void* data = tembra_get_chunk(slot, n, net);
    if (data && created) *created = 1;
    return data;
}
