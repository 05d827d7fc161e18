// Project undo actions: a random walk through every action type that must
// undo to the saved start and redo to the saved end, and the cases where a
// single action has to land exactly.
#include <functional>
#include <random>
#include <set>

#include "engine/runtime/tfs.h"
#include "undo_fixture.h"

namespace {

using undo_test::Undo;
using files::bytes;

// ------------------------------------------------------------ random walk

class UndoWalk : public Undo {
protected:
    // Seeded anew for each walk, so a failing seed and step number lead back to the same sequence
    // of draws.
    std::mt19937 rng;
    // Filled by make_merge_file(), which a test has to call before its first random action, since
    // a merge may be drawn at once.
    bytes merge_file;
    bytes clipboard;  // the timeline's copy of some patterns, clones naming their parents by id

    // Gives 0 to n - 1. For n of 0 or less it gives 0 without drawing a number.
    int rnd(int n) { return n <= 0 ? 0 : int(rng() % uint32_t(n)); }

    // Slots in rising order. The two switches choose by the CLONE flag, so patterns(true, false)
    // gives the clones alone.
    std::vector<int> patterns(bool clones = true, bool plain = true) {
        std::vector<int> v;
        for (int i = 0; i < e->slot_count; i++)
            if (zintra_get_pattern(i, e)) {
                bool c = e->infos[i].flags & ZINTRA_INFO_CLONE;
                if ((c && clones) || (!c && plain)) v.push_back(i);
            }
        return v;
    }
    // Slot 0 is the Output. It is left out unless asked for, so that actions such as delete,
    // rename and replace are not drawn for it.
    std::vector<int> modules(bool output = false) {
        std::vector<int> v;
        for (uint32_t i = output ? 0 : 1; i < e->net->slot_count; i++)
            if (e->net->modules[i].flags & TEMBRA_USED) v.push_back(int(i));
        return v;
    }
    // What the engine keeps of where the patterns lie between changes (the
    // song's length, the extent, its index of boxes and of clones) is what
    // counting the patterns now gives.
    void expect_layout_kept() {
        // The count starts from the extent's initial value, so a project without patterns must be
        // kept as exactly that value.
        zintra_pattern_extent c{};
        std::vector<std::vector<int32_t>> clones(size_t(e->slot_count));
        for (int i = 0; i < e->slot_count; i++)
            if (const zintra_pattern* p = zintra_get_pattern(i, e)) {
                const zintra_pattern_info& in = e->infos[i];
                c.min_x = std::min<int64_t>(c.min_x, in.x);
                c.max_x = std::max(c.max_x, zintra_end_line(in, p));
                c.min_y = std::min<int64_t>(c.min_y, in.y);
                c.max_y = std::max<int64_t>(c.max_y, int64_t(in.y) + p->height);
                // The loop runs by slot, so each parent's list rises, and the comparison below
                // demands the same order of the engine. A clone whose parent number is out of
                // range goes into no list.
                if ((in.flags & ZINTRA_INFO_CLONE) && in.parent >= 0 && in.parent < e->slot_count)
                    clones[size_t(in.parent)].push_back(i);
            }
        const zintra_pattern_extent k = zintra_get_pattern_extent(e);
        EXPECT_TRUE(k.min_x == c.min_x && k.max_x == c.max_x && k.min_y == c.min_y && k.max_y == c.max_y)
            << "kept " << k.min_x << ".." << k.max_x << " x " << k.min_y << ".." << k.max_y << ", counted " << c.min_x
            << ".." << c.max_x << " x " << c.min_y << ".." << c.max_y;
        // The song's length must follow from the counted right edge, not from an older one that
        // stayed behind after a pattern moved or went away.
        EXPECT_EQ(zintra_get_proj_lines(e), zintra_song_lines(c.max_x));
        std::vector<int32_t> got;
        for (int i = 0; i < e->slot_count; i++) {
            // got goes from slot to slot without being emptied, so the call has to replace its
            // content for the comparison to hold.
            zintra_patterns_clones_of(i, &got, e);
            EXPECT_EQ(got, clones[size_t(i)]) << "clones of " << i;
        }
        // The middle third of the lines, the upper half of the rows.
        const int64_t w = c.max_x - c.min_x, x0 = c.min_x + w / 3, x1 = c.min_x + 2 * w / 3, y1 = (c.min_y + c.max_y) / 2;
        std::vector<int32_t> want;
        for (int i = 0; i < e->slot_count; i++)
            if (const zintra_pattern* p = zintra_get_pattern(i, e)) {
                const zintra_pattern_info& in = e->infos[i];
                // With lines from 0 to 90 the box runs from 30 to 60: a pattern starting at 60 is
                // out, one whose end line is 30 is still in. Rows follow the same rule, with the
                // upper limit left out and the lower one included.
                if (in.x < x1 && zintra_end_line(in, p) >= x0 && in.y < y1 && int64_t(in.y) + p->height >= c.min_y)
                    want.push_back(i);
            }
        zintra_patterns_in_box(x0, x1, c.min_y, y1, &got, e);
        EXPECT_EQ(got, want);
    }
    // The saved project, then every pattern's id: a clone pasted later
    // finds its parent by it.
    bytes walk_state() {
        bytes b = state();
        // Slot and id go in as a pair, so an id that moved to another slot is noticed. Clones are
        // left out because they share their parent's pattern and with it the id.
        for (int i = 0; i < e->slot_count; i++)
            if (zintra_get_pattern(i, e) && !(e->infos[i].flags & ZINTRA_INFO_CLONE)) {
                files::u32(b, uint32_t(i));
                files::u32(b, zintra_get_pattern(i, e)->id);
            }
        return b;
    }
    // Gives -1 for an empty list, which the callers have to test before using the result as a
    // slot.
    int pick(const std::vector<int>& v) { return v.empty() ? -1 : v[size_t(rnd(int(v.size())))]; }
    // The slot must hold a pattern. Track and line lie within its present size, so a cursor must
    // be drawn anew after a size change.
    int32_t random_cursor(int slot) {
        zintra_pattern* p = zintra_get_pattern(slot, e);
        return cursor(rnd(p->tracks), rnd(p->lines), rnd(6));
    }
    // Three of four events have a note from 1 to 120, the rest have 128. Effect and controller are
    // 0 in two of three events, and module runs from 0 to 4, so some events may name a module that
    // does not exist.
    zintra_pattern_event random_event() {
        zintra_pattern_event x{};
        x.note = uint8_t(rnd(4) ? 1 + rnd(120) : 128);
        x.velocity = uint8_t(rnd(130));
        x.module = uint16_t(rnd(5));
        x.effect = uint8_t(rnd(3) ? 0 : rnd(256));
        x.ctl = uint8_t(rnd(3) ? 0 : rnd(8));
        x.value = uint16_t(rng());
        return x;
    }
    // An action carries an event in two of its integer parameters: the first four packed bytes go
    // into lo and the last four into hi, lowest byte first.
    void event_words(int32_t* lo, int32_t* hi) {
        uint8_t b[8];
        zintra_pattern_event_pack(random_event(), b);
        *lo = int32_t(tbytes_get_le32(b));
        *hi = int32_t(tbytes_get_le32(b + 4));
    }

    // A project of one pattern and one module, merged by type 42.
    void make_merge_file() {
        // Built in an engine of its own, so the project under test and its history stay as they
        // are.
        zintra_engine* x = make_engine(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO);
        int m = tembra_add_module(-1, tembra_find_type("Delay", x->net), "Merged", 0, 5, 5, 0, 125, 6, x->net);
        tembra_toggle_link(0, m, x->net);
        int s = zintra_new_pattern(4, 2, 100, 96, 3, x);
        zintra_pattern_event ev{};
        ev.note = 50;
        // An event's module field is the slot plus 1, because 0 stands for no module.
        ev.module = uint16_t(m + 1);
        *zintra_cell(zintra_get_pattern(s, x), 1, 1) = ev;
        merge_file = save(0, x);
        free_engine(x);
    }

