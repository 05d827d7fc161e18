// What the file dialog remembers per property name P, in the user's
// application-data folder: P (the current disk, each disk's folder and list
// position), P"_recent_files" and P"_recent_dirs" (string lists, newest
// first) and P"_dir_pos" (the list position of every folder shown), and the
// recent panel that shows the two lists.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "engine/controls/divider.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/list.h"
#include "engine/controls/text.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm_device.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_layout.h"
#include "engine/wm/wm_region.h"

namespace {

// Loads and saves what the dialog remembers, and runs the panel of recent files and folders. The
// state shared here is d->disk with d->folders and d->positions, which name the current folder and
// its list position; folder_key turns them into the key of the position table. For that reason
// fdialog_store_dir_pos has to run while the old folder is still current, and
// fdialog_restore_dir_pos after fdialog_set_path has made the new one current. A choice in the
// recent panel follows that path through go_to_recent_folder and then saves the properties or
// chooses the file.
constexpr size_t PROPS_MAX_STRING = 4095;

// One zero-terminated string of the property file, cut at 4095 bytes.
// False at the end of the file.
bool read_string(int fd, std::string& out) {
    out.clear();
    for (;;) {
        int c = tfs_getc(fd);
        if (c < 0) return false;
        if (c == 0) return true;
        // Bytes past the limit are dropped but still read, so the next read starts at the field
        // after the terminator.
        if (out.size() < PROPS_MAX_STRING) out.push_back(char(c));
    }
}

// True when the whole string and its terminator were written.
bool write_string(int fd, const char* s) {
    // A null string is written as a lone zero byte; fdialog_read_props turns that empty string
    // back into a null folder.
    const size_t n = std::strlen(s ? s : "") + 1;
    return tfs_write(s ? s : "", 1, n, fd) == n;
}

int disk_by_name(const std::string& name) {
    // The second bound keeps the index inside the per-disk arrays of fdialog_data, which have
    // FDIALOG_MAX_DISKS places.
    for (int i = 0; i < tfs_get_disk_count() && i < FDIALOG_MAX_DISKS; i++)
        if (name == tfs_get_disk_name(i)) return i;
    return -1;
}

// The item's pointer field holds a plain number, the minutes since 1970 of the last store, and is
// never followed as a pointer. 0 marks an entry that is not to be saved.
uint32_t entry_time(const tsymtab_item* it) { return uint32_t(reinterpret_cast<uintptr_t>(it->ptr)); }
void set_entry_time(tsymtab_item* it, uint32_t t) { it->ptr = reinterpret_cast<void*>(uintptr_t(t)); }

// The key of the current folder: its virtual form, ending in "/".
const char* folder_key(fdialog_data* d) {
    std::string real = tfs_get_disk_name(d->disk);
    if (d->folders[d->disk]) real += d->folders[d->disk];
    char* v = tfs_make_filename(nullptr, real.c_str(), 0);
    if (!v) return "";
    // The key lives in one block reused by each call, so it is valid until the next folder_key. An
    // empty result means that no key could be made, which the callers test for.
    d->key_text = static_cast<char*>(tmem_ensure_size(d->key_text, uint32_t(std::strlen(v) + 1), 256));
    if (d->key_text) std::strcpy(d->key_text, v);
    tmem_free(v);
    return d->key_text ? d->key_text : "";
}

// A disk root: "d:/", or a folder whose platform form is a disk's name
// ("1://" is the platform root "/").
bool is_disk_root(const char* folder) {
    // Matches names such as "1:/" by form alone, which spares the conversion to the platform form
    // below.
    if (std::strlen(folder) == 3 && std::isdigit(uint8_t(folder[0])) && folder[1] == ':' && folder[2] == '/')
        return true;
    char* real = tfs_make_filename(nullptr, folder, 1);
    bool root = real && disk_by_name(real) >= 0;
    tmem_free(real);
    return root;
}

}  // namespace

