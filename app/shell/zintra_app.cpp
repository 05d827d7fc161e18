// Application start-up and shut-down, and the command-line export.
#include "app/shell/zintra_app.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/module_view/sound_net.h"
#include "app/shell/zintra_entry.h"
#include "app/shell/zintra_instance.h"
#include "app/core/zintra_keymap_main.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_text_msgs.h"
#include "app/shell/zintra_menu.h"
#include "app/shell/zintra_proj.h"
#include "app/shell/zintra_restart.h"
#include "app/shell/zintra_signals.h"
#include "app/shell/zintra_stack.h"
#include "app/shell/zintra_text_log.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "engine/codecs/sound/sound_codec.h"
#include "engine/controls/dialog.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/theme.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tfs_format.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/ttext.h"
#include "engine/runtime/ttime.h"
#include "engine/sound/tsound.h"
#include "engine/wm/wm.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_export.h"
#include "synth/project/zintra_files.h"

uint8_t zintra_clear_on_next_start = 0;
uint8_t zintra_reopen_theme_window = 0;
uint8_t zintra_first_launch = 1;

namespace {

int g_export_percentage = -1;
// A command-line export is running: the launch leaves the session alone.
bool g_exporting = false;

constexpr int WM_TEXT_OK = 0;      // "OK"
constexpr int WM_TEXT_YES_NO = 3;  // "Yes;No"

constexpr const char* FORMAT_NAMES[] = {"wav16", "wav32", "flac16", "flac24", "ogg"};

struct export_context {
    window_manager* wm;
    zintra_engine* engine;
};

void export_progress(void* user, int progress) {
    auto* c = static_cast<export_context*>(user);
    if (zintra_signal_noted()) c->engine->export_stop.store(ZINTRA_EXPORT_STOP_DISCARD);
    cmdline_export_progress(c->wm, progress);
}

// One option that takes a value: what it accepts, and a check of a value.
struct value_option {
    const char* name;
    const char* accepted;
    bool (*valid)(const char* v);
};

// A whole decimal number (an optional sign, digits, nothing else) in
// lo..hi.
bool whole_number_in(const char* v, long lo, long hi) {
    if (!v || !*v) return false;
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    return errno == 0 && *end == 0 && !std::isspace(static_cast<unsigned char>(*v)) && n >= lo && n <= hi;
}

bool any_whole_number(const char* v) { return whole_number_in(v, INT32_MIN, INT32_MAX); }

constexpr value_option VALUE_OPTIONS[] = {
    {"id", "a whole number (the copy's app ID)", any_whole_number},
    {"cfg", "settings as \"OPTION1=VALUE|OPTION2=VALUE|...\"", [](const char*) { return true; }},
    {"v", "a whole number from 0 to 400 (percent)",
     [](const char* v) { return whole_number_in(v, 0, ZINTRA_MAX_VOLUME); }},
    {"q", "a whole number from 1 (worst) to 100 (best)",
     [](const char* v) { return whole_number_in(v, 1, ZINTRA_MAX_QUALITY); }},
    {"t", "a whole number (a line of the timeline)", any_whole_number},
    {"o", "a file name, \".\" (named after the song) or \"exporttest\"", [](const char* v) { return *v != 0; }},
    {"of", "one of wav16, wav32, flac16, flac24, ogg",
     [](const char* v) { return zintra_export_format_of(v, nullptr, nullptr); }},
};

const value_option* find_value_option(std::string_view opt) {
    for (const value_option& o : VALUE_OPTIONS)
        if (opt == o.name) return &o;
    return nullptr;
}

bool takes_value(std::string_view opt) { return find_value_option(opt) != nullptr; }

// Options that take no value; "?" and "-help" come alone.
constexpr std::string_view FLAG_OPTIONS[] = {"p", "ncl", "nfl", "?", "-help"};

// A word of the command line that is one of the options ("-of", "--help").
bool is_option_word(std::string_view w) {
    if (w.size() < 2 || w[0] != '-') return false;
    const std::string_view opt = w.substr(1);
    return takes_value(opt) || std::find(std::begin(FLAG_OPTIONS), std::end(FLAG_OPTIONS), opt) != std::end(FLAG_OPTIONS);
}

void show_root(window_manager* wm) {
    show_window(wm->root);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

// Where a render's progress goes: standard error when it is a terminal,
// else nowhere (a pipe or a file takes the result line alone).
FILE* progress_stream() {
    static FILE* const stream = isatty(STDERR_FILENO) ? stderr : nullptr;
    return stream;
}

// Takes the progress line off the terminal before anything else is written.
void clear_progress() {
    if (FILE* f = progress_stream(); f && g_export_percentage >= 0) {
        std::fputs("\r     \r", f);
        std::fflush(f);
    }
}

// Where the render's log is, for a message that sends the user there
// ("" when the log file is off).
std::string log_pointer(window_manager* wm) {
    zintra_entry_options opt;
    zintra_scan_entry_options(wm->entry.argc, wm->entry.argv, &opt);
    const char* name = opt.no_file_log ? nullptr : tlog_get_file_name();
    return name ? std::string("; the log: ") + name : "";
}

// An error of the render, on standard error, with where its log is.
void render_error(window_manager* wm, const std::string& text) {
    clear_progress();
    zintra_say(text + log_pointer(wm));
}

// A name on the command line as a message shows it.
std::string named(const std::string& name) { return printable_text(name); }

// "1:23.45": minutes, seconds and hundredths.
std::string minutes_seconds(int64_t frames, int rate) {
    const int64_t cs = rate > 0 ? frames * 100 / rate : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", static_cast<long long>(cs / 6000),
                  static_cast<long long>(cs / 100 % 60), static_cast<long long>(cs % 100));
    return text;
}

// The one line a render that wrote its file prints: what the file holds
// as read back from it, and how long the render took.
std::string result_line(const std::string& out, const char* format, int type, uint32_t ms, bool dry, const char* song) {
    char took[32];
    std::snprintf(took, sizeof took, "%.2f s", double(ms) * 0.001);
    if (dry) return "zintra: rendered " + named(song) + " in " + took + " (exporttest: nothing written)";
    std::string line = "zintra: wrote " + named(out) + " (" + format + ")";
    tfs_sound_decoder dec{};
    if (tfs_sound_decoder_init(nullptr, out.c_str(), 0, type, 0, &dec) == 0) {
        line += ": " + minutes_seconds(dec.length, dec.rate) + ", " + std::to_string(dec.length) + " frames at " +
                std::to_string(dec.rate) + " Hz";
        tfs_sound_decoder_deinit(&dec);
    }
    return line + ", in " + took;
}

// The command-line export; sets the exit code when no file came of it.
// Standard output gets the result line, standard error the errors, a
// terminal the progress; the log goes to its file.
void run_export(const zintra_app_args& a, zintra_engine* e, window_manager* wm) {
    int type = 1, sample = 1;
    zintra_export_format_of_index(a.format_index, &type, &sample);
    std::string out = zintra_cmdline_output_name(a.output, a.source, type);
    bool dry = zintra_export_is_dry_run(out.c_str());
    if (!dry && !zintra_output_name_usable(out.c_str())) {
        zintra_say(named(out) + " is not a regular file; nothing exported");
        wm->entry.exit_code = 1;
        return;
    }
    // The song is never replaced by its own render, whatever name leads to it.
    if (!dry && tfs_same_file(out.c_str(), a.source)) {
        zintra_say("the output " + named(out) + " is the song " + named(a.source) + " itself; nothing exported");
        wm->entry.exit_code = 1;
        return;
    }
    // From here a signal stops the render through its progress callback,
    // which removes the file it has begun.
    zintra_signals_end_at_once(false);
    if (int sig = zintra_signal_noted()) {
        wm->entry.exit_code = 128 + sig;
        return;
    }
    g_export_percentage = -1;
    export_context context{wm, e};
    const uint32_t start = ttime_ms();
    std::vector<zintra_export_clip> clipped;
    int r = zintra_export_to_wav(out.c_str(), sample, type, a.quality, 0, 0, export_progress, &context, e, &clipped);
    const uint32_t took = ttime_ms() - start;
    clear_progress();
    if (r == ZINTRA_EXPORT_ABANDONED) {
        int sig = zintra_signal_noted();
        const char* name = sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "SIGTERM";
        zintra_say(std::string("stopped by ") + name + "; " + named(out) + " was not written");
        wm->entry.exit_code = 128 + sig;
    } else if (r == ZINTRA_EXPORT_TOO_LONG || r == ZINTRA_EXPORT_SONG_TOO_LONG) {
        zintra_say(named(out) + " was not written. " + zintra_export_error_text_of(r, e) +
                   (r == ZINTRA_EXPORT_TOO_LONG ? " (-of flac16 or -of flac24)" : ""));
        wm->entry.exit_code = 1;
    } else if (r != ZINTRA_EXPORT_OK) {
        // A file that could not be written says what the system answered.
        std::string why = zintra_export_error_text(r);
        if (r == ZINTRA_EXPORT_FILE_ERROR && tfs_save_errno() != 0) why += std::string(": ") + tfs_save_error_text();
        tlog_printf("Export to %s failed: %s\n", out.c_str(), why.c_str());
        render_error(wm, named(out) + " was not written. " + why);
        wm->entry.exit_code = 1;
    } else {
        const int index = std::clamp(a.format_index, 0, int(std::size(FORMAT_NAMES)) - 1);
        const std::string line = result_line(out, FORMAT_NAMES[index], type, took, dry, a.source);
        tlog_printf("%s\n", line.c_str());
        std::printf("%s\n", line.c_str());
        if (!clipped.empty()) zintra_say("warning: " + zintra_export_clip_text(clipped, type, sample) + " (-of wav32)");
    }
    std::fflush(stdout);
}

// What a file given to render is when it is neither a song nor a project,
// as its refusal says it, and what it is good for; `what` stays "" for a
// song, a project and a file of no kind known here (the project reader
// decides on that one).
struct file_kind {
    std::string what, advice;
};

file_kind kind_of_source(const char* name) {
    if (zintra_is_pattern_file(name)) return {"a pattern file", "open it in the window to paste its pattern"};
    const int format = tfs_get_file_format(name, 0);
    if (format >= TFS_FORMAT_WAV && format <= TFS_FORMAT_FLAC) {
        std::string ext = tfs_get_file_format_ext(format);
        for (char& ch : ext) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        // A sound file the decoders refuse is named with the reason a
        // Sampler gives, not sent to a Sampler that would refuse it.
        tfs_sound_decoder d{};
        if (tfs_sound_decoder_init(nullptr, name, 0, format, SOUND_CONVERT_ALL, &d) != 0) {
            if (d.refusal[0]) return {std::string("a sound file Zintra doesn't read (it ") + d.refusal + ")", ""};
            return {"a damaged sound file (" + ext + ") that can't be read", ""};
        }
        tfs_sound_decoder_deinit(&d);
        return {"a sound file (" + ext + ")", "load it into a Sampler to play it"};
    }
    switch (format) {
    case TFS_FORMAT_MODULE: return {"a module file", "load it into a project to play it"};
    case TFS_FORMAT_JPEG:
    case TFS_FORMAT_PNG:
    case TFS_FORMAT_GIF: return {"an image", ""};
    case TFS_FORMAT_AVI:
    case TFS_FORMAT_MP4: return {"a video", ""};
    case TFS_FORMAT_ZIP:
    case TFS_FORMAT_CONTAINER: return {"an archive", ""};
    default: return {};
    }
}

// Why a file given to render is no song to read: the system's error when
// it cannot be looked at, or the kind of file it is when it is no regular
// file; "" for a regular file.  Nothing opens it to find out.
std::string not_a_song_file(const char* name) {
    struct stat st;
    if (stat(name, &st) != 0) return std::strerror(errno);
    if (S_ISREG(st.st_mode)) return "";
    const char* kind = S_ISDIR(st.st_mode)                         ? "a folder"
                       : S_ISFIFO(st.st_mode)                      ? "a named pipe"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                       : S_ISSOCK(st.st_mode)                      ? "a socket"
                                                                   : "of an unknown kind";
    return std::string("not a regular file (") + kind + ")";
}

// After the song to render loaded: the warnings a user must see, on
// standard error (a project of a newer version, what a damaged song lost).
// A damaged song whose patterns all went, so that it lasts no time, is
// refused: false, and it said so; so is a whole song whose patterns all
// lie before its first line (the window moved them there), which is
// empty.  One the render refuses as too long says only what it lost; the
// render's refusal follows.
bool warn_before_render(const zintra_app_args& a, const std::string& why, zintra_engine* e, window_manager* wm) {
    if (const std::string newer = zintra_newer_version_text(a.source, e->base_version); !newer.empty())
        zintra_say("warning: " + newer);
    if (why.empty() && zintra_get_proj_lines(e) <= 0) {
        int before = 0;
        for (int s = 0; s < e->slot_count; s++) before += zintra_get_pattern(s, e) != nullptr;
        if (before > 0) {
            render_error(wm, "can't render " + named(a.source) + ": the song is empty: " +
                                 (before == 1 ? std::string("its pattern ends") :
                                                "its " + std::to_string(before) + " patterns end") +
                                 " before its first line; nothing rendered");
            return false;
        }
    }
    if (why.empty()) return true;
    if (zintra_get_proj_lines(e) <= 0) {
        render_error(wm, "can't load " + named(a.source) + ": " + why + "; nothing that sounds was kept");
        return false;
    }
    int type = 1, sample = 1;
    zintra_export_format_of_index(a.format_index, &type, &sample);
    const bool renders = zintra_export_length_check(e, type, sample) == ZINTRA_EXPORT_OK;
    zintra_say("warning: " + zintra_damaged_song_text(named(a.source), why) +
               (renders ? "; rendering what was kept" : "") + log_pointer(wm));
    return true;
}

// More patterns at once than the sequencer plays: said before a render.
void warn_crowded(const zintra_engine* e) {
    zintra_crowd c{};
    if (!zintra_find_crowd(e, &c)) return;
    char text[256];
    zintra_crowd_text(c, zintra_get_text_lang(ZT_PATTERNS_CROWDED, false), ",", text, sizeof text);
    zintra_say(std::string("warning: ") + text);
}

// Whether a previous session's outermost level is there to restore.
bool previous_session_there(window* main_win) {
    char* name = zintra_stack_get_name(main_win, 0);
    const bool there = name && tfs_get_file_size(name) > 0;
    tmem_free(name);
    return there;
}

// The previous session's files (when there are any) stay for the next
// start, until this run writes a session of its own; this run starts at
// level 0 beside them.
void keep_previous_session(window* main_win, zintra_win_data* d) {
    if (!previous_session_there(main_win)) {
        zintra_stack_clear(main_win);
        return;
    }
    d->session_kept = uint8_t(d->stack_level + 1);
    d->stack_level = 0;
    zintra_stack_reinit_ui(main_win);
    tlog_printf("The previous session is kept for the next start\n");
}

// Loads a session file as the project; the caller says what a failure
// means, so the loader's own error box stays shut.
int load_session(const char* name, window* main_win, std::string* why) {
    errno = 0;
    const int fd = tfs_open(nullptr, name, "rb");
    if (!fd) {
        *why = errno ? std::strerror(errno) : ttext_tr("the file can't be opened");
        return -1;
    }
    const int r = zintra_load_project(nullptr, fd, ZINTRA_LOAD_UNSAVED, main_win, why);
    tfs_close(fd);
    return r;
}

// A box that tells and lets the program go on.
void tell(const std::string& text, window_manager* wm) {
    if (!wm->root) return;
    window* frame = dialog_open(nullptr, text.c_str(), wm_get_text(WM_TEXT_OK), 0, wm);
    if (frame) draw_window(wm->root, wm);
}

// A previous session that cannot be loaded is never thrown away: its files
// go aside under names that say so, the user is told, and the program
// starts afresh.
void keep_damaged_session(window* main_win, const std::string& why) {
    const std::string kept = zintra_stack_keep_damaged(main_win);
    // A cause from the system (strerror) comes as the C library gives it.
    std::string text = string_printf(ttext_tr("The previous session could not be loaded: %s."),
                                     why.empty() ? ttext_tr("unknown cause") : why.c_str());
    text += "\n";
    text += kept.empty() ? std::string(ttext_tr("Its file stays where it was."))
                         : string_printf(ttext_tr("It is kept as %s."), kept.c_str());
    text += "\n";
    text += ttext_tr("A new project starts.");
    tlog_printf("%s\n", text.c_str());
    zintra_say(text);
    tell(text, main_win->wm);
}

// The session and the clipboards live in the private state folder; while
// it cannot be had they live in the private temporary folder, which the
// end of the login empties: the user is told.
void check_state_folder(window_manager* wm) {
    if (tfs_get_state_dir()[0]) return;
    const char* temp = tfs_get_temp_dir();
    const std::string text = temp[0] ? string_printf(ttext_tr("The folder for the session and the clipboards "
                                                              "($XDG_STATE_HOME/zintra or ~/.local/state/zintra) "
                                                              "can't be made.\nUntil it can, they are kept in %s, "
                                                              "which is emptied when you log out."),
                                                     temp)
                                     : std::string(ttext_tr("The folder for the session and the clipboards "
                                                            "($XDG_STATE_HOME/zintra or ~/.local/state/zintra) "
                                                            "can't be made, nor the temporary folder."));
    tlog_printf("%s\n", text.c_str());
    tell(text, wm);
}

}  // namespace

