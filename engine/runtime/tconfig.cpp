#include "engine/runtime/tconfig.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "platform/platform.h"

const char* const tconfig_file_names[TCONFIG_FILE_COUNT] = {"2:/zintra_config.txt", "2:/zintra_config.ini"};

namespace {

constexpr int SYMTAB_SIZE = 1543;
constexpr uint32_t FIRST_ITEMS = 4;
constexpr uint32_t GROW_ITEMS = 5;

tconfig_store g_default_store;

tconfig_store* store_or_default(tconfig_store* s) { return s ? s : &g_default_store; }

// Bytes up to 32, and every byte of 128 or above, count as white space.
bool is_space(char c) { return int8_t(c) <= 32; }
bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// Index just past the line end that begins at i (CR LF and LF CR are one).
size_t skip_line_end(const char* t, size_t len, size_t i) {
    if (i + 1 < len && is_line_end(t[i + 1]) && t[i + 1] != t[i]) return i + 2;
    return i + 1;
}

// Holds the store's lock for a scope; `ok` is false after a time-out.
template <bool Write>
struct store_guard {
    trwlock* lock;
    bool ok;
    explicit store_guard(trwlock* l)
        : lock(l),
          ok((Write ? trwlock_write_lock(l, TCONFIG_LOCK_TIMEOUT_MS) : trwlock_read_lock(l, TCONFIG_LOCK_TIMEOUT_MS)) ==
             0) {}
    ~store_guard() {
        if (ok) Write ? trwlock_write_unlock(lock) : trwlock_read_unlock(lock);
    }
};
using read_guard = store_guard<false>;
using write_guard = store_guard<true>;

char* copy_text(std::string_view t) {
    if (t.size() >= UINT32_MAX) return nullptr;
    char* c = static_cast<char*>(tmem_new(uint32_t(t.size() + 1), "tconfig"));
    if (!c) return nullptr;
    std::memcpy(c, t.data(), t.size());
    c[t.size()] = 0;
    return c;
}

void mark_changed(tconfig_store* s) {
    s->changed = 1;
    s->change_seq++;
}

// A replaced value that a getter handed out may still be in a reader's
// hands: keep it until clear.  Values never handed out go at once.
void retire_value(tconfig_store* s, tconfig_item* it) {
    char* value = it->value;
    it->value = nullptr;
    if (!value) return;
    if (!std::atomic_ref<uint8_t>(it->lent).exchange(0)) {
        tmem_free(value);
        return;
    }
    uint32_t cap = s->retired ? tmem_get_size(s->retired) / sizeof(void*) : 0;
    if (s->retired_count == cap) {
        uint32_t new_cap = cap ? cap * 2 : 16;
        void* grown = tmem_resize(s->retired, uint32_t(new_cap * sizeof(void*)));
        if (!grown && !s->retired) grown = tmem_new(uint32_t(new_cap * sizeof(void*)), "tconfig");
        if (!grown) return;  // out of memory: the value stays allocated until exit
        s->retired = static_cast<void**>(grown);
    }
    s->retired[s->retired_count++] = value;
}

int init_storage(tconfig_store* s) {
    s->file_index = -1;
    s->items = static_cast<tconfig_item*>(tmem_new(FIRST_ITEMS * sizeof(tconfig_item), "tconfig_init"));
    if (s->items) std::memset(s->items, 0, FIRST_ITEMS * sizeof(tconfig_item));
    s->symtab = tsymtab_new(SYMTAB_SIZE);
    mark_changed(s);
    return s->items && s->symtab ? 0 : -1;
}

tconfig_item* find_item(const tconfig_store* s, const char* key) {
    if (!key || !s->symtab || !s->items) return nullptr;
    tsymtab_item* it = tsymtab_lookup(key, -1, 0, nullptr, 0, nullptr, s->symtab);
    if (!it || it->val < 0 || uint32_t(it->val) >= s->item_count) return nullptr;
    return &s->items[it->val];
}

int32_t parse_int(const char* v, int32_t def) {
    if (!v) return def;
    uint32_t result = 0, place = 1;
    bool negative = false;
    for (size_t i = std::strlen(v); i-- > 0;) {
        char c = v[i];
        if (c >= '0' && c <= '9') {
            result += uint32_t(c - '0') * place;
            place *= 10;
        } else if (c == '-') {
            negative = true;
        }
    }
    return int32_t(negative ? 0u - result : result);
}

int set_value_locked(tconfig_store* s, const char* key, const char* value) {
    if (!tconfig_valid_key(key) || !tconfig_valid_value(value)) {
        tlog_printf("tconfig_set_str_value(): key or value refused (quote, line end or space)\n");
        return 0;
    }
    tconfig_item* it = find_item(s, key);
    if (!it) return tconfig_add_value(key, value, -1, s) >= 0 ? 1 : 0;
    if (it->value && !it->removed && value && std::strcmp(it->value, value) == 0) return 0;
    char* copy = nullptr;
    if (value && !(copy = copy_text(value))) return 0;
    retire_value(s, it);
    it->value = copy;
    it->removed = 0;
    it->modified = 1;
    mark_changed(s);
    return 1;
}

int remove_key_locked(tconfig_store* s, const char* key) {
    tconfig_item* it = find_item(s, key);
    if (!it || it->removed) return 0;
    retire_value(s, it);
    it->removed = 1;
    it->modified = 1;
    mark_changed(s);
    return 1;
}

// Keeps an item's state before an override (the first override counts);
// adds an empty removed item for a key the store lacks.  False when the
// item cannot be had.
bool remember_state(tconfig_store* s, const char* key) {
    tconfig_item* it = find_item(s, key);
    bool existed = it != nullptr;
    if (!it) {
        int idx = tconfig_add_value(key, "", -1, s);
        if (idx < 0) return false;
        it = &s->items[idx];
        retire_value(s, it);
        it->removed = 1;
    }
    if (it->overridden) return true;
    char* copy = nullptr;
    if (existed && it->value && !(copy = copy_text(it->value))) return false;
    it->saved_value = copy;
    it->saved_existed = existed ? 1 : 0;
    it->saved_removed = existed ? it->removed : 1;
    it->saved_modified = existed ? it->modified : 0;
    it->overridden = 1;
    return true;
}

// A setter's or remover's change to an overridden key lasts: the item is
// written as it now stands.  1 when the store changed by this.
int drop_override(tconfig_store* s, const char* key) {
    tconfig_item* it = find_item(s, key);
    if (!it || !it->overridden) return 0;
    tmem_free(it->saved_value);
    it->saved_value = nullptr;
    it->overridden = 0;
    it->modified = 1;
    mark_changed(s);
    return 1;
}

// ------------------------------------------------------------- reading

class reader {
public:
    reader(const char* t, size_t n, tconfig_store* s) : text_(t), len_(n), store_(s) {}

