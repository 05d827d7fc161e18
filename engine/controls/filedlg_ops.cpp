// The file dialog's edit menu: delete, rename, cut, copy, paste, create a
// folder and delete the current folder.  Every change of the disk goes
// through the virtual file system (never a shell) and asks first.
#include <cstring>
#include <string>

#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/list.h"
#include "engine/controls/text.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_draw.h"

namespace {

// Carries out the file dialog's edit commands. fdialog_edit works out the name and full path a
// command applies to, then either acts at once (cut, copy, paste) or opens a question, attaching
// the path where there is one and passing the dialog's window as user data. The answer arrives in
// an action handler, which finds the dialog record again through owner, does nothing unless the
// first button (result 0) was pressed, and otherwise changes the disk and refreshes the list.
// Deletions also pass through confirmed, whose flags live beside the clipboard in the window
// manager's fdialog_state, so both outlast a single dialog.
constexpr int TXT_OK = 0;
constexpr int TXT_OK_CANCEL = 1;
constexpr int TXT_YES_NO = 3;
constexpr int TXT_DELETE_FILE = 21;
constexpr int TXT_RENAME_FILE = 23;
constexpr int TXT_CREATE_DIR = 32;
constexpr int TXT_DELETE_DIR = 33;
constexpr int TXT_DELETE_CURRENT = 35;
constexpr int TXT_RECURSIVELY = 36;
constexpr int TXT_ARE_YOU_SURE = 37;
constexpr int TXT_ENTER_NAME = 141;
// The rows stand in the order of fdialog_edit_op, because the menu's result is handed to
// fdialog_edit as the operation. A text moved here without moving its enum value would start a
// different command.
constexpr int MENU_TEXTS[] = {20, 22, 25, 27, 30, 32, 34};

// Value slots of the delete questions: what is deleted and whether this is
// the second question.  Kept apart from the question's text, which holds a
// file name and so may hold any words.
constexpr int SLOT_KIND = 0;   // 0 a file, 1 a folder
constexpr int SLOT_STAGE = 1;  // 1 on the second question
constexpr int32_t ITEM_NAME = ditem_id("name");

window* inner_of(window* frame) { return frame && frame->children_count ? frame->children[0] : nullptr; }

// The handler comparison makes sure the window is a file dialog before its record is read; for a
// null or different window the result is null and the action handlers do nothing.
fdialog_data* owner(void* user_data) {
    auto* w = static_cast<window*>(user_data);
    return w && w->handler == fdialog_handler ? fdialog_get_data(w) : nullptr;
}

const char* named(window* dialog, const char* name) {
    return static_cast<const char*>(win_get_named_data(dialog, name));
}

// Passing over a null dialog lets callers attach to a question that failed to open without testing
// it first.
void attach(window* dialog, const char* name, const char* text) {
    if (dialog && text) win_attach_named_data(dialog, name, tmem_strdup(text));
}

void refresh(fdialog_data* d) {
    fdialog_refresh_list(d);
    draw_window(d->win, d->win->wm);
}

// The delete questions of both kinds: the first time in a run a second
// question repeats the first; then the action.  True when the deletion
// may go ahead.
bool confirmed(window* q, uint8_t* flag, const char* data_name, window_action_handler fn, fdialog_data* d) {
    // With the flag still 0, the first Yes has stage 0 and opens the second question; a Yes there
    // has stage 1, sets the flag and lets the deletion run. From then on one Yes is enough for
    // this kind of question. Cancelling the second question leaves the flag at 0, so the next
    // deletion asks twice again.
    if (*flag || dialog_get_value(q, SLOT_STAGE) == 1) {
        *flag = 1;
        return true;
    }
    const char* first = named(q, "question");
    // The leading "!" is taken off the first text and put before the whole, so it appears once:
    // "!Q?" becomes "!S", a line break and "Q?", where S is the text asking whether the user is
    // sure.
    std::string text = std::string("!") + wm_get_text(TXT_ARE_YOU_SURE) + "\n" + (first && first[0] == '!' ? first + 1 : first ? first : "");
    window* again = fdialog_question(text.c_str(), fn, d->win, d->win->wm);
    if (again) {
        // The second question runs the same handler, which reads the path and kind from whichever
        // question it was called for, so both have to be carried over.
        attach(again, data_name, named(q, data_name));
        dialog_set_value(again, SLOT_KIND, dialog_get_value(q, SLOT_KIND));
        dialog_set_value(again, SLOT_STAGE, 1);
    }
    return false;
}

}  // namespace

