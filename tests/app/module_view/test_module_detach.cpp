// Detach, relinking delete and the link analysis behind them, on a small
// engine with undo: every operation is one undo step that restores the
// network exactly.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "app/module_view/module_detach.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tundo.h"
#include "synth/modules/control/tembra_metamodule.h"
#include "synth/net/tembra.h"
#include "tests/synth/project/fixture.h"
#include "tests/synth/project/lock_watch.h"

namespace {

struct mod_state {
    uint32_t flags;
    int32_t x, y;
    std::vector<int32_t> in, out;
    bool operator==(const mod_state&) const = default;
};
using net_state = std::map<int, mod_state>;

std::vector<int32_t> live(const int32_t* l, uint32_t n) {
    std::vector<int32_t> v;
    for (uint32_t i = 0; i < n; i++)
        if (l[i] >= 0) v.push_back(l[i]);
    return v;
}

class ModuleDetach : public proj::Engine {
protected:
    void SetUp() override {
        make(ZINTRA_NO_SOUND_THREAD);
        tembra_remove_module(module, e->net);  // the recorder is not wanted here
    }
    int add(const char* type, int x = 0) {
        int s = tembra_add_module(-1, tembra_find_type(type, e->net), nullptr, 0, x, 10, 0, 125, 6, e->net);
        EXPECT_GE(s, 1);
        tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, e->net);
        return s;
    }
    int gen(int x = 0) { return add("Analog generator", x); }
    int fx(int x = 0) { return add("Amplifier", x); }
    void link(int from, int to) { tembra_toggle_link(to, from, e->net); }
    bool linked(int from, int to) {
        tembra_module* m = tembra_get_module(to, e->net);
        for (int32_t v : live(m->in_links, m->in_link_count))
            if (v == from) return true;
        return false;
    }
    void select(std::initializer_list<int> mods) {
        for (int m : mods) tembra_set_module_flags(m, TEMBRA_SELECTED, 0, e->net);
    }
    net_state snapshot() {
        net_state s;
        for (uint32_t i = 0; i < e->net->slot_count; i++)
            if (tembra_module* m = tembra_get_module(int(i), e->net))
                s[int(i)] = {m->flags & (TEMBRA_USED | TEMBRA_GENERATOR | TEMBRA_EFFECT | TEMBRA_OUTPUT), m->x, m->y,
                             live(m->in_links, m->in_link_count), live(m->out_links, m->out_link_count)};
        return s;
    }
    uint32_t steps() const { return e->undo.position; }
    // Undo then redo of the last step: the network goes back to `before`
    // and forward to `after`.
    void check_undo(const net_state& before) {
        net_state after = snapshot();
        execute_undo(&e->undo);
        EXPECT_EQ(snapshot(), before);
        execute_redo(&e->undo);
        EXPECT_EQ(snapshot(), after);
    }
};