    int run() {
        size_t i = 0;
        while (i < len_) {
            char c = text_[i];
            if (is_line_end(c)) {
                finish_item();
                i = skip_line_end(text_, len_, i);
                line_++;
                state_ = NO_KEY;
                comment_ = false;
                continue;
            }
            if (comment_ || state_ == VALUE_READ) {
                i++;
                continue;
            }
            if (starts_comment(i)) {
                comment_ = true;
                i += 2;
                continue;
            }
            if (is_space(c)) {
                i++;
                continue;
            }
            if (state_ == NO_KEY) {
                key_.clear();
                value_.clear();
                has_value_ = false;
                open_quote_ = false;
                key_line_ = line_;
                i = read_word(i, key_);
                state_ = KEY_READ;
            } else if (c == '"') {
                i = read_quoted(i + 1);
                has_value_ = true;
                state_ = VALUE_READ;
            } else {
                i = read_word(i, value_);
                has_value_ = true;
                state_ = VALUE_READ;
            }
        }
        finish_item();
        return failed_ ? -1 : 0;
    }

private:
    enum { NO_KEY, KEY_READ, VALUE_READ };

    bool starts_comment(size_t i) const { return text_[i] == '/' && i + 1 < len_ && text_[i + 1] == '/'; }

    // A word ends at white space, a line end or a comment; bytes beyond
    // the limit are dropped.
    size_t read_word(size_t i, std::string& out) {
        while (i < len_ && !is_space(text_[i]) && !starts_comment(i)) {
            if (out.size() < TCONFIG_MAX_WORD) out += text_[i];
            i++;
        }
        return i;
    }

