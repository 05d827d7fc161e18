// Vorbis player: loading a file into the module, playing it at its own
// speed (exactly the decoder's samples), at note pitches and at the file's
// rate, repeat, positions, the frozen render and the failure paths.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <numbers>
#include <thread>

#include "engine/codecs/sound/sound_codec.h"
#include "genrig.h"
#include "tone_dft.h"
#include "synth/modules/generators/tembra_gen.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/modules/generators/tembra_vorbis_player.h"
#include "support/testsupport.h"

namespace {

constexpr int VOLUME = 0, ORIG = 1, FINETUNE = 2, TRANSPOSE = 3, INTERP = 4, POLY = 5, REPEAT = 6, IGNORE_OFF = 7;

// Interleaved 16-bit frames: channel c of frame i is a sine of freq x (c + 1).
std::vector<int16_t> tone(int rate, int channels, int frames, double freq) {
    std::vector<int16_t> s;
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++)
            s.push_back(int16_t(12000 * std::sin(2 * std::numbers::pi * freq * (c + 1) * i / rate)));
    return s;
}

std::string make_ogg(const std::string& dir, int rate, int channels, const std::vector<int16_t>& pcm) {
    const std::string path = dir + "/t" + std::to_string(rate) + "_" + std::to_string(channels) + "_" +
                             std::to_string(pcm.size()) + ".ogg";
    tfs_sound_encoder enc{};
    const uint32_t frames = uint32_t(pcm.size() / size_t(channels));
    EXPECT_EQ(tfs_sound_encoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_OGG, SOUND_SAMPLE_INT16, rate, channels,
                                     frames, 0, &enc),
              0);
    if (frames) tfs_sound_encoder_write(&enc, pcm.data(), frames);
    EXPECT_EQ(tfs_sound_encoder_deinit(&enc), 0);
    return path;
}

struct decoded {
    int rate = 0, channels = 0;
    std::vector<int16_t> pcm;
};

decoded decode(const std::string& path) {
    decoded r;
    tfs_sound_decoder dec{};
    EXPECT_EQ(tfs_sound_decoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_OGG, 0, &dec), 0);
    r.rate = dec.rate;
    r.channels = dec.channels;
    std::vector<int16_t> buf(size_t(4096 * dec.channels));
    while (uint32_t n = tfs_sound_decoder_read(&dec, buf.data(), 4096))
        r.pcm.insert(r.pcm.end(), buf.begin(), buf.begin() + n * uint32_t(dec.channels));
    tfs_sound_decoder_deinit(&dec);
    return r;
}

// A player with the file loaded and the set-up finished.
struct player {
    fx::rig r{tembra_vorbis_player};
    explicit player(const std::string& path) { EXPECT_EQ(vplayer_load_copy(r.slot, path.c_str(), 0, r.net), 0); }
    vplayer_data& d() { return r.data<vplayer_data>(); }
};

std::vector<int16_t> play(fx::rig& r, int frames, int c, std::vector<int16_t>* other = nullptr) {
    return gen::play(r, frames, c, other);
}

using gen::dft;

class VorbisPlayer : public ::testing::Test {
protected:
    std::string dir = testsupport::make_temp_dir("vplayer");
};

}  // namespace

TEST_F(VorbisPlayer, AtItsOwnRatePlaysTheDecodersSamples) {
    // Original speed on a 44100 net: step 1.0, no interpolation, every
    // output sample is the decoder's >> 3; a mono file feeds both outputs;
    // a file of more than two channels plays its first two.
    for (int channels : {1, 2, 4}) {
        const std::string path = make_ogg(dir, 44100, channels, tone(44100, channels, 3000, 441));
        const decoded want = decode(path);
        player p(path);
        gen::note_on(p.r, 1, 60);
        std::vector<int16_t> right;
        std::vector<int16_t> left = play(p.r, 2500, 0, &right);
        for (int i = 0; i < 2500; i++) {
            const int16_t a = want.pcm[size_t(i * channels)];
            const int16_t b = want.pcm[size_t(i * channels + (channels > 1 ? 1 : 0))];
            ASSERT_EQ(left[i], a >> 3) << channels << " channels, frame " << i;
            ASSERT_EQ(right[i], b >> 3) << channels << " channels, frame " << i;
        }
    }
}

