// The project file: round trips, selection saves and pastes, merges,
// damaged files and the load flags.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "files_fixture.h"
#include "engine/codecs/sound/sound_codec.h"
#include "synth/project/zintra_export.h"

namespace {

using namespace files;

class ProjectFile : public Project {
protected:
    // These stay -1 until build() fills them in, so a test that uses them has to call build()
    // first.
    int gen = -1, echo = -1, vib = -1;

    // Patterns 0 (with events), 1 (a clone of 0), an empty slot 2 and 3;
    // modules 1 generator, 2 echo, empty 3, 4 vibrato, linked 1->2->0 and
    // 4->2, with chunks, MIDI settings and a colour.
    void build() {
        // Values here are chosen to differ from those of a new project (125 BPM and speed 6, for
        // instance). A setting that the file dropped would come back as its default and be
        // noticed.
        e->bpm = 140;
        e->speed = 3;
        e->flags.fetch_or(ZINTRA_OPT_SUPERTRACKS | ZINTRA_OPT_AMIGA_PERIOD_LIMITS | ZINTRA_OPT_RELEASE_TAIL);
        e->net->cut_replaced_notes = 1;
        e->supertrack_mutes[1] = 0x80;
        e->line.store(12);
        e->net->volume = 200;
        int p0 = pattern(16, 4, 0, 0);
        zintra_pattern* p = zintra_get_pattern(p0, e);
        zintra_cell(p, 0, 0)->note = 60;
        // Cells store the module's slot plus one: the generator sits in slot 1 and is written as
        // 2, while 1 stands for the Output in slot 0.
        zintra_cell(p, 0, 0)->module = 2;  // the generator
        zintra_cell(p, 15, 3)->value = 0x1234;
        zintra_set_pattern_name(p0, "Intro", e);
        p->fg[0] = 9;
        p->flags = ZINTRA_PAT_KEEP_NOTES;
        EXPECT_EQ(zintra_clone_pattern(p0, 16, 1, e), 1);
        // Pattern 3 is created before slot 2 is emptied. In the other order the new pattern would
        // take the free slot and there would be no gap for the file to preserve.
        EXPECT_EQ(pattern(8, 2, 32, 2), 2);
        EXPECT_EQ(pattern(4, 1, 40, 0), 3);
        zintra_remove_pattern(2, e);
        e->infos[3].flags |= ZINTRA_INFO_MUTED;
        e->cur_pattern = 3;

        gen = add("Analog generator", "Lead", 10, 20);
        tembra_send_cmd(gen, TEMBRA_CMD_SETUP_FINISHED, e->net);  // makes its option chunk 1
        echo = add("Echo", "Echo", 30, 40);
        // Takes slot 3 so that the vibrato gets slot 4, and is removed afterwards. The tests rely
        // on these numbers, so the order of the add calls matters.
        int gap = add("Echo", "Gone");
        vib = add("Vibrato", "Vib", 50, 60);
        tembra_remove_module(gap, e->net);
        // The first argument is the module that receives and the second the one that feeds it:
        // generator and vibrato go into the echo, and the echo goes into the Output.
        tembra_toggle_link(echo, gen, e->net);
        tembra_toggle_link(echo, vib, e->net);
        tembra_toggle_link(0, echo, e->net);
        // Chunk 3 gets 10 bytes, flags 3 and a rate of 22050, all of which the round trip reads
        // back. The chunk made below with flag 0x20 is the counterpart that has to be absent after
        // a load.
        tembra_new_chunk(gen, 3, 10, 3, 22050, e->net);
        std::memcpy(tembra_get_chunk(gen, 3, e->net), "0123456789", 10);
        tembra_new_chunk(gen, 2, 4, 0x20, 0, e->net);  // never saved
        tembra_set_module_midi_prog(gen, 2, 5, e->net);
        tembra_open_midi_out(gen, "port A", 3, e->net);
        mod(vib)->color[1] = 7;
        mod(vib)->finetune = -3;
        e->sel_module = vib;
        e->last_generator = gen;
    }
};

// Saving, loading into a second engine and saving again has to give the same bytes. That alone
// would miss a field which both the saver and the loader ignore, so the values set by build() are
// also checked one by one.
TEST_F(ProjectFile, RoundTripIsByteIdentical) {
    build();
    bytes a = save();
    zintra_engine* f = make_engine();
    ASSERT_EQ(load(a, 0, f), 0);
    EXPECT_TRUE(same_bytes(save(0, f), a));

    // What came back, field by field.
    EXPECT_EQ(f->bpm, 140);
    EXPECT_EQ(f->speed, 3);
    EXPECT_TRUE(zintra_flags(f) & ZINTRA_OPT_SUPERTRACKS);
    EXPECT_TRUE(zintra_flags(f) & ZINTRA_OPT_AMIGA_PERIOD_LIMITS);
    EXPECT_TRUE(zintra_flags(f) & ZINTRA_OPT_RELEASE_TAIL);
    EXPECT_EQ(f->net->cut_replaced_notes, 1);
    EXPECT_EQ(f->supertrack_mutes[1], 0x80u);
    EXPECT_EQ(f->line.load(), 12);
    EXPECT_EQ(f->line_loaded, 1);
    EXPECT_STREQ(f->name, "Song");
    EXPECT_EQ(f->net->volume, 200);
    zintra_pattern* p = zintra_get_pattern(0, f);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, "Intro");
    EXPECT_EQ(zintra_cell(p, 0, 0)->note, 60);
    EXPECT_EQ(zintra_cell(p, 15, 3)->value, 0x1234);
    EXPECT_EQ(p->fg[0], 9);
    // The icon is made along with the pattern and not set by build(), so it is compared with the
    // source engine and not with a constant.
    EXPECT_EQ(p->icon[5], zintra_get_pattern(0, e)->icon[5]);
    // Pointer equality is meant: a clone shares its parent's pattern object, so an equal copy in
    // slot 1 would be wrong.
    EXPECT_EQ(zintra_get_pattern(1, f), p);
    EXPECT_EQ(f->infos[1].flags & ZINTRA_INFO_CLONE, ZINTRA_INFO_CLONE);
    EXPECT_EQ(f->infos[1].parent, 0);
    EXPECT_EQ(f->infos[1].x, 16);
    EXPECT_EQ(zintra_get_pattern(2, f), nullptr);
    // The whole flag word is compared, not just the muted bit, so this also proves that the
    // newly-loaded mark was cleared at the end of the load.
    EXPECT_EQ(f->infos[3].flags, ZINTRA_INFO_MUTED);
    EXPECT_EQ(f->cur_pattern, 3);

