// The module menu on the main window: every command is one undo step that
// undo takes back exactly and redo makes again.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/module_view/sound_net.h"
#include "app/core/zintra_text.h"
#include "engine/controls/button.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/scrollbar.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tundo.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "tests/app/shell/dialog_driver.h"
#include "tests/app/shell/shell_locale.h"
#include "tests/app/shell/temp_cwd.h"
#include "tests/support/testsupport.h"

namespace {

// Runs the module commands on a small chain, a -> x -> y -> b -> Output, and compares the whole
// net before and after. snapshot() turns the net into a map from slot number to mod_state, and
// check_undo() uses two such maps to prove that a command was one undo step. Message dialogs are
// answered with answer(), while modal file dialogs are served by a hook that must be set before
// the command runs. The fixture owns the view that the program points to, so it has to be unhooked
// before the program is torn down.
struct mod_state {
    // Holds only the bits snapshot() keeps; the selection is not among them.
    uint32_t flags;
    std::string type;
    int32_t x, y;
    std::vector<int32_t> in, out;
    // Compares all the members, so a field added here becomes part of the undo checks once
    // snapshot() fills it.
    bool operator==(const mod_state&) const = default;
};
using net_state = std::map<int, mod_state>;

// Negative entries are empty places in a link list and are dropped: {3, -1, 5} gives {3, 5}. Two
// lists that differ only in their gaps therefore compare equal, but the order of the links still
// counts.
std::vector<int32_t> live(const int32_t* l, uint32_t n) {
    std::vector<int32_t> v;
    for (uint32_t i = 0; i < n; i++)
        if (l[i] >= 0) v.push_back(l[i]);
    return v;
}

class ModuleMenu : public mainwin::DialogDriver {
protected:
    std::unique_ptr<mainwin::temp_cwd> cwd;
    sound_net_view view{};
    int a = -1, x = -1, y = -1, b = -1;  // generator A -> X -> Y -> B -> Output