    // Copies some patterns as the timeline does: a selection-only project,
    // where a clone whose parent stays behind names it by its id.
    void copy_patterns() {
        std::vector<int> v = patterns();
        // Without patterns the clipboard keeps what it had, which may be an older copy or nothing.
        if (v.empty()) return;
        bool any = false;
        // A plain pattern is marked with a chance of 1 in 3, a clone with 1/3 + 2/3 * 1/2 = 2 in
        // 3. Clones are thus often copied while their parents stay behind, which is the case that
        // needs the id.
        for (int s : v)
            if (!rnd(3) || (e->infos[s].flags & ZINTRA_INFO_CLONE && rnd(2))) {
                e->infos[s].flags |= ZINTRA_INFO_SAVE;
                any = true;
            }
        // At least one pattern is marked, so a copy made from a project with patterns holds
        // something to paste.
        if (!any) e->infos[pick(v)].flags |= ZINTRA_INFO_SAVE;
        clipboard = save(ZINTRA_SAVE_SELECTION);
        // The marks served this one save. Left in place, they would add their patterns to the next
        // selection.
        for (int i = 0; i < e->slot_count; i++) e->infos[i].flags &= ~ZINTRA_INFO_SAVE;
    }

    // A link that exists, as (one end, the other end) in either order.
    bool existing_link(int* a, int* b) {
        // Pairs are taken from the input lists alone, so a link is not collected a second time
        // from the output list of its source. Free places in a list give no module and are passed
        // over.
        std::vector<std::pair<int, int>> v;
        for (int d : modules(true))
            for (uint32_t i = 0; i < mod(d)->in_link_count; i++)
                if (tembra_get_module(mod(d)->in_links[i], e->net)) v.push_back({mod(d)->in_links[i], d});
        if (v.empty()) return false;
        // Every link has the same chance, so first, middle and last places in the lists all get
        // emptied during a walk.
        auto [s, d] = v[size_t(rnd(int(v.size())))];
        *a = rnd(2) ? s : d;
        *b = *a == s ? d : s;
        return true;
    }

    void* region_block(int slot, int op) {
        zintra_pattern* p = zintra_get_pattern(slot, e);
        // The end is drawn from what is left after the start, so a region has at least one track
        // and reaches at most the last; lines are drawn likewise.
        int t0 = rnd(p->tracks), t1 = t0 + 1 + rnd(p->tracks - t0);
        int l0 = rnd(p->lines), l1 = l0 + 1 + rnd(p->lines - l0);
        // These three operations get the header alone. The others get random events, as many as
        // the region has cells.
        bool events = !(op == 8 || op == 11 || op == 14);
        uint32_t n = events ? uint32_t((t1 - t0) * (l1 - l0)) : 0;
        auto* b = static_cast<uint8_t*>(tmem_new(16 + n * 8, "test"));
        tbytes_put_le32(b, uint32_t(t0 << 16 | t1));
        tbytes_put_le32(b + 4, uint32_t(l0));
        tbytes_put_le32(b + 8, uint32_t(l1));
        tbytes_put_le32(b + 12, 0);
        for (uint32_t i = 0; i < n; i++) zintra_pattern_event_pack(random_event(), b + 16 + 8 * i);
        return b;
    }

