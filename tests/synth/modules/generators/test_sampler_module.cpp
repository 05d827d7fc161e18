#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/runtime/tconfig.h"
#include "sampler_rig.h"

namespace {

using smp::module_rig;

std::vector<int16_t> sine(int frames, double period, int16_t amp = 16000) {
    std::vector<int16_t> v(size_t(frames), 0);
    for (int i = 0; i < frames; i++) v[size_t(i)] = int16_t(amp * std::sin(2 * M_PI * i / period));
    return v;
}

// Mean period (frames) of a signal from its rising zero crossings.
double measured_period(const std::vector<int16_t>& s) {
    int first = -1, last = -1, count = 0;
    for (size_t i = 1; i < s.size(); i++)
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (first < 0) first = int(i);
            last = int(i);
            count++;
        }
    return count > 1 ? double(last - first) / (count - 1) : 0;
}

// Both languages list the same file formats, the ones the load path reads.
TEST(SamplerModule, DescriptionListsTheSameFormatsInEveryLanguage) {
    auto formats = [](const char* lang) {
        tconfig_init(nullptr);
        tconfig_set_str_value("locale_lang", lang, nullptr);
        tlocale_init();
        std::string d = reinterpret_cast<const char*>(tembra_ask_type(tembra_sampler, TEMBRA_CMD_DESCRIPTION, nullptr));
        size_t line = d.find('\n') + 1;
        size_t from = d.find(": ", line) + 2;
        return d.substr(from, d.find('\n', line) - from);
    };
    const std::string en = formats("en_US");
    EXPECT_EQ(en, "WAV, XI, AIFF, OGG (Vorbis), MP3, FLAC, RAW.");
    EXPECT_EQ(formats("ru_RU"), en);
    formats("en_US");
}

TEST(SamplerModule, InitGivesAnInstrumentAndRegistersEightControllers) {
    module_rig r;
    EXPECT_EQ(r.m()->ctl_count, uint32_t(SAMPLER_CTLS));
    EXPECT_NE(r.instrument(), nullptr);
    EXPECT_EQ(tbytes_get_le32(r.instrument() + SI_TAG), SAMPLER_TAG);
    for (int i = 0; i < SAMPLER_ENVELOPES; i++) EXPECT_NE(r.d().inst.env_table[i], nullptr) << i;
    EXPECT_NE(r.chunk(SAMPLER_CHUNK_REC_OPTIONS), nullptr);  // made by setup
    EXPECT_EQ(r.d().anticlick, 32);
    EXPECT_EQ(r.d().min_tick, 16384);
    EXPECT_EQ(uint32_t(tembra_ask_type(tembra_sampler, TEMBRA_CMD_FLAGS, nullptr)), 0x8418u);
}