    void SetUp() override {
        DialogDriver::SetUp();
        // The directory is made before boot() and released after the base TearDown(), so it exists
        // for as long as the program runs. file() depends on it.
        cwd = std::make_unique<mainwin::temp_cwd>();
        boot();
        ASSERT_NE(open_driven(), nullptr);
        view.win = d->sound_net_main_win;
        view.main_win = main_win;
        view.main = d;
        view.snap = 1;
        // With snap on and a grid of 16, modules placed by the add command are expected on
        // multiples of 16.
        view.grid_x = view.grid_y = 16;
        // The program now points at a member of this fixture; TearDown() must take the pointer
        // back.
        d->sound_net = &view;
        a = add("Analog generator", 100, 100), x = add("Amplifier", 200, 100);
        y = add("Amplifier", 300, 100), b = add("Amplifier", 400, 100);
        link(a, x), link(x, y), link(y, b), link(b, 0);
        tembra_unselect_modules(e->net);
        // The chain was built by direct calls. Clearing the undo list makes the command under test
        // its first step, and tests may count from position 0.
        undo_reset(&e->undo);
    }
    void TearDown() override {
        // d is still null if SetUp() stopped early. The view is unhooked first so that the base
        // TearDown() does not meet it.
        if (d) d->sound_net = nullptr;
        DialogDriver::TearDown();
        cwd.reset();
    }
    // Adds a module directly, not through a menu command. Slot 0 belongs to the Output module, so
    // a good result is 1 or more.
    int add(const char* type, int px, int py) {
        int s = tembra_add_module(-1, tembra_find_type(type, e->net), nullptr, 0, px, py, 0, 125, 6, e->net);
        EXPECT_GE(s, 1);
        tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, e->net);
        return s;
    }
    // Takes source then destination, the reverse of the call beneath it. It toggles: linking the
    // same pair twice removes the link.
    void link(int from, int to) { tembra_toggle_link(to, from, e->net); }
    // Looks only at the inputs of the destination, and gives false when its slot is empty, as
    // after a delete.
    bool linked(int from, int to) {
        tembra_module* m = tembra_get_module(to, e->net);
        if (!m) return false;
        for (int32_t v : live(m->in_links, m->in_link_count))
            if (v == from) return true;
        return false;
    }
    // Replaces the whole selection but leaves e->sel_module alone. Commands that work on the
    // current module need that set as well.
    void select(std::initializer_list<int> mods) {
        tembra_unselect_modules(e->net);
        for (int m : mods) tembra_set_module_flags(m, TEMBRA_SELECTED, 0, e->net);
    }
    net_state snapshot() {
        net_state s;
        // The selection and other passing bits are masked out, so a command may change what is
        // selected without failing the undo comparison.
        const uint32_t kept = TEMBRA_USED | TEMBRA_MUTE | TEMBRA_SOLO | TEMBRA_BYPASS;
        // Empty slots get no entry. Since the slot is the key, a module that comes back in a
        // different slot makes the maps differ.
        for (uint32_t i = 0; i < e->net->slot_count; i++)
            if (tembra_module* m = tembra_get_module(int(i), e->net)) {
                // The name may be null, and a std::string can't be built from a null pointer.
                const char* t = tembra_type_name(m->handler, e->net);
                s[int(i)] = {m->flags & kept, t ? t : "", m->x, m->y, live(m->in_links, m->in_link_count),
                             live(m->out_links, m->out_link_count)};
            }
        return s;
    }
    // Includes the Output module, so the untouched chain counts 5.
    int count() { return int(snapshot().size()); }
    // The last command was one undo step: undo gives `before`, redo what it made.
    void check_undo(const net_state& before) {
        // Must be taken before the undo, as it is what the redo is measured against. The net is
        // left in the redone state: a caller that wants the start back has to undo once more.
        net_state after = snapshot();
        execute_undo(&e->undo);
        EXPECT_EQ(snapshot(), before);
        execute_redo(&e->undo);
        EXPECT_EQ(snapshot(), after);
    }
    // Finds the row of a type in the type table by its name, skipping null rows. An unknown name
    // gives -1, which module_add_new() refuses.
    static int row_of(const char* type) {
        for (int r = 0; r < TEMBRA_TYPE_COUNT; r++)
            if (tembra_module_types()[r] && std::string(tembra_type_name(tembra_module_types()[r], nullptr)) == type)
                return r;
        return -1;
    }
    // The next modal file dialog takes `path` ("" cancels).
    void choose_next_file(const std::string& path) {
        // The hook runs later, inside the modal loop, so it holds its own copy of the path. It
        // returns false as long as no file dialog is open, and true once it has made the choice.
        mainwin::g_during_modal = [this, path] {
            fdialog_data* fd = fdialog_get_data(find_window_by_handler(root, fdialog_handler));
            if (!fd) return false;
            choose_in(fd, path);
            return true;
        };
    }
    // Splits the path after its last slash, which stays with the directory: "/tmp/t/amp.zinsynth"
    // becomes "/tmp/t/" and "amp.zinsynth". An empty path presses Cancel instead.
    void choose_in(fdialog_data* fd, const std::string& path) {
        if (path.empty()) {
            invoke_window_action(fd->cancel_button);
            return;
        }
        size_t slash = path.rfind('/');
        fdialog_set_path(fd, path.substr(0, slash + 1).c_str());
        fdialog_set_name(fd, path.substr(slash + 1).c_str(), 0);
        fdialog_choose(fd->win, fd->ok_button, &wm);
    }
    std::string file(const std::string& name) { return cwd->dir + "/" + name; }
};

TEST_F(ModuleMenu, MenuTextFollowsSnap) {
    sound_net_make_menu(&view);
    std::string text = view.menu_text;
    // Starts at 1 because the last row has no line break after it: 22 breaks make 23 rows.
    int lines = 1;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 23);
    EXPECT_EQ(text.rfind("New\nDelete\nReplace\nLoad\nSave\nFind@\nSelect/unselect all@\n", 0), 0u) << text;
    EXPECT_NE(text.find("Make MetaModule@\nToggle mute\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "Don't snap to grid");
    // The command must rebuild the text itself, as the test does not call sound_net_make_menu()
    // again before reading it.
    module_menu_op(&view, MODULE_MENU_SNAP);
    EXPECT_EQ(view.snap, 0);
    text = view.menu_text;
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "Snap to grid");

    // The Russian menu is longer than 256 bytes and still whole.
    shelltest::set_locale("ru_RU");
    sound_net_make_menu(&view);
    // The text is already in the view, so the locale can go back at once and does not leak into
    // what follows.
    shelltest::clear_locale();
    text = view.menu_text;
    EXPECT_GT(text.size(), 256u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 22);
    // Snap was switched off above, so the last row is the one that offers to turn it on.
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "Привязать к сетке");
}

