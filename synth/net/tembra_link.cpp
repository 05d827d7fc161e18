// Links between modules: each link is listed in the source's output links
// and the receiver's input links.  Lists never shrink; -1 marks an empty
// entry, and positions are the mixing order.
#include <cstring>

#include "engine/runtime/tmem.h"
#include "synth/net/tembra.h"
#include "synth/net/tembra_private.h"

namespace {

constexpr uint32_t k_max_list = 0x10002;

// Grows a list to `count` entries, new ones -1; false when it cannot.
bool grow_list(int32_t*& list, uint32_t& len, uint32_t count) {
    if (count > k_max_list) return false;
    void* b = tmem_resize(list, count * 4);
    if (!b) return false;
    list = static_cast<int32_t*>(b);
    for (uint32_t i = len; i < count; i++) list[i] = -1;
    len = count;
    return true;
}

bool holds(const int32_t* list, uint32_t len, int slot) {
    for (uint32_t i = 0; i < len; i++)
        if (list[i] == slot) return true;
    return false;
}

}  // namespace

bool tembra_link_list_drop(int32_t* list, uint32_t count, int slot) {
    bool found = false;
    for (uint32_t i = 0; i < count; i++)
        if (list[i] == slot) {
            list[i] = -1;
            found = true;
        }
    return found;
}

void tembra_add_link(int input_side, int a, int b, int position, tembra_net* net) {
    tembra_module* m = tembra_get_module(a, net);
    if (!m || b < 0 || uint32_t(b) >= net->slot_count) return;
    int32_t*& list = input_side ? m->in_links : m->out_links;
    uint32_t& len = input_side ? m->in_link_count : m->out_link_count;
    if (holds(list, len, b)) return;
    if (len == 0 && !grow_list(list, len, position >= 0 ? uint32_t(position) + 1 : 2)) return;
    if (position < 0) {
        uint32_t i = 0;
        while (i < len && list[i] >= 0) i++;
        if (i == len && !grow_list(list, len, len + 2)) return;
        list[i] = b;
    } else {
        if (uint32_t(position) >= len && !grow_list(list, len, uint32_t(position) + 2)) return;
        list[position] = b;
    }
    tembra_send_cmd(a, input_side ? TEMBRA_CMD_INPUT_LINKS : TEMBRA_CMD_OUTPUT_LINKS, net);
}

int tembra_remove_link(int a, int b, tembra_net* net) {
    bool b_in = false, b_out = false, a_in = false, a_out = false;
    if (tembra_module* mb = tembra_get_module(b, net)) {
        b_in = tembra_link_list_drop(mb->in_links, mb->in_link_count, a);
        b_out = tembra_link_list_drop(mb->out_links, mb->out_link_count, a);
    }
    if (tembra_module* ma = tembra_get_module(a, net)) {
        a_in = tembra_link_list_drop(ma->in_links, ma->in_link_count, b);
        a_out = tembra_link_list_drop(ma->out_links, ma->out_link_count, b);
    }
    if (b_in) tembra_send_cmd(b, TEMBRA_CMD_INPUT_LINKS, net);
    if (b_out) tembra_send_cmd(b, TEMBRA_CMD_OUTPUT_LINKS, net);
    if (a_in) tembra_send_cmd(a, TEMBRA_CMD_INPUT_LINKS, net);
    if (a_out) tembra_send_cmd(a, TEMBRA_CMD_OUTPUT_LINKS, net);
    return (b_in || b_out || a_in || a_out) ? 1 : 0;
}

void tembra_toggle_link_at(int a, int b, int a_position, int b_position, tembra_net* net) {
    if (tembra_remove_link(a, b, net)) return;
    tembra_add_link(1, a, b, a_position, net);
    tembra_add_link(0, b, a, b_position, net);
}

void tembra_toggle_link(int a, int b, tembra_net* net) { tembra_toggle_link_at(a, b, -1, -1, net); }

int tembra_module_link_state(int b, int a, tembra_net* net) {
    tembra_module* m = tembra_get_module(a, net);
    if (!m) return 0;
    if (holds(m->in_links, m->in_link_count, b)) return 2;
    if (holds(m->out_links, m->out_link_count, b)) return 1;
    return 0;
}
