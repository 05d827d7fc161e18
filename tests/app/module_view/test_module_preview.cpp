// File previews: module and sample files picked in the file dialog play
// through one hidden module linked to the Output module, which goes again
// when the panel closes or before any save.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/module_view/module_preview.h"
#include "app/module_view/sound_net.h"
#include "app/shell/zintra_proj.h"
#include "engine/controls/control.h"
#include "engine/controls/filedlg.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/twav.h"
#include "engine/runtime/ttime.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/project/zintra_files.h"
#include "tests/app/module_view/props_fixture.h"
#include "tests/app/module_view/wav_file.h"
#include "tests/synth/project/lock_watch.h"

namespace {

using testwav::write_wav;

// Every test starts with two project modules and a panel window of zero height. The amplifier is
// the current module and the generator is the last generator, two different slots, so a close that
// mixed up the two restored values would show.
class Preview : public mvprops::PreviewWin {
protected:
    window* area = nullptr;
    // Slots of the project's own modules; closing a preview has to bring sel_module back to fx and
    // last_generator back to gen.
    int gen = 0, fx = 0;

    void SetUp() override {
        PreviewWin::SetUp();
        gen = add("Generator");
        fx = add("Amplifier");
        e->sel_module = fx;
        e->last_generator = gen;
        // The panel starts 200 wide and 0 high, because the open event itself has to give it a
        // height and the close event has to take it back to 0.
        area = new_window("preview area", 0, 0, 200, 0, wm.c_1, root, null_window_handler, &wm);
        ASSERT_NE(area, nullptr);
        show_window(area);
        // The sample handler keeps its state in rec. The tests read state[0] as the preview's slot
        // (0 when there is none), state[1] as the former current module and state[2] as the former
        // last generator.
        rec.area = area;
    }
    // A module file of one module of `type`, the module taken out again.
    void write_module_file(const char* name, const char* type) {
        // The module lives only long enough to be saved, so the file is all that is left and
        // previews() starts out empty. A failed assertion here leaves this helper, not the calling
        // test.
        const int s = add(type);
        ASSERT_EQ(zintra_save_module_to_file(s, name, 0, e), 0);
        tembra_remove_module(s, e->net);
    }
    // The modules that stand in the net as previews.
    std::vector<int> previews() const {
        std::vector<int> out;
        // Slot 0 is the Output, so the search starts at 1. A module counts only when all bits of
        // PREVIEW_MODULE_FLAGS are set, and empty slots are passed over.
        for (int s = 1; s < int(e->net->slot_count); s++)
            if (tembra_module* m = tembra_get_module(s, e->net); m && (m->flags & PREVIEW_MODULE_FLAGS) == PREVIEW_MODULE_FLAGS)
                out.push_back(s);
        return out;
    }
    bool linked_to_output(int s) const { return tembra_module_link_state(0, s, e->net) != 0; }
    std::string type_of(int s) const { return tembra_type_name(tembra_get_module(s, e->net)->handler, e->net); }
    // Loudest output sample over `frames` rendered frames.
    int render_peak(int frames) {
        // One block is 512 stereo frames of 16-bit samples. The count is rounded up to whole
        // blocks: 1024 frames take 2 blocks, 44100 take 87, which is 44544 frames. Rendering also
        // moves the engine on, so each call continues where the last one ended.
        std::vector<int16_t> out(512 * 2);
        int peak = 0;
        for (int done = 0; done < frames; done += 512) {
            zintra_render_request r{};
            r.frames = 512;
            r.out_type = 1;
            r.out = out.data();
            r.out_channels = 2;
            r.time = ttime_ticks();
            zintra_render(&r, e);
            for (int16_t s : out) peak = std::max(peak, std::abs(int(s)));
        }
        return peak;
    }
};

TEST_F(Preview, OpeningGivesThePanelItsHeightAndThePianoAndStopsEditing) {
    // Editing is switched on by hand so that the 0 below can only come from the open event.
    d->edit_state = 1;
    EXPECT_EQ(send(module_preview_handler, FDIALOG_PREVIEW_OPENED), 0);
    EXPECT_EQ(d->edit_state, 0);
    // The fraction is cut only after the sum: a control size of 45 and an interval of 4 give 58.5
    // + 4 = 62.5, so a panel of 62 and a piano of 58.
    const int height = int(double(wm.control_size) * 1.3 + wm.interval);
    EXPECT_EQ(area->ysize, height);
    ASSERT_EQ(area->children_count, 1);
    window* piano = area->children[0];
    EXPECT_STREQ(piano->name, "ppiano");
    EXPECT_EQ(piano->host_data, main_win);
    EXPECT_EQ(piano->ysize, height - wm.interval);
    EXPECT_EQ(piano->xsize, area->xsize);
    EXPECT_TRUE(piano->visible);

    EXPECT_EQ(send(module_preview_handler, FDIALOG_PREVIEW_CLOSED), 0);
    EXPECT_EQ(area->ysize, 0);
    EXPECT_EQ(area->children_count, 0);
}

TEST_F(Preview, ThreePicksLeaveOnePreviewAndClosingRestoresTheCurrentModule) {
    write_module_file("1:/a.zinsynth", "Generator");
    write_module_file("1:/b.zinsynth", "FM");
    // The project is saved before the first pick, so the file holds no preview of its own.
    ASSERT_EQ(zintra_save_proj_to_file("1:/p.zintra", 0, e), 0);
    write_wav("1:/c.wav", 4000);
    const int modules_before = int(previews().size());
    ASSERT_EQ(modules_before, 0);

    send(module_preview_handler, FDIALOG_PREVIEW_OPENED);
    // One pick and the module it must produce: a project comes in as a MetaModule, a wave file as
    // a Sampler.
    struct Pick {
        const char* file;
        const char* type;
        const char* name;  // null: the file's own
    } picks[] = {
        {"1:/a.zinsynth", "Generator", nullptr},
        {"1:/b.zinsynth", "FM", nullptr},
        {"1:/p.zintra", "MetaModule", PREVIEW_MODULE_NAME},
        {"1:/c.wav", "Sampler", PREVIEW_MODULE_NAME},
        {"1:/missing.wav", "Sampler", PREVIEW_MODULE_NAME},
    };
    // The panel stays open over all five picks, so each one has to take out its predecessor or the
    // count would reach 2. The last file does not exist and still has to leave a linked, current
    // Sampler.
    for (const Pick& p : picks) {
        SCOPED_TRACE(p.file);
        EXPECT_EQ(send(module_preview_handler, FDIALOG_PREVIEW_FILE, p.file), 0);
        const std::vector<int> now = previews();
        ASSERT_EQ(now.size(), 1u);
        const int s = now[0];
        EXPECT_EQ(type_of(s), p.type);
        if (p.name) {
            EXPECT_STREQ(tembra_get_module(s, e->net)->name, p.name);
        }
        EXPECT_TRUE(linked_to_output(s));
        // The preview's slot is held in three places: the current module, the last generator,
        // which the piano plays, and the view's own record. All three must move together with each
        // pick.
        EXPECT_EQ(e->sel_module, s);
        EXPECT_EQ(e->last_generator, s);
        EXPECT_EQ(sound_net_get_view(main_win)->preview_module, s);
        // Hidden from the view: never part of a selection.
        EXPECT_FALSE(tembra_get_module(s, e->net)->flags & TEMBRA_SELECTED);
    }
    EXPECT_EQ(send(module_preview_handler, FDIALOG_PREVIEW_CLOSED), 0);
    EXPECT_TRUE(previews().empty());
    // After five picks the values from before the first one must return. Had a later pick recorded
    // the current module again, this would be the slot of a removed preview.
    EXPECT_EQ(e->sel_module, fx);
    EXPECT_EQ(e->last_generator, gen);
    EXPECT_EQ(sound_net_get_view(main_win)->preview_module, 0);
}

// Previews load while the song plays: a module file, a whole project into a
// MetaModule and a decoded sample are built outside the sound lock (the
// sound thread would wait out the load), which is taken only to link the
// preview in and out.
TEST_F(Preview, PreviewsAreBuiltAndClosedOutsideTheSoundLock) {
    // The files are written before the watch is attached, so the work of making them is not
    // judged.
    write_module_file("1:/a.zinsynth", "FM");
    ASSERT_EQ(zintra_save_proj_to_file("1:/p.zintra", 0, e), 0);
    write_wav("1:/c.wav", 4000);
    lockwatch::watch w;
    w.attach(e);
    send(module_preview_handler, FDIALOG_PREVIEW_OPENED);
    for (const char* f : {"1:/a.zinsynth", "1:/p.zintra", "1:/c.wav"}) {
        SCOPED_TRACE(f);
        // The count starts again for each file, so a value above 0 shows that this very pick took
        // the lock to link its preview. What must not happen under the lock is collected in faults
        // and compared once at the end.
        w.holds = 0;
        send(module_preview_handler, FDIALOG_PREVIEW_FILE, f);
        EXPECT_EQ(previews().size(), 1u);
        EXPECT_GT(w.holds, 0);
    }
    // The module preview goes before the sample panel opens, so the single preview found next is
    // the sampler's.
    send(module_preview_handler, FDIALOG_PREVIEW_CLOSED);
    send(sample_preview_handler, FDIALOG_PREVIEW_OPENED);
    send(sample_preview_handler, FDIALOG_PREVIEW_FILE, "1:/c.wav");
    EXPECT_EQ(previews().size(), 1u);
    send(sample_preview_handler, FDIALOG_PREVIEW_CLOSED);
    w.detach();
    EXPECT_TRUE(previews().empty());
    EXPECT_EQ(w.faults, std::vector<std::string>{});
}

// The channel field is bits 1 to 5 and holds midi_pc + 1, clamped to 0..16, while the other bits
// stay. For word 0x41 and setting 4 the field becomes 5, giving 0x41 | 0x0A = 0x4B; for 0xFFFFFFFF
// and 0 the field is cleared to 0xFFFFFFC1 and then set to 1, giving 0xFFFFFFC3.
TEST_F(Preview, MidiChannelComesFromTheSettingClampedToItsField) {
    struct Case {
        uint32_t word;
        int midi_pc;
        uint32_t expected;
    } cases[] = {
        {0, -1, 0},          {0, 4, 5 << 1},          {0, 15, 16 << 1},         {0, 16, 16 << 1},
        {0, 40, 16 << 1},    {0, -7, 0},              {0x41, 4, 0x41 | 5 << 1}, {0x3E, -1, 0},
        {0xFFFFFFFF, 0, 0xFFFFFFC1 | 1 << 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(preview_midi_in_word(c.word, c.midi_pc), c.expected) << c.word << " " << c.midi_pc;

    write_wav("1:/c.wav", 1000);
    for (int midi_pc : {4, -1, 99}) {
        SCOPED_TRACE(midi_pc);
        // Here -1 is tested as a missing key rather than a stored value; it must give field 0, as
        // the table has for -1.
        if (midi_pc == -1)
            tconfig_remove_key("midi_pc", nullptr);
        else
            tconfig_set_int_value("midi_pc", midi_pc, nullptr);
        send(sample_preview_handler, FDIALOG_PREVIEW_FILE, "1:/c.wav");
        ASSERT_EQ(previews().size(), 1u);
        const uint32_t bits = (tembra_get_module(previews()[0], e->net)->midi_in_flags >> 1) & 31;
        EXPECT_EQ(bits, midi_pc == 4 ? 5u : midi_pc == 99 ? 16u : 0u);
        // Closing after each pass makes the next pick build a new sampler, which has to take up
        // the changed setting.
        send(sample_preview_handler, FDIALOG_PREVIEW_CLOSED);
    }
    // The last pass left 99 in the setting, so the key is taken out again.
    tconfig_remove_key("midi_pc", nullptr);
}

TEST_F(Preview, SamplePreviewReusesItsSamplerAndAPianoNoteSoundsAtTheOutput) {
    write_wav("1:/short.wav", 1000);
    write_wav("1:/long.wav", 30000);
    send(sample_preview_handler, FDIALOG_PREVIEW_OPENED);
    ASSERT_EQ(area->children_count, 1);
    send(sample_preview_handler, FDIALOG_PREVIEW_FILE, "1:/short.wav");
    // The sampler's slot is remembered, because the second pick must load into this same module
    // instead of making another.
    const int s = rec.state[0];
    ASSERT_GT(s, 0);
    EXPECT_EQ(rec.state[1], fx);
    EXPECT_EQ(rec.state[2], gen);
    EXPECT_EQ(type_of(s), "Sampler");
    EXPECT_STREQ(tembra_get_module(s, e->net)->name, PREVIEW_MODULE_NAME);
    EXPECT_TRUE(linked_to_output(s));
    uint32_t bytes = 0;
    ASSERT_EQ(tembra_get_chunk_info(s, sampler_data_chunk(0), e->net, &bytes, nullptr, nullptr), 0);
    // 1000 frames at two bytes each; the long file below gives 60000 in the same way, which proves
    // that the chunk was replaced.
    EXPECT_EQ(bytes, 2000u);

    // Meanwhile the user picks another module: the next file comes back to it.
    e->sel_module = fx;
    send(sample_preview_handler, FDIALOG_PREVIEW_FILE, "1:/long.wav");
    EXPECT_EQ(rec.state[0], s);
    EXPECT_EQ(previews().size(), 1u);
    EXPECT_EQ(e->sel_module, s);
    ASSERT_EQ(tembra_get_chunk_info(s, sampler_data_chunk(0), e->net, &bytes, nullptr, nullptr), 0);
    EXPECT_EQ(bytes, 60000u);

    // A note from the panel piano (the current generator, not recorded).
    EXPECT_EQ(render_peak(1024), 0);
    zintra_kbd_event ev{};
    ev.note = 48;
    ev.velocity = 128;
    // While the panel is open the last generator is the preview sampler, so a note sent there
    // sounds through the preview.
    ev.module = uint16_t(e->last_generator);
    ev.flags = ZINTRA_KBD_ON | ZINTRA_KBD_NOT_RECORDED | 1u << 5;
    zintra_put_kbd_event(&ev, e);
    EXPECT_GT(render_peak(2048), 500);

    send(sample_preview_handler, FDIALOG_PREVIEW_CLOSED);
    EXPECT_TRUE(previews().empty());
    EXPECT_EQ(rec.state[0], 0);
    EXPECT_EQ(e->sel_module, fx);
    EXPECT_EQ(e->last_generator, gen);
    EXPECT_EQ(area->children_count, 0);
}

TEST_F(Preview, HeldVoicesStartAgainOnTheNewSampleAndReleasedOnesStop) {
    write_wav("1:/a.wav", 20000);
    write_wav("1:/b.wav", 30000, 12000);
    send(sample_preview_handler, FDIALOG_PREVIEW_FILE, "1:/a.wav");
    const int s = rec.state[0];
    zintra_kbd_event ev{};
    ev.note = 48;
    ev.velocity = 128;
    ev.module = uint16_t(s);
    ev.flags = ZINTRA_KBD_ON | ZINTRA_KBD_NOT_RECORDED | 1u << 5;
    zintra_put_kbd_event(&ev, e);
    // Rendering is what lets the event start a voice and moves its position past 0; without that
    // the reset to 0 checked later would prove nothing.
    EXPECT_GT(render_peak(1024), 500);
    sampler_data* sd = sampler_get_data(s, e->net);
    ASSERT_NE(sd, nullptr);
    int held = -1;
    // Looks for the voice that took the note; held stays -1 if none is playing.
    for (int i = 0; i < SAMPLER_VOICES; i++)
        if (sd->voices[i].p.flags & SAMPLER_VOICE_PLAYING) held = i;
    ASSERT_GE(held, 0);
    ASSERT_TRUE(sd->voices[held].p.flags & SAMPLER_VOICE_KEY);
    ASSERT_GT(sd->voices[held].p.pos, 0);
    const int32_t id = sd->voices[held].id;
    // Set by hand so that the new sample has something to clear: the voice must start forwards.
    sd->voices[held].p.flags |= SAMPLER_VOICE_BACKWARDS;
    // A released voice still sounding.
    sampler_voice& released = sd->voices[(held + 1) % SAMPLER_VOICES];
    released = sd->voices[held];
    released.p.flags = SAMPLER_VOICE_PLAYING;
    released.id = 78;

    send(sample_preview_handler, FDIALOG_PREVIEW_FILE, "1:/b.wav");
    // The data is looked up again after the load, so the checks do not depend on it staying at its
    // old address.
    sd = sampler_get_data(s, e->net);
    const sampler_voice& v = sd->voices[held];
    // The flags are compared as a whole: playing and key are kept, the first-tick flag is set and
    // backwards is gone. The id must stay too, since the note still belongs to the same key.
    EXPECT_EQ(v.p.flags, uint32_t(SAMPLER_VOICE_PLAYING | SAMPLER_VOICE_KEY | SAMPLER_VOICE_FIRST_TICK));
    EXPECT_EQ(v.p.pos, 0);
    EXPECT_EQ(v.p.frac, 0u);
    EXPECT_EQ(v.id, id);
    EXPECT_EQ(v.fade_vol, 0x10000);
    EXPECT_EQ(v.env_pos[0], 0);
    EXPECT_FALSE(sd->voices[(held + 1) % SAMPLER_VOICES].p.flags & SAMPLER_VOICE_PLAYING);
    EXPECT_EQ(sd->idle, 0);
    // The held voice plays the new, louder sample; its key still stops it.
    EXPECT_GT(render_peak(1024), 1000);
    // The same event without its ON bit is the note's release.
    ev.flags &= ~uint32_t(ZINTRA_KBD_ON);
    zintra_put_kbd_event(&ev, e);
    // Long enough for the release to run out; only the block after it has to be silent.
    render_peak(44100);
    EXPECT_EQ(render_peak(1024), 0);
    send(sample_preview_handler, FDIALOG_PREVIEW_CLOSED);
}

TEST_F(Preview, AFailedMutexLockIsLoggedAndLoadsNothing) {
    write_wav("1:/a.wav", 1000);
    // The record names a preview module that has no mutex of its own.
    tembra_get_module(fx, e->net)->flags |= PREVIEW_MODULE_FLAGS;
    // With this slot in the record the handler takes fx for its existing sampler and tries to lock
    // it, instead of adding a module.
    rec.state[0] = fx;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    send(sample_preview_handler, FDIALOG_PREVIEW_FILE, "1:/a.wav");
    // Both streams are joined, so the test does not depend on which of them the log goes to.
    const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("load sample: mutex lock error -1\n"), std::string::npos) << log;
    EXPECT_EQ(e->sel_module, fx);
    // The load has to stop at the failed lock, before any sample data reaches the module.
    EXPECT_EQ(tembra_get_chunk(fx, sampler_data_chunk(0), e->net), nullptr);
}

TEST_F(Preview, WithoutAProjectTheCallbacksAnswerOne) {
    // The engine is taken away only from the window's data and put back before the test ends; the
    // answer 1 stands against the 0 of a handled event.
    zintra_engine* kept = d->engine;
    d->engine = nullptr;
    for (int event : {FDIALOG_PREVIEW_OPENED, FDIALOG_PREVIEW_FILE, FDIALOG_PREVIEW_CLOSED}) {
        EXPECT_EQ(send(module_preview_handler, event, "1:/x.wav"), 1);
        EXPECT_EQ(send(sample_preview_handler, event, "1:/x.wav"), 1);
    }
    d->engine = kept;
    EXPECT_EQ(area->children_count, 0);
}

// No save writes a preview module: saving (and the autosave, which comes
// while a file dialog is open) takes both kinds out first.
TEST_F(Preview, SavesNeverWritePreviewModules) {
    write_module_file("1:/a.zinsynth", "Generator");
    write_wav("1:/c.wav", 1000);
    for (bool sample : {false, true}) {
        SCOPED_TRACE(sample);
        auto* fn = sample ? sample_preview_handler : module_preview_handler;
        send(fn, FDIALOG_PREVIEW_OPENED);
        send(fn, FDIALOG_PREVIEW_FILE, sample ? "1:/c.wav" : "1:/a.zinsynth");
        ASSERT_EQ(previews().size(), 1u);
        // The panel is still open here, so the save itself has to take the preview out and restore
        // both module numbers.
        ASSERT_EQ(save_proj_with_ui_info("1:/saved.zintra", main_win, 0), 0);
        EXPECT_TRUE(previews().empty());
        EXPECT_EQ(e->sel_module, fx);
        EXPECT_EQ(e->last_generator, gen);
        if (sample) {
            EXPECT_EQ(rec.state[0], 0);
        }
        const int modules = int(e->net->slot_count);
        // The saved project holds only the project's own modules.
        ASSERT_EQ(zintra_load_proj_from_file("1:/saved.zintra", 0, e), 0);
        // The loop covers the slots that existed before the load and looks for the preview's name,
        // which would have come back with the file.
        for (int s = 1; s < modules; s++)
            if (tembra_module* m = tembra_get_module(s, e->net)) {
                EXPECT_STRNE(m->name, PREVIEW_MODULE_NAME);
            }
        EXPECT_TRUE(previews().empty());
        // The dialog's close still arrives after the save has already removed the preview.
        send(fn, FDIALOG_PREVIEW_CLOSED);
        // The load may have changed both numbers, so they are set again for the second pass.
        e->sel_module = fx;
        e->last_generator = gen;
    }
}

// The file dialog itself drives the protocol: opening the panel, picking a
// file and closing the dialog.
TEST_F(Preview, TheFileDialogDrivesTheModulePreview) {
    write_module_file("1:/a.zinsynth", "Generator");
    fdialog_state* fs = fdialog_get_state(&wm);
    // The preview's name, handler and data are left in the dialog state before the dialog is
    // opened, which then takes them over for its panel.
    fs->next_preview_name = "Preview";
    fs->next_preview_handler = module_preview_handler;
    fs->next_preview_data = main_win;
    window* frame = fdialog_open("Load module", nullptr, ".zintra_test_prev", nullptr, FDIALOG_OPEN, &wm);
    ASSERT_NE(frame, nullptr);
    fdialog_data* fd = fdialog_get_data(frame->children_count ? frame->children[0] : frame);
    ASSERT_NE(fd, nullptr);
    // The panel may already be open, and is opened only if it is not.
    if (!fd->preview_open) fdialog_show_preview(fd, 1, 0, 0);
    recalc_regions(&wm);
    ASSERT_GT(fd->preview_area->ysize, 0);
    ASSERT_NE(find_window(fd->preview_area, "ppiano", nullptr), nullptr);
    fdialog_set_name(fd, "a.zinsynth", 0);
    fdialog_preview_file(fd);
    ASSERT_EQ(previews().size(), 1u);
    EXPECT_EQ(e->sel_module, previews()[0]);
    // Only the dialog is closed; it has to send the close event itself for the preview to go and
    // the two modules to return.
    fdialog_close(fd);
    EXPECT_TRUE(previews().empty());
    EXPECT_EQ(e->sel_module, fx);
    EXPECT_EQ(e->last_generator, gen);
}

}  // namespace