TEST_F(ModuleMenu, AddNewRefusesBadRowsAndPlacesAtThePendingPosition) {
    // Row 0 is refused like the rows outside the table; TEMBRA_TYPE_COUNT is the first one past
    // its end. Undo position 0 then shows that a refusal leaves no step behind.
    for (int bad : {-1, 0, TEMBRA_TYPE_COUNT, 1000}) EXPECT_EQ(module_add_new(bad, 0, 1, main_win), -1) << bad;
    EXPECT_EQ(e->undo.position, 0u);

    struct Case {
        int px, py, vx;
        int want_x, want_y;
    };
    // No pending position: the centre of the view, snapped.
    const Case cases[] = {{ZINTRA_NO_PENDING_POS, ZINTRA_NO_PENDING_POS, 100, 416, 512}, {7, -9, 0, 0, -16}};
    // The second case gives a pending position off the grid: 7 becomes 0 and -9 becomes -16.
    // Merely cutting toward zero would turn -9 into 0.
    for (const Case& k : cases) {
        d->pending_x = k.px, d->pending_y = k.py, e->view_x = k.vx, e->view_y = 0;
        // Taken anew in each round, because check_undo() ends with a redo and the module added
        // before is still there.
        net_state before = snapshot();
        ASSERT_EQ(module_add_new(row_of("Amplifier"), 0, 1, main_win), 0);
        tembra_module* m = tembra_get_module(e->sel_module, e->net);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->x, k.want_x);
        EXPECT_EQ(m->y, k.want_y);
        check_undo(before);
    }
}

TEST_F(ModuleMenu, ReplaceKeepsSlotPositionAndLinksButNotOnTheOutput) {
    // 0 is the slot of the Output module, which can't be exchanged.
    EXPECT_EQ(module_add_exchange_action(0, x, main_win), -1);
    EXPECT_EQ(module_add_exchange_action(x, 5000, main_win), -1);
    // With 1 as its second argument module_add_new() replaces the current module instead of adding
    // one, so the target is set here.
    e->sel_module = x;
    net_state before = snapshot();
    ASSERT_EQ(module_add_new(row_of("Distortion"), 1, 1, main_win), 0);
    net_state now = snapshot();
    EXPECT_EQ(now.size(), before.size());
    EXPECT_EQ(now[x].type, "Distortion");
    EXPECT_EQ(now[x].x, 200);
    // Both neighbours must still be joined to the slot: a feeds it and it feeds y.
    EXPECT_TRUE(linked(a, x) && linked(x, y));
    EXPECT_EQ(e->sel_module, x);
    check_undo(before);
}

