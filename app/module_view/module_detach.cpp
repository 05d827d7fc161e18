/*
 * Turns the current selection of a module network into undo actions that cut its links, delete its
 * modules or put one MetaModule in its place. A shared walk finds the links that cross the
 * selection border; detaching records them as found, while the other two operations sort them into
 * outside modules that feed the selection and outside modules it feeds. Links travel as groups of
 * four integers: source, place in its output list, destination, place in its input list, with -1
 * for no given place. The border is read before the first action is added, because deleting the
 * modules takes away the links being analysed.
 */
#include "app/module_view/module_detach.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "app/module_view/sound_net_internal.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/sound/tsound.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tundo.h"
#include "synth/net/tembra.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "synth/project/zintra_undo.h"

namespace {

// Numbers taken from a link list can be negative for an empty place, so the range is checked
// before the lookup. Null means there is nothing to follow.
tembra_module* used(tembra_net* net, int slot) {
    if (slot < 0 || uint32_t(slot) >= net->slot_count) return nullptr;
    return tembra_get_module(slot, net);
}

int32_t index_in(const int32_t* list, uint32_t n, int v) {
    for (uint32_t i = 0; i < n; i++)
        if (list[i] == v) return int32_t(i);
    return -1;
}

// Adds one action whose payload is the given words; an empty list leaves the data pointer null.
// The undo level stays open, so callers can add several actions and close the level once.
void add_action(zintra_engine* e, uint32_t type, int p0, int p1, const std::vector<int32_t>& words) {
    undo_action a{};
    a.type = type;
    a.p0 = p0;
    a.p1 = p1;
    if (!words.empty()) {
        uint32_t size = uint32_t(words.size() * 4);
        auto* b = static_cast<uint8_t*>(tmem_new(size, "undo links"));
        if (!b) return;
        // The low byte goes first whatever the byte order of the machine: 258 is stored as 2, 1,
        // 0, 0 and -1 as four bytes of 255.
        for (size_t i = 0; i < words.size(); i++)
            for (int k = 0; k < 4; k++) b[i * 4 + k] = uint8_t(uint32_t(words[i]) >> (8 * k));
        a.data = b;
    }
    // A refused action is only logged; the caller gets no result to test.
    if (int r = undo_add_action(&a, &e->undo)) tlog_printf("undo_add_action(): action %d error %d\n", int(type), r);
}

}  // namespace

bool sound_net_is_selected(const tembra_net* net, int slot) {
    if (slot <= 0 || uint32_t(slot) >= net->slot_count) return false;
    const tembra_module& m = net->modules[slot];
    return (m.flags & TEMBRA_USED) && (m.flags & TEMBRA_SELECTED) && !(m.flags & SOUND_NET_HIDDEN);
}

std::vector<int32_t> sound_net_selected_list(tembra_net* net) {
    std::vector<int32_t> out;
    for (uint32_t i = 1; i < net->slot_count; i++)
        if (sound_net_is_selected(net, int(i))) out.push_back(int32_t(i));
    return out;
}

// Calls fn(source, source's output index, destination, destination's input
// index, outside module) for every link between a selected module and an
// existing unselected one; an index the other list lacks is -1.
template <class Fn>
static void for_each_border_link(tembra_net* net, Fn fn) {
    // Walking from the selected ends only means a crossing link is not met a second time from its
    // outside end.
    for (uint32_t s = 1; s < net->slot_count; s++) {
        if (!sound_net_is_selected(net, int(s))) continue;
        tembra_module* m = &net->modules[s];
        for (int side = 0; side < 2; side++) {
            const int32_t* list = side ? m->out_links : m->in_links;
            uint32_t n = side ? m->out_link_count : m->in_link_count;
            for (uint32_t i = 0; i < n; i++) {
                int o = list[i];
                tembra_module* om = used(net, o);
                // Drops empty places, slots without a module and links that stay inside the
                // selection. Slot 0 never counts as selected, so a link to the Output module is a
                // border link.
                if (!om || sound_net_is_selected(net, o)) continue;
                // The order of arguments keeps the source first on both sides. If selected module
                // 5 has 9 at place 2 of its outputs and 9 has 5 at place 0 of its inputs, the call
                // is fn(5, 2, 9, 0, 9).
                if (side)
                    fn(int32_t(s), int32_t(i), o, index_in(om->in_links, om->in_link_count, int(s)), o);
                else
                    fn(o, index_in(om->out_links, om->out_link_count, int(s)), int32_t(s), int32_t(i), o);
            }
        }
    }
}