    EXPECT_EQ(f->net->slot_count >= 5u, true);
    EXPECT_EQ(tembra_get_module(3, f->net), nullptr);  // the gap stays a gap
    tembra_module* g = tembra_get_module(gen, f->net);
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->name, "Lead");
    EXPECT_STREQ(tembra_type_name(g->handler, f->net), "Analog generator");
    EXPECT_EQ(g->x, 10);
    EXPECT_EQ(g->midi_out_bank, 2);
    EXPECT_EQ(g->midi_out_program, 5);
    EXPECT_STREQ(g->midi_out_name, "port A");
    EXPECT_EQ(g->midi_out_channel, 3);
    uint32_t size = 0, flags = 0;
    int rate = 0;
    EXPECT_EQ(tembra_get_chunk_info(gen, 3, f->net, &size, &flags, &rate), 0);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(flags, 3u);
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(std::memcmp(tembra_get_chunk(gen, 3, f->net), "0123456789", 10), 0);
    EXPECT_EQ(tembra_get_chunk(gen, 2, f->net), nullptr);
    EXPECT_EQ(tembra_module_link_state(gen, echo, f->net), 2);  // gen feeds echo
    EXPECT_EQ(tembra_module_link_state(vib, echo, f->net), 2);
    EXPECT_EQ(tembra_module_link_state(echo, 0, f->net), 2);
    tembra_module* eo = tembra_get_module(echo, f->net);
    EXPECT_EQ(eo->out_links[0], 0);
    tembra_module* v = tembra_get_module(vib, f->net);
    EXPECT_EQ(v->color[1], 7);
    EXPECT_EQ(v->finetune, -3);
    EXPECT_EQ(f->sel_module, vib);
    EXPECT_EQ(f->last_generator, gen);
    EXPECT_EQ(v->flags2 & TEMBRA_F2_NEWLY_LOADED, 0u);
    EXPECT_EQ(f->ready.load(), 1);
    free_engine(f);
}

TEST_F(ProjectFile, LinkPositionsSurvive) {
    build();
    // The echo's input list holds the vibrato at position 3.
    tembra_remove_link(echo, vib, e->net);
    // The generator stays at position 0, so the echo's list has unused positions between its two
    // inputs. The count below is at least 4 because it covers positions, not links. A loader that
    // closed the gap would put the vibrato at position 1 and change the second save.
    tembra_toggle_link_at(echo, vib, 3, -1, e->net);
    bytes a = save();
    zintra_engine* f = make_engine();
    ASSERT_EQ(load(a, 0, f), 0);
    tembra_module* eo = tembra_get_module(echo, f->net);
    ASSERT_GE(eo->in_link_count, 4u);
    EXPECT_EQ(eo->in_links[3], vib);
    EXPECT_TRUE(same_bytes(save(0, f), a));
    free_engine(f);
}

// A file whose generator sounds through a chain of 2,400 effects (Amplifier
// and Filter by turns) loads and exports whole: the render follows the
// chain without a call per link on the export thread's stack.
TEST_F(ProjectFile, AChainOfThousandsOfEffectsLoadsAndExports) {
    const int first = add("Generator", "Gen");
    int last = first;
    // Each effect takes the previous one as its input, starting with the generator. Slots are
    // handed out in sequence in a new project, which is why the check after the load can expect
    // the last effect's input to be last - 1.
    for (int i = 0; i < 2400; i++) {
        const int fx = add(i % 2 ? "Filter" : "Amplifier", i % 2 ? "Filter" : "Amp");
        ASSERT_GE(fx, 0);
        tembra_toggle_link(fx, last, e->net);
        last = fx;
    }
    tembra_toggle_link(0, last, e->net);
    // The single cell is what makes the chain sound: its module number is the generator's slot
    // plus one. The pattern is created here in slot 0, and the next line depends on that.
    zintra_cell(zintra_get_pattern(pattern(1, 1), e), 0, 0)->note = 60;
    zintra_cell(zintra_get_pattern(0, e), 0, 0)->module = uint16_t(first + 1);
    zintra_engine* f = make_engine(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO | ZINTRA_NO_UI);
    ASSERT_EQ(load(save(), 0, f), 0);
    ASSERT_EQ(tembra_get_module(last, f->net)->in_links[0], last - 1);
    const std::string wav = testsupport::process_dir() + "chain.wav";
    EXPECT_EQ(zintra_export_to_wav(wav.c_str(), 1, SOUND_FORMAT_WAV, 40, 0, 0, nullptr, nullptr, f), 0);
    tfs_sound_decoder d{};
    ASSERT_EQ(tfs_sound_decoder_init(nullptr, wav.c_str(), 0, SOUND_FORMAT_WAV, 0, &d), 0);
    // Reading the length back from the WAV shows that the export ran to the end of the song, not
    // just that it returned 0.
    EXPECT_EQ(int64_t(d.length), zintra_get_proj_frames(f));
    tfs_sound_decoder_deinit(&d);
    free_engine(f);
}