TEST_F(ModuleMenu, DeleteThroughTheDialog) {
    struct Case {
        int button;
        std::vector<int> sel;
        int left;
        std::vector<std::pair<int, int>> links;  // expected afterwards
    };
    // Yes removes x and y, and of five modules three stay. Retain the links also joins a to b
    // across the gap. No changes nothing, so a still feeds x. An empty link list means that no
    // link is checked, not that there are none.
    const Case cases[] = {
        {0, {x, y}, 3, {}},
        {1, {x, y}, 3, {{a, b}}},
        {2, {x, y}, 5, {{a, x}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.button);
        // The selection is set again in each round, since the deletes and undos before it may have
        // changed it.
        tembra_unselect_modules(e->net);
        for (int m : k.sel) tembra_set_module_flags(m, TEMBRA_SELECTED, 0, e->net);
        net_state before = snapshot();
        module_menu_op(&view, MODULE_MENU_DELETE);
        EXPECT_EQ(top_dialog_text(), "Delete selected modules?");
        answer(k.button);
        EXPECT_EQ(top_dialog(), nullptr);
        EXPECT_EQ(count(), k.left);
        for (auto [from, to] : k.links) EXPECT_TRUE(linked(from, to)) << from << "->" << to;
        if (k.left != 5) {
            check_undo(before);
            // check_undo() left the modules deleted; this brings all five back for the next case.
            // After No there is no step to undo.
            execute_undo(&e->undo);
        }
        EXPECT_EQ(snapshot(), before);
    }
    // One source reaching two destinations through the selection.
    int c = add("Amplifier", 500, 100);
    // y now feeds both b and c, so once x and y are gone a has to feed both of them.
    link(y, c);
    select({x, y});
    module_menu_op(&view, MODULE_MENU_DELETE);
    answer(1);
    EXPECT_TRUE(linked(a, b));
    EXPECT_TRUE(linked(a, c));
    // Exactly two outputs: no link to a deleted module remains and none is doubled.
    EXPECT_EQ(live(tembra_get_module(a, e->net)->out_links, tembra_get_module(a, e->net)->out_link_count).size(), 2u);
}

TEST_F(ModuleMenu, MuteSoloBypassToggles) {
    // Mixed solo: each module toggles by its own state.
    tembra_set_module_flags(x, TEMBRA_SOLO, 0, e->net);
    select({x, y});
    // x has solo and y has not, so after the command the two must have changed places.
    net_state before = snapshot();
    module_menu_op(&view, MODULE_MENU_SOLO);
    EXPECT_FALSE(tembra_get_module(x, e->net)->flags & TEMBRA_SOLO);
    EXPECT_TRUE(tembra_get_module(y, e->net)->flags & TEMBRA_SOLO);
    check_undo(before);

    // Bypass on a generator does nothing; on an effect it toggles.
    uint32_t steps = e->undo.position;
    change_module_MSB(main_win, 2, 0, a);
    EXPECT_FALSE(tembra_get_module(a, e->net)->flags & TEMBRA_BYPASS);
    // A command that does nothing must not leave an empty undo step.
    EXPECT_EQ(e->undo.position, steps);
    e->sel_module = b;
    // With -1 as the module, the command acts on the current one, here b.
    change_module_MSB(main_win, 2, 0, -1);
    EXPECT_TRUE(tembra_get_module(b, e->net)->flags & TEMBRA_BYPASS);
    // The selection never touches the Output module.
    select({0, a});
    module_menu_op(&view, MODULE_MENU_MUTE);
    EXPECT_TRUE(tembra_get_module(a, e->net)->flags & TEMBRA_MUTE);
    EXPECT_FALSE(tembra_get_module(0, e->net)->flags & TEMBRA_MUTE);
}

TEST_F(ModuleMenu, UnmuteAllClearsSoloAndBypassToo) {
    tembra_set_module_flags(a, TEMBRA_MUTE, 0, e->net);
    tembra_set_module_flags(x, TEMBRA_SOLO, 0, e->net);
    tembra_set_module_flags(y, TEMBRA_BYPASS, 0, e->net);
    // The three flags were set by direct calls, so the command below is the only step. Its undo
    // must give each module its own flag back; snapshot() keeps all three bits.
    net_state before = snapshot();
    module_menu_op(&view, MODULE_MENU_UNMUTE_ALL);
    for (int m : {a, x, y})
        EXPECT_FALSE(tembra_get_module(m, e->net)->flags & (TEMBRA_MUTE | TEMBRA_SOLO | TEMBRA_BYPASS)) << m;
    check_undo(before);
}

TEST_F(ModuleMenu, CutAndPasteIntoAnotherProject) {
    // The other project: only its Output module, saved before the cut.
    ASSERT_EQ(zintra_save_proj_to_file(file("other.zintra").c_str(), 0, e), 0);
    // (other.zintra holds everything; strip it to the Output below.)
    select({x, y});
    net_state before = snapshot();
    module_menu_op(&view, MODULE_MENU_CUT);
    // The cut goes through a clipboard file, which is how the modules can reach a project loaded
    // afterwards.
    EXPECT_GT(tfs_get_file_size("4:/.zintra_clipboard.zinsynths"), 0);
    EXPECT_EQ(count(), 3);
    check_undo(before);

    for (bool pending : {true, false}) {
        SCOPED_TRACE(pending);
        ASSERT_EQ(zintra_load_proj_from_file(file("other.zintra").c_str(), 0, e), 0);
        // Starts at slot 1 so that the Output module stays.
        for (uint32_t i = 1; i < e->net->slot_count; i++)
            if (tembra_get_module(int(i), e->net)) tembra_remove_module(int(i), e->net);
        // The modules were removed directly; the paste must be the only step that check_undo()
        // finds.
        undo_reset(&e->undo);
        // x and y were cut at 200 and 300, so their centre is 250. Moved to a pending 1000 they
        // land at 950 and 1050, and from y 100 to -50. Without a pending position they return to
        // where they were. 950 is not a multiple of 16: the paste is not snapped to the grid.
        d->pending_x = pending ? 1000 : ZINTRA_NO_PENDING_POS;
        d->pending_y = pending ? -50 : ZINTRA_NO_PENDING_POS;
        net_state empty = snapshot();
        module_menu_op(&view, MODULE_MENU_PASTE);
        std::vector<tembra_module*> pasted;
        // Gathers in slot order, so pasted[0] is expected to be the left one, x.
        for (uint32_t i = 1; i < e->net->slot_count; i++)
            if (tembra_module* m = tembra_get_module(int(i), e->net)) pasted.push_back(m);
        ASSERT_EQ(pasted.size(), 2u);
        // The pair keeps its shape; its centre lands on the pending position.
        EXPECT_EQ(pasted[1]->x - pasted[0]->x, 100);
        EXPECT_EQ(pasted[0]->x, pending ? 950 : 200);
        EXPECT_EQ(pasted[0]->y, pending ? -50 : 100);
        EXPECT_TRUE(pasted[0]->flags & TEMBRA_SELECTED);
        int32_t box[4];
        sound_net_get_selection_box(main_win, &box[0], &box[1], &box[2], &box[3]);
        // The box spans the positions of the selected modules, so a width of 100 shows that both
        // pasted modules are selected.
        EXPECT_EQ(box[2] - box[0], 100);
        check_undo(empty);
    }
    // A missing clipboard: nothing happens.
    tfs_remove_file("4:/.zintra_clipboard.zinsynths");
    uint32_t steps = e->undo.position;
    module_menu_op(&view, MODULE_MENU_PASTE);
    EXPECT_EQ(e->undo.position, steps);
}

// An effect chain fed from outside, made into a MetaModule through the
// menu, sounds as the chain did: the outer render runs the inner project in
// step, block by block, so the two renders match sample for sample.  Undo
// brings the chain back.
TEST_F(ModuleMenu, MetaModuleOfAnEffectChainRendersTheSame) {
    for (int s : {a, x, y, b}) tembra_remove_module(s, e->net);
    const int g = add("Analog generator", 100, 100), f = add("Filter", 200, 100), h = add("Echo", 300, 100);
    // The names are how the modules are found again after each load and after the MetaModule is
    // made, without relying on slot numbers.
    tembra_rename_module(g, "gen", e->net);
    tembra_rename_module(f, "filter", e->net);
    tembra_rename_module(h, "echo", e->net);
    link(g, f), link(f, h), link(h, 0);
    const std::string start = file("chain.zintra");
    ASSERT_EQ(zintra_save_proj_to_file(start.c_str(), 0, e), 0);

    // 44100 is not a multiple of 512: 86 full blocks give 44032 frames and the last block has 68.
    constexpr int frames = 44100, block = 512;
    // Back to the saved start, then `prepare`, a note on the generator and
    // `frames` frames of output.
    auto take = [&](const std::function<void()>& prepare) {
        EXPECT_EQ(zintra_load_proj_from_file(start.c_str(), 0, e), 0);
        // Runs after the load and before the note, so a change to the net is in place when the
        // first block is rendered.
        prepare();
        zintra_engine_event ev{};
        // Note, velocity and module are sent as their value plus one: note 60 goes as 61, and a
        // module in slot 3 as 4.
        ev.event.note = 60 + 1;
        ev.event.velocity = 100 + 1;
        ev.event.module = uint16_t(tembra_find_module("gen", e->net) + 1);
        zintra_send_event(&ev, e);
        // Two channels, so frame n starts at index 2 * n; the block offset below follows the same
        // rule.
        std::vector<int16_t> out(size_t(frames) * 2);
        for (int done = 0; done < frames; done += block) {
            zintra_render_request r{};
            r.frames = std::min(block, frames - done);
            r.out_type = 1;
            r.out_channels = 2;
            r.out = out.data() + size_t(done) * 2;
            zintra_render(&r, e);
        }
        return out;
    };
    const std::vector<int16_t> chain = take([] {});
    int peak = 0;
    for (int16_t v : chain) peak = std::max(peak, std::abs(int(v)));
    // Two silent renders would match as well, so the chain has to be heard before the comparison
    // means anything.
    ASSERT_GT(peak, 1000) << "the note is heard";
    // If the same project did not render the same way twice, a difference below could not be
    // blamed on the MetaModule.
    ASSERT_EQ(take([] {}), chain) << "renders from the saved start repeat exactly";

    net_state before;
    int meta = -1;
    const std::vector<int16_t> packed = take([&] {
        undo_reset(&e->undo);
        // Looked up again because take() has just loaded the project afresh.
        select({tembra_find_module("filter", e->net), tembra_find_module("echo", e->net)});
        e->sel_module = tembra_find_module("filter", e->net);
        before = snapshot();
        module_menu_op(&view, MODULE_MENU_MAKE_METAMODULE);
        // The command makes the new MetaModule the current module; its slot is kept for the checks
        // after the render.
        meta = e->sel_module;
    });
    tembra_module* m = tembra_get_module(meta, e->net);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(tembra_type_name(m->handler, e->net), "MetaModule");
    EXPECT_EQ(tembra_find_module("filter", e->net), -1);
    EXPECT_TRUE(linked(tembra_find_module("gen", e->net), meta));
    EXPECT_TRUE(linked(meta, 0));
    // Must hold before the loop below, which reads packed up to the length of chain.
    ASSERT_EQ(packed.size(), chain.size());
    size_t first_diff = 0;
    while (first_diff < chain.size() && packed[first_diff] == chain[first_diff]) first_diff++;
    EXPECT_EQ(first_diff, chain.size()) << "first difference at frame " << first_diff / 2;
    // No project has been loaded since the command, so its undo step is still there and `before`
    // belongs to this same net.
    check_undo(before);
}

// Save on a full disk: "Can't save" names the file, and the earlier file
// stays whole.
TEST_F(ModuleMenu, SaveOnAFullDiskKeepsTheEarlierFileAndSaysSo) {
    select({x});
    e->sel_module = x;
    const std::string path = file("amp.zinsynth");
    module_menu_op(&view, MODULE_MENU_SAVE);
    fdialog_data* fd = fdialog_get_data(find_window_by_handler(root, fdialog_handler));
    ASSERT_NE(fd, nullptr);
    choose_in(fd, path);
    drain();
    const std::vector<uint8_t> earlier = testsupport::read_file(path);
    // The file must be longer than the 16 bytes allowed below, or the second save would not hit
    // the limit.
    ASSERT_GT(earlier.size(), 16u);
    EXPECT_EQ(top_dialog(), nullptr);

    module_menu_op(&view, MODULE_MENU_SAVE);
    fd = fdialog_get_data(find_window_by_handler(root, fdialog_handler));
    ASSERT_NE(fd, nullptr);
    {
        // The limit lasts until the end of this block. The answer to "Overwrite?" has to fall
        // inside it, since the file is written only after that.
        testsupport::file_size_limit full(16);
        ASSERT_TRUE(full.ok());
        choose_in(fd, path);
        drain();
        // Makes sure the open box is the question, as answer(0) would press the first button of
        // whatever is on top.
        ASSERT_EQ(top_dialog_text().rfind("Overwrite?", 0), 0u) << top_dialog_text();
        answer(0);
    }
    EXPECT_EQ(testsupport::read_file(path), earlier);
    EXPECT_NE(top_dialog_text().find("Can't save"), std::string::npos) << top_dialog_text();
    EXPECT_NE(top_dialog_text().find("amp.zinsynth"), std::string::npos) << top_dialog_text();
}

TEST_F(ModuleMenu, LoadsModulesSongsSamplesAndJunk) {
    // A saved module, through the save command's dialog.
    select({x});
    e->sel_module = x;
    module_menu_op(&view, MODULE_MENU_SAVE);
    fdialog_data* fd = fdialog_get_data(find_window_by_handler(root, fdialog_handler));
    ASSERT_NE(fd, nullptr);
    choose_in(fd, file("amp.zinsynth"));
    drain();
    ASSERT_GT(tfs_get_file_size(file("amp.zinsynth").c_str()), 0);
    ASSERT_EQ(zintra_save_proj_to_file(file("song.zintra").c_str(), 0, e), 0);
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the file is loaded.
    std::ofstream(file("junk.bin")) << std::string(100, '\x01');

    struct Case {
        std::string path;
        const char* type;  // null: the load fails
        // Empty means that the name is not checked.
        std::string name;
    };
    std::vector<Case> cases = {
        {file("amp.zinsynth"), "Amplifier", ""},
        {file("song.zintra"), "MetaModule", "song.zintra"},
    };
    for (auto [rel, type] : {std::pair{"midi/test-c-major-scale.mid", "MetaModule"},
                             {"xm/ft2_delay_defaults.xm", "MetaModule"}, {"mp3/M2L3_compl24.bit", "Sampler"}}) {
        std::string p = testsupport::corpus_path(rel);
        // A corpus file that isn't there gives an empty path and its case is left out; the two
        // cases above run regardless.
        if (!p.empty()) cases.push_back({p, type, p.substr(p.rfind('/') + 1)});
    }
    // 96, the step of 512 and the y of 896 are all multiples of 16, so snapping can't move the
    // module and the exact position can be checked. The first one lands at 608.
    int place_x = 96;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        net_state before = snapshot();
        place_x += 512;  // each (redone) module stays: the next goes elsewhere
        d->pending_x = place_x, d->pending_y = 896;  // a place no box is near
        ASSERT_EQ(module_load(k.path.c_str(), 0, 0, main_win), 0);
        tembra_module* m = tembra_get_module(e->sel_module, e->net);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(tembra_type_name(m->handler, e->net), k.type);
        if (!k.name.empty()) {
            EXPECT_STREQ(m->name, k.name.c_str());
        }
        EXPECT_EQ(m->x, place_x);
        EXPECT_EQ(m->y, 896);
        EXPECT_EQ(count(), int(before.size()) + 1);
        check_undo(before);
    }
    // Junk goes to a new Sampler as raw data; the raw questions are cancelled.
    {
        net_state before = snapshot();
        // Taps the last button of whichever question is open, which cancels it, and returns false
        // while there is no dialog with buttons.
        mainwin::g_during_modal = [this] {
            window* dlg = top_dialog();
            dialog_data* dd = dlg ? dialog_get_data(dlg) : nullptr;
            if (!dd || dd->button_count == 0) return false;
            push_tap(dd->buttons[dd->button_count - 1]);
            return true;
        };
        // The result is not checked, only printed if the count is wrong: what matters is that the
        // Sampler is added even when the questions are cancelled.
        int r = module_load(file("junk.bin").c_str(), 0, 0, main_win);
        mainwin::g_during_modal = nullptr;
        tembra_module* m = tembra_get_module(e->sel_module, e->net);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(tembra_type_name(m->handler, e->net), "Sampler");
        EXPECT_EQ(count(), int(before.size()) + 1) << r;
        // Undone without a redo, so the junk Sampler is gone for the parts that follow.
        execute_undo(&e->undo);
        EXPECT_EQ(snapshot(), before);
    }
    // A sound file a Sampler does not take: one box with its reason (no
    // plainer one over it), and no raw-data question.
    {
        // The lengths 28 and 16 are given because the text holds zero bytes; without them the
        // string would end at the first one.
        std::string wav = std::string("RIFF\x2C\x04\0\0WAVEfmt \x10\0\0\0\x01\0\x06\0\x44\xAC\0\0", 28);
        wav += std::string("\x10\x0F\x08\0\x0C\0\x10\0data\0\x04\0\0", 16) + std::string(1024, '\0');
        std::ofstream(file("six.wav"), std::ios::binary) << wav;
        // Any question runs a modal loop: it is counted and cancelled.
        int asked = 0;
        // Holds a reference to the local counter, so it has to be cleared before this block ends.
        mainwin::g_during_modal = [&] {
            dialog_data* dd = top_dialog() ? dialog_get_data(top_dialog()) : nullptr;
            if (!dd || dd->button_count == 0) return false;
            asked++;
            push_tap(dd->buttons[dd->button_count - 1]);
            return true;
        };
        // Counts the direct children of the root window that are dialogs. Comparing with the count
        // before shows that one box was added, even if others are still open.
        auto boxes = [&] {
            int n = 0;
            for (int i = 0; i < root->children_count; i++) n += dialog_get_data(root->children[i]) != nullptr;
            return n;
        };
        const int before = boxes();
        EXPECT_EQ(module_load(file("six.wav").c_str(), 0, 0, main_win), -1);
        mainwin::g_during_modal = nullptr;
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(boxes(), before + 1);
        EXPECT_EQ(top_dialog_text().rfind("six.wav has 6 channels; a Sampler takes 1 or 2", 0), 0u) << top_dialog_text();
    }
    // Through the dialog, replacing the current module.
    e->sel_module = y;
    net_state before = snapshot();
    // The hook is set first because module_load() with a null path does not return until the file
    // dialog is done.
    choose_next_file(file("amp.zinsynth"));
    ASSERT_EQ(module_load(nullptr, 1, 1, main_win), 0);
    // The loaded module takes the place of y, so the number of modules stays the same.
    EXPECT_EQ(snapshot().size(), before.size());
    check_undo(before);
    choose_next_file("");
    // A cancelled dialog is reported as -1, just like a failed load.
    EXPECT_EQ(module_load(nullptr, 1, 0, main_win), -1);
}