// Splits the border links by direction. A module that both feeds the selection and is fed by it
// shows up in both arrays.
void sound_net_get_boundary_links(tembra_net* net, sound_net_boundary* b, bool once) {
    b->inputs.clear();
    b->outputs.clear();
    for_each_border_link(net, [&](int32_t src, int32_t si, int32_t, int32_t di, int32_t outside) {
        bool input = outside == src;
        std::vector<int32_t>& arr = input ? b->inputs : b->outputs;
        // The index kept is the place in the outside module's own list, because that place
        // outlives the selected module and can take a new link.
        int32_t idx = input ? si : di;
        // A link the outside module does not list has no place to reuse and is left out, so the
        // stored indexes are never negative.
        if (idx < 0) return;
        if (once)
            for (size_t i = 0; i < arr.size(); i += 2)
                if (arr[i] == outside) return;
        arr.insert(arr.end(), {outside, idx});
    });
}

// Depth-first walk along output links. The start need not be selected, but it must be able to send
// the asked kind.
bool sound_net_module_reaches(tembra_net* net, int from, int to, int kind) {
    tembra_module* f = used(net, from);
    if (!f) return false;
    auto sends = [kind](const tembra_module* m) {
        if (kind == 1)
            return (m->flags & (TEMBRA_GENERATOR | TEMBRA_EFFECT)) &&
                   !(m->flags & (TEMBRA_NO_AUDIO_OUTPUT | TEMBRA_NO_AUDIO_RENDER));
        // Each kind other than 1 is treated as controller events.
        return (m->flags2 & TEMBRA_F2_SENDS_EVENTS) != 0;
    };
    auto receives = [kind](const tembra_module* m) {
        if (kind == 1) return (m->flags & (TEMBRA_EFFECT | TEMBRA_OUTPUT)) && !(m->flags & TEMBRA_NO_AUDIO_RENDER);
        // A generator accepts events by its type alone; other modules need the flag.
        return (m->flags & TEMBRA_GENERATOR) || (m->flags2 & TEMBRA_F2_TAKES_EVENTS);
    };
    if (!sends(f)) return false;
    // Each module is entered once, so cycles through the selection end.
    std::vector<uint8_t> seen(net->slot_count, 0);
    std::vector<int> stack{from};
    seen[size_t(from)] = 1;
    while (!stack.empty()) {
        tembra_module* m = &net->modules[stack.back()];
        stack.pop_back();
        for (uint32_t i = 0; i < m->out_link_count; i++) {
            int o = m->out_links[i];
            tembra_module* om = used(net, o);
            if (!om || !receives(om)) continue;
            // The target is compared before the selection test, since it normally lies outside.
            // With 3 -> 5 -> 9 and only 5 selected, 5 is pushed from 3 and 9 is then found from 5.
            // A direct link from 3 to 9 would count as well.
            if (o == to) return true;
            if (!seen[size_t(o)] && sound_net_is_selected(net, o) && sends(om)) {
                seen[size_t(o)] = 1;
                stack.push_back(o);
            }
        }
    }
    return false;
}

int sound_net_detach_selected(zintra_engine* e, int current) {
    tembra_net* net = e->net;
    std::vector<int32_t> quads;
    for_each_border_link(net, [&](int32_t src, int32_t si, int32_t dst, int32_t di, int32_t) {
        quads.insert(quads.end(), {src, si, dst, di});
    });
    if (quads.empty()) return 0;
    add_action(e, ZINTRA_ACT_REMOVE_LINKS, current, 0, quads);
    undo_next_level(&e->undo);
    // Four integers describe one link, so 8 integers mean 2 links.
    return int(quads.size() / 4);
}