// Compares the saver's output with a file assembled by hand. A round trip cannot notice a change
// made to both saver and loader, but this can: renaming, moving or resizing a block breaks the
// comparison and would also affect files already saved.
TEST_F(ProjectFile, GoldenSmallProject) {
    // Only the Output and one 1 x 1 pattern.
    int s = pattern(1, 1);
    uint16_t* icon16 = zintra_get_pattern(s, e)->icon;
    // A new pattern brings an icon of its own, so it is overwritten to make the expected bytes
    // fixed. The one nonzero row, 0x8001, is stored low byte first and appears below as 0x01,
    // 0x80.
    std::fill(icon16, icon16 + 16, 0);
    icon16[0] = 0x8001;
    zintra_cell(zintra_get_pattern(s, e), 0, 0)->note = 1;
    // Differs from the VERS value expected below, so the two version blocks cannot be mistaken for
    // each other.
    e->base_version = 0x02000001;
    bytes want = magic("ZNTR");
    auto n = [&](const char* id, uint32_t v) { blk32(want, id, v); };
    n("VERS", 0x02010201);
    n("BVER", 0x02000001);
    n("FLGS", 0);
    n("SFGS", 9);
    n("BPM ", 125);
    n("SPED", 6);
    n("TGRD", 4);
    n("TGD2", 4);
    n("GVOL", uint32_t(e->net->volume));
    blk(want, "NAME", text("Song"));
    n("MSCL", 256);
    n("MZOO", 256);
    n("MXOF", 0);
    n("MYOF", 0);
    n("LMSK", 0);
    n("CURL", 0);
    n("SELS", 0);
    // This is -1 as a 32-bit number: the project has no generator.
    n("LGEN", 0xFFFFFFFF);
    n("PATN", 0);
    n("PATT", 0);
    n("PATL", 0);
    // One event of 8 bytes, whose first byte is the note set above.
    blk(want, "PDTA", {1, 0, 0, 0, 0, 0, 0, 0});
    n("PCHN", 1);
    n("PLIN", 1);
    n("PYSZ", 32);
    n("PFLG", 0);
    bytes icon(32, 0);
    icon[0] = 0x01;
    icon[1] = 0x80;
    blk(want, "PICO", icon);
    blk(want, "PFGC", {0, 0, 0});
    blk(want, "PBGC", {255, 255, 255});
    n("PFFF", 0);
    n("PXXX", 0);
    n("PYYY", 0);
    blk(want, "PEND", {});
    // The Output's flags, colour, visualizer and MIDI values are read from the live module, so
    // other defaults would not break this test. What it pins down for them is the block names,
    // their order and their sizes.
    tembra_module* out = mod(0);
    n("SFFF", out->flags);
    // A module name fills a fixed field of 32 bytes padded with zeros, unlike the project's NAME
    // block, which is as long as its text.
    bytes name(32, 0);
    std::memcpy(name.data(), "Output", 6);
    blk(want, "SNAM", name);
    n("SFIN", 0);
    n("SREL", 0);
    n("SXXX", 512);
    n("SYYY", 512);
    n("SZZZ", 0);
    n("SSCL", 256);
    n("SVPR", uint32_t(out->visualizer_pars));
    blk(want, "SCOL", {out->color[0], out->color[1], out->color[2]});
    n("SMII", 0);
    n("SMIC", uint32_t(out->midi_out_channel));
    n("SMIB", uint32_t(out->midi_out_bank));
    n("SMIP", uint32_t(out->midi_out_program));
    blk(want, "SLNK", {});
    blk(want, "SEND", {});
    EXPECT_TRUE(same_bytes(save(), want));
}

TEST_F(ProjectFile, EveryPrefixLoadsAsErrorOrWholePart) {
    build();
    bytes a = save();
    // One engine takes all the prefixes in turn, so each load also has to cope with whatever part
    // of the project the one before it left behind.
    zintra_engine* f = make_engine();
    for (size_t n = 0; n < a.size(); n++) {
        bytes cut(a.begin(), a.begin() + long(n));
        int r = load(cut, 0, f);
        // The first 8 bytes are the file's magic. With fewer of them the data is no project and
        // gives -1; from there on a cut gives 2 where it is noticed, or 0 where the remaining
        // bytes read as a complete file.
        if (n < 8) {
            EXPECT_EQ(r, -1) << n;
        } else {
            EXPECT_TRUE(r == 0 || r == 2) << n << ": " << r;
        }
        // Holds after refused loads as well: no way out of the loader may leave the engine marked
        // as not ready, or it would stay silent.
        EXPECT_EQ(f->ready.load(), 1);
    }
    free_engine(f);
}

TEST_F(ProjectFile, CutFileKeepsTheWholePart) {
    build();
    bytes a = save();
    // Cut inside the last block: everything before it loads, result 2.
    bytes cut(a.begin(), a.end() - 3);
    zintra_engine* f = make_engine();
    std::string why;
    EXPECT_EQ(load(cut, 0, f, &why), 2);
    EXPECT_EQ(why, "cut short in block SEND");
    EXPECT_NE(zintra_get_pattern(3, f), nullptr);
    EXPECT_NE(tembra_get_module(echo, f->net), nullptr);
    // A module run without its "SEND" is lost, and the file was cut short
    // after its last block.
    bytes no_send(a.begin(), a.end() - 8);
    EXPECT_EQ(load(no_send, 0, f, &why), 2);
    // A match at position 0 means "starts with"; the name of the last block is left open so that
    // adding a block to the module run does not break the test.
    EXPECT_EQ(why.rfind("cut short in a module, after its block ", 0), 0u) << why;
    EXPECT_EQ(tembra_get_module(vib, f->net), nullptr);
    EXPECT_NE(tembra_get_module(echo, f->net), nullptr);
    // Part of a block's ID at the end is a cut too, not the end.
    bytes part_id = a;
    part_id.insert(part_id.end(), {'S', 'N'});
    EXPECT_EQ(load(part_id, 0, f, &why), 2);
    EXPECT_EQ(why, "cut short after block SEND");
    free_engine(f);
}