// ------------------------------------------------------------ command line

void zintra_scan_app_args(int argc, char* const* args, zintra_app_args* out) {
    if (!args || !out) return;
    for (int i = 1; i < argc; i++) {
        const char* w = args[i];
        if (!w) continue;
        if (std::strcmp(w, "clearall") == 0) {
            out->clearall = true;
            return;
        }
        if (!*w) continue;  // an empty word names no file
        if (w[0] != '-') {
            out->source = w;
            continue;
        }
        std::string_view opt(w + 1);
        if (opt == "p") {
            out->play = true;
            out->option_count++;
            continue;
        }
        if (!takes_value(opt)) continue;
        if (i + 1 >= argc) break;  // an option at the end has no value
        const char* v = args[++i];
        if (opt == "id" || opt == "cfg") continue;
        // Values are checked before the program starts (zintra_check_app_args).
        out->option_count++;
        if (opt == "v") {
            int n = string_to_int(v);
            if (n > ZINTRA_MAX_VOLUME) n = ZINTRA_MAX_VOLUME;
            out->volume = n;
        } else if (opt == "q") {
            int n = string_to_int(v);
            out->quality = n < 0 ? 0 : n > ZINTRA_MAX_QUALITY ? ZINTRA_MAX_QUALITY : n;
        } else if (opt == "t") {
            out->start_line = string_to_int(v);
        } else if (opt == "o") {
            out->output = v;
        } else {  // "of": an unknown name keeps the previous choice
            for (int f = 0; f < int(std::size(FORMAT_NAMES)); f++)
                if (std::strcmp(v, FORMAT_NAMES[f]) == 0) out->format_index = f;
        }
    }
}