TEST_F(VorbisPlayer, RepeatLoopsWithoutAGap) {
    const std::string path = make_ogg(dir, 44100, 1, tone(44100, 1, 1000, 300));
    const decoded want = decode(path);
    const int len = int(want.pcm.size());
    player p(path);
    EXPECT_EQ(p.d().length, len);
    p.r.set(REPEAT, 1);
    gen::note_on(p.r, 1, 60);
    std::vector<int16_t> s = play(p.r, 3 * len + 100, 0);
    for (int i = 0; i < int(s.size()); i++) ASSERT_EQ(s[i], want.pcm[size_t(i % len)] >> 3) << i;
    // Without repeat the voice ends with the file and the rest is silence.
    p.r.set(REPEAT, 0);
    gen::note_on(p.r, 2, 60);
    s = play(p.r, len + 500, 0);
    EXPECT_EQ(s[len - 1], want.pcm[size_t(len - 1)] >> 3);
    for (int i = len; i < len + 500; i++) ASSERT_EQ(s[i], 0) << i;
    EXPECT_EQ(p.d().voices[0].active, 0);
}

// Where a voice should read the file: frame `at` and the 16-bit fraction,
// stepping as the voice does and looping over the file's end; with a
// stride k it joins the frames at multiples of k around it.
struct file_walk {
    const decoded& want;
    uint64_t at = 0;
    uint32_t frac = 0;

    int64_t len() const { return int64_t(want.pcm.size()) / want.channels; }
    int16_t sample(uint64_t f, int c) const {
        return want.pcm[size_t(f % uint64_t(len())) * size_t(want.channels) + size_t(std::min(c, want.channels - 1))];
    }
    // The output of `frames` frames at this step (interpolated, full volume).
    std::vector<int16_t> expect(int frames, int32_t step, uint32_t step_frac, int c, uint32_t k = 1) {
        std::vector<int16_t> out;
        const bool interp = !(step == 1 && step_frac == 0);
        uint64_t a = at;
        uint32_t fr = frac;
        for (int i = 0; i < frames; i++) {
            const uint64_t lo = a / k * k, hi = lo + k < uint64_t(len()) ? lo + k : 0;
            const uint32_t f = uint32_t((((a - lo) << 16) + fr) / k);
            int32_t s = sample(lo, c);
            if (interp) s = int32_t(((int64_t(s) * (65535 - f)) >> 16) + ((int64_t(f) * sample(hi, c)) >> 16));
            out.push_back(int16_t(s >> 3));
            fr += step_frac;
            if (fr > 0xFFFF) {
                fr &= 0xFFFF;
                a++;
            }
            a = (a + uint64_t(step)) % uint64_t(len());
        }
        if (c == 1) {
            at = a;
            frac = fr;
        }
        return out;
    }
};