TEST_F(ProjectFile, SelectionSaveAndPasteBack) {
    build();
    // Select the clone (its parent stays unselected), pattern 3, the echo
    // and vibrato modules and the Output that keeps their link's end.
    e->infos[1].flags |= ZINTRA_INFO_SAVE;
    e->infos[3].flags |= ZINTRA_INFO_SAVE;
    mod(0)->flags2 |= TEMBRA_F2_SAVE_MARK;
    mod(echo)->flags2 |= TEMBRA_F2_SAVE_MARK;
    mod(vib)->flags2 |= TEMBRA_F2_SAVE_MARK;
    // The compact save numbers what it writes without gaps: patterns 1 and 3 become 0 and 1, and
    // the echo and vibrato in slots 2 and 4 become 1 and 2. It also clears the marks, so a second
    // selection save starts with nothing selected.
    bytes sel = save(ZINTRA_SAVE_SELECTION | ZINTRA_SAVE_COMPACT);
    EXPECT_EQ(e->infos[1].flags & ZINTRA_INFO_SAVE, 0u);
    EXPECT_EQ(mod(vib)->flags2 & TEMBRA_F2_SAVE_MARK, 0u);

    // Into a fresh project: numbered 0, 1 with links translated; the clone
    // finds no parent there.
    zintra_engine* f = make_engine();
    ASSERT_EQ(load(sel, 0, f), 0);
    // The clone (file number 0) finds no parent there; pattern 3 was
    // written as number 1.
    EXPECT_EQ(zintra_get_pattern(0, f), nullptr);
    ASSERT_NE(zintra_get_pattern(1, f), nullptr);
    EXPECT_EQ(zintra_get_pattern(1, f)->lines, 4);
    // The current pattern was 3 and has to follow its pattern to the new number; the selected
    // module below goes from 4 to 2 in the same way.
    EXPECT_EQ(f->cur_pattern, 1);
    ASSERT_NE(tembra_get_module(2, f->net), nullptr);
    EXPECT_STREQ(tembra_get_module(1, f->net)->name, "Echo");
    EXPECT_STREQ(tembra_get_module(2, f->net)->name, "Vib");
    EXPECT_EQ(tembra_module_link_state(2, 1, f->net), 2);   // vib feeds echo
    EXPECT_EQ(tembra_module_link_state(1, 0, f->net), 2);   // echo feeds the Output
    EXPECT_EQ(f->sel_module, 2);
    free_engine(f);

    // Pasted into the same project: new slots, the clone joins its old parent.
    ASSERT_EQ(load(sel, ZINTRA_LOAD_MODULES | ZINTRA_LOAD_PATTERNS | ZINTRA_LOAD_KEEP_NEW_FLAGS), 0);
    std::vector<int> fresh;
    for (int i = 0; i < e->slot_count; i++)
        if (e->infos[i].flags & ZINTRA_INFO_NEW) fresh.push_back(i);
    // Free slots are filled first: the clone goes into slot 2, which build() left empty, and the
    // next pattern goes after slot 3. The modules do the same, taking the gap at 3 and then 5,
    // since the vibrato holds 4.
    ASSERT_EQ(fresh, (std::vector<int>{2, 4}));
    EXPECT_EQ(e->infos[2].flags & ZINTRA_INFO_CLONE, ZINTRA_INFO_CLONE);
    EXPECT_EQ(e->infos[2].parent, 0);
    EXPECT_EQ(zintra_get_pattern(2, e), zintra_get_pattern(0, e));
    EXPECT_EQ(zintra_get_pattern(4, e)->lines, 4);
    // Modules: new slots 3 and 5, linked among themselves and to the Output.
    ASSERT_NE(mod(5), nullptr);
    EXPECT_STREQ(mod(3)->name, "Echo");
    EXPECT_STREQ(mod(5)->name, "Vib");
    EXPECT_TRUE(mod(5)->flags2 & TEMBRA_F2_NEWLY_LOADED);
    EXPECT_EQ(tembra_module_link_state(5, 3, e->net), 2);
    EXPECT_EQ(tembra_module_link_state(3, 0, e->net), 2);
    EXPECT_EQ(tembra_module_link_state(echo, 0, e->net), 2);  // the old link stays
}

TEST_F(ProjectFile, MergeRenumbersAndFollowsClones) {
    // The file: pattern 0 playing module 1, its clone 1; module 1.
    zintra_engine* src = make_engine();
    // The fixture's helpers work on e, so the engines are swapped while the file is being built
    // and swapped back before the temporary one is freed. Without the second swap the test's own
    // engine would be freed.
    std::swap(src, e);
    int p0 = pattern(4, 1);
    zintra_cell(zintra_get_pattern(p0, e), 0, 0)->module = 2;  // module 1
    zintra_cell(zintra_get_pattern(p0, e), 1, 0)->module = 1;  // the Output
    zintra_clone_pattern(p0, 8, 0, e);
    add("Echo", "FileEcho");
    e->bpm = 99;
    bytes file = save();
    std::swap(src, e);
    free_engine(src);

    // Four patterns and two modules occupy the low slots and force renumbering: the file's
    // patterns 0 and 1 become 4 and 5, and its module 1 becomes 3. References have to follow, so
    // the clone's parent goes from 0 to 4 and the cell value from 2 to 4. The cell that names the
    // Output keeps its 1, as the Output is slot 0 in both projects.
    for (int i = 0; i < 4; i++) pattern(2, 1, i * 4);
    add("Echo", "Mine1");
    add("Echo", "Mine2");
    ASSERT_EQ(load(file, ZINTRA_LOAD_PATTERNS | ZINTRA_LOAD_MODULES), 0);
    EXPECT_EQ(e->bpm, 125);  // project blocks are not merged
    EXPECT_EQ(zintra_get_pattern(4, e)->lines, 4);
    EXPECT_EQ(e->infos[5].flags & ZINTRA_INFO_CLONE, ZINTRA_INFO_CLONE);
    EXPECT_EQ(e->infos[5].parent, 4);
    EXPECT_EQ(zintra_get_pattern(5, e), zintra_get_pattern(4, e));
    EXPECT_STREQ(mod(3)->name, "FileEcho");
    EXPECT_EQ(zintra_cell(zintra_get_pattern(4, e), 0, 0)->module, 4);  // followed the module
    EXPECT_EQ(zintra_cell(zintra_get_pattern(4, e), 1, 0)->module, 1);
    // Without the flag that keeps them, the newly-loaded marks are gone when a merge returns.
    EXPECT_EQ(e->infos[4].flags & ZINTRA_INFO_NEW, 0u);
    EXPECT_STREQ(mod(1)->name, "Mine1");
}

// Stands in for the host's sound control callback and logs each call with the engine's ready value
// at that moment, or -1 if it is called without an engine. The tests judge the order of calls from
// this log.
struct ctl_spy {
    std::vector<std::pair<int, int>> ops;  // op, ready at that moment
    static int cb(int op, void* o, zintra_engine* e) {
        static_cast<ctl_spy*>(o)->ops.push_back({op, e ? e->ready.load() : -1});
        return 0;
    }
};

TEST_F(ProjectFile, SoundIsKeptOutWhileLoading) {
    build();
    bytes a = save();
    ctl_spy spy;
    // Set up by hand instead of through make_engine(), because the spy has to be passed in when
    // the engine is initialised.
    auto* f = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
    zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO, 44100, nullptr, nullptr, ctl_spy::cb, &spy, f);
    // A merge leaves the sound slot playing: it takes the sound lock only,
    // in pairs, to copy the pattern table, to take module slots and to put
    // in what it built.
    for (uint32_t flags : {uint32_t(ZINTRA_LOAD_PATTERNS), uint32_t(ZINTRA_LOAD_MODULES), uint32_t(ZINTRA_LOAD_PATTERNS | ZINTRA_LOAD_MODULES)}) {
        spy.ops.clear();
        ASSERT_EQ(load(a, flags, f), 0);
        ASSERT_FALSE(spy.ops.empty());
        // Counts locks still held: a lock adds 1 and an unlock takes 1 away. It may rise above 1
        // for nested locks, but may not fall below 0 and has to end at 0, or the sound side would
        // stay shut out after the load. Any other request, such as one to stop the sound, fails
        // the check before it.
        int depth = 0;
        for (auto [op, ready] : spy.ops) {
            ASSERT_TRUE(op == ZINTRA_SOUND_LOCK || op == ZINTRA_SOUND_UNLOCK) << op;
            depth += op == ZINTRA_SOUND_LOCK ? 1 : -1;
            ASSERT_GE(depth, 0);
        }
        EXPECT_EQ(depth, 0);
    }
    spy.ops.clear();
    // A full load replaces the project instead of adding to it. At each unlock the sound side
    // could get in, so ready must still be 0 there; it becomes 1 after the last of them, as the
    // check on the next line shows.
    ASSERT_EQ(load(a, 0, f), 0);
    EXPECT_EQ(f->ready.load(), 1);
    for (auto [op, ready] : spy.ops)
        if (op == ZINTRA_SOUND_UNLOCK && ready >= 0) {
            EXPECT_EQ(ready, 0);  // never rendered half-built
        }
    free_engine(f);
}