    // One random action of the given type, made as its creator makes it.
    void random_action(uint32_t type) {
        // Actions come in two kinds. For some, such as clear or slice, the parameters say what to
        // do and the action changes the project. For others, such as position, tune, name or
        // color, the project is changed here first and the action receives the old values. Giving
        // the new values to the second kind would leave the undo nothing to go back to. A case
        // that finds no fitting pattern or module returns without storing anything, which the walk
        // recognizes by the unchanged position.
        switch (type) {
        case ZINTRA_ACT_PAT_EVENT:
        case ZINTRA_ACT_PAT_EVENT_STEP:
        case ZINTRA_ACT_PAT_INSERT:
        case ZINTRA_ACT_PAT_BACKSPACE: {
            int s = pick(patterns());
            if (s < 0) return;
            int32_t lo, hi;
            event_words(&lo, &hi);
            // The step, 0 to 8, travels in the top byte of the first parameter, above the slot.
            // The three other types sharing this case send 0 there.
            int step = type == ZINTRA_ACT_PAT_EVENT_STEP ? rnd(9) : 0;
            act(type, s | step << 24, random_cursor(s), lo, hi);
            return;
        }
        case ZINTRA_ACT_PAT_REGION_OP: {
            static const int ops[] = {3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 25, 26, 2};
            int s = pick(patterns()), op = ops[rnd(13)];
            if (s < 0) return;
            // The range from -150 to 149 goes beyond the 120 notes in both directions, so wrapping
            // is reached too.
            int32_t value = op == 8 ? rnd(300) - 150 : 0;
            if (op == 11) {
                // The module to replace sits in the low 16 bits and the new one in the high 16.
                // 0xFFFF stands for any module as the first and for none as the second.
                int from = rnd(3) ? rnd(5) : 0xFFFF, to = rnd(3) ? rnd(5) : 0xFFFF;
                value = from | to << 16;
            }
            // For operation 11, bit 8 widens the replacement from the region to the whole project;
            // half of the draws set it.
            act(type, s, random_cursor(s), op | (op == 11 ? rnd(2) : 0) << 8, value, 0, region_block(s, op));
            return;
        }
        case ZINTRA_ACT_PAT_CLEAR:
        case ZINTRA_ACT_PAT_SHRINK:
        case ZINTRA_ACT_PAT_FLAGS: {
            int s = pick(patterns());
            if (s >= 0) act(type, s, 0, 1 + rnd(2));
            return;
        }
        case ZINTRA_ACT_PAT_EXPAND: {
            int s = pick(patterns());
            // Patterns above 64 lines are not doubled, so repeated draws cannot take one past 128
            // lines this way.
            if (s >= 0 && zintra_get_pattern(s, e)->lines <= 64) act(type, s);
            return;
        }
        case ZINTRA_ACT_PAT_SLICE: {
            int s = pick(patterns());
            // The line runs from 1 to the number of lines, so the slice at the very end is tried
            // as well.
            if (s >= 0) act(type, s, 0, 1 + rnd(zintra_get_pattern(s, e)->lines));
            return;
        }
        case ZINTRA_ACT_PAT_TRACK: {
            int s = pick(patterns());
            if (s < 0) return;
            zintra_pattern* p = zintra_get_pattern(s, e);
            int t = rnd(p->tracks);
            auto* b = static_cast<uint8_t*>(tmem_new(uint32_t(p->lines) * 8, "test"));
            for (int l = 0; l < p->lines; l++) {
                // The old event is packed before the cell may be overwritten; the block has to
                // hold the track as it was before this edit.
                zintra_pattern_event_pack(*zintra_cell(p, l, t), b + 8 * l);
                if (rnd(2)) *zintra_cell(p, l, t) = random_event();
            }
            act(type, s, 0, t, 0, 0, b);
            return;
        }
        case ZINTRA_ACT_PAT_SIZE: {
            int s = pick(patterns());
            // A first size of 0 is drawn half of the time, so many of these actions ask for a new
            // number of lines alone.
            if (s >= 0) act(type, s, 0, rnd(2) ? 1 + rnd(8) : 0, rnd(2) ? 1 + rnd(40) : 7);
            return;
        }
        case ZINTRA_ACT_PAT_ICON: {
            int s = pick(patterns());
            if (s < 0) return;
            auto* b = static_cast<uint8_t*>(tmem_new(32, "test"));
            for (int i = 0; i < 32; i++) b[i] = uint8_t(rng());
            act(type, s, 0, 0, 0, 0, b);
            return;
        }
        case ZINTRA_ACT_PAT_ICON_COLOR: {
            int s = pick(patterns());
            if (s >= 0) act(type, s, 0, int32_t(rng()), int32_t(rng()));
            return;
        }
        case ZINTRA_ACT_PAT_NAME: {
            int s = pick(patterns());
            // One draw in three passes no text at all, so taking a name away is walked too.
            if (s >= 0) act(type, s, 0, 0, 0, 0, rnd(3) ? text("Name" + std::to_string(rnd(99))) : nullptr);
            return;
        }
        case ZINTRA_ACT_PAT_POSITION: {
            std::vector<int32_t> w;
            for (int s : patterns())
                if (rnd(2)) {
                    // Each entry is slot, old x and old y, written before the pattern moves. The
                    // count passed below is therefore the number of words divided by 3.
                    w.insert(w.end(), {s, e->infos[s].x, e->infos[s].y});
                    e->infos[s].x += rnd(20);
                    e->infos[s].y = 32 * rnd(4);
                }
            if (!w.empty()) act(type, 0, 0, int32_t(w.size() / 3), 0, 0, words(w));
            return;
        }
        case ZINTRA_ACT_UNMUTE_ALL_PATTERNS:
        case ZINTRA_ACT_UNMUTE_ALL_MODULES:
        case ZINTRA_ACT_TOGGLE_SUPERTRACKS: act(type); return;
        case ZINTRA_ACT_PAT_INFO_FLAGS: {
            std::vector<int32_t> w;
            for (int s : patterns())
                if (rnd(2)) w.push_back(s);
            if (!w.empty()) act(type, int32_t(w.size()), rnd(2) ? 8 : 16, w[0], 0, 0, words(w));
            return;
        }
        case ZINTRA_ACT_NEW_PATTERN:
            act(type, zintra_get_free_pattern_num(e), 0, 32, 4, 0, words({rnd(100), 32 * rnd(4), int32_t(rng())}));
            return;
        case ZINTRA_ACT_DELETE_PATTERNS: {
            std::vector<int32_t> w;
            for (int s : patterns())
                if (!rnd(3) && std::find(w.begin(), w.end(), s) == w.end()) {
                    w.push_back(s);
                    // A plain pattern takes all its clones with it, because they share its data.
                    // If slot 2 has clones in 4 and 5, drawing 2 lists 2, 4 and 5, whatever is
                    // drawn for 4 and 5 later.
                    if (!(e->infos[s].flags & ZINTRA_INFO_CLONE))
                        for (int c : patterns(true, false))
                            if (zintra_get_pattern(c, e) == zintra_get_pattern(s, e) &&
                                std::find(w.begin(), w.end(), c) == w.end())
                                w.push_back(c);
                }
            for (int32_t s : w) e->infos[s].flags |= ZINTRA_INFO_SAVE;
            if (!w.empty()) act(type, int32_t(w.size()), 0, -1, 0, 0, words(w));
            return;
        }
        case ZINTRA_ACT_CLONE_PATTERNS: {
            std::vector<int32_t> w;
            for (int s : patterns())
                if (!rnd(3)) w.push_back(s);
            size_t n = w.size();
            // The second half of the list is room for the action to note the slots it makes. Slots
            // 3 and 5 are sent as 3, 5, -1, -1.
            w.resize(2 * n, -1);
            if (n) act(type, int32_t(n), 0, -1, 0, 0, words(w));
            return;
        }
        case ZINTRA_ACT_DETACH_PATTERNS: {
            std::vector<int32_t> w;
            // Just clones can be detached; a plain pattern already has data of its own. The list
            // has the same two halves as for cloning.
            for (int s : patterns(true, false))
                if (rnd(2)) w.push_back(s);
            size_t n = w.size();
            w.resize(2 * n, -1);
            if (n) act(type, int32_t(n), 0, -1, 0, 0, words(w));
            return;
        }
        case ZINTRA_ACT_INJECT_PATTERNS: {
            // The pattern, its events and its name live in locals that end with this case, while
            // the action stays in the history. What a later redo needs must therefore be in the
            // block.
            zintra_pattern p{};
            p.tracks = p.alloc_tracks = 1 + rnd(4);
            p.lines = p.alloc_lines = 1 + rnd(16);
            p.height = 32;
            std::vector<zintra_pattern_event> data(size_t(p.tracks * p.lines));
            for (auto& x : data) x = random_event();
            p.data = data.data();
            char name[] = "Keys";
            p.name = name;
            zintra_new_pattern_entry entry{&p, rnd(64), 32 * rnd(4)};
            act(type, 1, 1, 0, 0, 0, zintra_undo_inject_block(&entry, 1));
            return;
        }
        case ZINTRA_ACT_MOVE_MODULES: {
            std::vector<int32_t> w;
            for (int m : modules(true))
                if (rnd(2)) {
                    // Slot and old place, as for patterns, but no count is passed here: the size
                    // of the block is the only measure of how many there are. The Output may be
                    // among them.
                    w.insert(w.end(), {m, mod(m)->x, mod(m)->y});
                    mod(m)->x += rnd(50);
                    mod(m)->y -= rnd(50);
                }
            if (!w.empty()) act(type, 0, 0, 0, 0, 0, words(w));
            return;
        }
        case ZINTRA_ACT_MODULE_FLAGS: {
            int m = pick(modules());
            if (m < 0) return;
            static const uint32_t bits[] = {TEMBRA_MUTE, TEMBRA_SOLO, TEMBRA_BYPASS};
            uint32_t b = bits[rnd(3)];
            // The second parameter holds bits to set and the third bits to clear. The drawn bit is
            // turned over from how it stands, so the action has something to change.
            if (mod(m)->flags & b)
                act(type, m, 0, int32_t(b));
            else
                act(type, m, int32_t(b), 0);
            return;
        }
        case ZINTRA_ACT_MODULE_TUNE: {
            int m = pick(modules());
            if (m < 0) return;
            // Both old values are read before either field is written and are what the action
            // gets.
            int32_t f = mod(m)->finetune, r = mod(m)->relative_note;
            mod(m)->finetune = rnd(512) - 256;
            mod(m)->relative_note = rnd(24) - 12;
            act(type, m, f, r);
            return;
        }
        case ZINTRA_ACT_MODULE_NAME: {
            int m = pick(modules());
            if (m < 0) return;
            std::string old = mod(m)->name;
            // The old name is kept as its bare characters without a closing zero, so its length is
            // the size of the block. An empty old name is sent as a null block.
            void* b = old.empty() ? nullptr : tmem_new(uint32_t(old.size()), "test");
            if (b) std::memcpy(b, old.data(), old.size());
            // The temporary string lives until the end of this whole statement, so its characters
            // are still there while snprintf copies them. One draw in three empties the name.
            std::snprintf(mod(m)->name, sizeof mod(m)->name, "%s", rnd(3) ? ("N" + std::to_string(rnd(999))).c_str() : "");
            act(type, m, 0, 0, 0, 0, b);
            return;
        }
        case ZINTRA_ACT_MODULE_COLOR:
        case ZINTRA_ACT_MODULE_LAYER:
        case ZINTRA_ACT_MODULE_SCALE: {
            int m = pick(modules());
            if (m < 0) return;
            tembra_module* x = mod(m);
            int32_t old;
            if (type == ZINTRA_ACT_MODULE_COLOR) {
                // The three color bytes share one integer, color[0] lowest.
                old = x->color[0] | x->color[1] << 8 | x->color[2] << 16;
                for (uint8_t& c : x->color) c = uint8_t(rng());
            } else if (type == ZINTRA_ACT_MODULE_LAYER) {
                old = x->layer;
                x->layer = uint8_t(rnd(8));
            } else {
                // Going through uint16_t keeps the upper half of the parameter 0 even if the scale
                // is negative.
                old = uint16_t(x->scale);
                x->scale = int16_t(64 + rnd(512));
            }
            act(type, m, old);
            return;
        }
        case ZINTRA_ACT_MODULE_VISUALIZER:
        case ZINTRA_ACT_MODULE_MIDI_IN: {
            int m = pick(modules());
            if (m >= 0) act(type, m, type == ZINTRA_ACT_MODULE_MIDI_IN ? rnd(2) : int32_t(rng()));
            return;
        }
        case ZINTRA_ACT_TOGGLE_LINK: {
            // Half of them take a link away, wherever it stands in its lists.
            int a = pick(modules(true)), b = pick(modules(true));
            // When an existing link is wanted but there is none, the step is given up instead of
            // adding one.
            if (rnd(2) && !existing_link(&a, &b)) return;
            if (a >= 0 && b >= 0 && a != b) act(type, a, b);
            return;
        }
        case ZINTRA_ACT_ADD_LINKS:
        case ZINTRA_ACT_REMOVE_LINKS: {
            std::vector<int32_t> w;
            for (int d : modules(true))
                for (int s : modules(false)) {
                    if (s == d) continue;
                    bool linked = tembra_module_link_state(s, d, e->net) != 0;
                    // Adding wants pairs without a link and removing wants linked ones. One
                    // fitting pair in three is taken, and since a link fills four words, the limit
                    // of 8 stops the list at two links.
                    if (linked != (type == ZINTRA_ACT_REMOVE_LINKS) || rnd(3) || w.size() >= 8) continue;
                    // Removed links keep their places in both lists.
                    auto place = [](const int32_t* list, uint32_t n, int v) {
                        for (uint32_t i = 0; i < n; i++)
                            if (list[i] == v) return int32_t(i);
                        return int32_t(-1);
                    };
                    // The places are looked up before the action takes the link away, since
                    // afterwards they could not be found. For links still to be added both are -1.
                    int32_t sp = place(mod(s)->out_links, mod(s)->out_link_count, d);
                    int32_t dp = place(mod(d)->in_links, mod(d)->in_link_count, s);
                    // The link state is nonzero in both directions, but s stands among the inputs
                    // of d only if s feeds d.
                    if (linked && dp < 0) continue;  // a link the other way
                    w.insert(w.end(), {s, sp, d, dp});
                }
            if (!w.empty()) act(type, 0, 0, 0, 0, 0, words(w));
            return;
        }
        // The low half of the second parameter picks the module type, the high half is the module
        // that was current before.
        case ZINTRA_ACT_NEW_MODULE: act(type, 0, 12 | 1 << 16, rnd(100), rnd(100), rnd(3)); return;
        case ZINTRA_ACT_DELETE_MODULES: {
            std::vector<int32_t> w;
            for (int m : modules())
                if (!rnd(3)) w.push_back(m);
            if (!w.empty()) act(type, 0, int32_t(w.size()), 0, 0, 0, words(w));
            return;
        }
        case ZINTRA_ACT_CHANGE_MODULE: {
            int m = pick(modules());
            if (m < 0) return;
            // The action goes in before the change so that it can keep the module as it was. The
            // level stays open meanwhile, and undo_next_level() closes it once the new name and
            // controller value are set.
            act(type, m, 0, 0, 0, 0, nullptr, false);
            std::snprintf(mod(m)->name, sizeof mod(m)->name, "Changed%d", rnd(9));
            // A module without controllers has no first one to write to.
            if (mod(m)->ctl_count) tembra_ctl_put(&mod(m)->ctls[0], mod(m)->ctls[0].min);
            undo_next_level(&e->undo);
            return;
        }
        case ZINTRA_ACT_LOAD_MODULE: {
            int m = pick(modules());
            if (m < 0) return;
            // The module is saved to memory and loaded again as a new one. The action is stored
            // after the load and just when that gave a slot, since a failed load leaves nothing to
            // undo.
            bytes img = files::written([&](int fd) { zintra_save_module_to_fd(m, fd, 0, e, nullptr); });
            int slot = files::with_memory_file(img, [&](int fd) {
                return zintra_load_module_from_fd(-1, rnd(100), rnd(100), 0, fd, 0, e);
            });
            if (slot >= 0) act(type, slot, m);
            return;
        }
        case ZINTRA_ACT_EXCHANGE_MODULES: {
            // The module view's replacement: new module, exchange, delete.
            int old = pick(modules());
            if (old < 0) return;
            act(ZINTRA_ACT_NEW_MODULE, 0, 17 | old << 16, 0, 0, 0, nullptr, false);
            // The slot of the new module is read from the action stored last. The ring wraps: with
            // first 5, position 4 and capacity 8 the index is (5 + 4 - 1) % 8 = 0.
            int fresh = e->undo.ring[(e->undo.first + e->undo.position - 1) % e->undo.capacity].p0;
            act(type, fresh, old, 0, 0, 0, nullptr, false);
            // After the exchange the old module sits in the slot called fresh, so that is the one
            // deleted. The two actions before this left the level open, so one undo takes back all
            // three.
            act(ZINTRA_ACT_DELETE_MODULES, old, 1, 0, 0, 0, words({fresh}));
            return;
        }
        case ZINTRA_ACT_CTL_MIDI: {
            int m = pick(modules());
            if (m < 0 || !mod(m)->ctl_count) return;
            act(type, m, rnd(int(mod(m)->ctl_count)), int32_t(tembra_midi_word1(rnd(3), rnd(16), 0)),
                int32_t(tembra_midi_word2(rnd(128), 0, 127)));
            return;
        }
        case ZINTRA_ACT_MERGE: {
            // A project merged, or the timeline's paste of patterns copied
            // now or earlier.
            const int kind = rnd(3);
            // Kind 0 merges the prepared file, 1 pastes a fresh copy and 2 an earlier one, copying
            // first if there is none yet.
            if (kind == 1 || (kind == 2 && clipboard.empty())) copy_patterns();
            // The clipboard can still be empty when the project has no patterns; the prepared file
            // is merged then. A paste loads patterns alone, without modules.
            const bool paste = kind > 0 && !clipboard.empty();
            const uint32_t flags = paste ? ZINTRA_LOAD_PATTERNS | ZINTRA_LOAD_KEEP_NEW_FLAGS
                                         : ZINTRA_LOAD_MODULES | ZINTRA_LOAD_PATTERNS | ZINTRA_LOAD_KEEP_NEW_FLAGS;
            int r = files::with_memory_file(paste ? clipboard : merge_file,
                                            [&](int fd) { return zintra_load_proj_from_fd(fd, flags, e); });
            // A failed ASSERT leaves just this function, so callers have to check
            // HasFatalFailure() after each random action.
            ASSERT_EQ(r, 0);
            // Stored after the load, because the action records what the load has added instead of
            // doing the loading.
            act(type, -1, -1);
            return;
        }
        case ZINTRA_ACT_RESTART_POSITION: act(type, rnd(64)); return;
        case ZINTRA_ACT_SYNC_OPTIONS: act(type, rnd(16)); return;
        case ZINTRA_ACT_SUPERTRACK_MUTE: act(type, rnd(64)); return;
        default: return;
        }
    }
};

TEST_F(UndoWalk, EveryTypeUndoesToTheStartAndRedoesToTheEnd) {
    make_merge_file();
    std::set<uint32_t> stored;  // types that reached the store
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        rng.seed(seed);
        // The start is taken with an empty history, so undoing everything leads back to exactly
        // this state. The project itself goes on from the walk before.
        undo_reset(&e->undo);
        bytes start = walk_state();
        for (int i = 0; i < 240; i++) {
            // The types are numbered 0 to 46.
            uint32_t type = uint32_t(rnd(47));
            SCOPED_TRACE(zintra_action_name(type));
            bytes before = walk_state();
            uint32_t n = e->undo.position;
            random_action(type);
            ASSERT_FALSE(HasFatalFailure());
            expect_layout_kept();
            // An unchanged position means that nothing was stored. An undo now would take back an
            // earlier step and be compared with the wrong state.
            if (e->undo.position == n) continue;
            stored.insert(type);
            bytes after = walk_state();
            // Every step is undone and redone at once, which names the failing type, before the
            // whole history is run back and forth below. The step stays done, so the next one
            // builds on it.
            undo();
            ASSERT_TRUE(files::same_bytes(walk_state(), before)) << "undo of step " << i;
            expect_layout_kept();
            redo();
            ASSERT_TRUE(files::same_bytes(walk_state(), after)) << "redo of step " << i;
            expect_layout_kept();
        }
        uint32_t done = e->undo.count;
        // More than 150 of the 240 steps must have stored something; otherwise the walk would
        // prove little.
        ASSERT_GT(done, 150u);
        bytes end = walk_state();
        undo_all();
        // A failed undo empties the store, which would also end undo_all(), so the count is
        // checked before the states.
        ASSERT_EQ(e->undo.count, done) << "an undo failed and reset the store";
        EXPECT_TRUE(files::same_bytes(walk_state(), start));
        // Redo starts from what the undos rebuilt, not from the original objects, so slots and ids
        // have to come back exactly for later actions to find their targets.
        redo_all();
        ASSERT_EQ(e->undo.position, done);
        EXPECT_TRUE(files::same_bytes(walk_state(), end)) << "clones, their parents and links as they were";
    }
    // Collected over all four seeds; a single walk may miss a type.
    EXPECT_EQ(stored.size(), size_t(ZINTRA_ACT_LAST + 1)) << "the walk reaches every type";
}

