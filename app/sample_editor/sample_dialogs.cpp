// The sample dialogs: new sample, load, save, saving format and resample;
// and the conversions between frames and pattern lines.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/module_view/module_preview.h"
#include "app/sample_editor/sample_editor.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/codecs/sound/sound_codec.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tthread.h"
#include "engine/wm/wm_draw.h"
#include "app/core/tembra_app_services.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/net/tembra.h"
#include "synth/net/tembra_text.h"
#include "synth/project/zintra_export.h"

namespace {

enum : int {
    TT_CHANNELS = 99,
    TT_NEW_SAMPLE = 288,
    TT_SAMPLE_TYPE = 290,
    TT_SAMPLE_TYPES = 291,
    TT_SAMPLE_RATE = 317,
    TT_LOAD_SAMPLE = 319,
    TT_SAVE_SAMPLE = 320,
    TT_RESAMPLE_RATE = 344,
    TT_RESAMPLE_LENGTH = 345,
    TT_KEEP_RATE = 347,
    TT_CROP_EXTEND = 348,
    TT_INTERPOLATIONS = 349,
    TT_FRAMES = 350,
    TT_LINES = 351,
    TT_TIME = 352,
    TT_PERCENT = 353,
    TT_INTERPOLATION = 410,
    TT_SAVING_FORMAT = 481,
    TT_SAVING_FORMATS = 482,
};
enum : int { WT_OK_CANCEL = 1, WT_YES_NO = 3, WT_OVERWRITE = 143 };

constexpr int32_t ID_TYPE = ditem_id("type"), ID_CHAN = ditem_id("chan"), ID_RATE = ditem_id("rate"),
                  ID_LEN1 = ditem_id("len1"), ID_LEN2 = ditem_id("len2"), ID_LEN3 = ditem_id("len3"),
                  ID_LEN4 = ditem_id("len4"), ID_INTP = ditem_id("intp"), ID_CLWR = ditem_id("clwr"),
                  ID_DCSR = ditem_id("dcsr"), ID_FRMT = ditem_id("frmt"), ID_OGGQ = ditem_id("oggq");
constexpr int32_t FRAMES_MAX = 2147483647;
constexpr int32_t RATE_MAX = 500000;

// Remembered for the whole run.
struct new_defaults {
    int frames = 256, format = 1, channels = 2, rate = 44100;
};
// The new-sample form starts from these values when the slot holds no sample; pressing OK replaces
// them with what was entered.
new_defaults g_new;
int g_interpolation = 2;
int g_keep_rate = 0;
int g_crop = 0;

// The load and save dialogs of a module may not run twice at once.
struct busy_entry {
    const tembra_net* net;
    int module;
    int kind;  // 0 load, 1 save
};
std::vector<busy_entry> g_busy;
bool busy(const tembra_net* net, int module, int kind) {
    for (const busy_entry& b : g_busy)
        if (b.net == net && b.module == module && b.kind == kind) return true;
    return false;
}
struct busy_guard {
    // The entry lives as long as the guard, so each return from the dialog code takes it off
    // again. Callers ask busy first, so the one matching entry the destructor removes is the
    // guard's own.
    busy_guard(const tembra_net* n, int m, int k) : net(n), module(m), kind(k) { g_busy.push_back({n, m, k}); }
    ~busy_guard() {
        for (size_t i = 0; i < g_busy.size(); i++)
            if (g_busy[i].net == net && g_busy[i].module == module && g_busy[i].kind == kind) {
                g_busy.erase(g_busy.begin() + long(i));
                break;
            }
    }
    const tembra_net* net;
    int module, kind;
};

const char* T(int id) {
    const char* s = tembra_text(id);
    // A missing text becomes an empty one, since callers build std::string from the result and
    // that must not be given null.
    return s ? s : "";
}

uint8_t* chunk(int module, int n, tembra_net* net) { return static_cast<uint8_t*>(tembra_get_chunk(module, n, net)); }

// A window below root with the handler and id, or null.
window* find_by_id(window* w, window_handler handler, int id) {
    if (!w) return nullptr;
    // Dialogs keep a panel's id instead of its pointer, because the panel may go away while a form
    // is open; a removed window is passed over, and the handler then finds null.
    if (w->handler == handler && w->id == id && !(w->flags & WIN_REMOVED)) return w;
    for (int i = 0; i < w->children_count; i++)
        if (window* r = find_by_id(w->children[i], handler, id)) return r;
    return nullptr;
}

int bytes_of_format(int format) { return format == 1 ? 2 : format == 2 ? 4 : 1; }

// The next whole number when the fraction is above `limit`, else the value.
double round_above(double v, double limit) {
    double f = std::floor(v);
    // With a limit of 0.99, 3.995 becomes 4 but 3.5 stays 3.5: the value is either raised to the
    // next whole number or returned with its fraction.
    return v - f > limit ? f + 1 : v;
}
int32_t frames_of_seconds(double seconds, int rate) {
    double f = round_above(std::fabs(seconds) * rate, 0.5);
    // The limit is applied while the value is still a double, because converting one beyond the
    // int32 range is undefined. 1.5 seconds at 44100 give 66150 frames, and what fraction is left
    // is cut off.
    return int32_t(std::min(f, double(FRAMES_MAX)));
}

dialog_item* add(dialog_item** list, int kind, int32_t id, const char* text, int32_t min, int32_t max, int flags = 0) {
    dialog_item* it = dialog_item_add(list);
    if (!it) return nullptr;
    it->kind = kind;
    it->id = id;
    it->text = text;
    it->min = min;
    it->max = max;
    it->flags = flags;
    return it;
}

void set_int(dialog_item* items, int32_t id, int32_t v) {
    if (dialog_item* it = dialog_item_find(items, id)) {
        it->value = v;
        dialog_item_update(it);
    }
}
void set_float(dialog_item* items, int32_t id, double v) {
    if (dialog_item* it = dialog_item_find(items, id)) {
        it->float_value = v;
        dialog_item_update(it);
    }
}
int32_t get_int(dialog_item* items, int32_t id) {
    dialog_item* it = dialog_item_find(items, id);
    // The sign is dropped, so a typed -5 counts as 5. A missing item also reads as 0, so callers
    // clamp the result before they divide by it.
    return it ? std::abs(it->value) : 0;
}
double get_float(dialog_item* items, int32_t id) {
    dialog_item* it = dialog_item_find(items, id);
    return it ? std::fabs(it->float_value) : 0;
}

// The item a report came from (result 1000 + index), or 0.
int32_t reported_id(window* dlg) {
    dialog_item* items = dialog_get_items(dlg);
    // A result of 1003 is item 3. The walk stops at the end mark, so an index past the list gives
    // 0 and not a read beyond it.
    int index = dlg->result - DIALOG_ITEM_RESULT;
    if (!items || index < 0) return 0;
    for (int i = 0; items[i].kind != DITEM_END; i++)
        if (i == index) return items[i].id;
    return 0;
}

// Takes over the items: the dialog frees them later through DIALOG_OWNS_ITEMS, and when it cannot
// be opened they are freed here. Callers must not free the list after the call, whatever it
// returns.
window* open_form(const char* title, dialog_item* items, window_action_handler handler, window_manager* wm) {
    wm->next.dialog_items = items;
    window* frame = dialog_open(title, nullptr, wm_get_text(WT_OK_CANCEL), DIALOG_ONCE, wm);
    if (!frame) {
        tmem_free(items);
        return nullptr;
    }
    window* dlg = frame->children[0];
    dialog_set_flags(dlg, DIALOG_OWNS_ITEMS);
    set_window_action_handler(dlg, handler, nullptr);
    return dlg;
}

// ----------------------------------------------------------------- new

int new_bytes_per_frame(dialog_item* items) {
    // The channel count is clamped to 1 or 2, so the result is at least 1 and can be divided by;
    // 16-bit stereo gives 2 * 2 = 4.
    return bytes_of_format(get_int(items, ID_TYPE)) * std::clamp(get_int(items, ID_CHAN), 1, 2);
}

}  // namespace