bool zintra_check_app_args(int argc, char* const* args, std::string* message) {
    auto refuse = [message](std::string text) {
        if (message) *message = std::move(text);
        return false;
    };
    // A word as the message shows it: printable, and an empty one as "".
    auto shown = [](const char* w) { return *w ? printable_text(w) : std::string("\"\""); };
    std::vector<const char*> songs, outputs;
    const char* command = nullptr;
    bool empty = false;
    for (int i = 1; args && i < argc; i++) {
        const char* w = args[i];
        if (!w) continue;
        if (std::strcmp(w, "clearall") == 0) {  // a command word: the rest is checked all the same
            command = w;
            continue;
        }
        if (!*w) {
            empty = true;
            continue;
        }
        if (w[0] != '-') {
            songs.push_back(w);
            continue;
        }
        const std::string_view opt(w + 1);
        const value_option* o = find_value_option(opt);
        if (!o) {
            if (is_option_word(w) && opt != "?" && opt != "-help") continue;  // a flag
            if (opt == "?" || opt == "-help") {
                if (i == 1) continue;  // a help request: the entry shows the usage text
                return refuse(std::string(w) + " comes alone: zintra " + w);
            }
            return refuse("unknown option " + shown(w) + "; zintra --help lists the options");
        }
        if (i + 1 >= argc || !args[i + 1]) return refuse(std::string("-") + o->name + " needs a value: " + o->accepted);
        const char* v = args[++i];
        // An option's word where a value belongs is a value left out
        // (zintra -o -of wav16 song.xm), never a file of that name.
        if (is_option_word(v))
            return refuse(std::string("-") + o->name + " needs a value before " + v + ": " + o->accepted);
        if (opt == "o" && v[0] == '-')
            return refuse("-o " + shown(v) + ": an output whose name begins with - is given as ./" + shown(v));
        if (!o->valid(v))
            return refuse(std::string("-") + o->name + " " + shown(v) + ": not accepted; give " + o->accepted);
        if (opt == "o") outputs.push_back(v);
    }
    if (outputs.empty()) return true;
    // A render does what it is asked and nothing else: a command word
    // (which would clear the settings and render nothing) is refused, as
    // are a second output and a second song (one of them would be dropped
    // unsaid) and an empty word (a file name left out).
    if (command)
        return refuse(std::string(command) + " does not go with a render: zintra " + command +
                      " alone, or zintra -o OUTPUT SONG");
    if (outputs.size() > 1)
        return refuse("one output per render, but " + shown(outputs[0]) + " and " + shown(outputs[1]) +
                      " were given: zintra -o OUTPUT SONG");
    if (empty) return refuse("an empty argument (\"\") is no song: zintra -o OUTPUT SONG");
    if (songs.empty()) return refuse("-o needs a song to render: zintra -o OUTPUT SONG");
    if (songs.size() > 1)
        return refuse("one song per render, but " + shown(songs[0]) + " and " + shown(songs[1]) +
                      " were given: zintra -o OUTPUT SONG");
    return true;
}