TEST_F(ModuleMenu, ScaleBarMapsPercent) {
    struct Case {
        int scale, bar;
    };
    // A scale of 256 is 100 percent, so the bar shows scale * 100 / 256: 300 gives 117.19, shown
    // as 117. The way back is percent * 256 / 100: 33 gives 84.48, stored as 84.
    for (Case k : {Case{256, 100}, Case{0, 0}, Case{128, 50}, Case{1024, 400}, Case{300, 117}})
        EXPECT_EQ(sound_net_scale_to_bar(k.scale), k.bar) << k.scale;
    EXPECT_EQ(sound_net_scale_from_bar(150), 384);
    EXPECT_EQ(sound_net_scale_from_bar(33), 84);

    e->module_scale = 256;
    module_menu_op(&view, MODULE_MENU_SCALE);
    ASSERT_NE(view.scale_bar, nullptr);
    window* bar = view.scale_bar;
    EXPECT_EQ(scrollbar_get_value(bar), 100);
    module_menu_op(&view, MODULE_MENU_SCALE);
    // Choosing the command again while the bar is open must keep the same bar, not make a second
    // one.
    EXPECT_EQ(view.scale_bar, bar);
    scrollbar_set_value(bar, 150);
    // Setting the value alone does not run the bar's action; this call does, and only then is the
    // new scale expected in the project.
    invoke_window_action(bar);
    EXPECT_EQ(e->module_scale, 384);
    invoke_window_action(view.scale_ok);
    // OK closes the bar and clears both pointers, so `bar` must not be used from here on.
    EXPECT_EQ(view.scale_bar, nullptr);
    EXPECT_EQ(view.scale_ok, nullptr);
}