// -------------------------------------------------------- frames and lines

double sample_frames_to_lines(double frames, int rate, tembra_net* net, sampler_data* data) {
    if (!net || !data) return 0;
    int R = net->rate;
    double f = frames;
    // Brings the count to the net's rate: 1000 frames at 22050 in a net at 44100 count as 2000.
    // The 64-bit product keeps large counts from overflowing.
    if (rate > 0 && rate != R) f = double(int64_t(frames) * int64_t(R) / int64_t(rate));
    // The product is the length of one line in 1/256 frames. With speed 6 and tick_len 225792 it
    // is 1354752, so 5292 frames come out as one line.
    double pt = double(tembra_shared(data->speed).load(std::memory_order_relaxed)) *
                double(tembra_shared(data->tick_len).load(std::memory_order_relaxed));
    // Before the first tempo command there is no line length.
    if (pt <= 0) return 0;
    return round_above(f * 256.0 / pt, 0.99);
}

// The inverse of sample_frames_to_lines: in a net at 44100, a line of 5292 frames becomes 2646 for
// a sample at 22050. Without a tempo pt is 0 and so is the result, as nothing is divided by it
// here. A fraction of up to one half can remain; callers cut it off.
double sample_lines_to_frames(double lines, int rate, tembra_net* net, sampler_data* data) {
    if (!net || !data) return 0;
    int R = net->rate;
    double pt = double(tembra_shared(data->speed).load(std::memory_order_relaxed)) *
                double(tembra_shared(data->tick_len).load(std::memory_order_relaxed));
    double f = lines / 256 * pt;
    if (rate > 0 && R > 0 && rate != R) f = f * rate / R;
    return round_above(f, 0.5);
}

// ------------------------------------------------------------- new sample

