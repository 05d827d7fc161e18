// A tracker song into the project: one Sampler per instrument with sample
// data, all into one Amplifier on the Output, and the order list as
// patterns along the timeline with the tracker effects translated.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "synth/net/tembra_text.h"
#include "synth/project/zintra_files.h"
#include "synth/project/zintra_xm.h"

namespace {

std::atomic<zintra_instrument_loader> g_loader{nullptr};

constexpr int k_sampler_panning_ctl = 2;
// The Sampler's Polyphony (its fifth controller): the voices it sounds at
// once.
constexpr int k_sampler_polyphony_index = 4;
constexpr int k_amplifier_volume_ctl = 1;
// The Amplifier's fine volume (its seventh controller, 0..0x8000): the
// headroom for the song's channels, apart from the volume the tracker's
// global volume sets.
constexpr int k_amplifier_fine_index = 6;
constexpr int k_amplifier_fine_unity = 0x8000;
// Controller values run 0..0x8000 over the Amplifier's volume 0..1024:
// the tracker's global volume 64 is the Amplifier's unity 256.
constexpr int k_global_volume_unit = 0x8000 / 1024 * 4;
constexpr int k_options_seed = 1894;
constexpr int k_options_name = 491;  // synth text: the options pattern's name

// The event that sets the Amplifier to a tracker global volume 0..64.
zintra_pattern_event global_volume_event(int32_t amp, int volume) {
    zintra_pattern_event ev{};
    ev.module = uint16_t(amp + 1);
    ev.ctl = k_amplifier_volume_ctl;
    ev.value = uint16_t(std::clamp(volume, 0, 64) * k_global_volume_unit);
    return ev;
}

// The fine volume that keeps the song's channels clear of clipping.  A
// MOD of up to 4 channels plays at unity; one of 5 to 8 channels at 4/n,
// so that its channels at full level add up to no more than 4 at unity;
// one of more channels as an 8-channel one (4/n would leave a 16- or
// 32-channel song, whose channels are seldom all busy, far too quiet).
// An XM keeps unity whatever its channels: trackers play it with no gain
// for its channel count, and its songs set their level by their own
// volumes.
int amplifier_fine(const xm_song* song) {
    if (!song->mod) return k_amplifier_fine_unity;
    return k_amplifier_fine_unity * 4 / std::clamp<int>(song->channels, 4, 8);
}

// Voices for a note on every channel at once: as many as the song has
// channels, up to the Sampler's most.  A song of eight channels or fewer
// keeps the Sampler's default: its notes that ring out (released through
// the fadeout, or fading as the channel's next note starts) keep voices of
// their own beside the channels' new notes, as they always did.
void set_polyphony(tembra_module* m, const xm_song* song) {
    if (!m || m->ctl_count <= k_sampler_polyphony_index) return;
    tembra_ctl& c = m->ctls[k_sampler_polyphony_index];
    tembra_ctl_put_bounded(&c, std::max<int32_t>(c.def, song->channels));
}

bool has_sound(const xm_instrument* in) {
    if (!in) return false;
    for (int s = 0; s < in->sample_count; s++)
        if (in->samples[s] && in->samples[s]->length && in->samples[s]->data) return true;
    return false;
}

bool blank(const char* s, size_t n) {
    for (size_t i = 0; i < n && s[i]; i++)
        if (s[i] != ' ') return false;
    return true;
}

// The instrument through an XI memory file into the Sampler.
void hand_over(int num, const xm_song* song, int slot, tembra_net* net) {
    const zintra_instrument_loader load = g_loader.load();
    if (!load) {
        tlog_printf("XM import: no instrument loader; module %d stays empty\n", slot);
        return;
    }
    const uint32_t size = xm_instrument_file_size(num, song);
    void* block = tmem_new(size, "xm_instrument");
    if (!block) return;
    const int fd = tfs_open_in_memory(nullptr, block, size);
    if (fd) {
        if (xm_save_instrument(fd, num, song) == 0) {
            tfs_rewind(fd);
            load(fd, slot, net);
        }
        block = tfs_get_data(fd);
        tfs_close(fd);
    }
    tmem_free(block);
}

void set_new_flag(int slot, uint32_t flags, tembra_net* net) {
    if (!(flags & ZINTRA_LOAD_KEEP_NEW_FLAGS)) return;
    if (tembra_module* m = tembra_get_module(slot, net)) m->flags2 |= TEMBRA_F2_NEWLY_LOADED;
}

// The Samplers, and the Amplifier they feed: its slot, or -1.
int add_samplers(const xm_song* song, uint32_t flags, zintra_merge* merge, int32_t* map) {
    tembra_net* net = merge->e->net;
    const tembra_handler sampler = tembra_find_type("Sampler", net);
    int amp = -1, n = 0;
    const int bpm = song->bpm ? std::min<int>(song->bpm, 16000) : 125;
    const int speed = song->tempo ? std::min<int>(song->tempo, 255) : 6;
    for (int i = 0; i < XM_MAX_INSTRUMENTS; i++) {
        const xm_instrument* in = song->instruments[i];
        if (!has_sound(in)) continue;
        char name[23];
        std::memcpy(name, in->name, 22);
        name[22] = 0;
        if (blank(name, 22)) std::snprintf(name, sizeof name, "%02x", (n + 1) & 0xFF);
        const int slot = zintra_merge_add_module(merge, sampler, name, 0, (n % 6 - 2) * 128, (n / 6) * 144, 0, bpm,
                                                 speed);
        n++;
        if (slot < 0) continue;
        set_new_flag(slot, flags, net);
        if (amp < 0) {
            amp = zintra_merge_add_module(merge, tembra_find_type("Amplifier", net), "Amplifier", 0, 512, 656, 0, bpm,
                                          speed);
            if (amp >= 0) {
                set_new_flag(amp, flags, net);
                if (tembra_module* a = tembra_get_module(amp, net); a && a->ctl_count > k_amplifier_fine_index)
                    tembra_ctl_put_bounded(&a->ctls[k_amplifier_fine_index], amplifier_fine(song));
                tembra_send_cmd(amp, TEMBRA_CMD_SETUP_FINISHED, net);
                zintra_merge_link(0, amp, merge);
            }
        }
        tembra_module* m = tembra_get_module(slot, net);
        std::memcpy(m->color, &module_color_palette[((4 * i) % 128) * 3], 3);
        set_polyphony(m, song);
        tembra_send_cmd(slot, TEMBRA_CMD_SETUP_FINISHED, net);
        if (amp >= 0) zintra_merge_link(amp, slot, merge);
        hand_over(i, song, slot, net);
        map[i] = slot;
    }
    return amp;
}

const uint8_t* cell_at(const xm_pattern* p, int row, int channel) {
    return p->cells + (size_t(row) * p->channels + size_t(channel)) * 8;
}

bool empty_cell(const uint8_t* x) { return !(x[0] | x[1] | x[2] | x[3] | x[4]); }

// The ticks of row r: a speed (F01..F1F) on it, else those before.
int row_speed(const xm_pattern* p, int r, int speed) {
    for (int c = 0; c < p->channels; c++) {
        const uint8_t* x = cell_at(p, r, c);
        if (x[3] == 0xF && x[4] >= 1 && x[4] < 0x20) speed = x[4];
    }
    return speed;
}

// Whether a converted effect goes on over the lines a pattern delay holds
// its row for: slides, vibrato, arpeggio and retrigger run on every tick
// of the held row, as a tracker plays them.
bool effect_goes_on(uint8_t effect) {
    switch (effect) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x08: case 0x0A: case 0x19: return true;
    default: return false;
    }
}