window* fdialog_message(const char* text, window_manager* wm) {
    return dialog_open(nullptr, text, wm_get_text(TXT_OK), 0, wm);
}

window* fdialog_question(const char* text, window_action_handler fn, window* fdlg, window_manager* wm) {
    window* inner = inner_of(dialog_open(nullptr, text, wm_get_text(TXT_YES_NO), 0, wm));
    if (!inner) return nullptr;
    // confirmed reads this copy back to build its second question.
    attach(inner, "question", text);
    set_window_action_handler(inner, fn, fdlg);
    return inner;
}

window* fdialog_name_dialog(const char* title, const char* text, window_action_handler fn, window* fdlg,
                            window_manager* wm) {
    dialog_item* items = nullptr;
    dialog_item* it = dialog_item_add(&items);
    if (!it) return nullptr;
    // The dialog copies the text while it builds its items and frees its
    // copy when it closes.
    it->kind = DITEM_TEXT;
    it->id = ITEM_NAME;
    it->text = text ? text : "";
    it->flags = DITEM_FREE_TEXT | DITEM_FOCUS;
    // The items have to be in wm->next before dialog_open runs, since they are not among its
    // arguments.
    wm->next.dialog_items = items;
    window* inner = inner_of(dialog_open(title, nullptr, wm_get_text(TXT_OK_CANCEL), 0, wm));
    if (!inner) {
        // Ownership passes to the dialog only with DIALOG_OWNS_ITEMS below, so when no dialog came
        // up the items are still ours to free.
        tmem_free(items);
        return nullptr;
    }
    dialog_set_flags(inner, DIALOG_OWNS_ITEMS);
    set_window_action_handler(inner, fn, fdlg);
    return inner;
}

const char* fdialog_name_item_text(window* dialog) {
    dialog_item* it = dialog_item_find(dialog_get_items(dialog), ITEM_NAME);
    if (!it) return nullptr;
    // The field holds what was typed even when it never reported a change.
    if (it->control && it->control->handler == text_handler) return text_get_text(it->control);
    return it->text;
}

char* fdialog_edit_get_menu() {
    char* menu = static_cast<char*>(tmem_znew(4096));
    if (!menu) return nullptr;
    for (int id : MENU_TEXTS) {
        // The block starts zeroed, so menu[0] is 0 for the first row and no line break precedes
        // it. The bound 4095 - strlen leaves room for the terminator; rows that do not fit are
        // cut.
        if (menu[0]) std::strncat(menu, "\n", 4095 - std::strlen(menu));
        std::strncat(menu, wm_get_text(id), 4095 - std::strlen(menu));
    }
    return menu;
}

char* fdialog_paste_name(const char* dest) {
    std::string s = dest ? dest : "";
    // Tried again after each change, so names grow until one is free: "d/x.txt", "d/x_.txt",
    // "d/x__.txt". An empty file counts as free because its size is 0.
    while (tfs_get_file_size(s.c_str()) != 0) {
        size_t base = s.find_last_of('/');
        base = base == std::string::npos ? 0 : base + 1;
        size_t dot = s.rfind('.');
        // A dot before the last part belongs to a folder: for "a.b/c" the base is 4 and the dot is
        // at 1, so the result is "a.b/c_" and not "a_.b/c".
        if (dot == std::string::npos || dot < base) s += '_';
        else s.insert(dot, "_");
    }
    return tmem_strdup(s.c_str());
}

int fdialog_paste(fdialog_data* d) {
    fdialog_state* st = fdialog_get_state(d->win->wm);
    if (!st->clip_path) return -1;
    // A null folder stands for the disk's root, where the disk name alone is the prefix.
    std::string dest = std::string(tfs_get_disk_name(d->disk)) + (d->folders[d->disk] ? d->folders[d->disk] : "") +
                       (st->clip_name ? st->clip_name : "");
    char* target = fdialog_paste_name(dest.c_str());
    int r = -1;
    // The two calls take their paths in opposite order: tfs_rename has the source first,
    // tfs_copy_file the target. Without a target r stays -1 and the paste counts as failed.
    if (target) r = st->clip_mode == 1 ? tfs_rename(st->clip_path, target) : tfs_copy_file(target, st->clip_path);
    if (r != 0) tlog_printf("Paste failed: %s -> %s\n", st->clip_path, target ? target : "");
    tmem_free(target);
    // Emptied after a failure too, so a second paste returns -1 at the test above until something
    // is cut or copied again.
    tmem_free(st->clip_path);
    tmem_free(st->clip_name);
    st->clip_path = st->clip_name = nullptr;
    fdialog_refresh_list(d);
    return r == 0 ? 0 : -1;
}

