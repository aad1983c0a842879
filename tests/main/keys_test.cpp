// Key bindings from the settings file: read, refused with one message, defaulted; and the
// player answering to the keys as bound.
#include "main/keys.hpp"

#include <gtest/gtest.h>

#include <set>

#include "support.hpp"

namespace {

using app::Action;
using app::KeyMap;
using app::StateAction;
using app::testing::demo_launch;
using app::testing::Harness;
using shell::Key;

// `insert` reports false for a value already in the set, so two actions sharing a name or a
// default key fail here, with the action's name in the message.
TEST(KeyBindings, EveryActionHasANameAndADefaultOfItsOwn) {
  std::set<std::string_view> names;
  std::set<Key> keys;
  for (const app::NamedKey& k : app::bindable_actions()) {
    EXPECT_TRUE(names.insert(k.name).second) << k.name;
    EXPECT_TRUE(keys.insert(k.key).second) << k.name;
  }
  // These names are what a settings file may hold, so renaming one would break files already
  // written. A new action does not have to be added here.
  for (const char* name : {"left", "right", "up", "down", "a", "b", "start", "select", "open", "live", "inspect",
                           "view_2d", "view_voxel", "rule", "tiles", "art", "pause", "restore", "fullscreen",
                           "sound", "save_slot", "previous_slot", "load_slot", "next_slot", "rewind"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
  const KeyMap defaults;
  EXPECT_EQ(defaults[Action::A], Key::Z);
  EXPECT_EQ(defaults[Action::Pause], Key::Space);
  EXPECT_EQ(defaults[Action::Sound], Key::M);
  EXPECT_EQ(defaults[StateAction::SaveSlot], Key::F5);
  EXPECT_EQ(defaults[StateAction::Rewind], Key::Backspace);
  EXPECT_EQ(app::key_named("pageup"), Key::PageUp);
  EXPECT_EQ(app::key_named("F11"), Key::F11);
  // An unknown name gives no key at all, not a fallback, which lets the caller report it.
  EXPECT_EQ(app::key_named("Enter"), std::nullopt);
}

TEST(KeyBindings, ReadRefusedAndDefaulted) {
  // `want` names just the actions a row is about; the rest of the map goes unchecked.
  struct Case {
    std::map<std::string, std::string> bindings;
    std::vector<std::pair<Action, Key>> want;
    std::string problem;
    const char* why;
  };
  // A key clashes only with what the other actions end up on. Moving "a" to X frees Z, so "b" may
  // take it, while "rule" on Z alone is refused because A still holds it. A refused binding falls
  // back by itself: in the row with three bindings "art" gets K although "tiles" and "live" keep T
  // and L.
  const Case cases[] = {
      {{}, {{Action::A, Key::Z}, {Action::Pause, Key::Space}}, "", "no bindings: the defaults"},
      {{{"pause", "P"}, {"a", "k"}, {"fullscreen", "f12"}},
       {{Action::Pause, Key::P}, {Action::A, Key::K}, {Action::Fullscreen, Key::F12}},
       "",
       "key names in any letter case"},
      {{{"a", "X"}, {"b", "Z"}},
       {{Action::A, Key::X}, {Action::B, Key::Z}},
       "",
       "A and B swapped: no key shared"},
      {{{"pause", "Spcae"}},
       {{Action::Pause, Key::Space}},
       "Key bindings kept at their defaults: \"pause\": no key is named \"Spcae\"",
       "a key name that is no key"},
      {{{"jump", "J"}},
       {},
       "Key bindings kept at their defaults: \"jump\" is no action",
       "an action that does not exist"},
      {{{"rule", "Z"}},
       {{Action::Rule, Key::S}, {Action::A, Key::Z}},
       "Key bindings kept at their defaults: \"rule\": Z is already \"a\"",
       "a key another action has by default"},
      {{{"art", "K"}, {"tiles", "K"}, {"live", "?"}},
       {{Action::Art, Key::K}, {Action::Tiles, Key::T}, {Action::Live, Key::L}},
       "Key bindings kept at their defaults: \"live\": no key is named \"?\"; \"tiles\": K is already "
       "\"art\"",
       "two bindings to one key: the action listed first (tiles before art) keeps its default; all said at "
       "once"},
      {{{"rewind", "Space"}},
       {{Action::Pause, Key::Space}},
       "Key bindings kept at their defaults: \"rewind\": Space is already \"pause\"",
       "the save slots' actions are bound the same way"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Starts with text in it, so the rows that expect no problem also prove that `from` clears the
    // string.
    std::string problem = "stale";
    const KeyMap map = KeyMap::from(c.bindings, problem);
    for (const auto& [action, key] : c.want) EXPECT_EQ(map[action], key) << static_cast<int>(action);
    EXPECT_EQ(problem, c.problem);
  }
  // The rows above look up `Action` values. The save slots' actions have a type of their own, so
  // their results are checked here.
  std::string problem;
  EXPECT_EQ(KeyMap::from({{"rewind", "Space"}}, problem)[StateAction::Rewind], Key::Backspace);
  EXPECT_EQ(KeyMap::from({{"save_slot", "F9"}}, problem)[StateAction::SaveSlot], Key::F9);
}

TEST(KeyBindings, ThePlayerAnswersToTheKeysAsBoundAndSaysWhatItRefused) {
  app::PlayerOptions options{.live = false};
  // The bindings go into the settings before the harness is built, because the player reads and
  // reports them as it starts.
  ASSERT_TRUE(options.settings.change([](base::Settings& s) {
    s.keys = {{"pause", "P"}, {"a", "K"}, {"b", "J"}, {"rule", "Spcae"}, {"sound", "N"}};
  }));
  // No sound device here: asking for sound says so, which shows which key asked.
  options.open_audio = []() -> base::Result<std::unique_ptr<shell::AudioOut>> {
    // This text becomes the player's message, which is how the end of the test tells whether a key
    // asked for sound.
    return std::unexpected(std::string("Sound unavailable: no device here"));
  };
  Harness h(demo_launch(), options);
  const std::string refused = "Key bindings kept at their defaults: \"rule\": no key is named \"Spcae\"";
  EXPECT_EQ(h.err.str(), refused + "\n") << "said once, at start";
  h.step();
  ASSERT_TRUE(h.player->on_game_screen());
  h.rec.tap(Key::Space);
  h.step();
  EXPECT_FALSE(h.player->paused()) << "Space is no longer Pause";
  h.rec.tap(Key::P);
  h.step();
  EXPECT_TRUE(h.player->paused());
  // The second press resumes the game before the controller is read.
  h.rec.tap(Key::P);
  h.step();
  h.rec.key_down(Key::K);
  h.step();
  // The packed controller gives each button a byte. Shifting by 32 bits and masking leaves byte 4,
  // which is A's: 1 when held, 0 when not.
  EXPECT_EQ(h.player->last_controller() >> (8 * 4) & 0xFF, 1u) << "K is A";
  // K is let go before Z goes down, so a value other than 0 below could come only from Z.
  h.rec.key_up(Key::K);
  h.rec.key_down(Key::Z);
  h.step();
  EXPECT_EQ(h.player->last_controller(), 0u) << "Z is nothing now";
  h.rec.key_up(Key::Z);
  h.rec.tap(Key::S);
  h.step();
  // One bad binding does not undo the others: P, K, J and N took effect from the same settings,
  // and S still moves the rule from 0 to 1.
  EXPECT_EQ(h.player->machine()->recipe().rule, 1) << "the refused binding kept S";
  EXPECT_TRUE(h.text("K / J   A / B     Return   Start")) << "the hint names the keys as bound";
  EXPECT_TRUE(h.text("Arrows   Move     Shift   Select"));
  h.rec.tap(Key::M);
  h.step();
  // M must be tried before N. Once N has set this message, a press of M could no longer be told
  // apart.
  EXPECT_NE(h.player->message(), "Sound unavailable: no device here") << "M is no longer the sound key";
  h.rec.tap(Key::N);
  h.step();
  EXPECT_EQ(h.player->message(), "Sound unavailable: no device here");
  // Standard error still holds just the refusal: the failed sound went to the player's message
  // instead.
  EXPECT_EQ(h.err.str(), refused + "\n");
}

}  // namespace