// The tracker's global volume (0..64) as the song plays: Gxx sets it on a
// row's first tick, Hxy slides it on every further tick (x up, else y
// down; H00 repeats the channel's last slide), the ticks of the lines a
// pattern delay adds included.  The Amplifier follows it line by line at
// each line's mean, set where it changes.
struct global_volume_walk {
    int volume = 64, set = 64;  // the tracker's, and the level the project has last set
    int speed;
    uint8_t memory[XM_MAX_CHANNELS] = {};
};

// What row r of p does to the global volume: the volume a G sets (-1
// none), and the step an H moves it by each tick.  False for a row with
// neither.
bool global_volume_row(const xm_pattern* p, int r, global_volume_walk* g, int* set, int* step) {
    *set = -1;
    *step = 0;
    bool any = false;
    if (r >= std::min<int>(xm_cell_rows(p), p->rows)) return false;
    for (int c = 0; c < std::min<int>(p->channels, XM_MAX_CHANNELS); c++) {
        const uint8_t* x = cell_at(p, r, c);
        if (x[3] == 0x10) {
            *set = std::min<int>(x[4], 64);
            any = true;
        } else if (x[3] == 0x11) {
            if (x[4]) g->memory[c] = x[4];
            const int v = g->memory[c];
            *step += v >> 4 ? v >> 4 : -(v & 0xF);
            any = true;
        }
    }
    return any;
}