void fdialog_edit(fdialog_data* d, int op) {
    window_manager* wm = d->win->wm;
    fdialog_state* st = fdialog_get_state(wm);
    char sel[TFS_PATH_BUF];
    int attr = 0;
    bool have_sel = fdialog_selected_name(d, sel, sizeof sel, &attr) != nullptr;
    bool folder = have_sel && attr == 1;
    std::string name, full;
    // The range test relies on DELETE, RENAME, CUT and COPY being 0 to 3. These four need a name;
    // the others work on the current folder or the clipboard.
    if (op >= FDIALOG_EDIT_DELETE && op <= FDIALOG_EDIT_COPY) {
        // Only a delete takes a folder straight from the list. In the other cases the name field
        // decides, whatever is selected, and the target is treated as a file.
        if (op == FDIALOG_EDIT_DELETE && folder) {
            name = sel;
        } else {
            const char* typed = text_get_text(d->name_field);
            if (!typed || !typed[0]) {
                fdialog_message(wm_get_text(TXT_ENTER_NAME), wm);
                return;
            }
            // The field is completed from the mask and then read again, so the question and the
            // path use the completed name and not the one typed.
            fdialog_set_name(d, typed, 1);
            draw_window(d->name_field, wm);
            name = text_get_text(d->name_field);
            folder = false;
        }
        full = fdialog_make_full_name(d, name.c_str());
    }
    switch (op) {
    case FDIALOG_EDIT_DELETE: {
        std::string text = std::string("!") + wm_get_text(folder ? TXT_DELETE_DIR : TXT_DELETE_FILE) + " " + name + "?";
        window* q = fdialog_question(text.c_str(), del_file_dialog_action_handler, d->win, wm);
        attach(q, "filename", full.c_str());
        if (q) dialog_set_value(q, SLOT_KIND, folder ? 1 : 0);
        break;
    }
    case FDIALOG_EDIT_RENAME: {
        window* q = fdialog_name_dialog(wm_get_text(TXT_RENAME_FILE), name.c_str(), rename_file_dialog_action_handler,
                                        d->win, wm);
        attach(q, "filename", full.c_str());
        attach(q, "prevname", name.c_str());
        break;
    }
    case FDIALOG_EDIT_CUT:
    case FDIALOG_EDIT_COPY:
        // st->clip_path holds a full path, so the user may change folder or disk between the cut
        // or copy and the paste.
        tmem_free(st->clip_path);
        tmem_free(st->clip_name);
        st->clip_path = tmem_strdup(full.c_str());
        st->clip_name = tmem_strdup(name.c_str());
        st->clip_mode = op == FDIALOG_EDIT_CUT ? 1 : 0;
        break;
    case FDIALOG_EDIT_PASTE: fdialog_paste(d); break;
    case FDIALOG_EDIT_MKDIR:
        fdialog_name_dialog(wm_get_text(TXT_CREATE_DIR), "", mkdir_dialog_action_handler, d->win, wm);
        break;
    case FDIALOG_EDIT_DELETE_CURRENT: {
        const char* f = d->folders[d->disk];
        // A null or empty folder is the disk's root, which is never offered for deletion.
        if (!f || !f[0]) break;
        std::string path(f);
        // For "a/b/" the path becomes "a/b" and the question shows "b"; for "a/" no slash is left
        // and the whole "a" is shown.
        if (path.back() == '/') path.pop_back();
        size_t slash = path.find_last_of('/');
        std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
        std::string text = std::string("!") + wm_get_text(TXT_DELETE_CURRENT) + " (" + last + ") " +
                           wm_get_text(TXT_RECURSIVELY) + "?";
        window* q = fdialog_question(text.c_str(), deldir_dialog_action_handler, d->win, wm);
        attach(q, "dirname", (std::string(tfs_get_disk_name(d->disk)) + path).c_str());
        if (q) dialog_set_value(q, SLOT_KIND, 1);
        break;
    }
    default: break;
    }
    // fdialog_make_full_name builds its result in the chosen name block, so without this the path
    // of an edited file would remain there as if it had been chosen.
    if (d->chosen_name) d->chosen_name[0] = 0;
}