bool zintra_output_name_usable(const char* name) {
    char* path = tfs_make_filename(nullptr, name, 1);
    char* native = path ? tfs_make_native_path(path) : nullptr;
    tmem_free(path);
    if (!native) return false;
    struct stat st;
    bool ok = stat(native, &st) != 0 || S_ISREG(st.st_mode);
    std::free(native);
    return ok;
}

bool zintra_is_cmdline_export(int argc, char* const* args) {
    zintra_app_args a;
    zintra_scan_app_args(argc, args, &a);
    return !a.clearall && a.source && a.output;
}

void zintra_export_format_of_index(int index, int* file_type, int* sample_type) {
    if (index < 0 || index >= int(std::size(FORMAT_NAMES))) index = 0;
    int type = 1, sample = 1;
    zintra_export_format_of(FORMAT_NAMES[index], &type, &sample);
    if (file_type) *file_type = type;
    if (sample_type) *sample_type = sample;
}

std::string zintra_cmdline_output_name(const char* output, const char* source, int file_type) {
    if (!output) return {};
    if (std::strcmp(output, ".") != 0 || !source) return output;
    std::string name = source;
    size_t slash = name.find_last_of('/');
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return output;
    name.resize(dot);
    // The export's file types are the detector's format codes.
    const char* ext = tfs_get_file_format_ext(file_type);
    return name + "." + (ext ? ext : "wav");
}