// Runs the global volume over one played row.  `place(line, level)` puts
// a level on the row's line `line` (0 .. hold - 1) and says whether it
// found room; `placed` is the level a G of the row converted in its own
// cell already set (-1 none).
template <class Place>
void global_volume_over_row(const xm_pattern* p, const xm_played_row& r, int placed, global_volume_walk* g,
                            Place place) {
    if (r.row < std::min<int>(xm_cell_rows(p), p->rows)) g->speed = row_speed(p, r.row, g->speed);
    int set = -1, step = 0;
    const bool any = global_volume_row(p, r.row, g, &set, &step);
    if (placed >= 0) g->set = placed;
    const int start = set >= 0 ? set : g->volume;
    const int ticks = std::max(g->speed, 1);
    for (int k = 0; k < r.hold; k++) {
        if (k > 0 && !step) break;
        int sum = 0;
        for (int t = k * ticks; t < (k + 1) * ticks; t++) sum += std::clamp(start + step * t, 0, 64);
        const int level = (sum + ticks / 2) / ticks;
        // A G that its cell could not take is set all the same; else the
        // level is set where it changes, on the row's own lines.
        const bool due = (k == 0 && set >= 0 && placed < 0) || (level != g->set && (any || k == 0));
        if (due && place(k, level)) g->set = level;
    }
    g->volume = std::clamp(start + step * (r.hold * ticks - 1), 0, 64);
}

// The project patterns made for one way a pattern plays: a visit's rows
// and, where the global volume moves in it or the project's level lags
// the tracker's when it starts, that volume and level (-1 else).
struct made_visit {
    int pattern;
    std::vector<xm_played_row> rows;
    int entry;
    int32_t slots[2];
};

// A hash of what makes two visits play the same.
uint64_t visit_key(const xm_visit& v, int entry) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint32_t x) { h = (h ^ x) * 1099511628211ull; };
    mix(uint32_t(v.pattern));
    mix(uint32_t(entry));
    for (const xm_played_row& r : v.rows) mix(uint32_t(r.row) << 8 | r.hold);
    return h;
}

// Whether channel c plays a 5xy on one of the rows: its volume slide goes
// on the track to the right of the portamento's.
bool slides_beside(const xm_pattern* p, const std::vector<xm_played_row>& rows, int c) {
    const int held = std::min<int>(xm_cell_rows(p), p->rows);
    for (const xm_played_row& r : rows)
        if (r.row < held && c < p->channels && cell_at(p, r.row, c)[3] == 0x5) return true;
    return false;
}

// Whether a visit's rows slide the global volume.
bool slides_global_volume(const xm_song* song, const xm_visit& v) {
    const xm_pattern* p = song->patterns[v.pattern];
    const int held = std::min<int>(xm_cell_rows(p), p->rows);
    for (const xm_played_row& r : v.rows)
        for (int c = 0; r.row < held && c < p->channels; c++)
            if (cell_at(p, r.row, c)[3] == 0x11) return true;
    return false;
}