int fdialog_list_action_handler(void* user_data, window* menu, window_manager*) {
    if (fdialog_data* d = owner(user_data)) fdialog_edit(d, menu->result);
    return 1;
}

int del_file_dialog_action_handler(void* user_data, window* q, window_manager* wm) {
    fdialog_data* d = owner(user_data);
    const char* name = named(q, "filename");
    if (!d || q->result != 0 || !name || !name[0]) return 1;
    fdialog_state* st = fdialog_get_state(wm);
    if (!confirmed(q, &st->file_delete_confirmed, "filename", del_file_dialog_action_handler, d)) return 1;
    int r;
    if (dialog_get_value(q, SLOT_KIND) == 1) {
        tlog_printf("Deleting directory: %s\n", name);
        r = tfs_remove(name);
    } else {
        tlog_printf("Deleting file: %s\n", name);
        r = tfs_remove_file(name);
    }
    tlog_printf("Ret.val = %d\n", r);
    refresh(d);
    return 1;
}

int deldir_dialog_action_handler(void* user_data, window* q, window_manager* wm) {
    fdialog_data* d = owner(user_data);
    const char* name = named(q, "dirname");
    if (!d || q->result != 0 || !name || !name[0]) return 1;
    fdialog_state* st = fdialog_get_state(wm);
    if (!confirmed(q, &st->dir_delete_confirmed, "dirname", deldir_dialog_action_handler, d)) return 1;
    tlog_printf("Deleting directory: %s\n", name);
    int r = tfs_remove(name);
    tlog_printf("Ret.val = %d\n", r);
    // The current folder is gone now, so the dialog moves to its parent before the list is read
    // again; after a failure it stays where it is.
    if (r == 0) fdialog_go_up(d);
    refresh(d);
    return 1;
}

int rename_file_dialog_action_handler(void* user_data, window* dlg, window_manager* wm) {
    fdialog_data* d = owner(user_data);
    std::string typed = fdialog_name_item_text(dlg) ? fdialog_name_item_text(dlg) : "";
    const char* prev = named(dlg, "prevname");
    const char* old_full = named(dlg, "filename");
    // An unchanged or empty name ends the dialog without touching the disk.
    if (d && dlg->result == 0 && !typed.empty() && prev && old_full && typed != prev) {
        // The typed name gets the mask's extension before the target is checked, so the overwrite
        // test sees the name that will really be used.
        char* fixed = fdialog_fix_name(typed.c_str(), d->mask);
        std::string new_full = std::string(tfs_get_disk_name(d->disk)) +
                               (d->folders[d->disk] ? d->folders[d->disk] : "") + (fixed ? fixed : "");
        if (tfs_get_file_size(new_full.c_str()) != 0) {
            window* inner = inner_of(fdialog_overwrite_open(fixed, wm));
            if (inner) {
                attach(inner, "filename", new_full.c_str());
                // Here "prevname" holds the full old path, which rename_overwrite_action_handler
                // uses as its source; in the name dialog the same key holds the bare name.
                attach(inner, "prevname", old_full);
                // Sets the rename as the question's action, so that Yes moves the file instead of
                // choosing it in the dialog.
                set_window_action_handler(inner, rename_overwrite_action_handler, d->win);
            }
        } else {
            tfs_rename(old_full, new_full.c_str());
        }
        tmem_free(fixed);
        refresh(d);
    }
    return 1;
}

int rename_overwrite_action_handler(void* user_data, window* q, window_manager*) {
    fdialog_data* d = owner(user_data);
    const char* to = named(q, "filename");
    const char* from = named(q, "prevname");
    if (!d || q->result != 0 || !to || !from) return 1;
    tfs_rename(from, to);
    refresh(d);
    return 1;
}

int mkdir_dialog_action_handler(void* user_data, window* dlg, window_manager*) {
    fdialog_data* d = owner(user_data);
    std::string typed = fdialog_name_item_text(dlg) ? fdialog_name_item_text(dlg) : "";
    // The typed name is used as it is: a folder gets no extension from the mask.
    if (d && dlg->result == 0 && !typed.empty()) {
        std::string path = std::string(tfs_get_disk_name(d->disk)) + (d->folders[d->disk] ? d->folders[d->disk] : "") +
                           typed;
        tfs_mkdir(path.c_str(), 0);
        refresh(d);
    }
    return 1;
}