    // Runs to the next double quote or the end of the text.  Line ends
    // inside are kept in the value and counted, so that the lines of the
    // text and of the items stay in step for the writer.
    size_t read_quoted(size_t i) {
        while (i < len_ && text_[i] != '"') {
            size_t next = i + 1;
            if (is_line_end(text_[i])) {
                next = skip_line_end(text_, len_, i);
                line_++;
            }
            for (size_t k = i; k < next; k++)
                if (value_.size() < TCONFIG_MAX_WORD) value_ += text_[k];
            i = next;
        }
        open_quote_ = i >= len_;
        return i < len_ ? i + 1 : i;
    }

    void finish_item() {
        if (state_ == NO_KEY) return;
        state_ = NO_KEY;
        int idx = tconfig_add_value(key_.c_str(), has_value_ ? value_.c_str() : "", key_line_, store_);
        if (idx < 0) {
            failed_ = true;
            return;
        }
        store_->items[idx].span = line_ - key_line_;
        store_->items[idx].open_quote = open_quote_;
    }

    const char* text_;
    size_t len_;
    tconfig_store* store_;
    int state_ = NO_KEY;
    bool comment_ = false;
    bool has_value_ = false;
    bool open_quote_ = false;
    bool failed_ = false;
    int32_t line_ = 0;
    int32_t key_line_ = 0;
    std::string key_, value_;
};

// ------------------------------------------------------------- writing

bool needs_quotes(const char* v) {
    for (; *v; v++)
        if (*v == '/' || is_space(*v)) return true;
    return false;
}

void append_item(std::string& out, const tconfig_item& it, std::string_view eol) {
    if (it.removed || !it.key) return;
    out += it.key;
    if (it.value) {
        out += ' ';
        if (needs_quotes(it.value)) {
            out += '"';
            out += it.value;
            out += '"';
        } else {
            out += it.value;
        }
    }
    out += eol;
}

// The items as a save writes them: overridden ones as they stood before.
const tconfig_item* items_to_write(const tconfig_store* s, std::vector<tconfig_item>& shadow) {
    bool any = false;
    for (uint32_t i = 0; i < s->item_count && !any; i++) any = s->items[i].overridden;
    if (!any) return s->items;
    shadow.assign(s->items, s->items + s->item_count);
    for (tconfig_item& it : shadow) {
        if (!it.overridden) continue;
        it.value = it.saved_value;
        it.removed = it.saved_existed ? it.saved_removed : 1;
        it.modified = it.saved_modified;
    }
    return shadow.data();
}

std::string make_text_locked(const tconfig_store* s) {
    std::vector<tconfig_item> shadow;
    const tconfig_item* items = items_to_write(s, shadow);
    auto find = [&](const char* key) -> const tconfig_item* {
        const tconfig_item* it = find_item(s, key);
        return it ? items + (it - s->items) : nullptr;
    };
    const char* t = s->file_text;
    size_t len = t ? s->file_text_len : 0;
    std::string_view eol = "\n";
    for (size_t i = 0; i < len; i++)
        if (is_line_end(t[i])) {
            eol = std::string_view(t + i, skip_line_end(t, len, i) - i);
            break;
        }

    // The first item standing on each line of the text.
    std::vector<int32_t> at_line;
    for (uint32_t i = 0; i < s->item_count; i++) {
        int32_t line = items[i].line;
        if (line < 0 || !items[i].key) continue;
        if (size_t(line) >= at_line.size()) at_line.resize(size_t(line) + 1, -1);
        if (at_line[size_t(line)] < 0) at_line[size_t(line)] = int32_t(i);
    }

    bool appending = false;
    for (uint32_t i = 0; i < s->item_count; i++)
        if (items[i].line < 0 && !items[i].removed && items[i].key) appending = true;

    std::string out;
    out.reserve(len + 64);
    size_t p = 0;
    size_t line = 0;
    while (p < len) {
        int32_t idx = line < at_line.size() ? at_line[line] : -1;
        size_t lines = idx >= 0 ? size_t(items[idx].span) + 1 : 1;
        size_t start = p, eol_start = p;
        for (size_t k = 0; k < lines && p < len; k++) {
            while (p < len && !is_line_end(t[p])) p++;
            eol_start = p;
            if (p < len) p = skip_line_end(t, len, p);
        }
        line += lines;
        const tconfig_item* it = idx >= 0 ? &items[idx] : nullptr;
        // An earlier line of a removed key goes too, or it would come back.
        const tconfig_item* current = it ? find(it->key) : nullptr;
        if (it && current && current != it && current->removed) continue;
        // A quote left open at the end would swallow the items appended
        // after it: such an item is then written whole.
        if (!it || (!it->modified && !it->removed && !(it->open_quote && appending)))
            out.append(t + start, p - start);
        else
            append_item(out, *it, std::string_view(t + eol_start, p - eol_start));
    }
    bool need_break = !out.empty() && !is_line_end(out.back());
    for (uint32_t i = 0; i < s->item_count; i++) {
        const tconfig_item& it = items[i];
        if (it.line >= 0 || it.removed || !it.key) continue;
        if (need_break) out += eol;
        need_break = false;
        append_item(out, it, eol);
    }
    return out;
}

// The whole file, or false when it does not open or cannot be read whole
// (a cut text would be written back over the user's file at the next save).
bool read_whole_file(const char* name, std::string& out) {
    int fd = tfs_open(nullptr, name, "rb");
    if (!fd) return false;
    out.clear();
    char buf[65536];
    bool ok = true;
    for (;;) {
        size_t n = tfs_read(buf, 1, sizeof buf, fd);
        if (n == 0) {
            ok = !tfs_error(fd);
            break;
        }
        if (out.size() + n >= UINT32_MAX - 64) {
            ok = false;
            break;
        }
        out.append(buf, n);
    }
    tfs_close(fd);
    return ok;
}

// ------------------------------------------------------------- locale

const char* const k_locales[] = {"en_US", "ru_RU", "uk_UA", "be_BY", "en_GB",
                                 "en_AU", "en_CA", "en_NZ", "en_IE", "en_ZA"};
char k_fallback_locale[] = "en_US";
std::atomic<char*> g_locale{nullptr};

void set_locale(char* s) {
    char* old = g_locale.exchange(s);
    if (old && old != k_fallback_locale && old != s) tmem_free(old);
}

}  // namespace