// ---------------------------------------------------------------- start-up

void remove_config_files() {
    for (const char* name : tconfig_file_names) {
        if (!name) break;
        tlog_printf("Removing %s\n", name);
        tfs_remove_file(name);
    }
}

int app_init(window_manager* wm) {
    zintra_app_args a;
    zintra_scan_app_args(wm->entry.argc, wm->entry.argv, &a);
    if (a.clearall) {
        tfs_remove_support_files(".zintra_");
        remove_config_files();
        return -2;
    }
    if (zintra_clear_on_next_start) {
        tfs_remove_support_files(".zintra_");
        remove_config_files();
        tconfig_load(nullptr, nullptr);
        zintra_clear_on_next_start = 0;
    }
    g_exporting = a.source && a.output;
    // The messages made from formats (a refused file's reason) speak the
    // window's language; a render's stay English, as the rest of its output.
    zintra_text_msgs_apply(g_exporting);
    // A restart brings back the project it kept, not the command line's.
    const bool restarting = !g_exporting && zintra_restart_pending();
    // From here on an ending signal ends the render: at once while it reads
    // the song, and through the export's progress callback (which removes
    // the file it has begun) once it writes.
    if (g_exporting) {
        zintra_signals_install();
        zintra_signals_end_at_once(true);
    }

    auto* sound = new (std::nothrow) tolvan_sound;
    if (!sound) return -1;
    wm->sound = sound;
    if (tolvan_sound_init(sound, &wm->sound_host, 0, -1, -1, 0) != 0) {
        for (const char* key : {"audiodriver", "audiodevice", "audiodevice_in", "buffer", "frequency"})
            tconfig_remove_key(key, nullptr);
        if (!g_exporting) tconfig_save(nullptr);
        delete sound;
        wm->sound = nullptr;
        return -1;
    }

    if (tconfig_get_int_value("builtin_theme", -1, nullptr) == -1) {
        wm->builtin_theme = 0;
        load_color_theme(wm);
    }
    zintra_keymap_main_init(nullptr, nullptr, wm);
    zintra_text_log_start(wm);
    // Every event and every frame pass the application first.
    wm->app_event_hook = zintra_app_event_hook;
    if (!g_exporting) wm->restart_hook = zintra_restart_keep;

    window* desktop = new_window("Desktop", 0, 0, wm->screen_xsize, wm->screen_ysize, wm->c_1, nullptr,
                                 desktop_handler, wm);
    if (!desktop) {
        app_deinit(wm);
        return -1;
    }
    show_root(wm);
    window* main_win = new_window("Zintra", 0, 0, desktop->xsize, desktop->ysize, wm->c_1, desktop,
                                  zintra_handler, wm);
    zintra_win_data* d = main_win ? static_cast<zintra_win_data*>(main_win->data) : nullptr;
    if (!d || !d->engine) {
        tlog_printf("app_init(): the main window could not be made\n");
        app_deinit(wm);
        return -1;
    }
    set_window_controller(main_win, 0, wm, {0, CTL_END});
    set_window_controller(main_win, 1, wm, {0, CTL_END});
    set_window_controller(main_win, 2, wm, {CTL_PERCENT, 100, CTL_END});
    set_window_controller(main_win, 3, wm, {CTL_PERCENT, 100, CTL_END});
    if (zintra_reopen_theme_window) show_color_theme_win(wm);
    show_root(wm);
    if (!g_exporting) {
        zintra_stack_adopt_old_session(main_win);
        check_state_folder(wm);
    }
    zintra_instance_start(wm);
    // The windowed program ends on one as a confirmed exit.
    if (!g_exporting) zintra_signals_install();

    if (a.source && a.output) {
        // A song that is missing or no regular file is refused before
        // anything opens it: a named pipe would hold the render until a
        // writer came, a device would never end.
        if (const std::string why = not_a_song_file(a.source); !why.empty()) {
            zintra_say("can't load " + named(a.source) + ": " + why);
            wm->entry.exit_code = 1;
            wm->exit_request = WM_EXIT_NO_SAVE;
            return 0;
        }
        // Only a song or a project renders: anything else would add a module
        // to the start-up project and render that.
        if (const file_kind k = kind_of_source(a.source); !k.what.empty()) {
            zintra_say(named(a.source) + " is " + k.what + ", not a song or a project" +
                       (k.advice.empty() ? "" : ": ") + k.advice + "; nothing rendered");
            wm->entry.exit_code = 1;
            wm->exit_request = WM_EXIT_NO_SAVE;
            return 0;
        }
    }
    // What became of the song named on the command line, told in the window
    // after the previous session's question (which would hide its box).
    int source_result = 0;
    std::string source_why;
    if (a.source && !restarting) {
        // With a previous session there, the file opens as the saved project:
        // the session is written again only when this run changes something,
        // so unsaved work of the previous session is not replaced unasked.
        const bool keep = !a.output && previous_session_there(main_win);
        // A render tells what went wrong itself, on the terminal.
        std::string& why = source_why;
        int r = source_result =
            zintra_load_named_file(a.source, keep ? 0u : uint32_t(ZINTRA_LOAD_UNSAVED), main_win, &why);
        if (r == 0) d->cmdline_loaded = 1;
        if (a.output && r != 0) {
            // Nothing to render: end here, leaving the user's state alone.
            if ((why.empty() || why == ZINTRA_NOT_A_SONG) &&
                tfs_get_file_format(a.source, 0) == TFS_FORMAT_UNKNOWN)
                why = "it is not a song or a project Zintra reads";
            render_error(wm, "can't load " + named(a.source) + ": " + (why.empty() ? "unknown cause" : why));
            wm->entry.exit_code = 1;
            wm->exit_request = WM_EXIT_NO_SAVE;
            return 0;
        }
        if (a.output && !warn_before_render(a, why, d->engine, wm)) {
            wm->entry.exit_code = 1;
            wm->exit_request = WM_EXIT_NO_SAVE;
            return 0;
        }
        if (a.output) warn_crowded(d->engine);
    }
    zintra_did_finish_launching(main_win);
    if (a.source && !restarting && !a.output) zintra_tell_load_outcome(a.source, source_result, source_why, main_win);

    // A restart's project comes back as it was: the options were applied to it once.
    if (a.option_count == 0 || restarting) return 0;
    zintra_engine* e = d->engine;
    if (a.volume >= 0 && e->net) tembra_shared(e->net->volume).store(a.volume * 256 / 100, std::memory_order_relaxed);
    if (a.start_line != ZINTRA_NO_START_LINE) zintra_set_position(zintra_clamp_start_line(a.start_line, e), -1, e);
    if (a.play) zintra_play_from_line(0, 0, -1, e);
    if (a.source && a.output) {
        run_export(a, e, wm);
        zintra_signals_remove();
        wm->exit_request = WM_EXIT_NO_SAVE;
    }
    return 0;
}