TEST_F(ProjectFile, LoadFlags) {
    build();
    // The two files differ in the project name alone. The engines that load them are called "Song"
    // beforehand, so the name afterwards shows whether the file's or the engine's was taken.
    zintra_rename(e, "");
    bytes empty_name = save();
    zintra_rename(e, "Named");
    bytes named = save();
    struct flag_case {
        const char* what;
        uint32_t flags;
        const bytes* file;
        // A plain function pointer, so the checks below cannot capture anything and see just the
        // engine that was loaded.
        void (*check)(zintra_engine*);
    };
    std::vector<flag_case> cases = {
        {"0x200 keeps the name for an empty one", ZINTRA_LOAD_EMPTY_NAME_KEEPS, &empty_name,
         [](zintra_engine* f) { EXPECT_STREQ(f->name, "Song"); }},
        {"0x200 takes a non-empty name", ZINTRA_LOAD_EMPTY_NAME_KEEPS, &named,
         [](zintra_engine* f) { EXPECT_STREQ(f->name, "Named"); }},
        {"0 takes an empty name", 0, &empty_name, [](zintra_engine* f) { EXPECT_STREQ(f->name, ""); }},
        {"0x100 marks unsaved", ZINTRA_LOAD_UNSAVED, &named,
         [](zintra_engine* f) {
             EXPECT_EQ(f->saved_changes, -1);
             EXPECT_EQ(f->save_word, -1);
         }},
        {"template flags", 1 + 2 + 4 + 8, &named,
         [](zintra_engine* f) {
             // In the file, slots 0 and 1 share the 16-line pattern "Intro". With the template
             // flags slot 0 holds a default pattern of 32 lines instead, while "Intro" is still
             // found at slot 1. The name and both base versions are those of a new project.
             EXPECT_STREQ(f->name, "Song");
             EXPECT_EQ(f->base_version, ZINTRA_BASE_VERSION);
             EXPECT_EQ(f->net->base_version, ZINTRA_BASE_VERSION);
             EXPECT_EQ(zintra_get_pattern(0, f)->lines, 2 * 4 * 4);  // the default first pattern
             EXPECT_STREQ(zintra_get_pattern(1, f)->name, "Intro");
         }},
        {"0x40 keeps the newly-loaded flags", ZINTRA_LOAD_KEEP_NEW_FLAGS, &named,
         [](zintra_engine* f) {
             EXPECT_TRUE(f->infos[0].flags & ZINTRA_INFO_NEW);
             EXPECT_TRUE(tembra_get_module(1, f->net)->flags2 & TEMBRA_F2_NEWLY_LOADED);
         }},
        {"0x80 builds the play order and stays unsorted", ZINTRA_LOAD_PLAY_ORDER, &named,
         [](zintra_engine* f) {
             EXPECT_TRUE(zintra_flags(f) & ZINTRA_NO_SORT);
             EXPECT_GT(f->play_order_len, 0);
         }},
    };
    for (const flag_case& c : cases) {
        SCOPED_TRACE(c.what);
        zintra_engine* f = make_engine();
        ASSERT_EQ(load(*c.file, c.flags, f), 0);
        c.check(f);
        free_engine(f);
    }
}

TEST_F(ProjectFile, NewerBaseVersionWarns) {
    // The version has one byte for each part, so 0x02020000 is printed as 2.2.0.0. Being newer
    // than this program only causes a warning: the load still returns 0 and the number is kept,
    // not lowered to the current one.
    e->base_version = 0x02020000;
    std::string path = testsupport::process_dir() + "newer.zintra";
    ASSERT_EQ(zintra_save_proj_to_file(path.c_str(), 0, e), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(zintra_load_proj_from_file(path.c_str(), 0, e), 0);
    // Both streams are captured and joined, so the test does not depend on which of them the log
    // goes to.
    std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("was created in a newer Zintra v2.2.0.0"), std::string::npos) << log;
    EXPECT_EQ(e->base_version, 0x02020000u);
    EXPECT_EQ(zintra_load_proj_from_file((path + "x").c_str(), 0, e), -1);
}

TEST_F(ProjectFile, SaveToFileReplacesOnlyWhenComplete) {
    const std::string dir = testsupport::make_temp_dir("keep");
    std::string path = dir + "keep.zintra";
    // An earlier file is put in place so that the save has to replace it. The directory is made
    // for this test alone, which is what lets the count below reveal a leftover temporary file.
    ASSERT_TRUE(testsupport::write_file(path, bytes{'o', 'l', 'd'}));
    ASSERT_EQ(zintra_save_proj_to_file(path.c_str(), 0, e), 0);
    bytes now = testsupport::read_file(path);
    EXPECT_EQ(now, save());
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1) << "no temporary file is left";
    EXPECT_EQ(zintra_save_proj_to_file((testsupport::process_dir() + "no/dir/x").c_str(), 0, e), -1);
    EXPECT_EQ(zintra_save_proj_to_file(nullptr, 0, e), -1);
}

// The project in memory is the file's bytes and nothing after them: a
// block that cannot be cut to them is no project.
size_t g_refused_size = 0;