char* fdialog_make_props_filename(const char* name) {
    // No separator is put between the two parts, so the user folder's text has to end in one.
    char* s = tmem_strdup(tfs_get_user_dir());
    return tmem_strcat(s, name);
}

void fdialog_load_props(fdialog_data* d) {
    for (int i = 0; i < FDIALOG_MAX_DISKS; i++) {
        tmem_free(d->folders[i]);
        d->folders[i] = nullptr;
        d->positions[i] = 0;
    }
    d->disk = 0;
    // The home folder is the starting point; records read from the property file afterwards
    // replace it. When there is no file yet, the dialog stays at home, or on disk 0 if no home is
    // known.
    if (tfs_get_home_dir()[0] && fdialog_set_path(d, tfs_get_home_dir()) == 0) fdialog_restore_dir_pos(d);
    if (!d->props_file) return;
    int fd = tfs_open(nullptr, d->props_file, "rb");
    if (!fd) return;
    fdialog_read_props(d, fd);
    tfs_close(fd);
}

void fdialog_read_props(fdialog_data* d, int fd) {
    std::string s, folder;
    if (!read_string(fd, s)) return;
    int cur = disk_by_name(s);
    // A current disk that no longer exists leaves the disk set by the caller.
    if (cur >= 0) d->disk = cur;
    for (int n = 0; n < FDIALOG_MAX_DISKS; n++) {
        uint8_t pos[4];
        // A record cut short ends the reading, and the records before it stay in force.
        if (!read_string(fd, s) || !read_string(fd, folder) || tfs_read(pos, 1, 4, fd) != 4) break;
        int disk = disk_by_name(s);
        // The record of a missing disk is skipped only after its folder and position were read, so
        // the next record still starts in the right place.
        if (disk < 0) continue;
        tmem_free(d->folders[disk]);
        d->folders[disk] = folder.empty() ? nullptr : tmem_strdup(folder.c_str());
        d->positions[disk] = int32_t(tbytes_get_le32(pos));
    }
}

int fdialog_save_props(fdialog_data* d) {
    if (!d->props_file) return 0;
    // The order must match fdialog_read_props: the current disk's name, then for each disk its
    // name, its folder and the position as 4 little-endian bytes. The first failed write clears
    // ok, which stops the loop and makes the callback report failure.
    const int saved = tfs_save_file_with(d->props_file, [d](int fd) {
        bool ok = write_string(fd, tfs_get_disk_name(d->disk));
        for (int i = 0; ok && i < tfs_get_disk_count() && i < FDIALOG_MAX_DISKS; i++) {
            uint8_t pos[4];
            tbytes_put_le32(pos, uint32_t(d->positions[i]));
            ok = write_string(fd, tfs_get_disk_name(i)) && write_string(fd, d->folders[i]) &&
                 tfs_write(pos, 1, 4, fd) == 4;
        }
        return ok ? 0 : 1;
    });
    if (saved == TFS_SAVE_OK) return 0;
    tlog_printf("Can't save %s\n", d->props_file);
    return -1;
}