void sample_editor_new_sample(int module, int sample, tembra_net* net, sample_editor_left_data* left) {
    if (!left || !left->data || !chunk(module, SAMPLER_CHUNK_INSTRUMENT, net)) return;
    window_manager* wm = left->win->wm;
    new_defaults v = g_new;
    sample_descriptor d;
    sample_get_info(module, sample, net, &d);
    if (d.header) {
        v.format = d.format;
        v.channels = d.channels;
        v.rate = d.rate > 0 ? d.rate : 44100;
        v.frames = int(std::min<uint32_t>(d.length, FRAMES_MAX));
    }
    v.frames = std::max(v.frames, 1);
    dialog_item* items = nullptr;
    const int r = DITEM_REPORT;
    if (dialog_item* it = add(&items, DITEM_POPUP, ID_TYPE, T(TT_SAMPLE_TYPE), 0, 2, r)) {
        it->popup_items = T(TT_SAMPLE_TYPES);
        it->value = v.format;
    }
    if (dialog_item* it = add(&items, DITEM_SLIDER, ID_CHAN, T(TT_CHANNELS), 1, 2, r)) {
        it->value = v.channels;
        it->normal_value = 1;
    }
    if (dialog_item* it = add(&items, DITEM_DECIMAL, ID_RATE, T(TT_SAMPLE_RATE), 1, RATE_MAX, r)) it->value = v.rate;
    // The highest frame count is bound by the bytes, not the frames: at 4 bytes per frame it is
    // 2147483647 / 4 = 536870911, so that the block size still fits a signed 32-bit number.
    int bpf = bytes_of_format(v.format) * v.channels;
    if (dialog_item* it = add(&items, DITEM_DECIMAL, ID_LEN1, T(TT_FRAMES), 1, FRAMES_MAX / bpf, r))
        it->value = std::min(v.frames, FRAMES_MAX / bpf);
    if (dialog_item* it = add(&items, DITEM_FLOAT, ID_LEN2, T(TT_LINES), 0, FRAMES_MAX, r))
        it->float_value = sample_frames_to_lines(v.frames, v.rate, net, left->data);
    if (dialog_item* it = add(&items, DITEM_TIME, ID_LEN3, T(TT_TIME), 0, FRAMES_MAX, r))
        it->float_value = double(v.frames) / v.rate;
    if (!items) return;
    window* dlg = open_form(T(TT_NEW_SAMPLE), items, sample_editor_new_dialog_handler, wm);
    if (!dlg) return;
    dialog_set_value(dlg, 0, left->win->id);
    dialog_set_value(dlg, 1, sample);
}

// Called both for an edit, with a result from 1000 up, and for the closing button. An edit returns
// 0 after bringing the other fields in line; the rest returns 1, and only button 0 makes the
// sample.
int sample_editor_new_dialog_handler(void*, window* dlg, window_manager* wm) {
    window* panel = find_by_id(wm->root, sample_editor_handler_left, dialog_get_value(dlg, 0));
    auto* l = panel ? static_cast<sample_editor_left_data*>(panel->data) : nullptr;
    dialog_item* items = dialog_get_items(dlg);
    if (!l || !l->data || !items) return 1;
    const int n = dialog_get_value(dlg, 1);
    const int rate = std::clamp(get_int(items, ID_RATE), 1, RATE_MAX);
    if (dlg->result >= DIALOG_ITEM_RESULT) {
        int32_t id = reported_id(dlg);
        // Another type or channel count changes how many frames fit: 8-bit mono allows 2147483647,
        // 32-bit stereo 268435455.
        if (dialog_item* len1 = dialog_item_find(items, ID_LEN1)) {
            len1->max = FRAMES_MAX / new_bytes_per_frame(items);
        }
        // The frame count leads: a new rate, type or channel count keeps it, and only lines and
        // time are worked out again. Each branch writes just the fields that were not edited, so
        // typing is not overwritten by a rounded value.
        if (id == ID_RATE || id == ID_LEN1 || id == ID_TYPE || id == ID_CHAN) {
            double f = get_int(items, ID_LEN1);
            set_float(items, ID_LEN2, sample_frames_to_lines(f, rate, l->net, l->data));
            set_float(items, ID_LEN3, f / rate);
        } else if (id == ID_LEN2) {
            int32_t f = int32_t(std::min(sample_lines_to_frames(get_float(items, ID_LEN2), rate, l->net, l->data),
                                         double(FRAMES_MAX)));
            set_int(items, ID_LEN1, f);
            set_float(items, ID_LEN3, double(f) / rate);
        } else if (id == ID_LEN3) {
            int32_t f = frames_of_seconds(get_float(items, ID_LEN3), rate);
            set_int(items, ID_LEN1, f);
            set_float(items, ID_LEN2, sample_frames_to_lines(f, rate, l->net, l->data));
        }
        return 0;
    }
    if (dlg->result != 0) return 1;
    if (!chunk(l->module, SAMPLER_CHUNK_INSTRUMENT, l->net)) return 1;
    l->selection_source = 2;
    new_defaults v;
    v.format = std::clamp(get_int(items, ID_TYPE), 0, 2);
    v.channels = std::clamp(get_int(items, ID_CHAN), 1, 2);
    v.rate = rate;
    int bpf = bytes_of_format(v.format) * v.channels;
    v.frames = std::clamp(get_int(items, ID_LEN1), 1, FRAMES_MAX / bpf);
    g_new = v;
    // The silent frames are made aside; only putting them in holds the mutex.
    sampler_stage* st = sampler_stage_new(n);
    const bool made = st && sampler_new_sample("znsmp", 0, uint32_t(v.frames) * uint32_t(bpf),
                                               8 * bytes_of_format(v.format), v.channels, v.rate,
                                               sampler_stage_state(st), sampler_stage_net(st), n);
    // A failed stage, a missing mutex and a failed lock all end with lr not 0, so one branch frees
    // the stage and leaves the old sample in place.
    tmutex* mx = made ? tembra_get_module_mutex(l->module, l->net) : nullptr;
    int lr = mx ? tmutex_lock(mx) : -1;
    if (lr != 0) {
        tlog_printf("sample_editor_new_dialog_handler: mutex lock error %d\n", lr);
        sampler_stage_free(st);
        return 1;
    }
    sampler_stage_commit(st, l->module, &l->data->inst, l->net);
    tmutex_unlock(mx);
    sampler_stage_free(st);
    sample_editor_edited(l->module, l->net);
    draw_window(wm->root, wm);
    return 1;
}