TEST_F(ProjectFile, SaveToMemoryHoldsExactlyTheFileOrNothing) {
    build();
    const bytes file = save();
    // Starts at a value that is neither success nor ENOMEM, so the 0 expected below has to have
    // been written by the call.
    int err = -2;
    void* block = zintra_save_proj_to_memory(0, e, &err);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(bytes(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + tmem_get_size(block)), file);
    tmem_free(block);
    g_refused_size = file.size();
    // Refuses requests of exactly the file's size and allows the rest. The save can build the
    // project in blocks of other sizes and fails at the point where the result has to be exactly
    // as long as the file. The size is a global because a lambda used as a hook cannot capture.
    tmem_set_fail_hook([](size_t size) { return size != g_refused_size; });
    block = zintra_save_proj_to_memory(0, e, &err);
    tmem_set_fail_hook(nullptr);
    // Forgets the refusal provoked here, so that it is not taken for a real allocation failure
    // later on.
    tmem_clear_first_failed_size();
    EXPECT_EQ(block, nullptr) << "a block of " << tmem_get_size(block) << " bytes";
    EXPECT_EQ(err, ENOMEM);
    tmem_free(block);
}

TEST_F(ProjectFile, TrimTracks) {
    int s = pattern(2, 8);
    zintra_cell(zintra_get_pattern(s, e), 1, 2)->note = 5;
    zintra_engine* f = make_engine();
    ASSERT_EQ(load(save(ZINTRA_SAVE_TRIM), 0, f), 0);
    EXPECT_EQ(zintra_get_pattern(0, f)->tracks, 3);
    EXPECT_EQ(zintra_cell(zintra_get_pattern(0, f), 1, 2)->note, 5);
    free_engine(f);
}

TEST(ProjectFileType, RoutedFormats) {
    for (int code = 0; code < 16; code++)
        EXPECT_EQ(zintra_is_proj_file_type(code), code == 6 || code == 7 || code == 9 || code == 10) << code;
}

// Hand-made damaged files.
class DamagedProject : public Project {
protected:
    // The start of a valid file. The body of a test case is appended to it, so whatever goes wrong
    // afterwards comes from that body.
    bytes head() {
        bytes b = magic("ZNTR");
        blk32(b, "VERS", ZINTRA_BASE_VERSION);
        return b;
    }
    // A complete valid pattern run of lines x tracks, minus/plus blocks.
    static bytes pattern_run(int lines, int tracks, const bytes& extra = {}, bool icon = true,
                             int pdta_events = -1) {
        bytes b;
        // With -1 the notes match the pattern's size. Another count makes PDTA disagree with PLIN
        // and PCHN: 4 lines of 2 tracks need 8 events, and 6 given ones leave the last line
        // without notes.
        int n = pdta_events < 0 ? lines * tracks : pdta_events;
        blk(b, "PDTA", bytes(size_t(n) * 8, 0));
        blk32(b, "PCHN", uint32_t(tracks));
        blk32(b, "PLIN", uint32_t(lines));
        if (icon) blk(b, "PICO", bytes(32, 0x11));
        b = b + extra;
        blk(b, "PEND", {});
        return b;
    }
    // The smallest complete run for the Output. Runs are numbered in file order from 0, so the
    // cases that want a module 1 put this one in front.
    static bytes output_run(const bytes& extra = {}) {
        bytes b;
        blk32(b, "SFFF", TEMBRA_USED | TEMBRA_OUTPUT);
        b = b + extra;
        blk(b, "SEND", {});
        return b;
    }
};

TEST_F(DamagedProject, MalformedBlocks) {
    bytes short_col;
    // A colour has 3 bytes; these blocks carry 2 and 1. A loader that copied 3 regardless would
    // read past the block's data.
    blk(short_col, "PFGC", {1, 2});
    blk(short_col, "PBGC", {1});
    bytes ppar_neg;
    blk32(ppar_neg, "PPAR", uint32_t(-2));
    blk(ppar_neg, "PEND", {});
    bytes huge_pos, mod1;
    blk32(mod1, "SFFF", TEMBRA_USED);
    blk(mod1, "STYP", text("Echo"));
    // mod1 is a module run that has not been closed, so the link and chunk cases can each continue
    // a copy of it and add their own SEND.
    bytes mod1_links = mod1;
    // Two entries that both name module 0, while the positions block holds a single number.
    // Obeying it would stretch the link list to about two billion entries. The check wants at most
    // 4 and still expects the link itself to exist.
    blk(mod1_links, "SLNK", {0, 0, 0, 0, 0, 0, 0, 0});
    blk(mod1_links, "SLnK", {0xF0, 0xFF, 0xFF, 0x7F});  // shorter than the list, position 2^31-16
    blk(mod1_links, "SEND", {});
    bytes unterminated_name;
    blk(unterminated_name, "NAME", text("abc", false));
    bytes chunks = mod1;
    // CHNK gives the size of the chunk table, and CHNM picks the chunk that the next CHDT fills.
    // Chunk 0 is named before there is a table, the first size is absurd, and with a table of 2
    // chunk 5 lies outside. What remains is chunk 1 holding the byte 3.
    blk32(chunks, "CHNM", 0);  // before any "CHNK"
    blk(chunks, "CHDT", {1});
    blk32(chunks, "CHNK", 0x7FFFFFFF);
    blk32(chunks, "CHNK", 2);
    blk32(chunks, "CHNM", 5);
    blk(chunks, "CHDT", {2});
    blk32(chunks, "CHNM", 1);
    blk(chunks, "CHDT", {3});
    blk(chunks, "SEND", {});
    bytes unknown;
    blk32(unknown, "SFFF", TEMBRA_USED);
    blk(unknown, "STYP", text("Quantum Harp", false));
    blk(unknown, "SNAM", text("Harp"));
    blk32(unknown, "SXXX", 77);
    blk(unknown, "SLNK", {0, 0, 0, 0});
    blk(unknown, "SEND", {});
    bytes tempo;
    // Tempo and speed 0 have to fall back to 125 and 6. A selected module of 999, a negative
    // current pattern and line -5 have to become 0, since they would otherwise be used as indexes.
    blk32(tempo, "BPM ", 0);
    blk32(tempo, "SPED", 0);
    blk32(tempo, "SELS", 999);
    blk32(tempo, "PATN", 0x80000000);
    blk32(tempo, "TIME", uint32_t(-5));

    struct bad {
        const char* what;
        bytes body;
        void (*check)(zintra_engine*);
    };
    std::vector<bad> cases = {
        {"short PICO drops the pattern", pattern_run(4, 1, {}, false) + [] {
             // The 31-byte icon comes after the first run's PEND and so belongs to the second. The
             // first run has no icon at all, and its pattern has to be missing from slot 0.
             bytes b;
             blk(b, "PICO", bytes(31, 1));
             return b;
         }() + pattern_run(4, 1, {}, false),
         [](zintra_engine* f) { EXPECT_EQ(f->slot_count > 0 && zintra_get_pattern(0, f), false); }},
        {"short colours keep the defaults", pattern_run(4, 1, short_col),
         [](zintra_engine* f) {
             EXPECT_EQ(zintra_get_pattern(0, f)->fg[0], 0);
             EXPECT_EQ(zintra_get_pattern(0, f)->bg[0], 255);
         }},
        {"PPAR -2 is no clone", pattern_run(4, 1) + ppar_neg,
         [](zintra_engine* f) {
             EXPECT_NE(zintra_get_pattern(0, f), nullptr);
             for (int i = 1; i < f->slot_count; i++) EXPECT_EQ(f->patterns[i], nullptr);
         }},
        {"40 tracks are refused", pattern_run(2, 40),
         [](zintra_engine* f) { EXPECT_EQ(f->slot_count > 0 && zintra_get_pattern(0, f), false); }},
        {"PDTA too short drops the pattern", pattern_run(4, 2, {}, true, 7),
         [](zintra_engine* f) { EXPECT_EQ(f->slot_count > 0 && zintra_get_pattern(0, f), false); }},
        {"unterminated NAME", unterminated_name, [](zintra_engine* f) { EXPECT_STREQ(f->name, "abc"); }},
        {"huge link positions", output_run() + mod1_links,
         [](zintra_engine* f) {
             tembra_module* o = tembra_get_module(0, f->net);
             EXPECT_LE(o->out_link_count, 4u);
             EXPECT_EQ(tembra_module_link_state(0, 1, f->net), 2);
         }},
        {"chunk blocks outside the table", output_run() + chunks,
         [](zintra_engine* f) {
             EXPECT_EQ(tembra_get_chunk(1, 0, f->net), nullptr);
             ASSERT_NE(tembra_get_chunk(1, 1, f->net), nullptr);
             EXPECT_EQ(*static_cast<uint8_t*>(tembra_get_chunk(1, 1, f->net)), 3);
         }},
        {"unknown type is a silent module", output_run() + unknown,
         [](zintra_engine* f) {
             tembra_module* m = tembra_get_module(1, f->net);
             ASSERT_NE(m, nullptr);
             EXPECT_EQ(m->handler, tembra_default_handler);
             EXPECT_STREQ(m->name, "Harp");
             EXPECT_EQ(m->x, 77);
             EXPECT_EQ(tembra_module_link_state(0, 1, f->net), 2);
         }},
        {"tempo 0 and bad indexes", tempo,
         [](zintra_engine* f) {
             EXPECT_EQ(f->bpm, 125);
             EXPECT_EQ(f->speed, 6);
             EXPECT_EQ(f->sel_module, 0);
             EXPECT_EQ(f->cur_pattern, 0);
             EXPECT_EQ(f->line.load(), 0);
         }},
    };
    for (const bad& c : cases) {
        SCOPED_TRACE(c.what);
        zintra_engine* f = make_engine();
        // Damage inside blocks still gives 0: -1 is for data that is no project and 2 for a file
        // that is cut short.
        EXPECT_EQ(load(head() + c.body, 0, f), 0);
        c.check(f);
        // Whatever loaded saves and loads again.
        EXPECT_EQ(load(save(0, f), 0, f), 0);
        free_engine(f);
    }
}