// A record is the time (4 little-endian bytes), the position and name length as varints, and the
// folder name without its final "/".
int64_t fdialog_pos_read_table(int fd, tsymtab* table, int* error) {
    *error = 0;
    std::vector<char> key;
    for (;;) {
        uint8_t tb[4];
        size_t n = tfs_read(tb, 1, 4, fd);
        // Zero bytes at the start of a record is the clean end; 1 to 3 bytes mean a cut record and
        // give error 1.
        if (n == 0) break;
        if (n < 4) { *error = 1; break; }
        int count = 0;
        uint32_t pos = tfs_read_varint(&count, fd);
        if (!count) { *error = 2; break; }
        uint32_t len = tfs_read_varint(&count, fd);
        if (!count) { *error = 3; break; }
        // Tested before the buffer is resized, so a damaged length cannot ask for a huge block.
        if (len > FDIALOG_MAX_FOLDER) { *error = 4; break; }
        // Two extra places hold the "/" that the file leaves out and the terminator: a stored
        // "1:/a" becomes the key "1:/a/".
        key.resize(len + 2);
        if (tfs_read(key.data(), 1, len, fd) != len) { *error = 5; break; }
        // A name holding a zero byte names no folder: the record is passed over.
        if (std::memchr(key.data(), 0, len)) continue;
        key[len] = '/';
        key[len + 1] = 0;
        // The lookup creates the item when it is new. If a folder occurs twice, the later record
        // overwrites the earlier.
        tsymtab_item* it = tsymtab_lookup(key.data(), -1, 1, nullptr, 0, nullptr, table);
        // Running short of memory ends the loop with *error still 0, so the caller keeps the file.
        if (!it) break;
        set_entry_time(it, tbytes_get_le32(tb));
        it->val = int32_t(pos);
    }
    // The position reached serves fdialog_pos_load_table as the size of the records when it
    // decides on trimming.
    return tfs_tell(fd);
}

void fdialog_pos_trim_table(tsymtab* table, int64_t size, int32_t limit) {
    if (size <= limit) return;
    // Oldest first; among equal times the first one met in a walk.
    std::vector<tsymtab_item*> items;
    tsymtab_iter iter;
    tsymtab_iter_init(&iter, table);
    while (tsymtab_item* it = tsymtab_iter_next(&iter))
        if (entry_time(it)) items.push_back(it);
    std::stable_sort(items.begin(), items.end(),
                     [](const tsymtab_item* a, const tsymtab_item* b) { return entry_time(a) < entry_time(b); });
    for (tsymtab_item* it : items) {
        // Trimming goes well below the limit to leave room for growth: with a limit of 131072 and
        // a size of 140000, entries are dropped until at most 65536 bytes remain.
        if (size <= limit / 2) break;
        // The final "/" is not stored, so it is not counted.
        uint32_t len = uint32_t(std::strlen(it->name) - 1);
        // The same layout as a written record: "1:/a/" at position 5 counts 4 + 1 + 1 + 4 = 10
        // bytes.
        size -= 4 + varint_size(uint32_t(it->val)) + varint_size(len) + len;
        // The item stays in the table and its position can still be restored in this run; the zero
        // time only keeps it out of the next save.
        set_entry_time(it, 0);
        tlog_printf(" - %s; %d\n", it->name, int(size));
    }
}

tsymtab* fdialog_pos_load_table(const char* file, int32_t limit) {
    tsymtab* table = tsymtab_new(FDIALOG_POS_BUCKETS);
    if (!table || !file) return table;
    int fd = tfs_open(nullptr, file, "rb");
    if (!fd) return table;
    int error = 0;
    int64_t size = fdialog_pos_read_table(fd, table, &error);
    tfs_close(fd);
    if (error) {
        // Entries read before the error stay in the table and are used, although the file itself
        // is removed.
        tlog_printf("fdialog_pos_load_table() error %d\n", error);
        tfs_remove_file(file);
    }
    fdialog_pos_trim_table(table, size, limit);
    return table;
}

int fdialog_pos_save_table(const char* file, const tsymtab* table) {
    if (!file || !table) return 0;
    int error = 0;
    const int saved = tfs_save_file_with(file, [&](int fd) {
        tsymtab_iter iter;
        tsymtab_iter_init(&iter, table);
        while (tsymtab_item* it = tsymtab_iter_next(&iter)) {
            // Dropped entries and positions of 0 or below are left out; after the next load such a
            // folder is simply not found.
            if (!entry_time(it) || it->val <= 0 || !it->name) continue;
            size_t len = std::strlen(it->name);
            if (len > 0 && it->name[len - 1] == '/') len--;
            // Each early return gives the save a nonzero result, and error keeps the step that
            // failed. The limit here is no wider than the reader's, so a name written by this loop
            // is never too long to be read back.
            if (len >= FDIALOG_MAX_FOLDER) return error = 1;
            uint8_t tb[4];
            tbytes_put_le32(tb, entry_time(it));
            if (tfs_write(tb, 1, 4, fd) != 4) return error = 2;
            if (tfs_write_varint(uint32_t(it->val), fd) <= 0 || tfs_write_varint(uint32_t(len), fd) <= 0)
                return error = 3;
            if (tfs_write(it->name, 1, len, fd) != len) return error = 5;
        }
        return 0;
    });
    // 6 is set only when the callback met no error of its own, so the more exact number is the one
    // logged and returned.
    if (saved != TFS_SAVE_OK && !error) error = 6;
    if (error) tlog_printf("fdialog_pos_save_table() error %d\n", error);
    return error;
}