// A 44100 Hz sine of period 100 frames: note 60 plays it at its own rate.
TEST(SamplerModule, NotesPlayAtTheirPitch) {
    const struct {
        int note;
        double period;
    } cases[] = {{60, 100}, {72, 50}, {48, 200}, {67, 100 / std::pow(2, 7 / 12.0)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        module_rig r;
        r.sample(-1, sine(4000, 100), 1, 44100, SAMPLER_LOOP_FORWARD, 0, 4000);
        ASSERT_EQ(r.note(1, c.note), 1);
        EXPECT_NEAR(measured_period(r.play(8000)), c.period, c.period * 0.002);
    }
}

TEST(SamplerModule, PitchSteps) {
    module_rig r;
    r.sample(-1, std::vector<int16_t>(64, 0), 1, 44100);
    ASSERT_EQ(r.note(1, 60), 1);
    const sampler_voice& v = r.voice(0);
    EXPECT_EQ(v.pitch, 11064);  // the base pitch of a 44100 Hz sample
    const uint64_t step = uint64_t(v.step_int) << 16 | v.step_frac;
    EXPECT_NEAR(double(step) / 65536, 1.0, 0.001);
    EXPECT_EQ(step & 3, 0u);
    // Whole octaves from the sample's own pitch are exact with the option.
    r.option(SAMPLER_OPT_ACCURATE_PITCH, 1);
    for (auto [note, want] : {std::pair{60, 0x10000u}, {72, 0x20000u}, {36, 0x4000u}}) {
        ASSERT_EQ(r.note(2, note), 1);
        const sampler_voice& w = r.voice(r.d().cur_voice);
        EXPECT_EQ(w.step_int << 16 | w.step_frac, want) << note;
    }
}

TEST(SamplerModule, ExtremeRelativeNotesGiveAZeroStep) {
    module_rig r;
    r.sample(-1, std::vector<int16_t>(64, 0), 1, 44100);
    r.chunk(sampler_info_chunk(0))[SS_RELNOTE] = uint8_t(-128);
    r.instrument()[SI_RELNOTE] = uint8_t(-128);
    r.envelope(2, SAMPLER_ENV_ON, {{0, 0}});  // the pitch envelope at its lowest
    ASSERT_EQ(r.note(1, 0), 1);
    r.play(256);  // the first tick adds the envelope: beyond 32 octaves down
    EXPECT_EQ(r.voice(0).step_int, 0u);
    EXPECT_EQ(r.voice(0).step_frac, 0u);
    EXPECT_GT(r.voice(0).last_total, 32 * 3072);
}

TEST(SamplerModule, HugeTempoWordsGiveLongTicks) {
    module_rig r;
    r.sample(-1, std::vector<int16_t>(64, 100), 1, 44100, SAMPLER_LOOP_FORWARD, 0, 64);
    r.set(SAMPLER_CTL_TICK_LENGTH, 2048);
    tembra_event e{};
    e.command = TEMBRA_CMD_TEMPO;
    tembra_event_set_word(e, 0x7FFFFFFF);
    tembra_handle_event(r.slot, &e, r.net);
    r.note(1, 60);
    r.play(2000);
    EXPECT_GT(r.d().eff_tick, 0);
    EXPECT_TRUE(r.playing(0));
}

TEST(SamplerModule, VoiceChoice) {
    struct step {
        int id, note_off;  // note_off: release id instead of a note on
        int voice;         // voice that carries the note afterwards (-1 none)
    };
    const struct {
        const char* what;
        int poly;
        std::vector<step> steps;
    } cases[] = {
        {"polyphony 2 rotates", 2, {{1, 0, 0}, {2, 0, 1}, {3, 0, 0}, {4, 0, 1}, {1, 1, -1}}},
        {"polyphony 1 steals", 1, {{1, 0, 0}, {2, 0, 0}, {1, 1, -1}}},
        {"a repeated id takes a new voice", 4, {{1, 0, 0}, {1, 0, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        module_rig r;
        r.sample(-1, std::vector<int16_t>(20000, 1000));
        r.set(SAMPLER_CTL_POLYPHONY, c.poly);
        for (const step& s : c.steps) {
            if (s.note_off) {
                EXPECT_EQ(r.off(s.id), 1);
            } else {
                ASSERT_EQ(r.note(s.id, 60), 1);
                EXPECT_EQ(r.d().cur_voice, s.voice);
                r.play(64);
            }
            int held = -1;
            for (int v = 0; v < SAMPLER_VOICES; v++)
                if (r.voice(v).id == s.id && (r.voice(v).p.flags & SAMPLER_VOICE_KEY)) held = v;
            EXPECT_EQ(held, s.voice) << "id " << s.id;
        }
    }
}

TEST(SamplerModule, StolenVoiceCrossfadesFromItsLastOutput) {
    module_rig r;
    r.sample(-1, std::vector<int16_t>(20000, 8000));
    r.set(SAMPLER_CTL_POLYPHONY, 1);
    r.note(1, 60);
    const int16_t last = r.play(256).back();
    ASSERT_NE(last, 0);
    r.note(2, 60);
    EXPECT_EQ(r.voice(0).ac_level, 0x8000);
    EXPECT_EQ(r.voice(0).ac_start[0], last);
    // The new note starts from the old level: no step at the join.
    const std::vector<int16_t> out = r.play(40);
    EXPECT_EQ(out[0], last);
}

// A new note on a voice id that still sounds: released through the
// volume envelope normally, cut with a short declick under the tracker
// songs' project option (a channel plays one note at a time).
TEST(SamplerModule, RepeatedIdReleasesOrCutsByTheProjectOption) {
    for (uint8_t cut : {0, 1}) {
        SCOPED_TRACE(int(cut));
        module_rig r;
        r.sample(-1, std::vector<int16_t>(20000, 8000));  // the volume envelope is on
        r.net->cut_replaced_notes = cut;
        r.note(1, 60);
        r.play(256);
        r.note(1, 60);
        ASSERT_EQ(r.d().cur_voice, 1);
        EXPECT_EQ(r.voice(0).id, -1);
        r.play(2 * int(r.d().anticlick) + 64);
        EXPECT_EQ((r.voice(0).p.flags & SAMPLER_VOICE_PLAYING) != 0, !cut);
        EXPECT_TRUE(r.voice(1).p.flags & SAMPLER_VOICE_PLAYING);
    }
}

TEST(SamplerModule, NoteTakesItsSampleFromTheMap) {
    for (uint32_t base : {fx::k_new, 0x01070000u}) {
        SCOPED_TRACE(base);
        module_rig r(base);
        r.sample(-1, std::vector<int16_t>(64, 1));
        r.sample(1, std::vector<int16_t>(64, 1));
        r.instrument()[SI_MAP + 60] = 1;
        // Note number 60 with the pitch of note 48: old projects go by the
        // number, others by the pitch.
        tembra_event e{};
        e.command = TEMBRA_CMD_NOTE_ON;
        e.id = 1;
        e.arg1 = 60;
        e.arg2 = 256;
        e.pitch = gen::pitch_of(48);
        ASSERT_EQ(tembra_handle_event(r.slot, &e, r.net), 1);
        EXPECT_EQ(r.voice(0).slot, base == fx::k_new ? 0 : 1);
        EXPECT_EQ(r.voice(0).note, base == fx::k_new ? 48 : 60);
    }
}

TEST(SamplerModule, NotesForMissingSamplesAreIgnored) {
    const struct {
        const char* what;
        int map_entry;
        int count;  // stored sample count, -1 as made
    } cases[] = {
        {"empty slot", 3, -1},
        {"slot beyond the count", 1, -1},
        {"slot past the last one a file may claim", 200, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        module_rig r;
        r.sample(-1, std::vector<int16_t>(64, 1));
        r.sample(4, std::vector<int16_t>(64, 1));
        if (c.map_entry == 1) tbytes_put_le16(r.instrument() + SI_SAMPLE_COUNT, 1);
        if (c.count >= 0) tbytes_put_le16(r.instrument() + SI_SAMPLE_COUNT, uint32_t(c.count));
        r.instrument()[SI_MAP + 60] = uint8_t(c.map_entry);
        EXPECT_EQ(r.note(1, 60), 0);
        EXPECT_EQ(r.d().idle, 1);
        EXPECT_EQ(r.voice(0).id, -1);
    }
}

TEST(SamplerModule, SampleOffsets) {
    module_rig r;
    r.sample(-1, std::vector<int16_t>(1000, 1));
    tbytes_put_le32(r.chunk(sampler_info_chunk(0)) + SS_START, 100);
    r.note(7, 60);
    EXPECT_EQ(r.voice(0).p.pos, 100);
    tembra_event e{};
    e.id = 7;
    const struct {
        uint32_t command, value;
        int64_t pos;
    } cases[] = {
        {TEMBRA_CMD_SAMPLE_OFFSET, 50, 150},
        {TEMBRA_CMD_SAMPLE_OFFSET, 5000, 999},
        {TEMBRA_CMD_SAMPLE_OFFSET_FRACTION, 0x4000, 100 + 450},
        {TEMBRA_CMD_SAMPLE_OFFSET_FRACTION, 0x8000, 999},
    };
    for (const auto& c : cases) {
        e.command = c.command;
        tembra_event_set_word(e, c.value);
        EXPECT_EQ(tembra_handle_event(r.slot, &e, r.net), 1);
        EXPECT_EQ(r.voice(0).p.pos, c.pos) << c.command << " " << c.value;
    }
}

TEST(SamplerModule, OptionControllersAndRecord) {
    module_rig r;
    const struct {
        int ctl, value, byte, stored;
    } cases[] = {{126, 5, 0, 1}, {125, 1, 1, 1}, {120, 0, 6, 0}, {119, 3, 7, 3}, {119, 0x1FF, 7, 0xFF}};
    for (const auto& c : cases) {
        EXPECT_EQ(r.send(c.ctl, c.value), 1);
        EXPECT_EQ(r.chunk(SAMPLER_CHUNK_REC_OPTIONS)[c.byte], c.stored) << c.ctl;
    }
    // Record: the handler asks the recording worker to start and lets the
    // network store 2.
    EXPECT_EQ(r.send(SAMPLER_CTL_RECORD, 2), 0);
    EXPECT_EQ(r.get(SAMPLER_CTL_RECORD), 2);
    gen::wait_for([&] { return tembra_shared(r.d().rec.on).load() != 0; });
    EXPECT_EQ(r.d().rec.on, 1);
    sampler_rec(r.net, r.slot, SAMPLER_REC_DISCARD | SAMPLER_REC_SYNC, 0);
    EXPECT_EQ(r.d().rec.on, 0);
}

// A saved effect module the engine cannot load stays in its chunk (and is
// saved again), rather than being dropped at setup.
TEST(SamplerModule, UnreadableEffectStaysInItsChunk) {
    module_rig r;
    tembra_new_chunk(r.slot, SAMPLER_CHUNK_EFFECT, 40, 0, 0, r.net);
    std::memset(r.chunk(SAMPLER_CHUNK_EFFECT), 0x5A, 40);
    r.cmd(TEMBRA_CMD_SETUP_FINISHED);
    ASSERT_NE(r.chunk(SAMPLER_CHUNK_EFFECT), nullptr);
    EXPECT_EQ(r.chunk(SAMPLER_CHUNK_EFFECT)[39], 0x5A);
    EXPECT_EQ(r.d().fx, nullptr);
    r.cmd(TEMBRA_CMD_BEFORE_SAVE);
    EXPECT_NE(r.chunk(SAMPLER_CHUNK_EFFECT), nullptr);
}

TEST(SamplerModule, VoicePanningAndReleaseKeepTheId) {
    module_rig r;
    r.sample(-1, std::vector<int16_t>(20000, 1));
    r.note(3, 60);
    EXPECT_EQ(gen::voice_event(r, TEMBRA_CMD_VOICE_CTL, 3, SAMPLER_CTL_PANNING, 0x8000), 1);
    EXPECT_EQ(r.voice(0).pan, 256);
    r.off(3);
    EXPECT_EQ(r.voice(0).id, 3);
    EXPECT_FALSE(r.voice(0).p.flags & SAMPLER_VOICE_KEY);
    EXPECT_EQ(r.voice(0).fade_level, 0);  // the volume envelope is on: no short fade
    EXPECT_EQ(gen::voice_event(r, TEMBRA_CMD_ALL_NOTES_OFF, 0), 1);
    EXPECT_EQ(r.voice(0).id, -1);
}

}  // namespace