// ------------------------------------------------------------------- load

int load_sample(int module, int sample, tembra_net* net, window_manager* wm) {
    sampler_data* data = sampler_get_data(module, net);
    if (!data || !chunk(module, SAMPLER_CHUNK_INSTRUMENT, net) || busy(net, module, 0)) return -1;
    std::string name;
    {
        // The inner block ends the guard together with the dialog: the chosen name is copied out
        // first, and the loading itself no longer counts as busy.
        busy_guard guard(net, module, 0);
        std::string title = std::string(T(TT_LOAD_SAMPLE)) + " (WAV/AIFF/OGG/MP3/FLAC/RAW)";
        fdialog_state* st = fdialog_get_state(wm);
        if (st) {
            st->next_preview_name = zintra_get_text(ZT_PREVIEW);
            st->next_preview_handler = sample_preview_handler;
            st->next_preview_data = wm;
        }
        const char* chosen = fdialog_run(title.c_str(), nullptr, ".zintra_opensample", nullptr, FDIALOG_OPEN, wm);
        if (!chosen) return -1;
        name = chosen;
    }
    return sampler_load_copy(name.c_str(), module, net, sample) == 0 ? 0 : -1;
}

// ------------------------------------------------------------------- save

int save_sample_to_file(const char* name, int module, int sample, tembra_net* net, int type, int quality) {
    // The frames are written out as they are: no take replaces them meanwhile.
    sample_edit_guard edit(sampler_get_data(module, net));
    uint8_t* h = chunk(module, sampler_info_chunk(sample), net);
    uint8_t* frames = chunk(module, sampler_data_chunk(sample), net);
    uint32_t size = 0, flags = 0;
    int rate = 0;
    if (!h || !frames || tembra_get_chunk_info(module, sampler_data_chunk(sample), net, &size, &flags, &rate) != 0) {
        tlog_printf("Can't get sample properties\n");
        return -1;
    }
    if (rate == 0) rate = 44100;
    // The low three bits of the flags are the bytes per value, bits 3 and 4 the channels less one.
    // Flags of 0x0A mean 16-bit stereo, so 4000 bytes are 1000 frames. A size other than 2 or 4 is
    // taken as one byte.
    int bytes = int(flags & 7);
    int format = bytes == 2 ? 1 : bytes == 4 ? 4 : 0;
    if (bytes != 2 && bytes != 4) bytes = 1;
    int channels = int((flags >> 3) & 3) + 1;
    uint32_t count = size / uint32_t(channels * bytes);
    tfs_sound_encoder enc{};
    uint8_t hf = tembra_shared(h[SS_FLAGS]).load(std::memory_order_relaxed);
    uint32_t loop_start = tbytes_get_le32(h + SS_LOOP_START), loop_len = tbytes_get_le32(h + SS_LOOP_LEN);
    // A loop is written only inside the frames written.
    if (loop_len != 0 && (hf & SAMPLER_LOOP_MASK) != 0 && loop_start < count) {
        enc.loop_type = uint8_t(hf & SAMPLER_LOOP_MASK);
        enc.loop_start = loop_start;
        // A loop that reaches past the end is shortened: one from 800 for 500 frames in a sample
        // of 1000 leaves 200.
        enc.loop_length = std::min(loop_len, count - loop_start);
    }
    enc.quality = uint8_t(quality);
    // Checked before anything is written, so an existing file is left alone. The separate -2 lets
    // save_sample name the reason to the user.
    if (count > tfs_sound_encoder_max_frames(type, format, channels, enc.loop_type != 0)) {
        tlog_printf("Can't save %s: %u frames are more than the format holds\n", name, unsigned(count));
        return -2;
    }
    // The finished file replaces the old one only when complete.
    const int r = tfs_save_file_with(name, [&](int fd) {
        const int err = tfs_sound_encoder_init(nullptr, nullptr, fd, type, format, rate, channels, count, 0, &enc);
        if (err != 0) {
            tlog_printf("tfs_sound_encoder_init() error %d\n", err);
            return 1;
        }
        const int32_t written = tfs_sound_encoder_write(&enc, frames, count);
        // The encoder is closed before the count is compared, so a short write closes it too.
        // Success needs both a good close and all frames written; a nonzero return makes the save
        // fail.
        return tfs_sound_encoder_deinit(&enc) == 0 && uint32_t(written) == count ? 0 : 1;
    });
    return r == TFS_SAVE_OK ? 0 : -1;
}