// =================================================================== API

bool tconfig_valid_key(const char* key) {
    if (!key || !*key) return false;
    for (const char* p = key; *p; p++)
        if (is_space(*p) || (p[0] == '/' && p[1] == '/')) return false;
    return true;
}

bool tconfig_valid_value(const char* value) {
    if (!value) return true;
    for (const char* p = value; *p; p++)
        if (*p == '"' || *p == '\r' || *p == '\n') return false;
    return true;
}

tconfig_store* tconfig_default_store() { return &g_default_store; }

int tconfig_init(tconfig_store* store) {
    tconfig_store* s = store_or_default(store);
    tconfig_clear(s);
    trwlock_init(&s->lock);
    return init_storage(s);
}

void tconfig_clear(tconfig_store* store) {
    tconfig_store* s = store_or_default(store);
    tmem_free(s->file_name);
    s->file_name = nullptr;
    tmem_free(s->file_text);
    s->file_text = nullptr;
    s->file_text_len = 0;
    if (s->items)
        for (uint32_t i = 0; i < s->item_count; i++) {
            tmem_free(s->items[i].key);
            tmem_free(s->items[i].value);
            tmem_free(s->items[i].saved_value);
        }
    tmem_free(s->items);
    s->items = nullptr;
    tsymtab_remove(s->symtab);
    s->symtab = nullptr;
    for (uint32_t i = 0; i < s->retired_count; i++) tmem_free(s->retired[i]);
    tmem_free(s->retired);
    s->retired = nullptr;
    s->retired_count = 0;
    s->item_count = 0;
    s->changed = 0;
    s->file_index = -1;
    std::lock_guard<std::mutex> g(s->failure_mutex);
    s->failed_saves = 0;
    s->failure.clear();
}