void fdialog_store_dir_pos(fdialog_data* d) {
    if (!d->dir_pos) return;
    const char* key = folder_key(d);
    if (!key[0]) return;
    tsymtab_item* it = tsymtab_lookup(key, -1, 1, nullptr, 0, nullptr, d->dir_pos);
    if (!it) return;
    // Minutes are enough to order entries by age and fit in 32 bits: 1,700,000,000 seconds become
    // 28,333,333.
    set_entry_time(it, uint32_t(ttime_seconds_since_1970() / 60));
    it->val = d->positions[d->disk];
}

void fdialog_restore_dir_pos(fdialog_data* d) {
    // -1 stands for no remembered position and remains when there is no table, no key or no entry.
    d->positions[d->disk] = -1;
    if (!d->dir_pos) return;
    const char* key = folder_key(d);
    if (!key[0]) return;
    // The create argument is 0, so looking up a folder never adds an entry for it.
    if (tsymtab_item* it = tsymtab_lookup(key, -1, 0, nullptr, 0, nullptr, d->dir_pos))
        d->positions[d->disk] = it->val;
}

int fdialog_load_recent(fdialog_data*, tlist* list, const char* file) {
    tlist_clear(list);
    if (!file || tlist_load(file, list) != 0) {
        // Cleared again so that a load that failed partway leaves no items behind.
        tlist_clear(list);
        return -1;
    }
    return 0;
}

void frecent_add(tlist* list, const char* file, const char* text, int maximum) {
    int found = -1;
    for (int i = 0; i < tlist_get_count(list); i++)
        if (std::strcmp(tlist_get_item(i, list), text) == 0) {
            found = i;
            break;
        }
    if (found >= 0) {
        // A known text only moves to the front, so the list holds no second copy and its length
        // does not change.
        tlist_move_item(found, 0, list);
    } else {
        tlist_add_item(text, 0, list);
        // With a maximum of 2 and the list a, b, adding c gives a, b, c, then c, a, b after the
        // move, and the loop below cuts it to c, a.
        tlist_move_item(tlist_get_count(list) - 1, 0, list);
        while (tlist_get_count(list) > std::max(maximum, 0)) tlist_remove_item(tlist_get_count(list) - 1, list);
    }
    if (file) tlist_save(file, list);
}

void frecent_add_chosen(const char* chosen, tlist* files, const char* files_file, tlist* dirs, const char* dirs_file) {
    if (!chosen || !chosen[0]) return;
    char* virt = tfs_make_filename(nullptr, chosen, 0);
    if (!virt) return;
    char* folder = tfs_get_filename_path(virt);
    frecent_add(files, files_file, virt, tconfig_get_int_value("frecent_fmax", 32, nullptr));
    // A disk's root is left out of the recent folders; the file itself has already been added
    // above.
    if (folder && !is_disk_root(folder))
        frecent_add(dirs, dirs_file, folder, tconfig_get_int_value("frecent_dmax", 32, nullptr));
    tmem_free(folder);
    tmem_free(virt);
}

void fdialog_add_recent(fdialog_data* d) {
    frecent_add_chosen(d->chosen_name, &d->recent_files, d->recent_files_file, &d->recent_dirs, d->recent_dirs_file);
}