// A restart of the program carries the history, with what the engine
// holds for it beyond the project file, through a save of the project and
// a load into a new engine: there every redo and every undo, step by step,
// gives the project the first engine's would have given, the steps undone
// before the save waiting for redo.  Each walk goes on in the engine the
// last one was carried to.
TEST_F(UndoWalk, HistoryCarriedThroughASaveAndALoadUndoesAndRedoesTheSame) {
    make_merge_file();
    for (uint32_t seed : {1u, 2u, 5u, 11u}) {
        SCOPED_TRACE(seed);
        rng.seed(seed);
        undo_reset(&e->undo);
        for (int i = 0; i < 240; i++) {
            random_action(uint32_t(rnd(47)));
            ASSERT_FALSE(HasFatalFailure());
        }
        // Leaves steps waiting for redo. Each undo takes back a whole level, which can hold
        // several actions, so the position may fall by more than 3.
        for (int i = 0; i < 3; i++) undo();
        const uint32_t count = e->undo.count;
        ASSERT_GT(e->undo.position, 100u);
        // The history and the extra state are both taken now, at the same position as the project
        // saved below; a step in between would make them disagree.
        void* history = undo_save_history(&e->undo);
        void* extras = zintra_save_history_state(e);
        ASSERT_NE(history, nullptr);
        ASSERT_NE(extras, nullptr);

        zintra_engine* const first = e;
        // The new engine keeps its undo store, unlike the one that makes the merge file, because
        // the history is loaded into it.
        zintra_engine* const second = make_engine(ZINTRA_NO_SOUND_THREAD);
        // state() still reads the first engine here, since e changes over only on the next line.
        // The project has to be in place before the extras and the history that refer to it.
        ASSERT_EQ(load(state(), 0, second), 0);
        e = second;
        expect_layout_kept();
        EXPECT_EQ(zintra_put_history_state(static_cast<uint8_t*>(extras), tmem_get_size(extras), second), 0);
        EXPECT_EQ(undo_load_history(static_cast<uint8_t*>(history), tmem_get_size(history), &second->undo), 0);
        tmem_free(history);
        tmem_free(extras);
        EXPECT_EQ(second->undo.position, first->undo.position);
        EXPECT_EQ(second->undo.count, count);
        // One step in each engine: the projects then saved are the same.
        auto step_both = [&](bool forward) {
            // The helpers work on whatever e points to, so it is switched for each half of the
            // step and left at the second engine.
            e = first;
            forward ? redo() : undo();
            const bytes want = walk_state();
            e = second;
            forward ? redo() : undo();
            expect_layout_kept();
            return files::same_bytes(walk_state(), want);
        };
        // The steps undone before the save are redone first, then everything is undone. The
        // position may move by more than one at each step, so the loops watch it and not i.
        for (int i = 0; second->undo.position < count; i++) ASSERT_TRUE(step_both(true)) << "redo " << i;
        for (int i = 0; second->undo.position > 0; i++) ASSERT_TRUE(step_both(false)) << "undo " << i;
        // A failed undo would bring the position to 0 and end the loop above early; the count
        // gives that away.
        EXPECT_EQ(second->undo.count, count) << "an undo failed and reset the store";
        // The second engine takes the place of the first for the next seed and for the fixture's
        // teardown, so just the first is freed here.
        free_engine(first);
        e = second;
    }
}