// What a load leaves out or mends it says, one kind of damage after
// another, the first case of each in full; an empty run (a slot the file
// keeps free) and a whole project say nothing.
TEST_F(DamagedProject, WhatWasLeftOutIsSaid) {
    bytes far;
    blk32(far, "PXXX", uint32_t(INT32_MIN));
    bytes orphan;
    blk32(orphan, "PPAR", uint32_t(-2));
    blk(orphan, "PEND", {});
    bytes unknown;
    blk32(unknown, "SFFF", TEMBRA_USED);
    blk(unknown, "STYP", text("Quantum Harp", false));
    blk(unknown, "SNAM", text("Harp"));
    blk(unknown, "SEND", {});
    const std::string left = "); it was left out";
    // Patterns are numbered by their runs, so one that was left out still counts and the next
    // keeps its number. In the row with 6 events on 2 tracks, 6 / 2 gives the 3 filled lines of
    // the message. Of several patterns with the same kind of damage the first is described and the
    // others are counted, as in "(and 1 more likewise)"; different kinds are joined with a
    // semicolon.
    const struct {
        const char* what;
        bytes body;
        std::string says;
    } cases[] = {
        {"whole", pattern_run(4, 2), ""},
        {"an empty run", bytes{'P', 'E', 'N', 'D', 0, 0, 0, 0} + pattern_run(4, 2), ""},
        {"no lines", pattern_run(0, 2),
         "pattern 0 is damaged (0 lines, where a pattern has 1 to 1048576" + left},
        {"lines past any pattern", pattern_run(INT32_MAX, 1, {}, true, 4),
         "pattern 0 is damaged (2147483647 lines, where a pattern has 1 to 1048576" + left},
        {"a line more than its notes", pattern_run(4, 2, {}, true, 6),
         "pattern 0 is damaged (its notes fill 3 of its 4 lines" + left},
        {"40 tracks", pattern_run(2, 40), "pattern 0 is damaged (40 tracks, where a pattern has 1 to 32" + left},
        {"no icon", pattern_run(4, 1, {}, false), "pattern 0 is damaged (its icon is missing" + left},
        {"two of them", pattern_run(0, 2) + pattern_run(4, 2) + pattern_run(4, 2, {}, true, 1),
         "pattern 0 is damaged (0 lines, where a pattern has 1 to 1048576" + left + " (and 1 more likewise)"},
        {"a copy without its pattern", pattern_run(4, 1) + orphan,
         "pattern 1 is a copy of a pattern the file does not hold; it was left out"},
        {"before the first line", pattern_run(4, 1, far),
         "pattern 0 starts at line -2147483648 and ends before the song's first line; it is never heard"},
        {"a type unknown", output_run() + unknown,
         "module 1 (Harp) is of a type this version does not know (\"Quantum Harp\"); it is kept, silent"},
        {"each kind in turn", pattern_run(0, 1) + pattern_run(4, 1, far) + output_run() + unknown,
         "pattern 0 is damaged (0 lines, where a pattern has 1 to 1048576" + left +
             "; pattern 1 starts at line -2147483648 and ends before the song's first line; it is never heard; "
             "module 1 (Harp) is of a type this version does not know (\"Quantum Harp\"); it is kept, silent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts with text that no case expects, so a load with nothing to report has to empty it.
        std::string why = "unset";
        EXPECT_EQ(load(head() + c.body, 0, nullptr, &why), 0);
        EXPECT_EQ(why, c.says);
    }
}

TEST_F(DamagedProject, NotAProjectLeavesTheEngine) {
    int s = pattern(4, 1);
    // The first data is the start of a standard MIDI file and the second is too short to hold the
    // magic. Both must be refused before the current project is cleared, which the surviving
    // pattern proves.
    EXPECT_EQ(load(bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6}), -1);
    EXPECT_EQ(load(bytes{'Z', 'N'}), -1);
    EXPECT_NE(zintra_get_pattern(s, e), nullptr);
}