void fdialog_fill_recent_window(fdialog_data*, window* list_window, tlist* list, int folders) {
    tlist* t = list_get_tlist(list_window);
    if (!t) return;
    tlist_clear(t);
    // One row is added per stored item, in the same order, because the handlers use the selected
    // row as an index into the stored list.
    for (int i = 0; i < tlist_get_count(list); i++) {
        const char* item = tlist_get_item(i, list);
        if (!folders) {
            tlist_add_item(tfs_get_filename_without_dir(item), 0, t);
            continue;
        }
        std::string s(item, strnlen(item, 2047));
        if (!s.empty() && s.back() == '/') s.pop_back();
        // Drops the disk prefix for display: "1:/docs/a/" has lost its last slash above and is
        // shown as "docs/a". The stored item keeps its full form.
        if (s.size() >= 3 && std::isdigit(uint8_t(s[0])) && s[1] == ':' && s[2] == '/') s.erase(0, 3);
        tlist_add_item(s.c_str(), 1, t);
    }
}

void fdialog_layout_recent(fdialog_data* d) {
    window* w = d->win;
    window_manager* wm = w->wm;
    // Waits until the window has its size.
    if (!d->recent_layout_pending || !d->divider || w->ysize <= wm->control_size) return;
    // Cleared first, so the saved geometry is applied once and later calls do not undo a divider
    // the user has moved.
    d->recent_layout_pending = 0;
    d->recent_default_y = w->ysize / 2;
    d->recent_default_xsize = int(w->xsize * 0.3);
    int y = scale_by_screen_zoom(tconfig_get_int_value("frecent_y", d->recent_default_y, nullptr), 0, wm);
    int xs = scale_by_screen_zoom(tconfig_get_int_value("frecent_xs", d->recent_default_xsize, nullptr), 0, wm);
    // The panel takes at most nine tenths of the width: in a window 1000 wide the cap is 900,
    // while the default is 300.
    xs = std::min(xs, int(w->xsize * 0.9));
    d->divider->xsize = int16_t(xs);
    d->divider->y = int16_t(std::min(y, w->ysize - wm->control_size));
    // Called directly to run the same limits as a drag by the user and to recalculate the regions.
    fdialog_recent_divider_moved(d->win, d->divider, wm);
}

int fdialog_recent_divider_moved(void* user_data, window* divider, window_manager* wm) {
    fdialog_data* d = fdialog_get_data(static_cast<window*>(user_data));
    if (!d || !d->recent_panel) return 0;
    // The split stays where both lists keep some room.
    int h = d->recent_panel->ysize;
    // With a panel height of 200, a control size of 30 and a text field height of 20, y is held
    // between 20 and 170. A panel too low for both limits keeps its divider as it is.
    if (h > wm->control_size + wm->text_field_ysize) {
        int y = std::min<int>(divider->y, h - wm->control_size);
        divider->y = int16_t(std::max(y, wm->text_field_ysize));
    }
    recalc_regions(wm);
    return 0;
}

int fdialog_save_recent_geometry(fdialog_data* d) {
    if (!d->recent_panel || d->recent_panel->xsize < 1 || !d->divider) return 0;
    // An untouched default is not written, so later runs keep deriving it from the window's size.
    if (d->divider->y == d->recent_default_y && d->divider->xsize == d->recent_default_xsize) return 0;
    window_manager* wm = d->win->wm;
    // The 1 converts in the opposite direction to the 0 used in fdialog_layout_recent, so the
    // stored value does not depend on the zoom.
    tconfig_set_int_value("frecent_y", scale_by_screen_zoom(d->divider->y, 1, wm), nullptr);
    tconfig_set_int_value("frecent_xs", scale_by_screen_zoom(d->divider->xsize, 1, wm), nullptr);
    return 1;
}