// ----------------------------------------------------------- exact cases

struct cursor_case {
    const char* what;
    uint32_t type;
    // The step matters for the first case alone; it is packed above the slot when the action is
    // made.
    int step, line;
    int after_line;  // cursor after the action
};

TEST_F(Undo, CursorActionsMoveTheCursorAndRestoreTheTrackExactly) {
    const cursor_case cases[] = {
        {"note with step 4 near the end wraps", ZINTRA_ACT_PAT_EVENT_STEP, 4, 14, 2},
        {"insert on the last line", ZINTRA_ACT_PAT_INSERT, 0, 15, 0},
        {"insert in the middle", ZINTRA_ACT_PAT_INSERT, 0, 4, 5},
        {"backspace on line 0", ZINTRA_ACT_PAT_BACKSPACE, 0, 0, 15},
        {"backspace in the middle", ZINTRA_ACT_PAT_BACKSPACE, 0, 6, 5},
    };
    for (const cursor_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every line gets a note of its own, so an event that is shifted, lost or doubled shows in
        // the comparison.
        for (int l = 0; l < 16; l++) cell(p0, l, 2) = ev(uint8_t(l + 1), gen);
        bytes before = state();
        zintra_pattern_event typed = ev(99, amp);
        uint8_t b[8];
        zintra_pattern_event_pack(typed, b);
        ASSERT_EQ(act(c.type, p0 | c.step << 24, cursor(2, c.line, 1), int32_t(tbytes_get_le32(b)),
                      int32_t(tbytes_get_le32(b + 4))),
                  0);
        // The reference stays good through the undo, because an undone action remains in the ring
        // for redo. Its p1 holds the cursor to go to, so it changes with the direction.
        const undo_action& a = e->undo.ring[e->undo.position - 1];
        EXPECT_EQ(a.p1, cursor(2, c.after_line, 1));
        undo();
        EXPECT_EQ(a.p1, cursor(2, c.line, 1));
        EXPECT_TRUE(files::same_bytes(state(), before));
        // Starts the next case with an empty history, so its action does not follow one from this
        // case.
        undo_reset(&e->undo);
    }
}

TEST_F(Undo, ShrinkKeepsEveryEventForTheUndo) {
    for (int l = 0; l < 5; l++) cell(p2, l, 0) = ev(uint8_t(10 + l), gen);
    bytes before = state();
    ASSERT_EQ(act(ZINTRA_ACT_PAT_SHRINK, p2), 0);
    EXPECT_EQ(zintra_get_pattern(p2, e)->lines, 2);
    EXPECT_EQ(cell(p2, 1, 0).note, 12);
    undo();
    EXPECT_EQ(zintra_get_pattern(p2, e)->lines, 5);
    EXPECT_TRUE(files::same_bytes(state(), before));
}

// Lines hidden by a shorter size lie where doubling spreads the lines: an
// undo of the doubling, then of the size, shows them as they were.
TEST_F(Undo, ExpandKeepsTheLinesAShorterSizeHid) {
    bytes before = state();
    ASSERT_EQ(act(ZINTRA_ACT_PAT_SIZE, p0, 0, 0, 6), 0);
    ASSERT_EQ(act(ZINTRA_ACT_PAT_EXPAND, p0), 0);
    EXPECT_EQ(zintra_get_pattern(p0, e)->lines, 12);
    EXPECT_EQ(cell(p0, 8, 0).note, 44) << "line 4 spread to line 8";
    // The history is a stack: the doubling goes first and the size after it. In the other order
    // the hidden lines would be shown before they were repaired.
    undo();
    undo();
    EXPECT_EQ(zintra_get_pattern(p0, e)->lines, 16);
    EXPECT_TRUE(files::same_bytes(state(), before));
    redo();
    redo();
    EXPECT_EQ(cell(p0, 8, 0).note, 44);
}