void save_sample(int module, int sample, tembra_net* net, window_manager* wm) {
    sampler_data* data = sampler_get_data(module, net);
    if (!data || !chunk(module, SAMPLER_CHUNK_INSTRUMENT, net) || !chunk(module, sampler_info_chunk(sample), net))
        return;
    if (busy(net, module, 1)) return;
    // Unlike in load_sample the guard lasts to the end of the function, so it also covers the
    // question about overwriting and the writing.
    busy_guard guard(net, module, 1);
    int choice = tconfig_get_int_value("ss_format", 0, nullptr);
    const char* ext = "wav";
    const char* suffix = " (WAV)";
    int type = 1, quality = 0;
    if (choice == 1) {
        ext = "flac";
        suffix = " (FLAC)";
        type = 5;
    } else if (choice == 2) {
        ext = "ogg";
        suffix = " (OGG)";
        type = 3;
        quality = std::clamp(tconfig_get_int_value("ss_ogg_q", 40, nullptr), 1, 100);
    } else if (choice != 0) {
        ext = nullptr;
        suffix = "";
    }
    std::string title = std::string(T(TT_SAVE_SAMPLE)) + suffix;
    const char* chosen = fdialog_run(title.c_str(), ext, ".zintra_savesample", nullptr, 0, wm);
    if (!chosen) return;
    std::string name = chosen;
    // Opening for reading serves as the test whether the file exists; 0 means it could not be
    // opened. The handle is closed before the question is asked.
    if (int fd = tfs_open(nullptr, name.c_str(), "rb")) {
        tfs_close(fd);
        char q[256];
        std::snprintf(q, sizeof q, "!%s?", wm_get_text(WT_OVERWRITE));
        if (dialog_run(nullptr, q, wm_get_text(WT_YES_NO), wm) != 0) return;
    }
    tembra_app_status(ZT_SAVING, 0, wm);
    const int saved = save_sample_to_file(name.c_str(), module, sample, net, type, quality);
    tembra_app_status_hide(wm);
    if (saved == -2) {
        const std::string why = name + ": " + zintra_export_error_text(ZINTRA_EXPORT_TOO_LONG);
        edialog_open(zintra_get_text(ZT_CANT_SAVE), why.c_str(), wm);
    } else {
        fdialog_save_done(saved, name.c_str(), zintra_get_text(ZT_CANT_SAVE), wm);
    }
}

// --------------------------------------------------------- saving format

void save_sample_format_dialog(int, int, tembra_net*, window_manager* wm) {
    dialog_item* items = nullptr;
    if (dialog_item* it = add(&items, DITEM_POPUP, ID_FRMT, T(TT_SAVING_FORMAT), 0, 2)) {
        it->popup_items = T(TT_SAVING_FORMATS);
        it->value = std::clamp(tconfig_get_int_value("ss_format", 0, nullptr), 0, 2);
    }
    if (dialog_item* it = add(&items, DITEM_SLIDER, ID_OGGQ, zintra_get_text(ZT_OGG_QUALITY), 1, 100)) {
        it->value = std::clamp(tconfig_get_int_value("ss_ogg_q", 40, nullptr), 1, 100);
        it->normal_value = 40;
    }
    if (!items) return;
    wm->next.dialog_items = items;
    // One format dialog at a time: its name is its (empty) text.
    if (find_window(wm->root, "", dialog_handler)) {
        // wm->next still points to the items, so it has to be reset before they are freed;
        // otherwise the next dialog would pick up freed memory.
        dialog_clear_params(wm);
        tmem_free(items);
        return;
    }
    // dialog_run returns after the button press, so the items stay owned here and their values can
    // be read before they are freed.
    int button = dialog_run(nullptr, nullptr, wm_get_text(WT_OK_CANCEL), wm);
    save_sample_format_handler(items, button);
    tmem_free(items);
}

void save_sample_format_handler(dialog_item* items, int button) {
    if (button != 0 || !items) return;
    dialog_item* f = dialog_item_find(items, ID_FRMT);
    dialog_item* q = dialog_item_find(items, ID_OGGQ);
    // The defaults 0 and 40 must equal those given to tconfig_get_int_value elsewhere in this
    // file, since a removed key is read as the default.
    if (f) tconfig_set_int_or_remove("ss_format", std::clamp(f->value, 0, 2), 0, nullptr);
    if (q) tconfig_set_int_or_remove("ss_ogg_q", std::clamp(q->value, 1, 100), 40, nullptr);
    tconfig_save(nullptr);
}

// --------------------------------------------------------------- resample