int tconfig_add_value(const char* key, const char* value, int line, tconfig_store* store) {
    tconfig_store* s = store_or_default(store);
    if (!tconfig_valid_key(key) || !s->items || !s->symtab) return -1;
    // Quotes are the one thing the file cannot carry inside a value.
    if (value && std::strchr(value, '"')) return -1;

    uint32_t idx = 0;
    while (idx < s->item_count && s->items[idx].key) idx++;
    if (idx == s->item_count) {
        uint32_t cap = tmem_get_size(s->items) / sizeof(tconfig_item);
        if (s->item_count >= cap) {
            uint32_t new_cap = s->item_count + GROW_ITEMS;
            auto* grown = static_cast<tconfig_item*>(tmem_resize2(s->items, new_cap * sizeof(tconfig_item)));
            if (!grown) return -1;
            s->items = grown;
        }
    }
    char* k = copy_text(key);
    char* v = value ? copy_text(value) : nullptr;
    tsymtab_item* sym = k ? tsymtab_lookup(key, -1, 1, nullptr, int32_t(idx), nullptr, s->symtab) : nullptr;
    if (!k || (value && !v) || !sym) {
        tmem_free(k);
        tmem_free(v);
        return -1;
    }
    sym->val = int32_t(idx);
    if (idx == s->item_count) s->item_count++;
    s->items[idx] = tconfig_item{k, v, line, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr};
    mark_changed(s);
    return int(idx);
}

int tconfig_load_text(const char* text, uint32_t len, tconfig_store* store) {
    tconfig_store* s = store_or_default(store);
    tconfig_clear(s);
    if (init_storage(s) != 0) return -1;
    if (!text || len == 0) return 0;
    s->file_text = static_cast<char*>(tmem_new(len, "tconfig_load"));
    if (!s->file_text) return -1;
    std::memcpy(s->file_text, text, len);
    s->file_text_len = len;
    return reader(s->file_text, len, s).run();
}

int tconfig_load(const char* file_name, tconfig_store* store) {
    tconfig_store* s = store_or_default(store);
    std::string text;
    int index = -1;
    const char* name = file_name;
    if (name) {
        for (int i = 0; i < TCONFIG_FILE_COUNT; i++)
            if (std::strcmp(name, tconfig_file_names[i]) == 0) index = i;
        if (!read_whole_file(name, text)) index = -2;
    } else {
        for (int i = 0; i < TCONFIG_FILE_COUNT && !name; i++)
            if (read_whole_file(tconfig_file_names[i], text)) {
                name = tconfig_file_names[i];
                index = i;
            }
    }
    bool read = name && index != -2;
    tconfig_load_text(read ? text.data() : nullptr, read ? uint32_t(text.size()) : 0, s);
    // A named file that does not open yet is where the next save goes.
    s->file_name = name ? tmem_strdup(name) : nullptr;
    s->file_index = index < 0 ? -1 : index;
    return read ? 0 : -1;
}

char* tconfig_make_text(tconfig_store* store, uint32_t* len) {
    tconfig_store* s = store_or_default(store);
    read_guard g(&s->lock);
    if (!g.ok) return nullptr;
    std::string text = make_text_locked(s);
    char* out = copy_text(text);
    if (out && len) *len = uint32_t(text.size());
    return out;
}