// At Transpose 256 a note steps over hundreds of frames: it plays the frames
// the step lands on, read from the file decoded once at set-up (its own
// decoder reads nothing), over the file's end, from where a position event
// puts it, and on through its decoder when a pitch makes the step small.
// A mono file sounds on both outputs.
TEST_F(VorbisPlayer, ALargeStepPlaysTheFramesItLandsOn) {
    for (int channels : {2, 1}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const std::string path = make_ogg(dir, 44100, channels, tone(44100, channels, 3000, 441.7));
        const decoded want = decode(path);
        player p(path);
        const int32_t own = p.r.get(TRANSPOSE);
        p.r.set(ORIG, 0);
        p.r.set(REPEAT, 1);
        p.r.set(TRANSPOSE, 256);
        gen::note_on(p.r, 1, 60);
        const vplayer_voice& v = p.d().voices[0];
        ASSERT_GE(v.step, 300);
        file_walk w{want};
        auto check = [&](int frames, const char* what) {
            std::vector<int16_t> right, left = play(p.r, frames, 0, &right);
            EXPECT_EQ(left, w.expect(frames, v.step, v.step_frac, 0)) << what;
            EXPECT_EQ(right, w.expect(frames, v.step, v.step_frac, 1)) << what;
        };
        check(2000, "large step, many times over the file");
        EXPECT_EQ(v.decoded, 0) << "nothing decoded as it plays";
        tembra_event e{};
        e.id = 1;
        e.command = TEMBRA_CMD_SAMPLE_OFFSET;
        tembra_event_set_word(e, 1234);
        EXPECT_EQ(tembra_handle_event(p.r.slot, &e, p.r.net), 1);
        EXPECT_EQ(vplayer_get_pos(p.r.slot, p.r.net), 1234);
        w.at = 1234;
        check(300, "after a position event");
        p.r.set(TRANSPOSE, own);
        gen::voice_event(p.r, TEMBRA_CMD_PITCH, 1, 0, 256, gen::pitch_of(60));
        ASSERT_LT(v.step, VPLAYER_TABLE_STEP);
        check(5000, "back on its decoder at the frame reached");
        EXPECT_GT(v.decoded, 0);
        // Without Repeat the note ends with the file.
        p.r.set(REPEAT, 0);
        p.r.set(TRANSPOSE, 256);
        gen::note_on(p.r, 2, 60);
        const std::vector<int16_t> s = play(p.r, 100, 0);
        // It plays every frame that has a frame after it to interpolate with.
        size_t frames = 0;
        for (uint64_t at = 0, fr = 0; int64_t(at) + 1 < w.len(); frames++) {
            fr += v.step_frac;
            at += uint64_t(v.step) + (fr >> 16);
            fr &= 0xFFFF;
        }
        w.at = 0;
        w.frac = 0;
        const std::vector<int16_t> heard = w.expect(int(frames), v.step, v.step_frac, 0);
        EXPECT_EQ(std::vector<int16_t>(s.begin(), s.begin() + long(frames)), heard);
        for (size_t i = frames; i < s.size(); i++) ASSERT_EQ(s[i], 0) << i;
        EXPECT_EQ(v.active, 0);
        // A file longer than the table's bytes keeps every k-th frame: the
        // note joins the kept frames around where the step lands.
        p.d().table_bytes = uint32_t(3000 * channels);  // half the frames
        ASSERT_EQ(vplayer_load_copy(p.r.slot, path.c_str(), 0, p.r.net), 0);
        EXPECT_EQ(p.d().table_stride, 2u);
        p.r.set(REPEAT, 1);
        p.r.set(TRANSPOSE, 256);
        gen::note_on(p.r, 3, 60);
        w.at = 0;
        w.frac = 0;
        std::vector<int16_t> right, left = play(p.r, 2000, 0, &right);
        EXPECT_EQ(left, w.expect(2000, v.step, v.step_frac, 0, 2));
        EXPECT_EQ(right, w.expect(2000, v.step, v.step_frac, 1, 2));
    }
}

// A note that repeats for hours counts its frames past what 32 bits hold
// (about an hour at a step of 15): it plays on where it is.
TEST_F(VorbisPlayer, ALongRepeatingNoteKeepsItsPlace) {
    const std::string path = make_ogg(dir, 44100, 2, tone(44100, 2, 1000, 441.7));
    const decoded want = decode(path);
    player p(path);
    p.r.set(ORIG, 0);
    p.r.set(REPEAT, 1);
    gen::note_on(p.r, 1, 60);
    vplayer_voice& v = p.d().voices[0];
    v.step = 7;
    v.step_frac = 0x4564;
    file_walk w{want};
    play(p.r, 100, 0);
    w.expect(100, v.step, v.step_frac, 0);
    w.expect(100, v.step, v.step_frac, 1);
    // As if it had sounded for 2^31 frames less 65536 (the same place in
    // the ring; its decoder goes on where it is).
    const int32_t skip = 0x7FFF0000;
    v.pos += skip;
    v.decoded += skip;
    if (v.rewound_at >= 0) v.rewound_at += skip;
    std::vector<int16_t> right, left = play(p.r, 12000, 0, &right);
    EXPECT_EQ(left, w.expect(12000, v.step, v.step_frac, 0));
    EXPECT_EQ(right, w.expect(12000, v.step, v.step_frac, 1));
}

TEST_F(VorbisPlayer, FileRateAndNotePitch) {
    // A 22050 Hz file at Original speed on a 44100 net takes 0.5 frames a
    // frame: it lasts twice as long.
    {
        const std::string path = make_ogg(dir, 22050, 1, tone(22050, 1, 2205, 441));
        player p(path);
        gen::note_on(p.r, 1, 30);
        int frames = 0;
        while (p.d().voices[0].active && frames < 20000) {
            p.r.render();
            frames += p.r.block();
        }
        EXPECT_NEAR(frames, 4410, p.r.block());
        EXPECT_EQ(p.d().file_rate, 22050);
    }
    // Base note, Transpose and Finetune after a load, per file rate: note
    // 60 plays the file at its own speed.
    for (int rate : {44100, 22050, 48000}) {
        const std::string path = make_ogg(dir, rate, 1, tone(rate, 1, 500, 441));
        player p(path);
        const int32_t base = tembra_gen_base_index(rate);
        const int32_t a = 7680 - base;
        EXPECT_EQ(p.d().base_index, base) << rate;
        EXPECT_NEAR(double(pitch_freq_table[base % 768] >> (base / 768)), rate, rate * 0.001) << rate;
        EXPECT_EQ(p.r.get(TRANSPOSE), a / 64 + 68) << rate;
        EXPECT_EQ(p.r.get(FINETUNE), (a % 64) * 2) << rate;
        EXPECT_EQ(vplayer_get_base_note(p.r.slot, p.r.net), 60) << rate;
        vplayer_set_base_note(48, p.r.slot, p.r.net);
        EXPECT_EQ(vplayer_get_base_note(p.r.slot, p.r.net), 48) << rate;
    }
}