int sound_net_delete_selected(zintra_engine* e, int current, bool retain_links) {
    tembra_net* net = e->net;
    std::vector<int32_t> list = sound_net_selected_list(net);
    if (list.empty()) return 0;
    std::vector<int32_t> quads;
    if (retain_links) {
        sound_net_boundary b;
        sound_net_get_boundary_links(net, &b, true);
        // Tries each source against each destination: 2 sources and 3 destinations give up to 6
        // new links.
        for (size_t i = 0; i < b.inputs.size(); i += 2)
            for (size_t j = 0; j < b.outputs.size(); j += 2) {
                int s = b.inputs[i], d = b.outputs[j];
                // A module on both sides of the selection would otherwise be linked to itself.
                if (s == d) continue;
                if (!sound_net_module_reaches(net, s, d, 1) &&
                    !sound_net_module_reaches(net, s, d, 2))
                    continue;
                // Two modules that are already linked, in whatever state is reported, are left as
                // they are.
                if (tembra_module_link_state(s, d, net) != 0) continue;
                int32_t si = b.inputs[i + 1], di = b.outputs[j + 1];
                // One list place holds one link: a second link through the
                // same place is appended instead.
                for (size_t q = 0; q < quads.size(); q += 4) {
                    // If source 3 held the selection at place 0 and now feeds both 8 and 9, the
                    // first link takes place 0 and the second is recorded with -1.
                    if (quads[q] == s && quads[q + 1] == si) si = -1;
                    if (quads[q + 2] == d && quads[q + 3] == di) di = -1;
                }
                quads.insert(quads.end(), {s, si, d, di});
            }
    }
    // The deletion comes before the new links, because until then the places they reuse still hold
    // the deleted modules.
    add_action(e, ZINTRA_ACT_DELETE_MODULES, current, int32_t(list.size()), list);
    if (!quads.empty()) add_action(e, ZINTRA_ACT_ADD_LINKS, current, 0, quads);
    undo_next_level(&e->undo);
    return int(list.size());
}

namespace {

// Clears the mark in every slot, slot 0 included, since that one is marked for the save too.
void clear_selected2(tembra_net* net) {
    for (uint32_t i = 0; i < net->slot_count; i++) net->modules[i].flags2 &= ~TEMBRA_F2_SAVE_MARK;
}

}  // namespace