void sample_resample_tuning(double q, int8_t* finetune, int8_t* relnote) {
    // One note is 128 units, an octave 1536. Doubling the rate (q 2) from 0 and 0 gives u 1536, so
    // relnote 12 and finetune 0; q 1.5 gives 898, so 7 and 2. The loops move by whole octaves
    // until relnote fits int8, and as 1536 is a multiple of 128 they leave finetune unchanged.
    int32_t u = int32_t(1536.0 * std::log2(q) + *finetune + 128 * *relnote);
    *finetune = int8_t(u & 127);
    while (u < -16384) u += 1536;
    while (u > 16256) u -= 1536;
    *relnote = int8_t(u >> 7);
}

namespace {

// Positions outside the sample repeat the first or last frame, so the interpolation can ask for
// neighbours beyond either end. The value comes in the format's own scale: 16-bit gives
// -32768..32767 and float its raw number.
double fetch(const uint8_t* p, int format, int channels, int ch, int64_t i, int64_t last) {
    i = std::clamp<int64_t>(i, 0, last);
    const uint8_t* q = p + (i * channels + ch) * bytes_of_format(format);
    if (format == 1) return int16_t(tbytes_get_le16(q));
    if (format == 2) return std::bit_cast<float>(tbytes_get_le32(q));
    return int8_t(*q);
}

// The cubic curve can overshoot its points, and a value beyond an integer's range has no defined
// conversion, so both integer formats are clamped. Float is stored without a limit.
void store(uint8_t* p, int format, double v) {
    if (format == 2) {
        tbytes_put_le32(p, std::bit_cast<uint32_t>(float(v)));
    } else if (format == 1) {
        tbytes_put_le16(p, uint16_t(int16_t(std::clamp(v, -32768.0, 32767.0))));
    } else {
        *p = uint8_t(int8_t(std::clamp(v, -128.0, 127.0)));
    }
}

}  // namespace

void sample_resample_frames(const uint8_t* src, uint32_t length, int format, int channels, double q, int interp,
                            uint8_t* dst, uint32_t n) {
    const int64_t last = int64_t(length) - 1;
    const int bps = bytes_of_format(format);
    for (uint32_t i = 0; i < n; i++) {
        // Worked out from i each time and not summed up, so errors do not grow over a long sample.
        // With q 2 and i 3 p is 1.5: frame 1 and a fraction t of 0.5.
        double p = double(i) / q;
        int64_t j = int64_t(p);
        float t = float(p - double(j));
        for (int ch = 0; ch < channels; ch++) {
            double v;
            double x1 = fetch(src, format, channels, ch, j, last);
            if (interp == 0) {
                v = x1;
            } else if (interp == 1) {
                double x2 = fetch(src, format, channels, ch, j + 1, last);
                v = x2 * t + x1 * (1 - t);
            } else {
                double p0 = fetch(src, format, channels, ch, std::max<int64_t>(j - 1, 0), last);
                double p2 = fetch(src, format, channels, ch, j + 1, last);
                double p3 = fetch(src, format, channels, ch, j + 2, last);
                // A Catmull-Rom curve through x1 and p2, with p0 and p3 helping to set the slopes:
                // t 0 gives x1 and t 1 would give p2, so neighbouring pieces join without a step.
                v = x1 + t * ((p2 - p0) * 0.5 +
                              t * (2 * p2 + p0 - 2.5 * x1 - 0.5 * p3 + 0.5 * t * (3 * (x1 - p2) + p3 - p0)));
            }
            store(dst + (size_t(i) * size_t(channels) + size_t(ch)) * size_t(bps), format, v);
        }
    }
}