// Patterns a damaged file places far out on the timeline: the song's
// length in lines and frames is exact however far (no sum wraps round),
// comes from the tempo changes alone (no block in proportion to the
// length: any block over 16 MB is refused here), and an export refuses
// the song as too long.  A pattern that would end past the last line the
// sequencer reaches (INT32_MAX) is moved back to end there, with a note;
// one that ends exactly there stays.  The pattern plays at 250 BPM, twice
// as fast as the project's 125.
TEST_F(DamagedProject, PatternsPlacedFarOut) {
    constexpr int32_t k_last = INT32_MAX, k_lines = 8;
    // A tick lasts 2.5 / BPM seconds: at 44,100 frames a second and 125 BPM that is 882 frames,
    // and 6 ticks make a line of 5292. At 250 BPM it is half of that, 2646.
    constexpr int64_t k_line = 5292, k_fast = 2646;  // frames of a line at 125 and 250 BPM, speed 6
    bytes tempo(k_lines * 8, 0);
    zintra_pattern_event bpm{};
    bpm.effect = ZINTRA_FX_BPM;
    bpm.value = 250;
    zintra_pattern_event_pack(bpm, tempo.data());
    struct Case {
        // Wider than 32 bits because the last row holds INT32_MIN as an unsigned number,
        // 2147483648. The rows around the limit: a pattern of 8 lines at 2147483639 ends exactly
        // at INT32_MAX and stays, while one at 2147483640 would end a line too late and is moved
        // back by 1.
        int64_t x;    // as the file holds it
        int32_t kept; // where it starts after the load
        bool moved;
    } cases[] = {
        {1073741817, 1073741817, false}, {536870912, 536870912, false}, {k_last - k_lines, k_last - k_lines, false},
        {k_last - k_lines + 1, k_last - k_lines, true}, {2147483644, k_last - k_lines, true},
        {uint32_t(INT32_MIN), INT32_MIN, false},
    };
    static uint32_t refused = 0;
    // Counts each refusal as well as making it, so a large request is still caught at the end of
    // the test if the code that asked for it recovered from the failure.
    tmem_set_fail_hook([](size_t size) { return size <= (16u << 20) || (refused++, false); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        bytes extra;
        blk32(extra, "PXXX", uint32_t(c.x));
        bytes run;
        blk(run, "PDTA", tempo);
        blk32(run, "PCHN", 1);
        blk32(run, "PLIN", k_lines);
        blk(run, "PICO", bytes(32, 0x11));
        // A clone of it right after it, where there is room.
        bytes clone;
        blk32(clone, "PPAR", 0);
        // The largest kept start is 2147483639, and adding 8 gives exactly INT32_MAX, so this sum
        // still fits. The clone then has no room at all and has to be moved back on top of its
        // parent.
        blk32(clone, "PXXX", uint32_t(c.kept + k_lines));
        std::string why;
        ASSERT_EQ(load(head() + run + extra + bytes{'P', 'E', 'N', 'D', 0, 0, 0, 0} + clone +
                           bytes{'P', 'E', 'N', 'D', 0, 0, 0, 0},
                       0, nullptr, &why),
                  0);
        ASSERT_NE(zintra_get_pattern(0, e), nullptr);
        EXPECT_EQ(e->infos[0].x, c.kept);
        ASSERT_NE(zintra_get_pattern(1, e), nullptr);
        // Widened before adding: 2147483639 + 16 does not fit in 32 bits, and this is the very
        // case the line has to recognise.
        const bool clone_moved = int64_t(c.kept) + 2 * k_lines > k_last;
        EXPECT_EQ(e->infos[1].x, clone_moved ? k_last - k_lines : c.kept + k_lines);
        if (c.moved)
            EXPECT_EQ(why, "pattern 0 starts at line " + std::to_string(c.x) +
                               " and would end past the last line a song reaches (2147483647); it was moved to line " +
                               std::to_string(k_last - k_lines) + " (and 1 more likewise)");
        else if (clone_moved)
            EXPECT_EQ(why, "pattern 1 starts at line " + std::to_string(c.kept + k_lines) +
                               " and would end past the last line a song reaches (2147483647); it was moved to line " +
                               std::to_string(k_last - k_lines));
        else if (c.kept < 0)  // the clone lies before the song where the window may leave a pattern
            EXPECT_EQ(why, "pattern 0 starts at line -2147483648 and ends before the song's first line; it is never "
                           "heard");
        else
            EXPECT_EQ(why, "");
        // Their lines play at 250 BPM, the lines before them at 125.
        const int64_t end = std::max<int64_t>(e->infos[1].x + k_lines, 0);
        // If the clone was moved onto its parent, both play over the same 8 lines; otherwise they
        // follow each other for 16. With the pattern at 536870912 the song ends at 536870928, and
        // its length is 536870912 * 5292 + 16 * 2646 = 2841120908640 frames, far beyond 32 bits.
        const int64_t fast = e->infos[1].x == e->infos[0].x ? k_lines : 2 * k_lines;
        EXPECT_EQ(zintra_get_proj_lines(e), end);
        EXPECT_EQ(zintra_get_proj_frames_uncapped(e), end > 0 ? (end - fast) * k_line + fast * k_fast : 0);
        int format = 0, type = 0;
        ASSERT_TRUE(zintra_export_format_of("flac24", &format, &type));
        EXPECT_EQ(zintra_export_length_check(e, format, type),
                  end > 0 ? ZINTRA_EXPORT_SONG_TOO_LONG : ZINTRA_EXPORT_OK);
    }
    tmem_set_fail_hook(nullptr);
    // Checked after the hook is gone and for all the cases together: neither loading nor measuring
    // nor the export check may have asked for more than 16 MB at once.
    EXPECT_EQ(refused, 0u);
}

}  // namespace