int sound_net_selection_to_metamodule(zintra_engine* e, int current, int layer,
                                      const char* tmp_name, int* new_module) {
    tembra_net* net = e->net;
    std::vector<int32_t> list = sound_net_selected_list(net);
    if (list.empty()) return SOUND_NET_META_NO_SELECTION;

    // The saved project holds the selection and the Output module.
    for (int32_t s : list) net->modules[s].flags2 |= TEMBRA_F2_SAVE_MARK;
    net->modules[0].flags2 |= TEMBRA_F2_SAVE_MARK;
    const uint32_t save_flags = ZINTRA_SAVE_SELECTION | ZINTRA_SAVE_COMPACT;
    // Built after the marks are set and with the same flags as the save, so that it matches the
    // numbering of the saved project.
    int32_t* remap = zintra_save_get_mod_remap_table(e, save_flags);

    // 64 bits keep the sums below from overflowing: two positions of 2000000000 add up to
    // 4000000000 before the halving.
    int64_t min_x = INT32_MAX, max_x = INT32_MIN, min_y = INT32_MAX, max_y = INT32_MIN;
    for (int32_t s : list) {
        const tembra_module& m = net->modules[s];
        min_x = std::min<int64_t>(min_x, m.x), max_x = std::max<int64_t>(max_x, m.x);
        min_y = std::min<int64_t>(min_y, m.y), max_y = std::max<int64_t>(max_y, m.y);
    }
    int cx = int((min_x + max_x) / 2), cy = int((min_y + max_y) / 2);
    sound_net_boundary b;
    // Repeats are kept here, as each incoming link is made again later and the checks below must
    // see all of them.
    sound_net_get_boundary_links(net, &b, false);

    int entry = -1, exit = -1;
    bool ok = true;
    for (size_t i = 0; i < b.inputs.size(); i += 2) {
        // The array names the outside source only; its output place leads to the selected module
        // it feeds. Several sources are accepted as long as they feed the same module.
        int to = net->modules[b.inputs[i]].out_links[b.inputs[i + 1]];
        if (entry >= 0 && to != entry) ok = false;
        entry = to;
    }
    for (size_t i = 0; i < b.outputs.size(); i += 2) {
        // On this side the outside module is compared, so several selected modules may feed it.
        if (exit >= 0 && b.outputs[i] != exit) ok = false;
        exit = b.outputs[i];
    }
    // Common exit once the marks and the table exist; a return that went around it would leave
    // them behind.
    auto finish = [&](int r) {
        tmem_free(remap);
        clear_selected2(net);  // or the next copy would take these modules along
        tfs_remove_file(tmp_name);
        return r;
    };
    if (!ok) return finish(SOUND_NET_META_TOPOLOGY);

    // Without an incoming link, the first module in slot order that has no inputs and can take
    // events is used. It stays -1 when there is none.
    int input = entry;
    if (input < 0)
        for (int32_t s : list) {
            const tembra_module& m = net->modules[s];
            bool no_inputs = true;
            // The list may contain empty places, so a count above zero does not prove that a link
            // exists.
            for (uint32_t i = 0; i < m.in_link_count; i++) no_inputs = no_inputs && m.in_links[i] < 0;
            if (no_inputs && ((m.flags & TEMBRA_GENERATOR) || (m.flags2 & TEMBRA_F2_TAKES_EVENTS))) {
                input = s;
                break;
            }
        }

    // A selection that feeds an outside module is saved feeding the Output
    // module instead, for the time of the save.
    std::vector<int32_t> temp_links;
    // An exit of 0 already is the Output module and -1 means nothing is fed; neither needs a
    // temporary link. Modules already linked with the Output module are passed over, since the
    // toggle would cut that link.
    if (exit > 0)
        for (int32_t s : list)
            if (tembra_module_link_state(s, exit, net) == 2 && tembra_module_link_state(s, 0, net) == 0)
                temp_links.push_back(s);
    auto toggle_temp = [&] {
        zintra_sound_lock lock(e);
        for (int32_t s : temp_links) tembra_toggle_link(0, s, net);
    };
    if (!temp_links.empty()) toggle_temp();
    int save_err = zintra_save_proj_to_file(tmp_name, save_flags, e);
    // The second toggle undoes the first, so it has to run before the save result can cause a
    // return.
    if (!temp_links.empty()) toggle_temp();
    if (save_err) return finish(SOUND_NET_META_SAVE_ERROR);

    // The MetaModule loads its project on a detached slot, while the sound
    // plays on.
    int slot = -1, load_err = -1;
    // Both values keep -1 when the type is not found or no slot can be reserved, which ends as a
    // load error below.
    if (tembra_handler h = tembra_find_type("MetaModule", net)) {
        const int reserved = zintra_reserve_module(-1, e);
        if (reserved >= 0) slot = tembra_add_module(reserved, h, nullptr, 0, cx, cy, layer, e->bpm, e->speed, net);
        if (slot >= 0) {
            tembra_send_cmd(slot, TEMBRA_CMD_SETUP_FINISHED, net);
            load_err = metamodule_load(tmp_name, 0, slot, net);
            if (load_err) {
                // The project stays as it was: no empty MetaModule is left.
                tembra_remove_module(slot, net);
                slot = -1;
            } else {
                tembra_send_ctl(slot, 0, 8192, net);
                // The saved project has its own numbering, so the slot number is translated
                // through the table first.
                if (input >= 0 && remap) tembra_send_ctl(slot, 1, remap[input], net);
            }
        }
        zintra_attach_module(reserved, e);
    }
    if (new_module) *new_module = slot;
    if (load_err) return finish(SOUND_NET_META_LOAD_ERROR);

    std::vector<int32_t> quads;
    for (size_t i = 0; i < b.inputs.size(); i += 2) quads.insert(quads.end(), {b.inputs[i], b.inputs[i + 1], slot, -1});
    // One link is enough however many selected modules fed the exit. Here 0 is valid, because the
    // new module must then feed the Output module.
    if (exit >= 0) quads.insert(quads.end(), {slot, -1, exit, -1});

    add_action(e, ZINTRA_ACT_DELETE_MODULES, current, int32_t(list.size()), list);
    // Leaves the new module as the only selected one.
    tembra_unselect_modules(net);
    tembra_set_module_flags(slot, TEMBRA_SELECTED, 0, net);
    add_action(e, ZINTRA_ACT_LOAD_MODULE, slot, slot, {});
    if (!quads.empty()) add_action(e, ZINTRA_ACT_ADD_LINKS, slot, 0, quads);
    undo_next_level(&e->undo);
    return finish(SOUND_NET_META_DONE);
}
