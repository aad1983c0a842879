#include "main/keys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace app {
namespace {

constexpr std::array<NamedKey, kPlayerActions> kPlayerKeys = {{
    {"left", shell::Key::Left},
    {"right", shell::Key::Right},
    {"up", shell::Key::Up},
    {"down", shell::Key::Down},
    {"a", shell::Key::Z},
    {"b", shell::Key::X},
    {"start", shell::Key::Return},
    {"select", shell::Key::LeftShift},
    {"open", shell::Key::O},
    {"live", shell::Key::L},
    {"inspect", shell::Key::I},
    {"view_2d", shell::Key::Num1},
    {"view_voxel", shell::Key::Num2},
    {"rule", shell::Key::S},
    {"tiles", shell::Key::T},
    {"art", shell::Key::R},
    {"pause", shell::Key::Space},
    {"restore", shell::Key::Num0},
    {"fullscreen", shell::Key::F11},
    {"sound", shell::Key::M},
}};

constexpr std::array<NamedKey, kBindable> make_bindable() {
  std::array<NamedKey, kBindable> all{};
  for (std::size_t i = 0; i < kPlayerActions; ++i) all[i] = kPlayerKeys[i];
  for (std::size_t i = 0; i < kStateActions; ++i)
    all[kPlayerActions + i] = {kStateBindings[i].name, kStateBindings[i].key};
  return all;
}
constexpr std::array<NamedKey, kBindable> kBindableActions = make_bindable();

bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

std::optional<std::size_t> action_named(std::string_view name) {
  for (std::size_t i = 0; i < kBindable; ++i)
    if (kBindableActions[i].name == name) return i;
  return std::nullopt;
}

}  // namespace

const std::array<NamedKey, kBindable>& bindable_actions() {
  return kBindableActions;
}

std::optional<shell::Key> key_named(std::string_view name) {
  for (std::size_t i = 0; i < shell::kKeyCount; ++i) {
    const auto key = static_cast<shell::Key>(i);
    if (same_letters(shell::key_name(key), name)) return key;
  }
  return std::nullopt;
}

KeyMap::KeyMap() {
  for (std::size_t i = 0; i < kBindable; ++i) keys_[i] = kBindableActions[i].key;
}

bool KeyMap::is_default(Action a) const {
  return (*this)[a] == kPlayerKeys[static_cast<std::size_t>(a)].key;
}

KeyMap KeyMap::from(const std::map<std::string, std::string>& bindings, std::string& problem) {
  KeyMap map;
  std::vector<std::string> refused;
  std::array<bool, kBindable> bound{};  // set from the settings, not the default
  for (const auto& [action, key_name] : bindings) {
    const auto index = action_named(action);
    if (!index) {
      refused.push_back(fmt::format("\"{}\" is no action", action));
      continue;
    }
    const auto key = key_named(key_name);
    if (!key) {
      refused.push_back(fmt::format("\"{}\": no key is named \"{}\"", action, key_name));
      continue;
    }
    map.keys_[*index] = *key;
    bound[*index] = true;
  }
  // A key given to two actions: the bindings from the settings that share it go back to their
  // defaults, until no key is shared (the defaults share none, so this ends).
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i < kBindable; ++i) {
      if (!bound[i]) continue;
      for (std::size_t j = 0; j < kBindable; ++j) {
        if (j == i || map.keys_[j] != map.keys_[i]) continue;
        refused.push_back(fmt::format("\"{}\": {} is already \"{}\"", kBindableActions[i].name,
                                      shell::key_name(map.keys_[i]), kBindableActions[j].name));
        map.keys_[i] = kBindableActions[i].key;
        bound[i] = false;
        changed = true;
        break;
      }
    }
  }
  problem.clear();
  if (!refused.empty()) {
    problem = "Key bindings kept at their defaults: ";
    for (std::size_t i = 0; i < refused.size(); ++i) problem += (i ? "; " : "") + refused[i];
  }
  return map;
}

}  // namespace app