int tconfig_save(tconfig_store* store) {
    tconfig_store* s = store_or_default(store);
    std::lock_guard<std::mutex> one_save(s->save_mutex);
    std::string text, current;
    uint32_t seq;
    int current_index;
    {
        read_guard g(&s->lock);
        if (!g.ok) return -1;
        if (!s->changed) return 0;
        text = make_text_locked(s);
        seq = s->change_seq;
        current = s->file_name ? s->file_name : "";
        current_index = s->file_index;
    }

    std::vector<std::pair<std::string, int>> candidates;
    if (!current.empty()) candidates.emplace_back(current, current_index);
    for (int i = (current_index >= 0 ? current_index : TCONFIG_FILE_COUNT) - 1; i >= 0; i--)
        if (current != tconfig_file_names[i]) candidates.emplace_back(tconfig_file_names[i], i);

    // Why the file meant for the settings (the first candidate) could not
    // be written, when none can be.
    std::string failure;
    auto failed = [&](const std::string& name) {
        if (failure.empty()) failure = tfs_shown_path(name.c_str()) + ": " + tfs_save_error_text();
    };
    for (const auto& [name, index] : candidates) {
        // A new file put in place of the target: the old file stays whole
        // until the new one is complete.
        int r = tfs_save_block(name.c_str(), text.data(), text.size());
        if (r == TFS_SAVE_CANNOT_OPEN) {
            failed(name);
            continue;
        }
        if (r == TFS_SAVE_FAILED) {
            failed(name);
            break;
        }
        write_guard g(&s->lock);
        if (g.ok) {
            if (name != current) {
                char* copy = tmem_strdup(name.c_str());
                if (copy) {
                    tmem_free(s->file_name);
                    s->file_name = copy;
                    s->file_index = index;
                }
            }
            if (s->change_seq == seq) s->changed = 0;
        }
        return 0;
    }
    if (failure.empty()) failure = "no file to write";
    tlog_printf("The settings could not be saved: %s\n", failure.c_str());
    std::lock_guard<std::mutex> g(s->failure_mutex);
    s->failed_saves++;
    s->failure = std::move(failure);
    return -1;
}

uint32_t tconfig_save_failures(tconfig_store* store, std::string* why) {
    tconfig_store* s = store_or_default(store);
    std::lock_guard<std::mutex> g(s->failure_mutex);
    if (why) *why = s->failure;
    return s->failed_saves;
}

int32_t tconfig_get_int_value(const char* key, int32_t def, tconfig_store* store) {
    tconfig_store* s = store_or_default(store);
    read_guard g(&s->lock);
    if (!g.ok) return def;
    tconfig_item* it = find_item(s, key);
    return it ? parse_int(it->value, def) : def;
}

int32_t tconfig_get_int_raw(const char* key) { return tconfig_get_int_value(key, -1, nullptr); }

const char* tconfig_get_str_value(const char* key, const char* def, tconfig_store* store) {
    tconfig_store* s = store_or_default(store);
    read_guard g(&s->lock);
    if (!g.ok) return def;
    tconfig_item* it = find_item(s, key);
    if (!it || !it->value) return def;
    std::atomic_ref<uint8_t>(it->lent).store(1, std::memory_order_relaxed);
    return it->value;
}

int tconfig_set_str_value(const char* key, const char* value, tconfig_store* store) {
    tconfig_store* s = store_or_default(store);
    if (!key) return 0;
    write_guard g(&s->lock);
    if (!g.ok) return 0;
    int dropped = drop_override(s, key);
    return set_value_locked(s, key, value) | dropped;
}

int tconfig_set_int_value(const char* key, int32_t value, tconfig_store* store) {
    std::string text = std::to_string(value);
    return tconfig_set_str_value(key, text.c_str(), store);
}

int tconfig_set_int_or_remove(const char* key, int32_t value, int32_t def, tconfig_store* store) {
    return value == def ? tconfig_remove_key(key, store) : tconfig_set_int_value(key, value, store);
}

int tconfig_remove_key(const char* key, tconfig_store* store) {
    tconfig_store* s = store_or_default(store);
    write_guard g(&s->lock);
    if (!g.ok) return 0;
    drop_override(s, key);
    return remove_key_locked(s, key);
}