namespace {

// Makes the folder of a recent item current and shows it.
void go_to_recent_folder(fdialog_data* d, const char* item) {
    // Works for both lists: the path part of a file's name is its folder, and a recent folder ends
    // in "/" and so is its own path part. If the folder can't be made current, the saved position
    // is not looked up.
    char* real = tfs_make_filename(nullptr, item, 1);
    char* folder = real ? tfs_get_filename_path(real) : nullptr;
    if (folder && fdialog_set_path(d, folder) == 0) fdialog_restore_dir_pos(d);
    tmem_free(folder);
    tmem_free(real);
    fdialog_update_disk(d);
}

bool recent_common(fdialog_data* d, window* win, int* index) {
    // Escape in a recent list closes the whole dialog, as a request sent to its window. On this
    // path *index stays unset, so callers must not read it after false.
    if (list_get_last_action(win) == LIST_ACTION_ESCAPE) {
        send_event(d->win, EV_CLOSE_REQUEST, d->win->wm);
        return false;
    }
    *index = list_get_selected(win);
    return *index >= 0;
}

}  // namespace

int fdialog_recent_files_handler(void* user_data, window* win, window_manager* wm) {
    fdialog_data* d = fdialog_get_data(static_cast<window*>(user_data));
    int i;
    if (!d || !recent_common(d, win, &i) || i >= tlist_get_count(&d->recent_files)) return 0;
    // A copy, so the name stays valid whatever the steps below do to the recent list.
    std::string item = tlist_get_item(i, &d->recent_files);
    int action = list_get_last_action(win);
    // A click only shows the file: its folder is opened and its row selected, with name and
    // preview set. If the file is no longer there, the folder is still shown and the name field is
    // left alone.
    if (action == LIST_ACTION_CLICK) {
        go_to_recent_folder(d, item.c_str());
        const char* name = tfs_get_filename_without_dir(item.c_str());
        tlist* t = list_get_tlist(d->files);
        for (int n = 0; t && n < tlist_get_count(t); n++) {
            const char* s = tlist_get_item(n, t);
            size_t len = std::strcspn(s, "\t");
            // Rows hold the name, a tab and the size, so the length up to the tab is compared as
            // well; otherwise "a.txt" would match "a.txt2". Attribute 0 limits the match to files.
            if (tlist_get_attr(n, t) == 0 && len == std::strlen(name) && std::strncmp(s, name, len) == 0) {
                d->positions[d->disk] = n;
                list_select_item(d->files, n, 1);
                fdialog_set_name(d, name, 0);
                fdialog_preview_file(d);
                break;
            }
        }
        fdialog_save_props(d);
        draw_window(d->win, wm);
    } else if (action == LIST_ACTION_ENTER || action == LIST_ACTION_DOUBLE_CLICK) {
        go_to_recent_folder(d, item.c_str());
        fdialog_set_name(d, tfs_get_filename_without_dir(item.c_str()), 0);
        // Goes through the same step as the OK button, so a recent file gets the usual checks
        // before it is chosen.
        fdialog_choose(d->win, d->ok_button, wm);
    }
    return 0;
}

int fdialog_recent_dirs_handler(void* user_data, window* win, window_manager* wm) {
    fdialog_data* d = fdialog_get_data(static_cast<window*>(user_data));
    int i;
    if (!d || !recent_common(d, win, &i) || i >= tlist_get_count(&d->recent_dirs)) return 0;
    int action = list_get_last_action(win);
    // Other list actions must not change the folder, so they leave before anything is touched.
    if (action != LIST_ACTION_CLICK && action != LIST_ACTION_ENTER && action != LIST_ACTION_DOUBLE_CLICK) return 0;
    std::string item = tlist_get_item(i, &d->recent_dirs);
    go_to_recent_folder(d, item.c_str());
    // Saved at once, so the folder is remembered even if the dialog is then closed without a
    // choice.
    fdialog_save_props(d);
    draw_window(d->win, wm);
    return 0;
}