TEST_F(ModuleMenu, ViewFlagsAreStored) {
    module_menu_op(&view, MODULE_MENU_SHOW_LAYERS);
    EXPECT_EQ(view.show_layers, 1);
    EXPECT_EQ(tconfig_get_int_value("show_layers", -1, nullptr), 1);
    module_menu_op(&view, MODULE_MENU_SHOW_LAYERS);
    // Switching the flag off removes the stored value rather than writing 0, so reading it gives
    // the default passed in, -1.
    EXPECT_EQ(tconfig_get_int_value("show_layers", -1, nullptr), -1);
    module_menu_op(&view, MODULE_MENU_MSB_BUTTONS);
    EXPECT_EQ(tconfig_get_int_value("show_msb", -1, nullptr), 1);
}

// "Read more" closes the module's information and opens the README; with
// no desktop to open it here, a message says where it is.
TEST_F(ModuleMenu, InfoDialogReadMoreOpensTheReadme) {
    e->sel_module = x;
    module_menu_op(&view, MODULE_MENU_INFO);
    window* dlg = top_dialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(top_dialog_text().empty());
    answer(1);
    // The new message must be on top, with the path of the README on its second line.
    EXPECT_EQ(top_dialog_text(), std::string(zintra_get_text(ZT_README_CANT_OPEN)) + "\n" +
                                     testsupport::source_path("README.md"));
    answer(0);
    // No dialog is left under the message, so "Read more" did close the module's information.
    EXPECT_EQ(top_dialog(), nullptr);
    e->sel_module = 0;  // the Output module has no info
    module_menu_op(&view, MODULE_MENU_INFO);
    EXPECT_EQ(top_dialog(), nullptr);
}

}  // namespace