namespace {

// Applies the fields of a settings text; `override` keeps each touched
// item's previous state for saving.
void parse_fields(const char* text, char separator, tconfig_store* store, bool override) {
    if (!text || !*text || !separator) return;
    tconfig_store* s = store_or_default(store);
    write_guard g(&s->lock);
    if (!g.ok) return;
    // Settings of one run leave nothing to save.
    uint8_t was_changed = s->changed;
    for (const char* p = text; *p;) {
        const char* end = std::strchr(p, separator);
        if (!end) end = p + std::strlen(p);
        std::string_view field(p, std::min<size_t>(size_t(end - p), TCONFIG_MAX_FIELD));
        p = *end ? end + 1 : end;
        while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
        while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
        if (field.empty()) continue;
        size_t eq = field.find('=');
        std::string_view name = field.substr(0, eq);
        std::string_view value;
        if (eq != std::string_view::npos) {
            value = field.substr(eq + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        }
        name = name.substr(0, name.find(' '));
        if (name.empty()) continue;
        bool remove = name.front() == '#';
        std::string key(remove ? name.substr(1) : name);
        if (key.empty()) continue;
        if (override && (!tconfig_valid_key(key.c_str()) || !remember_state(s, key.c_str()))) continue;
        if (remove) remove_key_locked(s, key.c_str());
        else set_value_locked(s, key.c_str(), std::string(value).c_str());
    }
    if (override) s->changed = was_changed;
}

}  // namespace

void tconfig_parse_text(const char* text, char separator, tconfig_store* store) {
    parse_fields(text, separator, store, false);
}

void tconfig_parse_overrides(const char* text, char separator, tconfig_store* store) {
    parse_fields(text, separator, store, true);
}

namespace {

// The default store's settings that could not be written, kept over a
// restart: the text its file would have, and the file's name and index.
struct unsaved_settings {
    bool kept = false;
    std::string text, file_name;
    int file_index = -1;
} g_unsaved;

}  // namespace

void tconfig_keep_unsaved_over_restart() {
    tconfig_store* s = &g_default_store;
    g_unsaved = {};
    if (!s->changed || tconfig_save_failures(s, nullptr) == 0) return;
    uint32_t len = 0;
    char* text = tconfig_make_text(s, &len);
    if (!text) return;
    g_unsaved.text.assign(text, len);
    tmem_free(text);
    g_unsaved.file_name = s->file_name ? s->file_name : "";
    g_unsaved.file_index = s->file_index;
    g_unsaved.kept = true;
}

int tconfig_global_init() {
    tconfig_init(nullptr);
    if (g_unsaved.kept) {
        tconfig_store* s = &g_default_store;
        tconfig_load_text(g_unsaved.text.data(), uint32_t(g_unsaved.text.size()), s);
        s->file_name = g_unsaved.file_name.empty() ? nullptr : tmem_strdup(g_unsaved.file_name.c_str());
        s->file_index = g_unsaved.file_index;
        s->changed = 1;
        g_unsaved = {};
    } else {
        tconfig_load(nullptr, nullptr);
    }
    tlocale_init();
    int console = tconfig_get_int_value("no_clog", -1, nullptr) != -1;
    int file = tconfig_get_int_value("no_flog", -1, nullptr) != -1;
    if (console || file) tlog_disable(console, file);
    return 0;
}

int tconfig_global_deinit() {
    tlocale_deinit();
    tconfig_clear(nullptr);
    return 0;
}

const char* tlocale_map_platform_lang(const char* lang) {
    if (!lang) return nullptr;
    for (const char* l : k_locales)
        if (std::strcmp(l, lang) == 0) return l;
    return nullptr;
}

int tlocale_init() {
    const char* configured = tconfig_get_str_value("locale_lang", nullptr, nullptr);
    const char* chosen = nullptr;
    if (configured && *configured) {
        chosen = configured;
    } else {
        char lang[64];
        plat_locale_lang(lang, sizeof lang);
        chosen = tlocale_map_platform_lang(lang);
        if (!chosen && g_locale.load()) return 0;  // keep the string already set
        if (!chosen) chosen = "en_US";
    }
    char* copy = tmem_strdup(chosen);
    set_locale(copy ? copy : k_fallback_locale);
    return 0;
}

const char* tlocale_get_lang() { return g_locale.load(); }

void tlocale_deinit() { set_locale(nullptr); }