// Mode 0 takes value as the new rate, mode 1 as the new length in frames. Returns -1 without a
// commit when nothing would change, the result is too large or the block cannot be made.
int sample_resample(int module, int sample, tembra_net* net, int mode, double value, int interp, int crop,
                    int keep_rate) {
    sampler_data* data = sampler_get_data(module, net);
    // Built aside from the frames as they are, put in under the module mutex.
    sample_rebuild rb(module, sample, net);
    const sample_descriptor& d = rb.old;
    if (!data || !d.header || !d.frames) return -1;
    const uint32_t L = d.length;
    const int r = d.rate > 0 ? d.rate : 44100;
    // An empty sample has nothing to stretch.
    if (L < 1) return -1;
    double q;
    int64_t N;
    double new_rate = r;
    if (mode == 0) {
        if (value <= 0 || int64_t(value) == r) return -1;
        q = double(int64_t(value)) / r;
        // The fraction is cut off: 1001 frames taken from 44100 to 22050 become 500.
        N = int64_t(double(L) * q);
        new_rate = double(int64_t(value));
    } else {
        N = int64_t(value);
        if (N < 1 || N == int64_t(L)) return -1;
        q = double(N) / L;
        // Stretching to a new length raises the rate in step, so the sample lasts as long as
        // before: 1000 frames at 44100 made 2000 get 88200. With keep_rate the duration changes
        // instead.
        if (!crop && !keep_rate) {
            new_rate = r * q;
            while (new_rate > 1000000) new_rate /= 2;
        }
    }
    // The chunk size is a signed 32-bit count of bytes.
    if (N < 1 || N * d.frame_bytes > INT32_MAX) return -1;
    const uint32_t bytes = uint32_t(N * d.frame_bytes);
    uint8_t* block = rb.make(bytes);
    if (!block) return -1;
    uint8_t* h = rb.header;
    const uint32_t n = uint32_t(N);
    if (mode == 1 && crop) {
        // Cut at the new length, or made longer with silence.
        const uint32_t kept = std::min(bytes, d.byte_size);
        // Going from 1000 to 1500 frames of 4 bytes copies 4000 bytes and clears 2000; cutting
        // copies only what fits and clears nothing.
        std::memcpy(block, d.frames, kept);
        std::memset(block + kept, 0, bytes - kept);
        uint32_t ls = tbytes_get_le32(h + SS_LOOP_START), ll = tbytes_get_le32(h + SS_LOOP_LEN);
        uint32_t start = tbytes_get_le32(h + SS_START);
        // The sum is taken in 64 bits so it cannot wrap. A loop from 900 for 300 frames in a new
        // length of 1000 keeps 100; one that starts past the end becomes the last frame alone.
        if (uint64_t(ls) + ll > n) ll = ls < n ? n - ls : 0;
        if (ls >= n) {
            ls = n - 1;
            ll = 1;
        }
        if (start >= n) start = 0;
        if (ll == 0) ll = 1;
        tbytes_put_le32(h + SS_LENGTH, n);
        tbytes_put_le32(h + SS_LOOP_START, ls);
        tbytes_put_le32(h + SS_LOOP_LEN, ll);
        tbytes_put_le32(h + SS_START, start);
        if (!rb.commit()) return -1;
        sample_editor_edited(module, net);
        return 0;
    }
    sample_resample_frames(d.frames, L, d.format, d.channels, q, interp, block, n);
    // The positions scale with q: at 0.5 a loop from 500 for 300 frames becomes 250 for 150. The
    // start is held at n - 1, which leaves n - ls at least 1, so the length limited below does not
    // fall to 0.
    uint32_t ls = uint32_t(std::min(double(tbytes_get_le32(h + SS_LOOP_START)) * q, double(n - 1)));
    uint32_t ll = uint32_t(double(tbytes_get_le32(h + SS_LOOP_LEN)) * q);
    uint32_t start = uint32_t(double(tbytes_get_le32(h + SS_START)) * q);
    if (ll == 0) ll = 1;
    ll = std::min(ll, n - ls);
    if (start >= n) start = 0;
    tbytes_put_le32(h + SS_LENGTH, n);
    tbytes_put_le32(h + SS_LOOP_START, ls);
    tbytes_put_le32(h + SS_LOOP_LEN, ll);
    tbytes_put_le32(h + SS_START, start);
    rb.rate = int(new_rate);
    // The tuning follows the rate: it stays as it was only when a length change keeps the rate.
    if (mode == 0 || !keep_rate) {
        auto ft = int8_t(h[SS_FINETUNE]), rel = int8_t(h[SS_RELNOTE]);
        sample_resample_tuning(q, &ft, &rel);
        h[SS_FINETUNE] = uint8_t(ft);
        h[SS_RELNOTE] = uint8_t(rel);
    }
    if (!rb.commit()) return -1;
    sample_editor_edited(module, net);
    return 0;
}

void resample_dialog_open(sample_editor_view* view, int sample, int mode) {
    if (!view || !view->win || !view->data) return;
    sample_descriptor d;
    sample_get_info(view->module, sample, view->net, &d);
    if (!d.header) return;
    window_manager* wm = view->win->wm;
    const int rate = d.rate > 0 ? d.rate : 44100;
    dialog_item* items = nullptr;
    const int rp = DITEM_REPORT;
    if (mode == 0) {
        // The rate field has no report flag, as no other field depends on it.
        if (dialog_item* it = add(&items, DITEM_DECIMAL, ID_RATE, T(TT_SAMPLE_RATE), 1, RATE_MAX)) it->value = rate;
    } else {
        int bpf = std::max(d.frame_bytes, 1);
        if (dialog_item* it = add(&items, DITEM_DECIMAL, ID_LEN1, T(TT_FRAMES), 1, FRAMES_MAX / bpf, rp))
            it->value = int32_t(std::min<uint32_t>(d.length, uint32_t(FRAMES_MAX / bpf)));
        if (dialog_item* it = add(&items, DITEM_FLOAT, ID_LEN4, T(TT_PERCENT), 0, FRAMES_MAX, rp)) it->float_value = 100;
        if (dialog_item* it = add(&items, DITEM_FLOAT, ID_LEN2, T(TT_LINES), 0, FRAMES_MAX, rp))
            it->float_value = sample_frames_to_lines(d.length, rate, view->net, view->data);
        if (dialog_item* it = add(&items, DITEM_TIME, ID_LEN3, T(TT_TIME), 0, FRAMES_MAX, rp))
            it->float_value = double(d.length) / rate;
    }
    if (dialog_item* it = add(&items, DITEM_POPUP, ID_INTP, T(TT_INTERPOLATION), 0, 2)) {
        it->popup_items = T(TT_INTERPOLATIONS);
        it->value = g_interpolation;
    }
    if (mode == 1) {
        if (dialog_item* it = add(&items, DITEM_TOGGLE, ID_CLWR, T(TT_CROP_EXTEND), 0, 1)) it->value = g_crop;
        if (dialog_item* it = add(&items, DITEM_TOGGLE, ID_DCSR, T(TT_KEEP_RATE), 0, 1, rp)) it->value = g_keep_rate;
    }
    if (!items) return;
    window* dlg = open_form(T(mode == 0 ? TT_RESAMPLE_RATE : TT_RESAMPLE_LENGTH), items, resample_dialog_handler, wm);
    if (!dlg) return;
    dialog_set_value(dlg, 0, view->win->id);
    dialog_set_value(dlg, 1, mode);
    dialog_set_value(dlg, 2, sample);
}