// Into the pattern table of `e`; `super`: the project plays supertracks.
// The song's flow is laid out as it plays: each visit of an order
// position is a project pattern (one per group of 32 channels) of the
// rows it plays, and a visit that plays the same rows of the same pattern
// as one before is a clone of that one's patterns.
void add_patterns(const xm_song* song, uint32_t flags, bool super, zintra_engine* e, const int32_t* map, int32_t amp) {
    xm_channel_state ch[XM_MAX_CHANNELS];
    for (xm_channel_state& c : ch) xm_channel_reset(&c);
    std::vector<made_visit> made;
    std::unordered_multimap<uint64_t, size_t> index;  // made, by visit_key
    bool global_volume = false, refused = false, no_room = false;
    int x = 0, speed = song->tempo ? std::min<int>(song->tempo, 255) : 6;
    global_volume_walk gv;
    gv.speed = speed;
    for (const xm_visit& v : xm_song_flow(song)) {
        const xm_pattern* p = song->patterns[v.pattern];
        int lines = 0;
        for (const xm_played_row& r : v.rows) lines += r.hold;
        const int groups = (p->channels + ZINTRA_TRACKS - 1) / ZINTRA_TRACKS;
        const int entry =
            amp >= 0 && (gv.set != gv.volume || slides_global_volume(song, v)) ? gv.volume * 256 + gv.set : -1;
        const uint64_t key = visit_key(v, entry);
        const made_visit* same = nullptr;
        for (auto [at, end] = index.equal_range(key); at != end && !same; ++at) {
            const made_visit& m = made[at->second];
            if (m.pattern == v.pattern && m.rows == v.rows && m.entry == entry) same = &m;
        }
        if (same) {
            for (int g = 0; g < groups; g++)
                if (same->slots[g] >= 0) zintra_clone_pattern(same->slots[g], x, 32 * g, e);
            // The clone sets what its pattern sets.
            if (amp >= 0)
                for (const xm_played_row& r : v.rows)
                    global_volume_over_row(p, r, -1, &gv, [](int, int) { return true; });
            x += lines;
            continue;
        }
        index.emplace(key, made.size());
        made_visit& m = made.emplace_back(made_visit{v.pattern, v.rows, entry, {-1, -1}});
        // The cells the file holds; a group of channels without any
        // (past the first) makes no pattern.
        const int held = std::min<int>(xm_cell_rows(p), p->rows);
        bool filled[2] = {true, false};
        for (const xm_played_row& r : v.rows)
            for (int c = ZINTRA_TRACKS; c < p->channels && r.row < held; c++)
                filled[1] |= !empty_cell(cell_at(p, r.row, c));
        zintra_pattern* pats[2] = {};
        for (int g = 0; g < groups; g++) {
            if (!filled[g]) continue;
            int tracks = std::min(ZINTRA_TRACKS, p->channels - g * ZINTRA_TRACKS);
            // A spare track for the volume slides of the group's last channel.
            if (tracks < ZINTRA_TRACKS && slides_beside(p, v.rows, g * ZINTRA_TRACKS + tracks - 1)) tracks++;
            const int slot = zintra_new_pattern(lines, tracks, x, 32 * g, uint32_t(x + 256 * g), e);
            if (slot < 0) {
                if (!refused) tlog_printf("XM import: can't create a new pattern\n");
                refused = true;
                continue;
            }
            m.slots[g] = slot;
            if (flags & ZINTRA_LOAD_KEEP_NEW_FLAGS) e->infos[slot].flags |= ZINTRA_INFO_NEW;
            pats[g] = zintra_get_pattern(slot, e);
            pats[g]->flags |= ZINTRA_PAT_NO_ICON | (super ? uint32_t(ZINTRA_PAT_KEEP_NOTES) : 0u);
            char name[4];
            std::snprintf(name, sizeof name, "%02X", v.pattern);
            zintra_set_pattern_name(slot, name, e);
            zintra_draw_pattern_icon(slot, e);
        }
        // The rows in the order they play.  An empty cell converts to an
        // empty event and leaves the channel as it was; a held row's
        // effects that run on every tick go on over its further lines.
        int line = 0;
        for (const xm_played_row& r : v.rows) {
            int placed = -1;
            if (r.row < held) {
                speed = row_speed(p, r.row, speed);
                for (int c = 0; c < p->channels; c++) {
                    ch[c].ticks = uint8_t(speed);
                    const uint8_t* cell = cell_at(p, r.row, c);
                    if (empty_cell(cell)) continue;
                    zintra_pattern* pat = pats[c / ZINTRA_TRACKS];
                    const int t = c % ZINTRA_TRACKS;
                    // The track to the right is free when it is a spare or
                    // its channel has nothing on the row.
                    const bool room = pat && t + 1 < pat->tracks &&
                                      (c + 1 >= p->channels || empty_cell(cell_at(p, r.row, c + 1)));
                    zintra_pattern_event right{};
                    const zintra_pattern_event ev =
                        xm_convert_cell(cell, &ch[c], map, amp, song->mod, song, room ? &right : nullptr);
                    const bool sets = amp >= 0 && ev.module == amp + 1;
                    global_volume |= sets;
                    if (!pat) continue;
                    *zintra_cell(pat, line, t) = ev;
                    if (right.note) *zintra_cell(pat, line, t + 1) = right;
                    if (sets) placed = ev.value / k_global_volume_unit;
                    if (r.hold < 2) continue;
                    const bool on = effect_goes_on(ev.effect);
                    const zintra_pattern_event more{0, 0, 0, ev.effect, 0, ev.value};
                    for (int k = 1; k < r.hold; k++) {
                        if (on) *zintra_cell(pat, line + k, t) = more;
                        if (right.note) *zintra_cell(pat, line + k, t + 1) = right;
                    }
                    if ((on && ev.effect == 0x0A) || right.effect == 0x0A) {
                        const int slide = ch[c].volume_slide;
                        const int step = slide >> 4 ? slide >> 4 : -(slide & 0xF);
                        ch[c].volume = std::clamp(ch[c].volume + step * speed * (r.hold - 1), 0, 64);
                    }
                }
            }
            // The global volume on the first free track of the line.
            if (amp >= 0)
                global_volume_over_row(p, r, placed, &gv, [&](int k, int level) {
                    for (zintra_pattern* pat : pats)
                        for (int t = 0; pat && t < pat->tracks; t++) {
                            zintra_pattern_event* at = zintra_cell(pat, line + k, t);
                            if (at->note || at->module || at->effect || at->ctl || at->velocity) continue;
                            *at = global_volume_event(amp, level);
                            global_volume = true;
                            return true;
                        }
                    if (!no_room) tlog_printf("XM import: no free track for a global volume change\n");
                    no_room = true;
                    return false;
                });
            line += r.hold;
        }
        x += lines;
    }
    // The options pattern is at most 64 lines but never outlasts the song:
    // a song's length is where its last pattern ends, and a 12-row song
    // must not play 64 lines, nor a song of one row two.  Lines 0 and 1
    // switch options (side by side in a song of one line); line 2 resets
    // the global volume.
    const int lines = std::clamp(x, 1, 64);
    const int slot = zintra_new_pattern(lines, lines > 1 ? 1 : 2, 0, -32, k_options_seed, e);
    zintra_pattern* opt = zintra_get_pattern(slot, e);
    if (!opt) return;
    if (flags & ZINTRA_LOAD_KEEP_NEW_FLAGS) e->infos[slot].flags |= ZINTRA_INFO_NEW;
    opt->flags |= ZINTRA_PAT_NO_ICON;
    zintra_set_pattern_name(slot, tembra_text(k_options_name), e);  // in the language of the texts
    // The first also switches on the tracker's channel rule: a new note on
    // a channel cuts the one it replaces; in a MOD song, ProTracker's
    // period limits besides.
    for (int k = 0; k < 2; k++) {
        zintra_pattern_event* c = lines > 1 ? zintra_cell(opt, k, 0) : zintra_cell(opt, 0, k);
        c->effect = 0x34;
        c->value = uint16_t(0x100 << k);
    }
    zintra_cell(opt, 0, 0)->value |= song->mod ? 0x3000 : 0x1000;
    // A song that changes its global volume starts at full volume again
    // each time it plays from the start.  A song of fewer lines has no
    // line after its own changes for it: it starts at the level the import
    // sets, full, and goes on from where it ended when played again.
    if (global_volume && lines > 2) *zintra_cell(opt, 2, 0) = global_volume_event(amp, 64);
}

}  // namespace

