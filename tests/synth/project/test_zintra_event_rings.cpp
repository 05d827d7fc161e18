// Events on their way to the modules under pressure: the keyboard and
// controller rings when they are full, a MetaModule's queue for its inner
// engine, and a song with more notes in a block than a module's queue holds.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/runtime/ttime.h"
#include "fixture.h"
#include "synth/project/zintra.h"

namespace {

using proj::Engine;
using proj::heard;
using proj::rec;

uint32_t lost(const zintra_engine* e) { return tembra_shared(e->net->events_lost).load(); }

// Voices the recorder heard start and not end (a note-on for a voice that
// sounds replaces its note).
int sounding() {
    std::set<int32_t> on;
    for (const heard& h : rec().log) {
        if (h.cmd == TEMBRA_CMD_NOTE_ON) on.insert(h.voice);
        if (h.cmd == TEMBRA_CMD_NOTE_OFF) on.erase(h.voice);
        if (h.cmd == TEMBRA_CMD_ALL_NOTES_OFF) on.clear();
    }
    return int(on.size());
}

// Twelve stacked patterns of 32 tracks with a note on every line, at speed
// 1 and a tempo that plays the whole song in one block: more notes than the
// module's queue holds, then the end of the song with a note-off for every
// track.  Every note that started ends.
TEST_F(Engine, StackedPatternsAtSpeedOneEndEveryNote) {
    constexpr int k_lines = 4;
    for (int p = 0; p < 12; p++) {
        const int slot = pattern(k_lines, 32, 0, p * 32);
        for (int l = 0; l < k_lines; l++)
            for (int t = 0; t < 32; t++) put(slot, l, t, note(40 + (l + t) % 24, 0x40));
    }
    e->bpm = 16000;
    e->speed = 1;
    e->stop_at_end = 1;
    play();
    render(882, 882);
    EXPECT_EQ(e->playing.load(), 0) << "the song ended";
    EXPECT_GT(lost(e), 0u) << "the queue was full";
    EXPECT_GT(proj::heard_cmd(TEMBRA_CMD_NOTE_ON).size(), 0u);
    EXPECT_EQ(sounding(), 0);
}

// The events a MetaModule leaves for its inner engine's next block: a
// note-off that finds the queue full still goes in.
TEST_F(Engine, AFullInnerQueueKeepsItsNoteOffs) {
    struct burst {
        const char* name;
        uint32_t first;  // the command that fills the queue
        uint32_t ends;   // note-offs sent after it
    };
    const burst cases[] = {
        {"behind controller values", TEMBRA_CMD_CTL, 40},
        {"behind note-offs", TEMBRA_CMD_NOTE_OFF, 3},
    };
    for (const burst& b : cases) {
        SCOPED_TRACE(b.name);
        e->pending_count = 0;
        const uint32_t before = lost(e);
        for (uint32_t k = 0; k < ZINTRA_MAX_PENDING_EVENTS; k++) {
            tembra_event ev{};
            ev.command = b.first;
            ev.id = int32_t(k);
            zintra_add_tembra_event_UNSAFE(module, &ev, e);
        }
        for (uint32_t k = 0; k < b.ends; k++) {
            tembra_event ev{};
            ev.command = TEMBRA_CMD_NOTE_OFF;
            ev.id = int32_t(5000 + k);
            zintra_add_tembra_event_UNSAFE(module, &ev, e);
        }
        ASSERT_EQ(uint32_t(e->pending_count), ZINTRA_MAX_PENDING_EVENTS);
        EXPECT_EQ(lost(e) - before, b.ends);
        const tembra_event& last = e->pending[e->pending_count - 1].event;
        if (b.first == TEMBRA_CMD_CTL) {
            for (uint32_t k = 0; k < b.ends; k++) {
                const tembra_event& ev = e->pending[ZINTRA_MAX_PENDING_EVENTS - b.ends + k].event;
                EXPECT_EQ(ev.command, uint32_t(TEMBRA_CMD_NOTE_OFF));
                EXPECT_EQ(ev.id, int32_t(5000 + k));
            }
        } else {
            EXPECT_EQ(last.command, uint32_t(TEMBRA_CMD_ALL_NOTES_OFF)) << "the last note-offs release all";
        }
    }
    e->pending_count = 0;
}

zintra_kbd_event key(uint32_t note, bool down, uint16_t module, uint32_t extra = 0) {
    zintra_kbd_event k{};
    k.note = note;
    k.velocity = 100;
    k.module = module;
    k.flags = (down ? uint32_t(ZINTRA_KBD_ON) : 0u) | extra;
    return k;  // time 0: due at once
}

// The keyboard ring full (the sound not taking it): key-ups still arrive
// once it empties; a key-down that finds it full is dropped and counted.
TEST_F(Engine, KeyUpsWaitForRoomInAFullKeyboardRing) {
    const uint16_t m = uint16_t(module);
    for (uint32_t n = 0; n < 20; n++) {
        const zintra_kbd_event k = key(n, true, m);
        zintra_put_kbd_event(&k, e);
    }
    for (int i = 0; i < ZINTRA_KBD_RING - 1 - 20; i++) {
        const zintra_kbd_event k = key(0, true, m, ZINTRA_KBD_REPEAT);
        zintra_put_kbd_event(&k, e);
    }
    for (uint32_t n = 0; n < 20; n++) {
        const zintra_kbd_event k = key(n, false, m);
        zintra_put_kbd_event(&k, e);
    }
    const zintra_kbd_event late = key(50, true, m);
    zintra_put_kbd_event(&late, e);
    EXPECT_EQ(lost(e), 1u) << "the key-down that found the ring full";
    render(882 * 4, 882);
    EXPECT_EQ(proj::heard_cmd(TEMBRA_CMD_NOTE_ON).size(), 20u);
    EXPECT_EQ(sounding(), 0) << "every key-up arrived";
    EXPECT_EQ(e->live.sounding, 0u);
}

// A silent block rests (its device may close) only while nothing plays or
// waits: a key due later or a playing song keep the render awake, and once
// the key is taken and the song stopped it rests again.
TEST_F(Engine, TheRenderRestsOnlyWhileNothingPlaysOrWaits) {
    const uint32_t t0 = 1000, second = ttime_ticks_per_second();
    auto rests = [&](uint32_t time) {
        zintra_render_request r{};
        r.frames = 512;
        r.out_type = 1;
        r.out_channels = 2;
        r.time = time;
        EXPECT_EQ(zintra_render(&r, e), 1);
        EXPECT_TRUE(r.silent);
        return r.resting != 0;
    };
    EXPECT_TRUE(rests(t0)) << "idle";
    zintra_kbd_event k = key(10, true, uint16_t(module));
    k.time = t0 + 10 * second;
    zintra_put_kbd_event(&k, e);
    EXPECT_TRUE(zintra_has_work(e));
    EXPECT_FALSE(rests(t0)) << "a key waiting for its time";
    rests(t0 + 11 * second);
    ASSERT_EQ(proj::heard_cmd(TEMBRA_CMD_NOTE_ON).size(), 1u);
    EXPECT_TRUE(rests(t0 + 12 * second)) << "the key taken (its module silent)";
    pattern(64, 1, 0);
    play();
    EXPECT_FALSE(rests(t0 + 13 * second)) << "playing";
    zintra_stop_playing(e);
    rests(t0 + 14 * second);
    EXPECT_TRUE(rests(t0 + 15 * second)) << "stopped";
    EXPECT_FALSE(zintra_has_work(e));
}

// Controller moves beyond the controller ring's room arrive all, in order,
// once the render takes the ring again.
TEST_F(Engine, ControllerMovesWaitForRoomInAFullRing) {
    constexpr int k_moves = 400;  // the ring holds 255
    for (int k = 0; k < k_moves; k++) {
        zintra_engine_event ev{};
        ev.event.module = uint16_t(module + 1);
        ev.event.ctl = 1;
        ev.event.value = uint16_t(k + 1);
        zintra_send_event(&ev, e);
    }
    render(882 * 4, 882);
    std::vector<int> values;
    for (const heard& h : proj::heard_cmd(TEMBRA_CMD_CTL)) values.push_back(h.arg2);
    ASSERT_EQ(values.size(), size_t(k_moves));
    for (int k = 0; k < k_moves; k++) EXPECT_EQ(values[size_t(k)], k + 1) << k;
    EXPECT_EQ(lost(e), 0u);
}

// The main thread tells a run of losses once, when it begins; a second
// of quiet ends the run.
TEST_F(Engine, ARunOfLossesIsToldOnce) {
    zintra_loss_watch w{};
    char line[256];
    auto step = [&](uint32_t ms, uint32_t lost_now, uint32_t skipped_now) {
        tembra_shared(e->net->events_lost).store(lost_now);
        tembra_shared(e->net->skipped_renders).store(skipped_now);
        line[0] = 0;
        return zintra_loss_watch_step(&w, e->net, ms, line, int(sizeof line));
    };
    EXPECT_EQ(step(0, 0, 0), 0);
    EXPECT_EQ(step(16, 5, 0), 1);
    EXPECT_NE(std::string(line).find("5 events dropped"), std::string::npos) << line;
    EXPECT_EQ(step(500, 9, 0), 0) << "the same run";
    EXPECT_EQ(step(1400, 9, 2), 1) << "silent module blocks begin their own run";
    EXPECT_EQ(std::string(line).find("events dropped"), std::string::npos) << line;
    EXPECT_NE(std::string(line).find("2 module blocks silent"), std::string::npos) << line;
    EXPECT_EQ(step(1600, 9, 2), 0);
    EXPECT_EQ(step(1700, 12, 2), 1) << "a second after the last loss, a new run";
}

}  // namespace