int resample_dialog_handler(void*, window* dlg, window_manager* wm) {
    window* panel = find_by_id(wm->root, sample_editor_handler_right, dialog_get_value(dlg, 0));
    auto* v = panel ? static_cast<sample_editor_view*>(panel->data) : nullptr;
    dialog_item* items = dialog_get_items(dlg);
    if (!v || !v->data || !items) return 1;
    const int mode = dialog_get_value(dlg, 1), sample = dialog_get_value(dlg, 2);
    sample_descriptor d;
    // The sample is looked up again on each call, since it may have been replaced or removed while
    // the form was open.
    sample_get_info(v->module, sample, v->net, &d);
    if (!d.header) return 1;
    const double L = d.length;
    const int r = d.rate > 0 ? d.rate : 44100;
    if (dlg->result >= DIALOG_ITEM_RESULT) {
        int32_t id = reported_id(dlg);
        dialog_item* dcsr = dialog_item_find(items, ID_DCSR);
        // Uses the old rate, so it holds only while the rate is kept. When the rate moves with the
        // length the duration stays the same, and the frame and percent branches therefore leave
        // lines and time alone unless the toggle is on.
        auto lines_and_time = [&](double f) {
            set_float(items, ID_LEN2, sample_frames_to_lines(f, r, v->net, v->data));
            set_float(items, ID_LEN3, f / r);
        };
        auto percent = [&](double f) { set_float(items, ID_LEN4, L > 0 ? f / L * 100 : 0); };
        // A new line count or time asks for another duration, and that is only reached with the
        // rate kept, so the toggle is switched on for the user.
        auto keep_rate_on = [&] {
            if (dcsr && !dcsr->value) {
                dcsr->value = 1;
                dialog_item_update(dcsr);
            }
        };
        if (id == ID_LEN1) {
            double f = get_int(items, ID_LEN1);
            percent(f);
            if (dcsr && dcsr->value) lines_and_time(f);
        } else if (id == ID_LEN4) {
            // With 1000 frames, 33.37 percent is 333.7 and is raised to 334, while 33.34 percent
            // is 333.4 and is cut to 333.
            int32_t f = int32_t(std::min(round_above(L * get_float(items, ID_LEN4) * 0.01, 0.5), double(FRAMES_MAX)));
            set_int(items, ID_LEN1, f);
            if (dcsr && dcsr->value) lines_and_time(f);
        } else if (id == ID_LEN2) {
            int32_t f = int32_t(std::min(sample_lines_to_frames(get_float(items, ID_LEN2), r, v->net, v->data),
                                         double(FRAMES_MAX)));
            set_int(items, ID_LEN1, f);
            set_float(items, ID_LEN3, double(f) / r);
            percent(f);
            keep_rate_on();
        } else if (id == ID_LEN3) {
            int32_t f = frames_of_seconds(get_float(items, ID_LEN3), r);
            set_int(items, ID_LEN1, f);
            set_float(items, ID_LEN2, sample_frames_to_lines(f, r, v->net, v->data));
            percent(f);
            keep_rate_on();
        }
        return 0;
    }
    if (dlg->result != 0) return 1;
    int interp = std::clamp(get_int(items, ID_INTP), 0, 2);
    double value;
    int crop = 0, keep = 0;
    if (mode == 0) {
        value = get_int(items, ID_RATE);
        // An unchanged rate ends here, before g_interpolation is stored, so the choices are
        // remembered only from forms that go on to resample.
        if (value <= 0 || int(value) == r) return 1;
    } else {
        value = get_int(items, ID_LEN1);
        if (value <= 0 || value == L) return 1;
        dialog_item* c = dialog_item_find(items, ID_CLWR);
        dialog_item* k = dialog_item_find(items, ID_DCSR);
        crop = c ? c->value : 0;
        keep = k ? k->value : 0;
        g_crop = crop;
        g_keep_rate = keep;
    }
    g_interpolation = interp;
    v->zoom = -1;
    sample_editor_edited(v->module, v->net);
    sample_resample(v->module, sample, v->net, mode, value, interp, crop, keep);
    draw_window(wm->root, wm);
    return 1;
}