void zintra_set_instrument_loader(zintra_instrument_loader loader) { g_loader.store(loader); }

void xm_channel_reset(xm_channel_state* ch) { *ch = xm_channel_state{-1, 0, 64, 0, 0, 0, false, false, -1}; }

namespace {

// The volume envelope's type byte in an instrument's body: after the
// keymap, the two envelopes and eight bytes of point counts and numbers.
constexpr int k_volume_type = 96 + 48 + 48 + 8;

// Instrument n (1-based) of the song, or null.
const xm_instrument* instrument_of(const xm_song* song, int n) {
    return song && n >= 1 && n <= XM_MAX_INSTRUMENTS ? song->instruments[n - 1] : nullptr;
}

// The sample instrument n (1-based) plays for a note: the keymap names
// it; a note-less cell plays the first.  Null when there is none.
const xm_sample* sample_of(const xm_song* song, int instrument, int note) {
    const xm_instrument* in = instrument_of(song, instrument);
    if (!in) return nullptr;
    const int sample = note >= 1 && note <= 96 ? in->body[note - 1] : 0;
    return sample < in->sample_count ? in->samples[sample] : nullptr;
}

// Whether instrument n (1-based) has sample data for a note (1..96;
// others its first sample).
bool has_data(const xm_song* song, int instrument, int note) {
    const xm_sample* s = sample_of(song, instrument, note);
    return s && s->length && s->data;
}

// Whether a note started `frames` into its sample is not heard, as the
// trackers play it: an XM note whose offset lies at or past its sample's
// end (a looped sample's loop end), a MOD note past an unlooped sample's
// end.  A MOD plays a looped sample from its loop start instead, and so
// does the Sampler (it clamps the offset to the last frame).
bool offset_past_end(const xm_song* song, bool mod, int instrument, int note, uint32_t frames) {
    const xm_sample* s = sample_of(song, instrument, note);
    if (!s || !s->data || !s->length) return false;
    const bool looped = (s->type & 3) && s->loop_length;
    if (looped && mod) return false;
    const uint32_t end = looped ? std::min<uint64_t>(s->length, uint64_t(s->loop_start) + s->loop_length) : s->length;
    return frames >= end;
}

}  // namespace