TEST_F(ModuleDetach, BoundaryAndReachability) {
    // A -> X -> Y -> B -> Output, C -> Y, X selected and Y selected.
    int a = gen(), c = gen(), x = fx(), y = fx(), b = fx();
    link(a, x), link(x, y), link(c, y), link(y, b), link(b, 0);
    select({x, y});
    sound_net_boundary bd;
    sound_net_get_boundary_links(e->net, &bd, false);
    EXPECT_EQ(bd.inputs, (std::vector<int32_t>{a, 0, c, 0}));
    EXPECT_EQ(bd.outputs, (std::vector<int32_t>{b, 0}));

    struct Case {
        int from, to, kind;
        bool want;
    };
    const Case cases[] = {
        {a, b, 1, true},   // through X and Y
        {c, b, 1, true},   // through Y
        {a, y, 1, true},   // the target itself may be selected
        {b, 0, 1, true},   // direct link
        {a, 0, 1, false},  // B is not selected: no passage
        {x, a, 1, false},  // against the links
        {a, b, 2, false},  // no controller links here
        {b, a, 1, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(sound_net_module_reaches(e->net, k.from, k.to, k.kind), k.want) << k.from << "->" << k.to;

    // A module hidden from the view (flag 0x800) is out of the selection:
    // the passage is cut.  Its layer plays no part.
    tembra_get_module(y, e->net)->layer = 3;
    EXPECT_TRUE(sound_net_module_reaches(e->net, a, b, 1));
    tembra_get_module(y, e->net)->flags |= 0x800;
    EXPECT_FALSE(sound_net_module_reaches(e->net, a, b, 1));
    tembra_get_module(y, e->net)->flags &= ~0x800u;
    // A selected module that sends no audio passes none on.
    tembra_get_module(y, e->net)->flags |= TEMBRA_NO_AUDIO_OUTPUT;
    EXPECT_FALSE(sound_net_module_reaches(e->net, a, b, 1));
    tembra_get_module(y, e->net)->flags &= ~TEMBRA_NO_AUDIO_OUTPUT;
    // A loop inside the selection ends the search.
    tembra_get_module(y, e->net)->layer = 0;
    link(y, x);
    EXPECT_FALSE(sound_net_module_reaches(e->net, a, c, 1));
}

TEST_F(ModuleDetach, DetachCutsOnlyBorderLinks) {
    int a = gen(), x = fx(), y = fx(), b = fx();
    link(a, x), link(x, y), link(y, b), link(b, 0), link(y, 0);
    select({x, y});
    net_state before = snapshot();
    EXPECT_EQ(sound_net_detach_selected(e, x), 3);
    EXPECT_FALSE(linked(a, x));
    EXPECT_FALSE(linked(y, b));
    EXPECT_FALSE(linked(y, 0));
    EXPECT_TRUE(linked(x, y));
    EXPECT_TRUE(linked(b, 0));
    check_undo(before);

    // Now nothing crosses the border: no step is recorded.
    execute_redo(&e->undo);
    uint32_t n = steps();
    EXPECT_EQ(sound_net_detach_selected(e, x), 0);
    EXPECT_EQ(steps(), n);
}

TEST_F(ModuleDetach, DeleteRetainingLinks) {
    struct Case {
        const char* name;
        bool retain;
    };
    for (Case k : {Case{"yes", false}, Case{"retain", true}}) {
        SCOPED_TRACE(k.name);
        TearDown();  // a fresh engine for each case
        SetUp();
        // A -> X -> Y -> B -> Output; X also feeds C, and A already feeds C.
        int a = gen(), x = fx(), y = fx(), b = fx(), c = fx();
        link(a, x), link(x, y), link(y, b), link(b, 0), link(x, c), link(a, c), link(c, 0);
        select({x, y});
        net_state before = snapshot();
        EXPECT_EQ(sound_net_delete_selected(e, x, k.retain), 2);
        EXPECT_EQ(tembra_get_module(x, e->net), nullptr);
        EXPECT_EQ(tembra_get_module(y, e->net), nullptr);
        EXPECT_EQ(linked(a, b), k.retain);
        tembra_module* ma = tembra_get_module(a, e->net);
        EXPECT_EQ(live(ma->out_links, ma->out_link_count).size(), k.retain ? 2u : 1u);  // C once
        check_undo(before);
    }
}

TEST_F(ModuleDetach, RetainOneSourceTwoDestinations) {
    // A -> X, X -> B, X -> C: A is linked to both, its list place reused once.
    int a = gen(), x = fx(), b = fx(), c = fx();
    link(a, x), link(x, b), link(x, c), link(b, 0), link(c, 0);
    select({x});
    net_state before = snapshot();
    EXPECT_EQ(sound_net_delete_selected(e, x, true), 1);
    EXPECT_TRUE(linked(a, b));
    EXPECT_TRUE(linked(a, c));
    check_undo(before);

    // Nothing selected: nothing recorded.
    uint32_t n = steps();
    tembra_unselect_modules(e->net);
    EXPECT_EQ(sound_net_delete_selected(e, a, true), 0);
    EXPECT_EQ(steps(), n);
}

// An effect chain fed from outside becomes one MetaModule in its place:
// the outside source feeds it, it feeds the chain's destination; one undo
// step puts the chain back.
TEST_F(ModuleDetach, MetaModuleReplacesAChain) {
    for (bool to_output : {true, false}) {
        SCOPED_TRACE(to_output ? "to the Output" : "to an outside effect");
        TearDown();
        SetUp();
        int g = gen(0), x = fx(100), y = fx(300), b = fx(400);
        link(g, x), link(x, y), link(b, 0);
        link(y, to_output ? 0 : b);
        select({x, y});
        net_state before = snapshot();
        int m = -1;
        ASSERT_EQ(sound_net_selection_to_metamodule(e, x, 2, SOUND_NET_META_FILE, &m), SOUND_NET_META_DONE);
        EXPECT_EQ(tfs_get_file_size(SOUND_NET_META_FILE), 0);
        tembra_module* mm = tembra_get_module(m, e->net);
        ASSERT_NE(mm, nullptr);
        EXPECT_STREQ(tembra_type_name(mm->handler, e->net), "MetaModule");
        EXPECT_EQ(mm->x, 200);
        EXPECT_EQ(mm->layer, 2);
        EXPECT_TRUE(mm->flags & TEMBRA_SELECTED);
        EXPECT_EQ(tembra_get_module(y, e->net), nullptr);
        // Inside: the Output and the two effects; the input is the first
        // effect, at its compact index 1.
        auto* d = static_cast<metamodule_data*>(mm->data);
        zintra_engine* in = metamodule_engine(d);
        ASSERT_NE(in, nullptr);
        int inner = 0;
        for (uint32_t i = 0; i < in->net->slot_count; i++) inner += tembra_get_module(int(i), in->net) != nullptr;
        EXPECT_EQ(inner, 3);
        EXPECT_EQ(d->ctl[METAMODULE_INPUT], 1);
        EXPECT_TRUE(linked(g, m));
        EXPECT_TRUE(linked(m, to_output ? 0 : b));
        EXPECT_EQ(linked(m, 0), to_output);  // the temporary Output link is gone
        EXPECT_TRUE(linked(b, 0));
        for (uint32_t i = 0; i < e->net->slot_count; i++)
            EXPECT_FALSE(e->net->modules[i].flags2 & TEMBRA_F2_SAVE_MARK) << i;
        check_undo(before);
    }
}

// The MetaModule loads the saved selection while the sound plays on: the
// sound lock is taken only to add its slot and link it, and the selection's
// modules close outside it; undo and redo likewise.
TEST_F(ModuleDetach, MetaModuleIsBuiltOutsideTheSoundLock) {
    int g = gen(0), x = fx(100), y = fx(300);
    link(g, x), link(x, y), link(y, 0);
    select({x, y});
    lockwatch::watch w;
    w.attach(e);
    int m = -1;
    ASSERT_EQ(sound_net_selection_to_metamodule(e, x, 0, SOUND_NET_META_FILE, &m), SOUND_NET_META_DONE);
    execute_undo(&e->undo);
    execute_redo(&e->undo);
    w.detach();
    EXPECT_NE(tembra_get_module(m, e->net), nullptr);
    EXPECT_EQ(w.faults, std::vector<std::string>{});
    EXPECT_GT(w.holds, 0);
}

TEST_F(ModuleDetach, MetaModuleRefusalsChangeNothing) {
    int g1 = gen(), g2 = gen(), x = fx(), y = fx(), b = fx();
    link(g1, x), link(g2, y), link(x, 0), link(y, 0), link(b, 0);
    struct Case {
        const char* name;
        std::vector<int> sel;
        const char* file;
        int want;
    };
    const Case cases[] = {
        {"fed at two modules", {x, y}, SOUND_NET_META_FILE, SOUND_NET_META_TOPOLOGY},
        {"feeds two modules", {g1, g2}, SOUND_NET_META_FILE, SOUND_NET_META_TOPOLOGY},
        {"unwritable file", {x}, "3:/no such folder/metamodule.zintra", SOUND_NET_META_SAVE_ERROR},
        {"no selection", {}, SOUND_NET_META_FILE, SOUND_NET_META_NO_SELECTION},
    };
    net_state before = snapshot();
    uint32_t n = steps();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        tembra_unselect_modules(e->net);
        for (int s : k.sel) select({s});
        // A file left by an earlier run goes too (without a selection the
        // command does nothing at all).
        bool stale = k.want != SOUND_NET_META_NO_SELECTION;
        if (int fd = stale ? tfs_open(nullptr, k.file, "wb") : 0; fd > 0) {
            tfs_putc('x', fd);
            tfs_close(fd);
        }
        EXPECT_EQ(sound_net_selection_to_metamodule(e, 1, 0, k.file, nullptr), k.want);
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(steps(), n);
        EXPECT_EQ(tfs_get_file_size(k.file), 0);
        for (uint32_t i = 0; i < e->net->slot_count; i++)
            EXPECT_FALSE(e->net->modules[i].flags2 & TEMBRA_F2_SAVE_MARK) << i;
    }
}

// The new MetaModule cannot load the saved selection (here no file can be
// opened once the selection is saved, outside the sound lock): it goes
// again, and the project, its undo steps and its selection are as they were.
TEST_F(ModuleDetach, MetaModuleThatCannotLoadIsRemoved) {
    int g = gen(), x = fx();
    link(g, x), link(x, 0);
    struct no_files {
        std::vector<int> fds;
        void release() {
            for (int fd : fds) tfs_close(fd);
            fds.clear();
        }
        static int cb(int op, void* o, zintra_engine*) {
            auto* self = static_cast<no_files*>(o);
            if (op == ZINTRA_SOUND_LOCK) self->release();
            if (op == ZINTRA_SOUND_UNLOCK && self->fds.empty() && tfs_get_file_size(SOUND_NET_META_FILE) > 0)
                while (int fd = tfs_open(nullptr, "/dev/null", "rb")) self->fds.push_back(fd);
            return 0;
        }
    } spy;
    net_state before = snapshot();
    uint32_t n = steps();
    select({x});
    e->sound_ctl = no_files::cb;
    e->ctl_object = &spy;
    int made = 0;
    EXPECT_EQ(sound_net_selection_to_metamodule(e, 1, 0, SOUND_NET_META_FILE, &made), SOUND_NET_META_LOAD_ERROR);
    spy.release();
    e->sound_ctl = nullptr;
    e->ctl_object = nullptr;
    EXPECT_EQ(made, -1);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(steps(), n);
    EXPECT_EQ(tfs_get_file_size(SOUND_NET_META_FILE), 0);
}

}  // namespace