TEST_F(VorbisPlayer, NotesOfAnOggencFile) {
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("oggenc");
    const std::string wav = dir + "/tone.wav", ogg = dir + "/tone.ogg";
    ASSERT_EQ(testsupport::run_tool({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", "1", "sine", "441"}), 0);
    ASSERT_EQ(testsupport::run_tool({"oggenc", "-Q", "-o", ogg, wav}), 0);
    player p(ogg);
    p.r.set(ORIG, 0);
    for (int note : {48, 60, 67, 72}) {
        gen::note_on(p.r, note, note);
        std::vector<int16_t> s = play(p.r, 8820, 0);
        const double f = 441.0 * std::pow(2.0, (note - 60) / 12.0);
        const double at = dft(s, f, 44100);
        EXPECT_GT(at, 300) << note;
        for (double k : {0.75, 1.25}) EXPECT_LT(dft(s, f * k, 44100), at / 20) << note;
    }
}

TEST_F(VorbisPlayer, PositionsAndFrozenRender) {
    const std::string path = make_ogg(dir, 44100, 2, tone(44100, 2, 20000, 200));
    player p(path);
    const int64_t len = p.d().length;
    ASSERT_GT(len, 10000);
    gen::note_on(p.r, 1, 60);
    p.r.render();
    tembra_event e{};
    e.id = 1;
    e.command = TEMBRA_CMD_SAMPLE_OFFSET_FRACTION;
    tembra_event_set_word(e, 16384);
    EXPECT_EQ(tembra_handle_event(p.r.slot, &e, p.r.net), 1);
    EXPECT_EQ(vplayer_get_pos(p.r.slot, p.r.net), len / 2);
    tembra_event_set_word(e, 40000);
    tembra_handle_event(p.r.slot, &e, p.r.net);
    EXPECT_EQ(vplayer_get_pos(p.r.slot, p.r.net), len - 1) << "at or past the end: the last frame";
    e.command = TEMBRA_CMD_SAMPLE_OFFSET;
    tembra_event_set_word(e, 1234);
    tembra_handle_event(p.r.slot, &e, p.r.net);
    EXPECT_EQ(vplayer_get_pos(p.r.slot, p.r.net), 1234);
    e.id = 9;
    EXPECT_EQ(tembra_handle_event(p.r.slot, &e, p.r.net), 0) << "no voice with that id";
    // Controller 152 freezes the voices until it is cleared.
    const int32_t pos = p.d().voices[0].pos;
    EXPECT_EQ(p.r.send(152, 1), 1);
    EXPECT_EQ(p.r.render(), 0);
    EXPECT_EQ(p.d().voices[0].pos, pos);
    p.r.send(152, 0);
    EXPECT_EQ(p.r.render(), 1);
    EXPECT_GT(p.d().voices[0].pos, pos);
}

TEST_F(VorbisPlayer, VoicesAndNoteOff) {
    const std::string path = make_ogg(dir, 44100, 1, tone(44100, 1, 20000, 200));
    player p(path);
    // Polyphony 1: a second note cuts the first and starts from the beginning.
    gen::note_on(p.r, 1, 60);
    play(p.r, 3000, 0);
    gen::note_on(p.r, 2, 60);
    EXPECT_EQ(p.d().voices[0].id, 2);
    EXPECT_EQ(p.d().voices[0].pos, 0);
    EXPECT_EQ(p.d().voices[1].active, 0);
    // Note off stops a sounding note at once; with Ignore Note OFF it is ignored.
    play(p.r, 100, 0);
    EXPECT_EQ(gen::note_off(p.r, 2), 1);
    EXPECT_EQ(p.d().voices[0].active, 0);
    p.r.set(IGNORE_OFF, 1);
    gen::note_on(p.r, 3, 60);
    p.r.render();
    EXPECT_EQ(gen::note_off(p.r, 3), 0);
    EXPECT_EQ(p.d().voices[0].active, 1);
    // Four voices add up: two notes at once give twice one note.
    p.r.set(POLY, 2);
    p.r.set(IGNORE_OFF, 0);
    p.r.cmd(TEMBRA_CMD_CLEAN);
    gen::note_on(p.r, 4, 60);
    std::vector<int16_t> one = play(p.r, 500, 0);
    p.r.cmd(TEMBRA_CMD_CLEAN);
    gen::note_on(p.r, 5, 60);
    gen::note_on(p.r, 6, 60);
    std::vector<int16_t> two = play(p.r, 500, 0);
    for (int i = 0; i < 500; i++) ASSERT_EQ(two[i], int16_t(2 * one[i])) << i;
    // Volume 128 halves.
    p.r.set(VOLUME, 128);
    p.r.cmd(TEMBRA_CMD_CLEAN);
    gen::note_on(p.r, 7, 60);
    std::vector<int16_t> half = play(p.r, 500, 0);
    for (int i = 0; i < 500; i++) ASSERT_EQ(half[i], 128 * one[i] / 256) << i;
    (void)INTERP;
}

TEST_F(VorbisPlayer, DataThatDoesNotPlay) {
    // No data: notes do nothing.
    {
        fx::rig r(tembra_vorbis_player);
        EXPECT_EQ(gen::note_on(r, 1, 60), 0);
        EXPECT_EQ(r.render(), 0);
        EXPECT_EQ(vplayer_load_copy(r.slot, (dir + "/missing.ogg").c_str(), 0, r.net), -1);
    }
    // Not a Vorbis stream: the note does not sound.
    {
        const std::string junk = dir + "/junk.ogg";
        ASSERT_TRUE(testsupport::write_file(junk, std::vector<uint8_t>(3000, 0x4F)));
        player p(junk);
        EXPECT_EQ(p.d().length, 0);
        EXPECT_EQ(p.d().file_rate, 1);
        EXPECT_EQ(gen::note_on(p.r, 1, 60), 1);
        EXPECT_EQ(p.d().voices[0].active, 0);
        EXPECT_EQ(p.r.render(), 0);
    }
    // A stream without audio and Repeat on: the voice stops, the render returns.
    {
        const std::string empty = make_ogg(dir, 44100, 1, {});
        player p(empty);
        p.r.set(REPEAT, 1);
        gen::note_on(p.r, 1, 60);
        p.r.render();
        EXPECT_EQ(p.d().voices[0].active, 0);
    }
    // While a load holds the module's mutex, notes leave the streams alone.
    {
        const std::string path = make_ogg(dir, 44100, 1, tone(44100, 1, 3000, 441));
        player p(path);
        std::atomic<int> stage{0};
        std::thread loader([&] {
            tmutex_lock(tembra_get_module_mutex(p.r.slot, p.r.net));
            stage = 1;
            while (stage != 2) std::this_thread::yield();
            tmutex_unlock(tembra_get_module_mutex(p.r.slot, p.r.net));
        });
        while (stage != 1) std::this_thread::yield();
        EXPECT_EQ(gen::note_on(p.r, 1, 60), 1);
        EXPECT_EQ(p.d().voices[0].active, 0);
        stage = 2;
        loader.join();
        gen::note_on(p.r, 1, 60);
        EXPECT_EQ(p.d().voices[0].active, 1);
    }
}

// What the decoder reads made for a change of the data (a load, a file
// named) find, counted on the thread that makes them: the module's mutex
// held (by another thread, or by this one: the mutex is recursive, so a
// try takes it a second time) and the module's record no longer the old
// data's.  The first read waits until the test has rendered meanwhile.
struct decode_watch {
    static inline tmutex* mutex = nullptr;
    static inline const uint8_t* old_data = nullptr;
    static inline std::atomic<int> reads{0}, held{0}, touched{0};
    static inline std::atomic<bool> decoding{false}, go{false};

    static void probe(const vplayer_data* d) {
        reads++;
        if (tmutex_trylock(mutex) != 0) {
            held++;
        } else {
            if (mutex->depth > 1) held++;
            tmutex_unlock(mutex);
        }
        if (d->ogg_data != old_data || !d->voices[0].active) touched++;
        if (!decoding.exchange(true))
            while (!go) std::this_thread::yield();
    }
    static void start(tmutex* m, const uint8_t* data) {
        mutex = m;
        old_data = data;
        reads = held = touched = 0;
        decoding = go = false;
        vplayer_decode_probe = probe;
    }
};

// A change of the data decodes the new file (every voice's warm-up and the
// table) with the module's mutex free and the module untouched: the
// network renders it on another thread meanwhile, and the note it plays
// goes on sample for sample, no block skipped.  Only the exchange after
// takes the mutex: it stops the voices, and a note then plays the new data.
TEST_F(VorbisPlayer, ANewFileIsDecodedWhileTheOldOnePlaysOn) {
    const std::string old_file = make_ogg(dir, 44100, 2, tone(44100, 2, 30000, 441));
    const std::string new_file = make_ogg(dir, 44100, 1, tone(44100, 1, 20000, 300));
    const decoded old_pcm = decode(old_file), new_pcm = decode(new_file);
    struct change {
        const char* name;
        std::function<int(fx::rig&)> run;
        const decoded& after;  // what a note plays after the change
    };
    const change changes[] = {
        {"load a copy", [&](fx::rig& r) { return vplayer_load_copy(r.slot, new_file.c_str(), 0, r.net); }, new_pcm},
        // The data the module holds goes before the file named.
        {"name a file", [&](fx::rig& r) { return vplayer_set_filename(r.slot, new_file.c_str(), r.net), 0; }, old_pcm},
    };
    constexpr int k_block = 512;
    for (const change& c : changes) {
        SCOPED_TRACE(c.name);
        player p(old_file);
        tembra_toggle_link(0, p.r.slot, p.r.net);
        std::vector<int16_t> heard;
        auto block = [&](bool note) {
            tembra_render_begin(p.r.net);
            tembra_render_end(p.r.net);
            if (note) {
                const tembra_event e = gen::note_event(1, 60);
                tembra_add_event(p.r.slot, &e, p.r.net);
            }
            tembra_render_setup(k_block, 0, nullptr, 0, 0, p.r.net);
            tembra_render_net(p.r.net);
            const int16_t* out = p.r.m()->out[0];
            heard.insert(heard.end(), out, out + k_block);
        };
        auto expect_plays = [&](const decoded& want, const char* what) {
            ASSERT_LE(heard.size(), want.pcm.size() / size_t(want.channels)) << what;
            for (size_t i = 0; i < heard.size(); i++)
                ASSERT_EQ(heard[i], want.pcm[i * size_t(want.channels)] >> 3) << what << ", frame " << i;
        };
        block(true);
        block(false);

        decode_watch::start(tembra_get_module_mutex(p.r.slot, p.r.net), p.d().ogg_data);
        std::atomic<bool> done{false};
        int rc = -1;
        std::thread loader([&] {
            rc = c.run(p.r);
            done = true;
        });
        while (!decode_watch::decoding && !done) std::this_thread::yield();
        EXPECT_TRUE(decode_watch::decoding) << "the change decoded nothing";
        for (int k = 0; k < 3 && !done; k++) block(false);
        decode_watch::go = true;
        loader.join();
        vplayer_decode_probe = nullptr;
        EXPECT_EQ(rc, 0);
        expect_plays(old_pcm, "the note before and during the change");
        EXPECT_EQ(tembra_shared(p.r.net->skipped_renders).load(), 0u);
        EXPECT_GE(decode_watch::reads, 5) << "each voice's warm-up and the table";
        EXPECT_EQ(decode_watch::held, 0);
        EXPECT_EQ(decode_watch::touched, 0);
        EXPECT_EQ(p.d().voices[0].active, 0) << "the exchange stops the voices";

        heard.clear();
        block(true);
        block(false);
        expect_plays(c.after, "a note after the change");
    }
}

TEST(VorbisPlayerType, AnswersAndControllers) {
    EXPECT_EQ(tembra_module_types()[8], tembra_vorbis_player);
    EXPECT_EQ(tembra_find_type("Vorbis player", nullptr), tembra_vorbis_player);
    EXPECT_EQ(tembra_ask_type(tembra_vorbis_player, TEMBRA_CMD_FLAGS, nullptr), 0x8008);
    EXPECT_STREQ(reinterpret_cast<const char*>(tembra_ask_type(tembra_vorbis_player, TEMBRA_CMD_COLOR, nullptr)), "#0082FF");
    fx::rig r(tembra_vorbis_player);
    ASSERT_EQ(r.m()->ctl_count, 8u);
    EXPECT_NE(r.m()->mutex, nullptr);
    EXPECT_EQ(fx::value_text(r, TRANSPOSE, 128), "0");
    EXPECT_EQ(fx::value_text(r, POLY, 4), "4 ch.");
    EXPECT_EQ(r.get(ORIG), 1);
}
