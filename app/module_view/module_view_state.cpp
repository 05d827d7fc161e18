#include "app/module_view/module_view_state.h"

#include <map>
#include <utility>

namespace {

using key = std::pair<const tembra_net*, int>;

// A map keeps each entry in place while others come and go.
std::map<key, module_view_state>& table() {
    static std::map<key, module_view_state> t;
    return t;
}

}  // namespace

module_view_state* module_view_state_of(tembra_net* net, int slot) {
    if (!net) return nullptr;
    return &table().try_emplace(key{net, slot}, module_view_state{}).first->second;
}

module_view_state* module_view_state_find(const tembra_net* net, int slot) {
    auto& t = table();
    auto it = t.find(key{net, slot});
    return it == t.end() ? nullptr : &it->second;
}

void module_view_state_drop(const tembra_net* net, int slot) { table().erase(key{net, slot}); }