TEST_F(Undo, TransposeWrapsWithinTheNoteRangeAndLeavesCommandsAlone) {
    const int shifts[] = {1, -1, 121, -250};
    for (int d : shifts) {
        SCOPED_TRACE(d);
        // Both ends of the note range, a command and an empty cell, which together show what may
        // move and what must stay.
        cell(p0, 0, 0).note = 120;
        cell(p0, 1, 0).note = 1;
        cell(p0, 2, 0).note = ZINTRA_NOTE_OFF;
        cell(p0, 3, 0) = zintra_pattern_event{};
        auto* b = static_cast<uint8_t*>(tmem_new(16, "test"));
        tbytes_put_le32(b, 0 << 16 | 1);
        tbytes_put_le32(b + 4, 0);
        tbytes_put_le32(b + 8, 4);
        tbytes_put_le32(b + 12, 0);
        ASSERT_EQ(act(ZINTRA_ACT_PAT_REGION_OP, p0, 0, ZINTRA_REGION_TRANSPOSE, d, 0, b), 0);
        // The remainder of a negative number is negative in C++, hence the second + 120. For -250
        // note 120 gives 119 - 250 = -131, remainder -11, then 109 and note 110; note 1 gives -10,
        // then 110 and note 111. For 121 they become 1 and 2.
        int want120 = ((120 - 1 + d) % 120 + 120) % 120 + 1, want1 = ((d % 120) + 120) % 120 + 1;
        EXPECT_EQ(cell(p0, 0, 0).note, want120);
        EXPECT_EQ(cell(p0, 1, 0).note, want1);
        EXPECT_EQ(cell(p0, 2, 0).note, ZINTRA_NOTE_OFF);
        EXPECT_EQ(cell(p0, 3, 0).note, 0);
        undo();
        EXPECT_EQ(cell(p0, 0, 0).note, 120);
        EXPECT_EQ(cell(p0, 1, 0).note, 1);
    }
    EXPECT_EQ(act(ZINTRA_ACT_PAT_REGION_OP, p0, 0, ZINTRA_REGION_TRANSPOSE, 1), 0) << "a null block is an empty region";
}

TEST_F(Undo, ModuleFieldReplacementOverTheProjectIsUndone) {
    struct { const char* what; int from, to; } cases[] = {
        {"any module to Amp", 0xFFFF, amp},
        {"Gen to Amp", gen, amp},
        {"Amp to none", amp, 0xFFFF},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        bytes before = state();
        auto* b = static_cast<uint8_t*>(tmem_new(16, "test"));
        std::memset(b, 0, 16);
        // Bit 8 spreads the replacement over all patterns, so the zeroed region in the block does
        // not limit it and the other patterns are checked too.
        ASSERT_EQ(act(ZINTRA_ACT_PAT_REGION_OP, p0, 0, ZINTRA_REGION_MODULE | 1 << 8, c.from | c.to << 16, 0, b), 0);
        for (int s : {p0, p1, p2})
            for (int l = 0; l < zintra_get_pattern(s, e)->lines; l++)
                for (int t = 0; t < zintra_get_pattern(s, e)->tracks; t++) {
                    uint16_t m = cell(s, l, t).module;
                    // When the target is none, no event may still name the old module. The
                    // comparison uses from + 1, as the field holds the slot plus 1.
                    if (c.to == 0xFFFF) {
                        EXPECT_NE(m, c.from + 1);
                    }
                    // Events without a module stay out of this check: replacing any module
                    // concerns those that name one.
                    if (c.from == 0xFFFF && m) {
                        EXPECT_EQ(m, c.to + 1);
                    }
                }
        undo();
        EXPECT_TRUE(files::same_bytes(state(), before));
        // A second undo after a redo shows that the action took the old values again while it was
        // redone.
        redo();
        undo();
        EXPECT_TRUE(files::same_bytes(state(), before));
        undo_reset(&e->undo);
    }
}

TEST_F(Undo, DeletingAPatternWithClonesBringsBackTheTableAsItWas) {
    // With p0 gone the table starts with a free slot, so the undo must restore that gap as well as
    // the patterns.
    zintra_remove_pattern(p0, e);  // a gap in front
    int c2 = zintra_clone_pattern(p1, 60, 0, e);
    e->infos[clone].flags |= ZINTRA_INFO_MUTED;
    bytes before = state();
    // The pointer identifies the pattern after compaction has changed its slot.
    zintra_pattern* last = zintra_get_pattern(p2, e);
    // The pattern and both its clones go together, which leaves p2 as the only one in the table.
    ASSERT_EQ(act(ZINTRA_ACT_DELETE_PATTERNS, 3, 1, -1, 0, 0, words({p1, clone, c2})), 0);
    EXPECT_EQ(zintra_get_pattern(0, e), last) << "the table was compacted";
    undo();
    EXPECT_TRUE(files::same_bytes(state(), before));
    // Comparing pointers shows that the clone shares its parent's data again and did not come back
    // as a separate copy with equal content.
    EXPECT_EQ(zintra_get_pattern(clone, e), zintra_get_pattern(p1, e));
    EXPECT_STREQ(zintra_get_pattern(c2, e)->name, "Bass");
}

TEST_F(Undo, NothingToUnmuteIsNotStored) {
    // A result of 1 says that the action found nothing to do, and the count below shows that it
    // left no entry in the history.
    EXPECT_EQ(act(ZINTRA_ACT_UNMUTE_ALL_PATTERNS), 1);
    EXPECT_EQ(act(ZINTRA_ACT_UNMUTE_ALL_MODULES), 1);
    EXPECT_EQ(e->undo.count, 0u);
    e->supertrack_mutes[1] = 4;
    e->infos[p2].flags |= ZINTRA_INFO_SOLO;
    // The flag was set directly, so the engine's record of whether there is a solo has to be
    // brought up to date by hand.
    zintra_update_pattern_solo_state(e);
    ASSERT_EQ(act(ZINTRA_ACT_UNMUTE_ALL_PATTERNS), 0);
    EXPECT_EQ(e->supertrack_mutes[1], 0u);
    EXPECT_EQ(e->solo_present, 0);
    undo();
    // Supertrack mutes, the solo flag and the solo record derived from it all come back with the
    // one undo.
    EXPECT_EQ(e->supertrack_mutes[1], 4u);
    EXPECT_TRUE(e->infos[p2].flags & ZINTRA_INFO_SOLO);
    EXPECT_EQ(e->solo_present, 1);
}

TEST_F(Undo, LinkToggleUndoRestoresTheOldDirection) {
    // Amp -> Output exists: toggling (Output, Amp) removes it, undo brings
    // back Amp -> Output, not Output -> Amp.
    ASSERT_EQ(act(ZINTRA_ACT_TOGGLE_LINK, 0, amp), 0);
    // 0 means that the two are not linked; 2 means that the first module is an input of the
    // second.
    EXPECT_EQ(tembra_module_link_state(amp, 0, e->net), 0);
    undo();
    EXPECT_EQ(tembra_module_link_state(amp, 0, e->net), 2) << "Amp is an input of the Output again";
    // A new link Gen -> Amp goes and comes back the same way.
    ASSERT_EQ(act(ZINTRA_ACT_TOGGLE_LINK, gen, amp), 0);
    EXPECT_EQ(tembra_module_link_state(gen, amp, e->net), 2);
    undo();
    EXPECT_EQ(tembra_module_link_state(gen, amp, e->net), 0);
    redo();
    EXPECT_EQ(tembra_module_link_state(gen, amp, e->net), 2);
}