bool xm_volume_envelope_on(const xm_song* song, int instrument) {
    const xm_instrument* in = instrument_of(song, instrument);
    return in && (in->body[k_volume_type] & 1);
}

int xm_default_volume(const xm_song* song, int instrument, int note) {
    const xm_sample* s = sample_of(song, instrument, note);
    return s ? std::min<int>(s->volume, 64) : 64;
}

zintra_pattern_event xm_convert_cell(const uint8_t* cell, xm_channel_state* ch, const int32_t* inst_map, int32_t amp,
                                     bool mod, const xm_song* song, zintra_pattern_event* beside) {
    zintra_pattern_event ev{};
    const int note = cell[0], column = cell[2], effect = cell[3], param = cell[4];
    const int hi = param >> 4, lo = param & 0xF;
    int instrument = cell[1];
    bool velocity_due = false;
    int slide = 0;  // the volume's change over the row, after its note starts
    bool cut = false;
    const bool keyed = note >= 1 && note <= 96;
    // An instrument sets the channel to its sample's volume; a note alone
    // plays at the channel volume.  Without a note, a MOD's instrument
    // names the sample the channel plays on with (ProTracker takes it up
    // where the old one loops; one without data is silence), and an XM's
    // leaves the playing sample as it is and sets its volume.
    if (instrument) {
        if (mod && song) ch->no_sample = !has_data(song, instrument, 0);
        ch->volume = !mod && !keyed && ch->sample_volume >= 0
                         ? ch->sample_volume
                         : xm_default_volume(song, instrument, keyed ? note : ch->note);
    }
    // A note whose instrument has no sample data for it is not heard, and
    // ends the note the channel played.
    const bool portamento = effect == 0x3 || effect == 0x5;
    if (keyed) {
        if (!instrument) instrument = ch->instrument;
        ev.note = uint8_t(note);
        ch->note = note;
        ch->silent = song && !mod && !portamento && !has_data(song, instrument, note);
        if (!mod && !portamento) ch->sample_volume = ch->silent ? -1 : xm_default_volume(song, instrument, note);
        velocity_due = ch->volume != 64;
    } else if (note == 97 && !(instrument && song && !xm_volume_envelope_on(song, instrument))) {
        ev.note = ZINTRA_NOTE_OFF;
        ch->note = 0;
    }
    // A key-off silences a note whose instrument has no volume envelope,
    // and an instrument number beside it gives the volume back: the note
    // plays on at the instrument's volume (the instrument's part below).
    if (instrument) {
        // Fields past the 128 instruments name no module: the note stays silent.
        const int32_t entry = instrument <= XM_MAX_INSTRUMENTS ? inst_map[instrument - 1] : -1;
        ev.module = entry >= 0 ? uint16_t(entry + 1) : 255;
        if (entry >= 0) ch->module = entry;
        ch->instrument = instrument;
        velocity_due = true;
    }
    if (column >= 0x10 && column <= 0x50) {
        ch->volume = column - 0x10;
        velocity_due = true;
    }
    auto set = [&](int code, int value) {
        ev.effect = uint8_t(code);
        ev.value = uint16_t(value);
    };
    // A volume slide (x up, else y down; 0 repeats the channel's last):
    // its effect value, and the volume's change over the row.
    auto volume_slide = [&] {
        const int v = param ? param : ch->volume_slide;
        ch->volume_slide = uint8_t(v);
        slide = ((v >> 4) ? (v >> 4) : -(v & 0xF)) * std::max(ch->ticks - 1, 0);
        return ((v >> 4) * 4) * 256 + (v & 0xF) * 4;
    };
    if (beside) *beside = zintra_pattern_event{};
    switch (effect) {
    case 0x0:
        if (param) set(0x08, hi * 256 + lo);
        break;
    case 0x1: set(0x01, param * 4); break;
    case 0x2: set(0x02, param * 4); break;
    case 0x3: set(0x03, param * 4); break;
    case 0x4: set(0x04, hi * 256 + lo); break;
    case 0x5:
        // The tone portamento goes on at its speed, and the volume slides
        // beside it on the track to the right (a 134 event acts on this
        // track).  Without that track, a note keeps the portamento (else
        // it would start anew), a cell without one the volume slide.
        if (beside) {
            *beside = zintra_pattern_event{ZINTRA_NOTE_LEFT, 0, 0, 0x0A, 0, uint16_t(volume_slide())};
            set(0x03, 0);
        } else if (note >= 1 && note <= 96) {
            set(0x03, 0);
        } else {
            set(0x0A, volume_slide());
        }
        break;
    case 0x6: set(0x0A, volume_slide()); break;  // the vibrato is left out
    case 0x8:
        if (ch->module >= 0) {
            ev.ctl = k_sampler_panning_ctl;
            ev.value = uint16_t((param / 2) * 256);
            if (!ev.note) ev.module = 0;
        }
        break;
    case 0x9:
        // A note started past its sample's end is not heard: it starts at
        // velocity 0 (below), ending the channel's note as a note does.
        if (ev.note && ev.note != ZINTRA_NOTE_OFF && offset_past_end(song, mod, instrument, note, uint32_t(param) * 256))
            ch->silent = true;
        else if (mod || (ev.note && ev.note != ZINTRA_NOTE_OFF))
            set(0x09, param);
        break;
    case 0xA: set(0x0A, volume_slide()); break;
    case 0xC:
        // A volume above the tracker's 64 would overflow the velocity.
        ch->volume = std::min(param, 64);
        velocity_due = true;
        break;
    case 0xE:
        switch (hi) {
        case 0x1: set(0x11, lo * 4); break;
        case 0x2: set(0x12, lo * 4); break;
        case 0x9: set(0x19, lo); break;
        case 0xA: set(0x1A, (lo * 4) * 256); break;
        case 0xB: set(0x1A, lo * 4); break;
        case 0xC:
            set(0x1C, 0x1000 + lo);
            cut = lo < ch->ticks;
            break;
        case 0xD: set(0x1D, lo); break;
        default: break;
        }
        break;
    case 0xF:
        // F00 changes nothing (the project's 0x0F would read 0 as speed 1).
        if (param) set(0x0F, param);
        break;
    case 0x10:
        // Global volume: the volume of the Amplifier all Samplers feed, on
        // a cell that names no module of its own.
        if (amp >= 0 && !ev.module && !ev.note) ev = global_volume_event(amp, param);
        break;
    case 0x14:
        // Key off after xx ticks: the cut that sends a note off (a tick
        // past the 31 the counter holds comes too late for any line).
        set(0x1C, std::min(param, 31));
        break;
    default: break;
    }
    // A note with its module starts at full volume without a velocity;
    // under a tone portamento the note does not start, and the voice it
    // slides takes the volume from the velocity alone.
    const bool starts = ev.module && ev.note && ev.effect != 0x03;
    if (velocity_due && !(ch->volume == 64 && starts)) ev.velocity = uint8_t(ch->volume * 2 + 1);
    // An unheard note stays so until the next note: the volume the cells
    // after it set or slide is kept for that note, not given to this one.
    // A MOD's sample without data is silence until another sample is
    // named; the cell that names it silences the note playing.
    if (ch->silent || ch->no_sample) {
        const bool starts_silent = (ev.note && ev.note != ZINTRA_NOTE_OFF) || (ch->no_sample && cell[1]);
        ev.velocity = starts_silent ? 1 : 0;
        if (!starts_silent && (ev.effect == 0x0A || ev.effect == 0x1A)) {
            ev.effect = 0;
            ev.value = 0;
        }
        if (beside) *beside = zintra_pattern_event{};
    }
    ch->volume = cut ? 0 : std::clamp(ch->volume + slide, 0, 64);
    return ev;
}

