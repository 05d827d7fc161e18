// The built program's window tree as its debug dump shows it
// (ZINTRA_DEBUG_WINDOW_DUMP, engine/wm/wm_dump.h): the shown windows with
// their places on the screen, the focus and the pointer as the program
// last saw it, for the desktop tests that click the program's own windows
// where it placed them and check the boxes it lays out.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace wintree {

struct shown_window {
    int depth = 0, x = 0, y = 0, w = 0, h = 0, name_w = 0;
    std::string name;
    int parent = -1;  // index in the tree, -1 for the root
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
    bool holds(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

struct window_tree {
    int pointer_x = -1, pointer_y = -1;
    std::string focus;
    std::vector<shown_window> wins;

    // The first window of that name (below `under` when it is given), -1
    // when none.
    int find(const std::string& name, int under = -1) const {
        for (int i = under + 1; i < int(wins.size()); i++) {
            if (under >= 0 && !inside(i, under)) break;
            if (wins[size_t(i)].name == name) return i;
        }
        return -1;
    }
    // Whether window i lies below window `ancestor` in the tree.
    bool inside(int i, int ancestor) const {
        for (int p = wins[size_t(i)].parent; p >= 0; p = wins[size_t(p)].parent)
            if (p == ancestor) return true;
        return false;
    }
    // The windows right below i.
    std::vector<int> children(int i) const {
        std::vector<int> out;
        for (int j = i + 1; j < int(wins.size()) && inside(j, i); j++)
            if (wins[size_t(j)].parent == i) out.push_back(j);
        return out;
    }
    // The decorated boxes (their frames), from the bottom up.
    std::vector<int> boxes() const {
        std::vector<int> out;
        for (int i = 0; i < int(wins.size()); i++)
            if (wins[size_t(i)].name == "decorator" && !children(i).empty()) out.push_back(i);
        return out;
    }
    // The box whose inner window has that name, -1 when none is shown.
    int box_named(const std::string& name) const {
        for (int b : boxes())
            if (wins[size_t(children(b)[0])].name == name) return b;
        return -1;
    }
    const shown_window& operator[](int i) const { return wins[size_t(i)]; }
};

// Reads a dump; false when it is not whole.
inline bool parse(const std::string& text, window_tree* t) {
    *t = {};
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line.rfind("pointer ", 0) != 0) return false;
    if (std::sscanf(line.c_str(), "pointer %d %d", &t->pointer_x, &t->pointer_y) != 2) return false;
    if (!std::getline(in, line) || line.rfind("focus ", 0) != 0) return false;
    t->focus = line.substr(6);
    std::vector<int> open;  // the last window at each depth
    while (std::getline(in, line)) {
        shown_window w;
        int used = 0;
        if (std::sscanf(line.c_str(), "%d %d %d %d %d %d %n", &w.depth, &w.x, &w.y, &w.w, &w.h, &w.name_w, &used) < 6)
            return false;
        w.name = line.substr(size_t(used));
        if (w.depth < 0 || w.depth > int(open.size())) return false;
        open.resize(size_t(w.depth));
        w.parent = w.depth > 0 ? open.back() : -1;
        open.push_back(int(t->wins.size()));
        t->wins.push_back(w);
    }
    return !t->wins.empty();
}

}  // namespace wintree
