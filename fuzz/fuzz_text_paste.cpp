// Fuzz target: text pasted into a text field, as the user pastes it: the
// desktop's clipboard holds the input, the field is tapped and gets Ctrl+V,
// and the text is edited and confirmed after it.  The first byte picks the
// field's mode (bits 0-2: plain, decimal, hexadecimal, float, time), the
// text it held (bits 3-5) and where its cursor stood (bits 6-7); the rest
// is the clipboard's text.  The
// clipboard is SDL's own (its dummy video driver), the display offscreen.
//
// Checks on every input: the cursor stays inside the text, and a number
// field reads a value inside its limits.
#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/controls/text.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "wm_fuzz.h"

namespace {

struct fuzz_screen {
    window_manager wm;
    window* root = nullptr;
};

fuzz_screen* screen() {
    static fuzz_screen* s = [] {
        tmem_global_init();
        tfs_global_init();
        tlog_set_console_switch(1);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) std::abort();
        auto* x = new fuzz_screen;
        x->root = fuzz_offscreen_wm(&x->wm, 200, 60, "hide_virt_kbd 1\n");
        return x;
    }();
    return s;
}

void deliver(window_manager* wm) {
    window_event ev;
    while (wm->queue_count > 0) wm_process_event(&ev, wm);
}

void key(window_manager* wm, uint32_t k, int flags = 0) {
    push_event(EV_KEY_DOWN, flags, 0, 0, k, 0, wm);
    push_event(EV_KEY_UP, flags, 0, 0, k, 0, wm);
    deliver(wm);
}

void check(window* field, int min, int max, bool number) {
    const auto* t = static_cast<const text_data*>(field->data);
    int length = 0;
    while (t->text && t->text[length]) length++;
    if (t->cursor < 0 || t->cursor > length || !text_get_text(field)) std::abort();
    if (number) {
        const int v = text_get_int(field, field->wm);
        if (v < min || v > max) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    fuzz_screen* s = screen();
    window_manager* wm = &s->wm;
    const std::string pasted(reinterpret_cast<const char*>(data + 1), size - 1);
    if (SDL_SetClipboardText(pasted.c_str()) != 0) std::abort();

    static constexpr const char* held[] = {"", "12", "7F", "-3.25", "01:02:03", "héllo wörld"};
    const int mode = (data[0] & 7) % 5;
    const bool number = mode != TEXT_PLAIN;
    const int min = mode == TEXT_PLAIN ? 0 : -1000, max = mode == TEXT_PLAIN ? 0 : 99999;
    wm->next.text_mode = mode;
    wm->next.text_min = min;
    wm->next.text_max = max;
    window* field = new_window(nullptr, 4, 4, 190, 20, 0, s->root, text_handler, wm);
    if (!field) return 0;
    show_window(field);
    recalc_regions(wm);
    text_set_text(field, held[((data[0] >> 3) & 7) % 6], wm);
    push_event(EV_POINTER_DOWN, 0, 10, 10, WM_BUTTON_LEFT, 0, wm);
    push_event(EV_POINTER_UP, 0, 10, 10, WM_BUTTON_LEFT, 0, wm);
    deliver(wm);
    text_set_cursor(field, data[0] >> 6, wm);
    key(wm, 'v', KEYMOD_CTRL);
    check(field, min, max, number);
    for (uint32_t k : {uint32_t(KEY_LEFT), uint32_t(KEY_BACKSPACE), uint32_t(KEY_HOME), uint32_t(KEY_DELETE),
                       uint32_t('5'), uint32_t(KEY_END)}) {
        key(wm, k);
        check(field, min, max, number);
    }
    key(wm, KEY_INSERT, KEYMOD_SHIFT);  // the other paste key, at the end
    check(field, min, max, number);
    draw_window(s->root, wm);
    key(wm, KEY_ENTER);
    check(field, min, max, number);
    remove_window(field, wm);
    return 0;
}