// A Modulator tells its inputs apart by place (the first is the carrier):
// links toggled away come back where they stood in both lists, also after
// the history was carried through a save and a load, and go again on redo.
TEST_F(Undo, ToggledLinksComeBackAtTheirPlacesInBothLists) {
    const int m = add("Modulator", "Mod", 70, 0);
    const int a = add("Generator", "A", 70, 20), b = add("Generator", "B", 70, 40), c = add("Generator", "C", 70, 60);
    tembra_toggle_link(echo, a, e->net);  // A's outputs: Echo, then the Modulator
    // The order of these toggles sets the input places: A gets 0, B 1 and C 2.
    for (int x : {a, b, c}) tembra_toggle_link(m, x, e->net);
    // A list without the free places at its end (state() trims them).
    auto list = [](const int32_t* l, uint32_t n) {
        // Copies the list with its inner gaps, which stay as -1; just the free places at the end
        // are cut off below.
        std::vector<int32_t> v(l, l + n);
        while (!v.empty() && v.back() < 0) v.pop_back();
        return v;
    };
    auto ins = [&](int slot) { return list(mod(slot)->in_links, mod(slot)->in_link_count); };
    auto outs = [&](int slot) { return list(mod(slot)->out_links, mod(slot)->out_link_count); };
    ASSERT_EQ(ins(m), (std::vector<int32_t>{a, b, c}));
    ASSERT_EQ(outs(a), (std::vector<int32_t>{echo, m}));
    const bytes before = state();
    // The three removals name the modules in both orders, Modulator first and then source first,
    // and the same link has to be found either way.
    ASSERT_EQ(act(ZINTRA_ACT_TOGGLE_LINK, m, a), 0);  // as the module view makes it: current module, then the other
    ASSERT_EQ(act(ZINTRA_ACT_TOGGLE_LINK, a, echo), 0);
    ASSERT_EQ(act(ZINTRA_ACT_TOGGLE_LINK, b, m), 0);
    // Removing A and B leaves their places free instead of moving C forward, so C is still the
    // third input.
    EXPECT_EQ(ins(m), (std::vector<int32_t>{-1, -1, c}));
    const bytes removed = state();
    void* history = undo_save_history(&e->undo);
    // Reading the saved history back into the same store replaces the actions with their saved
    // form, so the places must be part of what is saved.
    ASSERT_EQ(undo_load_history(static_cast<uint8_t*>(history), tmem_get_size(history), &e->undo), 0);
    tmem_free(history);
    // The second round shows that redoing the removals keeps the places again for the next undo.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        undo_all();
        EXPECT_EQ(ins(m), (std::vector<int32_t>{a, b, c})) << "A is the carrier again";
        EXPECT_EQ(outs(a), (std::vector<int32_t>{echo, m}));
        EXPECT_TRUE(files::same_bytes(state(), before));
        redo_all();
        EXPECT_TRUE(files::same_bytes(state(), removed));
    }
    EXPECT_EQ(e->undo.count, 3u) << "no undo or redo failed";
}

// Every action that makes a pattern makes it again on redo with the id it
// had: a clone of it copied on the timeline (its parent named by id) and
// pasted comes back with undo all and redo all.
TEST_F(Undo, ClonesPastedAfterAPatternIsMadeComeBackOnRedo) {
    // Made in an engine of its own and called at once; a file with a single pattern for the merge
    // case.
    const bytes one_pattern = [&] {
        zintra_engine* x = make_engine();
        zintra_cell(zintra_get_pattern(zintra_new_pattern(6, 2, 200, 0, 1, x), x), 2, 1)->note = 44;
        bytes f = save(0, x);
        free_engine(x);
        return f;
    }();
    // The slot of the last own pattern made.
    auto newest = [&] {
        int s = -1;
        uint32_t id = 0;
        // The newest pattern is the one with the highest id. The ids are compared by their signed
        // difference, which still works when the counter wraps: 3 minus 0xFFFFFFFE is 5, so 3
        // counts as newer.
        for (int i = 0; i < e->slot_count; i++)
            if (zintra_get_pattern(i, e) && !(e->infos[i].flags & ZINTRA_INFO_CLONE) &&
                (s < 0 || int32_t(zintra_get_pattern(i, e)->id - id) > 0)) {
                id = zintra_get_pattern(i, e)->id;
                s = i;
            }
        return s;
    };
    struct maker {
        const char* what;
        std::function<void()> make;
    };
    // Each entry makes a plain pattern by another route and stores its action, so the same check
    // below covers them all.
    const maker makers[] = {
        {"new pattern",
         [&] { act(ZINTRA_ACT_NEW_PATTERN, zintra_get_free_pattern_num(e), 0, 32, 4, 0, words({300, 0, 5})); }},
        {"slice", [&] { act(ZINTRA_ACT_PAT_SLICE, p0, 0, 8); }},
        {"detach", [&] { act(ZINTRA_ACT_DETACH_PATTERNS, 1, 0, -1, 0, 0, words({clone, -1})); }},
        {"merge", [&] {
             files::with_memory_file(one_pattern, [&](int fd) {
                 return zintra_load_proj_from_fd(fd, ZINTRA_LOAD_PATTERNS | ZINTRA_LOAD_KEEP_NEW_FLAGS, e);
             });
             act(ZINTRA_ACT_MERGE, -1, -1);
         }},
        {"inject", [&] {
             // The pattern and its events are gone when this function returns, so a redo has to
             // rebuild them from the block alone.
             zintra_pattern p{};
             std::vector<zintra_pattern_event> data(8);
             data[3].note = 70;
             p.data = data.data();
             p.tracks = p.alloc_tracks = 1;
             p.lines = p.alloc_lines = 8;
             p.height = 32;
             zintra_new_pattern_entry entry{&p, 400, 0};
             act(ZINTRA_ACT_INJECT_PATTERNS, 1, 1, 0, 0, 0, zintra_undo_inject_block(&entry, 1));
         }},
    };
    const bytes start = state();
    for (const maker& m : makers) {
        SCOPED_TRACE(m.what);
        m.make();
        const int made = newest();
        ASSERT_GE(made, 0);
        ASSERT_EQ(act(ZINTRA_ACT_CLONE_PATTERNS, 1, 0, -1, 0, 0, words({made, -1})), 0);
        // The list went in as the pattern's slot and -1; the action has put the slot of the new
        // clone in the second place.
        const int copied = static_cast<int32_t*>(e->undo.ring[e->undo.position - 1].data)[1];
        ASSERT_TRUE(zintra_get_pattern(copied, e));
        // Just the clone is marked, so its parent is not in the copy and can be named by id alone.
        e->infos[copied].flags |= ZINTRA_INFO_SAVE;
        const bytes clipboard = save(ZINTRA_SAVE_SELECTION);
        e->infos[copied].flags &= ~ZINTRA_INFO_SAVE;
        ASSERT_EQ(files::with_memory_file(clipboard, [&](int fd) {
                      return zintra_load_proj_from_fd(fd, ZINTRA_LOAD_PATTERNS | ZINTRA_LOAD_KEEP_NEW_FLAGS, e);
                  }),
                  0);
        ASSERT_EQ(act(ZINTRA_ACT_MERGE, -1, -1), 0);
        auto clones_of_made = [&] {
            int n = 0;
            // Each clone of the pattern adds 1. The parent's slot is compared, so a pasted clone
            // that found no parent or another one is not counted.
            for (int i = 0; i < e->slot_count; i++)
                n += zintra_get_pattern(i, e) && (e->infos[i].flags & ZINTRA_INFO_CLONE) && e->infos[i].parent == made;
            return n;
        };
        ASSERT_EQ(clones_of_made(), 2) << "the clone and the pasted one";
        const bytes end = state();
        const uint32_t count = e->undo.count;
        // Undoing everything removes the pattern itself. Redo has to make it with the same id
        // before the paste is redone, or the pasted clone would not find its parent.
        undo_all();
        EXPECT_TRUE(files::same_bytes(state(), start));
        redo_all();
        EXPECT_EQ(e->undo.count, count) << "no undo or redo failed";
        EXPECT_EQ(clones_of_made(), 2);
        EXPECT_TRUE(files::same_bytes(state(), end));
        // Every maker starts from the same project with an empty history, which is what makes
        // start the right state to compare with in each round.
        undo_all();
        undo_reset(&e->undo);
    }
}