int zintra_import_xm(const xm_song* song, uint32_t flags, zintra_merge* merge) {
    zintra_engine* e = merge ? merge->e : nullptr;
    if (!song || !e || !e->net) return -1;
    const bool full = !(flags & (ZINTRA_LOAD_MODULES | ZINTRA_LOAD_PATTERNS));
    const bool modules = full || (flags & ZINTRA_LOAD_MODULES);
    const bool patterns = full || (flags & ZINTRA_LOAD_PATTERNS);
    if (full) {
        if (!(flags & ZINTRA_LOAD_KEEP_NAME)) zintra_rename(e, song->name);
        e->bpm = uint16_t(song->bpm ? std::min<int>(song->bpm, 16000) : 125);
        e->speed = uint8_t(song->tempo ? std::min<int>(song->tempo, 255) : 6);
        e->flags.fetch_or(ZINTRA_OPT_SUPERTRACKS | (song->mod ? uint32_t(ZINTRA_OPT_AMIGA_PERIOD_LIMITS) : 0u));
        tembra_shared(e->net->cut_replaced_notes).store(1, std::memory_order_relaxed);
    }
    int32_t map[XM_MAX_INSTRUMENTS];
    for (int i = 0; i < XM_MAX_INSTRUMENTS; i++) map[i] = modules ? -1 : i + 1;
    const int32_t amp = modules ? add_samplers(song, flags, merge, map) : -1;
    if (patterns) add_patterns(song, flags, zintra_flags(e) & ZINTRA_OPT_SUPERTRACKS, merge->pe, map, amp);
    return 0;
}