void app_deinit(window_manager* wm) {
    if (wm->restart_request) zintra_restart_closing(wm);
    wm->restart_hook = nullptr;
    zintra_instance_stop(wm);
    zintra_signals_remove();
    if (wm->root) remove_window(wm->root, wm);
    // The file dialog's last result and its file clipboard go with the windows.
    fdialog_deinit(wm);
    wm->app_event_hook = nullptr;
    ttext_install(nullptr);
    if (wm->sound) {
        tolvan_sound_deinit(wm->sound);
        delete wm->sound;
        wm->sound = nullptr;
    }
    g_exporting = false;
}

bool zintra_cmdline_exporting() { return g_exporting; }

void zintra_say(const std::string& text) {
    const std::string line = "zintra: " + printable_message(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void zintra_did_finish_launching(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "zintra_did_finish_launching");
    if (!d) return;
    window_manager* wm = main_win->wm;
    if (g_exporting && d->cmdline_loaded) return;  // an export keeps the sessions as they are
    // After a restart the project it kept comes back in place of the
    // session or the template.
    if (zintra_restart_restore(main_win)) return;
    zintra_stack_init(main_win);
    if (d->cmdline_loaded) {
        keep_previous_session(main_win, d);
        return;
    }
    bool restored = false;
    char* session = zintra_stack_get_name(main_win, d->stack_level);
    if (session && tfs_get_file_size(session) > 0) {
        // Only "No" discards the previous session; Escape or the program
        // closed while it asks keeps it, and the next start asks again.
        const int answer = tconfig_get_int_value("auto_session_restore", -1, nullptr) != -1
                               ? 0
                               : dialog_run(nullptr, zintra_get_text(ZT_RESTORE_SESSION_ASK),
                                            wm_get_text(WM_TEXT_YES_NO), wm);
        if (answer == 0) {
            std::string why;
            if (load_session(session, main_win, &why) == 0) {
                tmem_free(d->proj_filename);
                d->proj_filename = nullptr;
                restored = true;
            } else {
                keep_damaged_session(main_win, why);
            }
        } else if (answer == 1) {
            zintra_stack_clear(main_win);
        } else {
            keep_previous_session(main_win, d);
        }
    }
    tmem_free(session);
    if (!restored) load_proj_template(main_win);

    if (tconfig_get_int_value("startmsg", 0, nullptr) <= 0) {
        tconfig_set_int_value("startmsg", 1, nullptr);
        tconfig_save(nullptr);
        main_menu_op(main_win, MAIN_MENU_HELP);
    }
    if (zintra_first_launch) {
        zintra_first_launch = 0;
        show_status_message("Zintra\nv2.1.2b\nDec 14 2024", 4, wm);
        utsname u{};
        uname(&u);
        tlog_printf("Zintra v2.1.2b Dec 14 2024 12:59:28; driver: %s; %s; sample rate: %d; ARCH: %s%s; OS: %s\n",
                    tolvan_sound_get_driver_name(wm->sound), "4.12 fixed-point",
                    d->engine && d->engine->net ? d->engine->net->rate : 0, u.machine, "", u.sysname);
    }
}

int desktop_handler(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    switch (ev->type) {
    case EV_QUERY_DATA_SIZE: return 0;
    case EV_INIT:
    case EV_SCREEN_RESIZE:
        if (win) {
            win->x = win->y = 0;
            win->xsize = int16_t(wm->screen_xsize);
            win->ysize = int16_t(wm->screen_ysize);
        }
        wm->desktop_xsize = wm->screen_xsize;
        wm->desktop_ysize = wm->screen_ysize;
        return ev->type == EV_INIT ? 1 : 0;
    case EV_POINTER_DOWN:
    case EV_POINTER_UP:
    case EV_POINTER_MOVE:
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE: return 1;
    default: return 0;
    }
}

int cmdline_export_progress(window_manager* wm, int progress) {
    int percent = progress * 100 / 256;
    if (percent == g_export_percentage) return 0;
    g_export_percentage = percent;
    if (FILE* f = progress_stream()) {
        std::fprintf(f, "\r%3d%%", percent);
        std::fflush(f);
    }
    // No step of the event loop: without a window it would only wait for
    // the next frame, adding that wait to every render.
    (void)wm;
    return 0;
}

int zintra_clamp_start_line(int line, zintra_engine* e) {
    int last = e ? zintra_get_proj_lines(e) : 0;
    if (last < 0) last = 0;
    return line < 0 ? 0 : line > last ? last : line;
}

int zintra_export_percentage() { return g_export_percentage; }

window_manager* wm_empty_hook(window_manager* wm) { return wm; }