// Actions kept before the ids and the places were (a history carried over
// from such a program) still undo and redo: their patterns get new ids,
// their link takes the first free place.
TEST_F(Undo, ActionsKeptWithoutIdsOrPlacesStillUndoAndRedo) {
    const bytes merged = [&] {
        zintra_engine* x = make_engine();
        zintra_new_pattern(4, 1, 300, 0, 1, x);
        bytes f = save(0, x);
        free_engine(x);
        return f;
    }();
    const bytes start = state();
    ASSERT_EQ(act(ZINTRA_ACT_NEW_PATTERN, zintra_get_free_pattern_num(e), 0, 16, 2, 0, words({200, 0, 5})), 0);
    ASSERT_EQ(act(ZINTRA_ACT_DETACH_PATTERNS, 1, 0, -1, 0, 0, words({clone, -1})), 0);
    files::with_memory_file(merged, [&](int fd) {
        return zintra_load_proj_from_fd(fd, ZINTRA_LOAD_PATTERNS | ZINTRA_LOAD_KEEP_NEW_FLAGS, e);
    });
    ASSERT_EQ(act(ZINTRA_ACT_MERGE, -1, -1), 0);
    ASSERT_EQ(act(ZINTRA_ACT_TOGGLE_LINK, 0, echo), 0);
    const bytes end = state();
    // The four actions above lie in ring[0] to ring[3] in the order they were made: new pattern,
    // detach, merge, link.
    undo_action* ring = e->undo.ring;
    ring[3].p2 = ring[3].p3 = 0;  // the link's places
    undo_all();
    // The ids are taken away now that everything is undone, since the redo is what would read them
    // next.
    ring[0].p4 = 0;  // the new pattern's id
    // For one clone the list is two words of 4 bytes, its slot and the slot made; what follows
    // them is cut off.
    ring[1].data = tmem_resize(ring[1].data, 2 * 4);  // the detached pattern's id
    ring[2].data = tmem_resize(ring[2].data, tmem_get_size(ring[2].data) - 4);  // the merged pattern's
    for (int round = 0; round < 2; round++) {
        redo_all();
        // state() does not show the ids, so the projects can match although the patterns have been
        // given new ones.
        EXPECT_TRUE(files::same_bytes(state(), end));
        undo_all();
        EXPECT_TRUE(files::same_bytes(state(), start));
    }
    EXPECT_EQ(e->undo.count, 4u) << "no undo or redo failed";
}

// A controller step of the Output (a randomize kept in a history from
// before the window left the Output out) undoes and redoes to the Output as
// it was, with its name and links, not to a module of no known type.
TEST_F(Undo, ControllerStepOfTheOutputLeavesItTheOutput) {
    const bytes before = state();
    const tembra_handler output = mod(0)->handler;
    // Nothing is changed between this action and the end of its level, so undo and redo must both
    // give the very same project.
    ASSERT_EQ(act(ZINTRA_ACT_CHANGE_MODULE, 0, 0, 0, 0, 0, nullptr, false), 0);
    undo_next_level(&e->undo);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        undo();
        ASSERT_TRUE(mod(0));
        EXPECT_TRUE(mod(0)->flags & TEMBRA_OUTPUT);
        EXPECT_EQ(mod(0)->handler, output);
        EXPECT_STREQ(mod(0)->name, "Output");
        // Links belong to the modules at both ends, so putting the Output back must not lose the
        // one from Echo.
        EXPECT_EQ(tembra_module_link_state(echo, 0, e->net), 2);
        EXPECT_TRUE(files::same_bytes(state(), before));
        redo();
        EXPECT_TRUE(files::same_bytes(state(), before));
    }
    EXPECT_EQ(e->undo.count, 1u) << "no undo or redo failed";
}

TEST_F(Undo, NewModuleComesBackWithItsStateAndReplacementKeepsPlaceAndLinks) {
    ASSERT_EQ(act(ZINTRA_ACT_NEW_MODULE, 0, 17 | echo << 16, 70, 80, 2), 0);
    // Once done, the action's p0 holds the slot of the module it made; once undone, it holds the
    // module that was current before.
    int fresh = e->undo.ring[0].p0;
    ASSERT_TRUE(mod(fresh));
    // The name is set outside the history. The undo has to keep the module as it stands at that
    // moment, so that redo brings the name back as well.
    std::snprintf(mod(fresh)->name, sizeof mod(fresh)->name, "Fresh");
    undo();
    EXPECT_FALSE(mod(fresh));
    EXPECT_EQ(e->undo.ring[0].p0, echo) << "the current module before";
    redo();
    ASSERT_TRUE(mod(fresh));
    EXPECT_STREQ(mod(fresh)->name, "Fresh");
    EXPECT_EQ(mod(fresh)->x, 70);
    undo_reset(&e->undo);

    // Replacing Echo by a new Delay: new module, exchange, delete.
    bytes before = state();
    act(ZINTRA_ACT_NEW_MODULE, 0, 15 | echo << 16, 0, 0, 0, nullptr, false);
    int delay = e->undo.ring[0].p0;
    // The exchange puts the Delay in Echo's slot and gives it Echo's place and links, so other
    // modules and pattern events that name the slot need no change.
    ASSERT_EQ(act(ZINTRA_ACT_EXCHANGE_MODULES, delay, echo, 0, 0, 0, nullptr, false), 0);
    ASSERT_EQ(act(ZINTRA_ACT_DELETE_MODULES, echo, 1, 0, 0, 0, words({delay})), 0);
    ASSERT_TRUE(mod(echo));
    EXPECT_STREQ(tembra_type_name(mod(echo)->handler, e->net), "Delay");
    EXPECT_EQ(mod(echo)->x, 30);
    EXPECT_EQ(tembra_module_link_state(gen, echo, e->net), 2);
    EXPECT_EQ(tembra_module_link_state(echo, 0, e->net), 2);
    EXPECT_FALSE(mod(delay));
    // The three actions share one level, so this single undo must bring back the old Echo.
    undo();
    EXPECT_TRUE(files::same_bytes(state(), before));
}

TEST_F(Undo, AMergeThatLoadedNothingUndoesToNothing) {
    // Nothing was loaded before this, so the action is stored with no patterns or modules in it
    // and still has to go both ways.
    ASSERT_EQ(act(ZINTRA_ACT_MERGE, -1, -1), 0);
    bytes before = state();
    undo();
    redo();
    EXPECT_EQ(e->undo.count, 1u) << "no undo or redo failed";
    EXPECT_TRUE(files::same_bytes(state(), before));
}

TEST_F(Undo, UndoWhileRecordingOnlyEndsTheTake) {
    ASSERT_EQ(act(ZINTRA_ACT_RESTART_POSITION, 12), 0);
    e->recording = 1;
    // Ends the recording without touching the history, so the restart position set before is still
    // there for the undo that follows.
    zintra_stop_before_undo(e);
    EXPECT_EQ(e->recording, 0);
    EXPECT_EQ(e->restart_line, 12) << "nothing was undone";
    undo();
    EXPECT_EQ(e->restart_line, 0);
}

TEST_F(Undo, EveryApplicationCountsAsAChangeAndUnknownTypesDoNothing) {
    int before = e->changes.load();
    EXPECT_EQ(act(47), 0);
    EXPECT_EQ(act(ZINTRA_ACT_PAT_EVENT, 999), 0) << "a missing pattern is skipped";
    // Both calls above count, the unknown type as well as the missing pattern, although neither
    // altered the project.
    EXPECT_EQ(e->changes.load(), before + 2);
    EXPECT_STREQ(zintra_action_name(ZINTRA_ACT_MERGE), "paste data / merge project");
    // 47 is one past the last type, and its name is a question mark instead of a read beyond the
    // known names.
    EXPECT_STREQ(zintra_action_name(47), "?");
}

}  // namespace
