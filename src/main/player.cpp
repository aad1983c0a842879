#include "main/player.hpp"

#include <algorithm>
#include <filesystem>
#include <ostream>

#include <fmt/format.h>

#include "base/os.hpp"
#include "director/job.hpp"
#include "lib/rules.hpp"
#include "live/bridge.hpp"
#include "main/slots.hpp"
#include "main/state_keys.hpp"
#include "main/status.hpp"
#include "provider/connection.hpp"

namespace app {
namespace {

using shell::Key;

#if defined(__APPLE__)
constexpr std::string_view kLocalNote = "ROM stays on your Mac. Live starts off.";
#else
constexpr std::string_view kLocalNote = "ROM stays on this computer. Live starts off.";
#endif

constexpr std::string_view kArtNames[4] = {"Original", "Spark", "Heart", "Leaf"};

// Stick travel past which the left stick counts as a direction.
constexpr float kStickThreshold = 0.5f;

}  // namespace

// Out of line so the header needs no bridge definition. A running Director job is cancelled
// and given a moment to stop its app-server child, so that no worker outlives the program
// mid-call.
Player::~Player() {
  director_ = {};
  (void)director::Job::settle(std::chrono::seconds(2));
}

std::uint8_t Player::account_state() const {
  return connection_ ? connection_->state() : 0;
}

Player::Player(lib::Launch launch, Pickers pickers, std::ostream& out, std::ostream& err,
               PlayerOptions options)
    : launch_(std::move(launch)), pickers_(std::move(pickers)), out_(out), err_(err), options_(std::move(options)) {
  pending_path_ = launch_.path;
  pending_named_ = pending_path_.has_value();
  pending_demo_ = (launch_.demo || launch_.smoke) && !pending_path_;
  open_picker_ = launch_.recipe.picker;
  message_ = launch_.director && !pending_path_ ? "Choose a local .nes file: the AI Director opens with it"
                                                 : "Choose a local .nes file to start";
  // Cartridges gone since they were opened leave the list, and the user is told which.
  std::vector<std::string> gone;
  for (const std::string& path : options_.settings.get().recent) {
    const auto info = base::os::status(path);
    if (!info || info->directory) gone.push_back(path);
  }
  if (!gone.empty()) {
    change_settings([&](base::Settings& s) {
      std::erase_if(s.recent, [&](const std::string& p) { return std::ranges::find(gone, p) != gone.end(); });
    });
    message_ = gone.size() == 1
                   ? fmt::format("{} is gone; removed from the recent cartridges",
                                 std::filesystem::path(gone[0]).filename().string())
                   : fmt::format("{} recent cartridges are gone; removed from the list", gone.size());
  }
  // Key bindings that could not be used, and a settings file that could not be used at all,
  // are said once, where the user looks first.
  std::string refused;
  keys_ = KeyMap::from(options_.settings.get().keys, refused);
  for (const std::optional<std::string>& problem : {options_.settings.problem(), std::optional(refused)}) {
    if (!problem || problem->empty()) continue;
    message_ = *problem;
    err_ << *problem << '\n';
    err_.flush();
  }
}

void Player::change_settings(const std::function<void(base::Settings&)>& edit) {
  if (auto changed = options_.settings.change(edit); !changed) message_ = changed.error();
}

void Player::fail(std::string text) {
  err_ << text << '\n';
  err_.flush();
  exit_code_ = 1;
}

bool Player::frame(shell::Shell& shell) {
  if (exit_code_) return false;
  // The window comes back as the user left it.
  if (first_frame_ && settings().fullscreen) shell.set_fullscreen(true);
  // Sound comes back on if the user left it on.
  if (first_frame_ && settings().sound) set_sound(true);
  if (!window_keys(shell)) return false;
  const bool running = cartridge_ ? game_screen(shell, false) : start_screen(shell);
  first_frame_ = false;
  return running && !exit_code_;
}

base::Result<Cartridge> Player::load(const std::string& path, const lib::Recipe& recipe) {
  return load_cartridge(path, recipe);
}

// A chooser holds the loop until it is answered. Keys and clicks that reached the player's
// window meanwhile were not meant for the game (an L would switch the agent's access, an O
// open a second chooser): they are dropped, so only input given after it counts.
void Player::ask_open_picker(shell::Shell& shell) {
  pending_path_ = pickers_.open ? pickers_.open() : std::nullopt;
  open_picker_ = false;
  shell.drop_pending_input();
}

void Player::ask_library_picker(shell::Shell& shell) {
  pending_path_ = pickers_.library ? pickers_.library() : std::nullopt;
  shell.drop_pending_input();
}

bool Player::window_keys(shell::Shell& shell) {
  const shell::Input& in = shell.input();
  // A modifier counts when it was down at any moment of the frame: a quick chord (the
  // modifier let go in the same frame as the key) is still a chord.
  const auto down = [&](Key left, Key right) { return in.was_down(left) || in.was_down(right); };
#if defined(__APPLE__)
  const bool command = down(Key::LeftGui, Key::RightGui);
#else
  const bool command = down(Key::LeftCtrl, Key::RightCtrl);
#endif
  if (command && in.was_pressed(Key::Q)) {
    exit_code_ = closed_status();  // as closing the window would
    return false;
  }
  const bool alt = down(Key::LeftAlt, Key::RightAlt);
  bool fullscreen = shell.fullscreen();
  if (in.was_pressed(keys_[Action::Fullscreen]) || (alt && in.was_pressed(Key::Return))) {
    fullscreen = !fullscreen;
  } else if (fullscreen && in.was_pressed(Key::Escape) && !director_.focused) {
    // Escape in the Director's input lets go of the input first, as it always has.
    fullscreen = false;
  }
  if (fullscreen != shell.fullscreen()) {
    shell.set_fullscreen(fullscreen);
    if (fullscreen != settings().fullscreen) change_settings([&](base::Settings& s) { s.fullscreen = fullscreen; });
  }
  return true;
}

void Player::take_drops(const shell::Input& in) {
  if (in.dropped.empty()) return;
  pending_path_ = in.dropped.front();
  pending_named_ = true;
}

void Player::remember(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  const std::string kept = ec ? path : full.lexically_normal().string();
  change_settings([&](base::Settings& s) {
    std::erase(s.recent, kept);
    s.recent.insert(s.recent.begin(), kept);
    if (s.recent.size() > base::kRecentCartridges) s.recent.resize(base::kRecentCartridges);
  });
}

void Player::load_failed(const std::string& path, const std::string& error) {
  message_ = error;
  if (pending_named_) {
    err_ << "tandry-console: " << path << ": " << error << '\n';
    err_.flush();
  }
  pending_named_ = false;
  // A recent cartridge gone since leaves the list.
  const auto& recent = settings().recent;
  if (std::ranges::find(recent, path) != recent.end() && !base::os::status(path)) {
    change_settings([&](base::Settings& s) { std::erase(s.recent, path); });
    message_ = fmt::format("{}: {}; removed from the recent cartridges",
                           std::filesystem::path(path).filename().string(), error);
  }
}

bool Player::start_screen(shell::Shell& shell) {
  const shell::Input& in = shell.input();
  const StartLayout l = start_layout(in.width, in.height);
  shell.clear(color::kBackground);
  // A message too long for one line wraps, and the lines above it move up to make room.
  const Wrapped lines = wrap_text(shell, message_, l.message.size, l.message_width, kMaxWrapLines, scratch_);
  const float up = kMessageLineStep * static_cast<float>(lines.count > 1 ? lines.count - 1 : 0);
  put(shell, "AI GAME    /    NES BRAMBIX", {l.title.x, l.title.baseline - up, l.title.size}, color::kMint);
  for (std::size_t i = 0; i < lines.count; ++i) {
    put(shell, lines.lines[i],
        {l.message.x, l.message.baseline - up + kMessageLineStep * static_cast<float>(i), l.message.size},
        color::kWhite);
  }
  const bool open_clicked = button(shell, "Open .nes", true, l.open);
  const bool open_key = in.was_pressed(keys_[Action::Open]);
  if (open_clicked || open_key || open_picker_) {
    ask_open_picker(shell);
    pending_named_ = false;
  }
  if (button(shell, "Library", false, l.library)) {
    ask_library_picker(shell);
    pending_named_ = false;
  }
  put(shell, kLocalNote, l.note, color::kGrey);
  recent_buttons(shell, l);
  take_drops(in);

  std::optional<base::Result<Cartridge>> loaded;
  std::string path;
  if (pending_path_) {
    path = std::move(*pending_path_);
    pending_path_.reset();
    loaded = load(path, launch_.recipe);
  } else if (pending_demo_) {
    pending_demo_ = false;
    loaded = load_demo(launch_.recipe);
  }
  if (loaded) {
    if (*loaded) {
      if (!path.empty()) remember(path);
      enter_game(shell, std::move(**loaded));
      // The game screen runs in this same frame; the O press the start screen just answered
      // must not ask for the picker a second time.
      return game_screen(shell, open_key);
    }
    if (pending_named_ && launch_.path && path == *launch_.path) launch_failed_ = true;
    load_failed(path, loaded->error());
  }
  if (launch_.smoke) {
    out_ << "Public player ready / no bundled cartridge\n";
    out_.flush();
    exit_code_ = 0;
    return false;
  }
  return true;
}

void Player::recent_buttons(shell::Shell& shell, const StartLayout& l) {
  const auto& recent = settings().recent;
  if (recent.empty() || l.first_recent.y + l.first_recent.h > l.bottom) return;
  put(shell, "RECENT", l.recent_heading, color::kLilac);
  shell::Rect at = l.first_recent;
  std::optional<std::string> chosen;
  for (const std::string& path : recent) {
    if (at.y + at.h > l.bottom) break;
    const std::string label =
        fmt::format("{}   /   {}", title_of(path), valid_utf8(std::filesystem::path(path).filename().string()));
    if (button(shell, fit_text(shell, label, label.size(), 19, at.w - 24, scratch_), false, at)) chosen = path;
    at.y += l.recent_step;
  }
  if (chosen) {
    pending_path_ = std::move(chosen);
    pending_named_ = false;
  }
}

void Player::enter_game(shell::Shell& shell, Cartridge cartridge) {
  cartridge_.emplace(std::move(cartridge));
  pending_recipe_ = launch_.recipe;
  message_ = "Ready  /  Arrow keys to move";
  paused_ = browsing_ = inspecting_ = false;
  view_.reset(shell.input().mouse_x, shell.input().mouse_y);
  backlog_ = 0;
  (void)view_.create(shell);
  if (options_.live) {
    if (auto bridge = live::Bridge::start()) bridge_ = std::make_unique<live::Bridge>(std::move(*bridge));
  }
  director_ = {};
  connection_ = std::make_unique<provider::AccountCheck>();
  if (launch_.director) {
    // "--director": the panel opens and the account is checked, never signed in from here.
    director_.open = true;
    connection_->connect(/*login=*/false);
  }
  agent_enabled_ = cartridge_->machine.demo();
  smoke_counter_ = 0;
}

void Player::replace_cartridge(Cartridge cartridge) {
  cartridge_.emplace(std::move(cartridge));
  agent_enabled_ = cartridge_->machine.demo();
  paused_ = browsing_ = false;
  view_.forget_meshes();
  message_ = "Local cartridge loaded";
}

void Player::smoke_script() {
  lib::Machine& machine = cartridge_->machine;
  switch (smoke_counter_) {
    case 5:
      machine.set_voxel(true);
      break;
    case 10:
      machine.set_rule(7);
      break;
    case 15:
      if (auto replaced = machine.replace(machine.tile(), 2); !replaced) fail(replaced.error());
      break;
    case 20:
      browsing_ = true;
      break;
    case 22:
      browsing_ = false;
      break;
    case 23:
      director_.open = true;
      break;
    case 24:
      if (!view_.has_meshes()) {
        fail("assertion failed: !batches.is_empty()");
      } else if (!director_.open) {
        fail("assertion failed: director.open");
      } else {
        out_ << "Native smoke OK: 2D + mesh + SCAMPER + CHR atlas + Director\n";
        out_.flush();
        exit_code_ = 0;
      }
      break;
    default:
      break;
  }
}

bool Player::game_screen(shell::Shell& shell, bool open_key_served) {
  ++smoke_counter_;
  if (launch_.smoke) {
    smoke_script();
    if (exit_code_) return false;  // the script ended the program
  }
  take_drops(shell.input());
  take_pending(shell);
  // The Director toggle below clears the focus, but this frame's keys were still typed into
  // the Director's input: read the focus once, before anything can change it.
  const bool focused = director_.focused;
  if (!focused) screen_keys(shell.input(), open_key_served);
  rewinding_ = false;
  if (!focused) state_keys(shell.input());
  if (!focused && shell.input().was_pressed(keys_[Action::Sound]) && set_sound(!sound_out_.on())) {
    message_ = sound_out_.on() ? "Sound on" : "Sound off";
  }
  serve_live();

  const shell::Input& in = shell.input();
  shell.clear(color::kBackground);
  if (!big_enough(in.width, in.height)) {
    put(shell, "Enlarge the window to play", kEnlargeNotice, color::kMint);
    return true;
  }
  if (button(shell, director_.open ? "Game controls" : "AI Director", director_.open,
             director_button(in.width, in.height))) {
    director_.open = !director_.open;
    director_.focused = false;
    browsing_ = false;
  }
  // Laid out after the toggle, so the panel already has this frame's width.
  layout_ = layout(in.width, in.height, director_.open, cartridge_->machine.tiles() > 0);
  top_bar(shell);
  side_panel(shell, focused);
  game_area(shell, focused);
  view_.end_frame(in);
  status_line(shell);
  return true;
}

void Player::take_pending(shell::Shell& shell) {
  if (open_picker_) {
    ask_open_picker(shell);
    pending_named_ = false;
  }
  if (!pending_path_) return;
  const std::string path = std::move(*pending_path_);
  pending_path_.reset();
  const lib::Recipe recipe = pending_recipe_;
  pending_recipe_ = {};
  // A failed load keeps the running game.
  if (auto loaded = load(path, recipe)) {
    remember(path);
    replace_cartridge(std::move(*loaded));
  } else {
    load_failed(path, loaded.error());
  }
}

void Player::screen_keys(const shell::Input& in, bool open_key_served) {
  if (in.was_pressed(keys_[Action::Open]) && !open_key_served) {
    open_picker_ = true;
    pending_recipe_ = {};
  }
  if (in.was_pressed(keys_[Action::Live])) agent_enabled_ = !agent_enabled_;
  if (in.was_pressed(keys_[Action::Inspect])) inspecting_ = !inspecting_;
}

void Player::state_keys(const shell::Input& in) {
  lib::Machine& machine = cartridge_->machine;
  if (in.was_pressed(keys_[StateAction::PreviousSlot])) {
    slot_ = slot_ == kFirstSlot ? kLastSlot : slot_ - 1;
    message_ = fmt::format("Slot {}", slot_);
  }
  if (in.was_pressed(keys_[StateAction::NextSlot])) {
    slot_ = slot_ == kLastSlot ? kFirstSlot : slot_ + 1;
    message_ = fmt::format("Slot {}", slot_);
  }
  if (in.was_pressed(keys_[StateAction::SaveSlot])) {
    auto saved = save_slot(machine, cartridge_->rom, slot_);
    message_ = saved ? fmt::format("Saved slot {}", slot_) : fmt::format("Slot {} not saved: {}", slot_, saved.error());
  }
  if (in.was_pressed(keys_[StateAction::LoadSlot])) {
    // A loaded slot is another moment of the game: a running remix ends (the machine sees to
    // it) and a proposal made for the scene before is no longer one to apply.
    if (auto loaded = load_slot(machine, cartridge_->rom, slot_); loaded) {
      if (!director_.applying) director_.proposal.reset();
      view_.forget_meshes();
      browsing_ = false;
      message_ = fmt::format("Loaded slot {}", slot_);
    } else {
      message_ = loaded.error();
    }
  }
  rewinding_ = in.is_held(keys_[StateAction::Rewind]);
}

void Player::serve_live() {
  // At most one request a frame, so an agent cannot starve the game.
  if (bridge_ && bridge_->service(cartridge_->machine, agent_enabled_)) {
    browsing_ = false;
    view_.forget_meshes();
    message_ = "Live configuration updated";
  }
}

void Player::top_bar(shell::Shell& shell) {
  const TopBar& t = layout_.top;
  shell.rect(t.logo[0], color::kMint);
  shell.rect(t.logo[1], color::kLilac);
  shell.rect(t.logo[2], color::kOrange);
  static constexpr std::string_view kTandry = "TANDRY", kBrambix = "NES  /  BRAMBIX";
  const LogoWords words = logo_words(layout_, shell.text_width(kTandry, t.tandry.size),
                                     shell.text_width(kBrambix, t.brambix.size));
  if (words.tandry) put(shell, kTandry, t.tandry, color::kWhite);
  if (words.brambix) put(shell, kBrambix, words.brambix_at, color::kMint);

  connection_->poll();
  const std::uint8_t state = connection_->state();
  if (button(shell, account_label(state), connection_->signed_in(), t.account)) {
    // Checking, in the browser or signed in: the click cancels or forgets; otherwise it checks
    // again and may open the sign-in.
    if (state == provider::account::kChecking || state == provider::account::kBrowser ||
        connection_->signed_in()) {
      connection_->disconnect();
    } else {
      connection_->connect(/*login=*/true);
    }
  }

  if (button(shell, "Open .nes", true, t.open)) {
    open_picker_ = true;
    pending_recipe_ = {};
  }
  if (button(shell, "Library", false, t.library)) {
    ask_library_picker(shell);
    pending_named_ = false;
    pending_recipe_ = {};
  }
  if (button(shell, "Install", false, t.install)) {
    auto installed = install(cartridge_->rom, cartridge_->title);
    message_ = installed ? std::string("Installed locally") : installed.error();
  }
}

void Player::side_panel(shell::Shell& shell, bool focused) {
  shell.rect(layout_.panel, color::kPanel);
  // Every frame, open or not, so that jobs are collected and a new cartridge resets the chat.
  const bool signed_in = connection_->signed_in();
  panel::update_director(director_, cartridge_->machine, signed_in && agent_enabled_ && bridge_ != nullptr);
  if (!director_.open) {
    game_controls(shell);
    return;
  }
  const shell::Input& in = shell.input();
  panel::draw_panel(director_, shell, signed_in, agent_enabled_, bridge_ != nullptr, layout_.column,
                    layout_.column_width, static_cast<float>(in.height));
  // Under "Sign in with ChatGPT above.": what to do when the account check found no Codex,
  // until a Retry finds it.
  if (!director_.access && connection_->state() == provider::account::kMissing) {
    const Wrapped lines = wrap_text(shell, "Codex is not installed: npm install -g @openai/codex", 16,
                                    layout_.column_width, 3, scratch_);
    for (std::size_t i = 0; i < lines.count; ++i)
      put(shell, lines.lines[i], {layout_.column, 180 + 19 * static_cast<float>(i), 16}, color::kMint);
  }
  // 0 restores the game while the input does not have the keyboard.
  if (!focused && in.was_pressed(keys_[Action::Restore])) {
    cartridge_->machine.restore();
    view_.forget_meshes();
  }
}

void Player::game_controls(shell::Shell& shell) {
  const shell::Input& in = shell.input();
  lib::Machine& machine = cartridge_->machine;
  const Controls& c = layout_.controls;

  // At most kTitleChars characters, and no wider than the panel's column.
  put(shell, fit_text(shell, cartridge_->title, kTitleChars, c.title.size, layout_.column_width, scratch_),
      c.title, color::kWhite);
  put(shell, scratch_.format("iNES    /    MAPPER {:03}", machine.mapper()), c.mapper, color::kGrey);

  const bool voxel = machine.recipe().voxel;
  if (button(shell, "1   Original", !voxel, c.original) || in.was_pressed(keys_[Action::View2d])) {
    machine.set_voxel(false);
    browsing_ = false;
  }
  if (button(shell, "2   Voxel", voxel, c.voxel) || in.was_pressed(keys_[Action::ViewVoxel])) {
    machine.set_voxel(true);
    browsing_ = false;
  }

  put(shell, "SCAMPER   /   INPUT", c.rule_heading, color::kLilac);
  const std::uint8_t rule = machine.recipe().rule;
  if (button(shell, lib::rule_label(rule, machine.demo()), rule != 0, c.rule) || in.was_pressed(keys_[Action::Rule])) {
    machine.set_rule(static_cast<std::uint8_t>((rule + 1) % 8));
    message_ = "Input rule changed   /   S to cycle";
  }

  put(shell, "REPLACEMENT   /   CHR", c.tile_heading, color::kLilac);
  if (machine.tiles() > 0) {
    tile_controls(shell);
  } else {
    put(shell, "CHR RAM   /   no ROM tiles", c.no_tiles, color::kGrey);
  }

  if (button(shell, paused_ ? "Resume" : "Pause", false, c.pause) || in.was_pressed(keys_[Action::Pause])) {
    paused_ = !paused_;
  }
  if (button(shell, "Restart", false, c.restart)) restart();
  if (button(shell, "Restore original", false, c.restore) || in.was_pressed(keys_[Action::Restore])) {
    cartridge_->machine.restore();
    paused_ = browsing_ = false;
    message_ = "Original graphics and controls";
  }

  if (layout_.show_keys) {
    // The hints name the keys as bound; on the defaults, in the words they always had.
    const auto name = [&](Action a) { return shell::key_name(keys_[a]); };
    if (keys_.is_default(Action::A) && keys_.is_default(Action::B) && keys_.is_default(Action::Start)) {
      put(shell, "Z / X   A / B     Enter   Start", c.keys[0], color::kGrey);
    } else {
      put(shell, scratch_.format("{} / {}   A / B     {}   Start", name(Action::A), name(Action::B), name(Action::Start)),
          c.keys[0], color::kGrey);
    }
    if (keys_.is_default(Action::Left) && keys_.is_default(Action::Right) && keys_.is_default(Action::Up) &&
        keys_.is_default(Action::Down) && keys_.is_default(Action::Select)) {
      put(shell, "Arrows   Move     Shift   Select", c.keys[1], color::kGrey);
    } else {
      put(shell,
          scratch_.format("{} {} {} {}   Move     {}   Select", name(Action::Left), name(Action::Right),
                          name(Action::Up), name(Action::Down), name(Action::Select)),
          c.keys[1], color::kGrey);
    }
  }
}

void Player::tile_controls(shell::Shell& shell) {
  const shell::Input& in = shell.input();
  lib::Machine& machine = cartridge_->machine;
  const Controls& c = layout_.controls;
  if (button(shell, scratch_.format("Tile {:04}   /   Browse", machine.tile()), browsing_, c.tile) ||
      in.was_pressed(keys_[Action::Tiles])) {
    browsing_ = !browsing_;
    view_.page() = static_cast<unsigned>(machine.tile() / kTilesPerPage);
  }
  const std::uint8_t art = machine.recipe().art;
  if (button(shell, kArtNames[art & 3], art != 0, c.art) || in.was_pressed(keys_[Action::Art])) {
    (void)machine.replace(machine.tile(), static_cast<std::uint8_t>((art + 1) % 4));
    browsing_ = false;
    message_ = "CHR updated in memory   /   R to cycle";
  }
}

void Player::restart() {
  lib::Machine& machine = cartridge_->machine;
  // Only load_demo makes a machine that knows it is the demo, which its rules and the live
  // switch go by; loading its image as a file would not.
  base::Result<lib::Machine> reloaded = std::unexpected(std::string());
  if (machine.demo()) {
    if (auto demo = load_demo(machine.recipe())) reloaded = std::move(demo->machine);
  } else {
    reloaded = lib::Machine::load(cartridge_->rom, machine.recipe());
  }
  if (reloaded) {
    cartridge_->machine = std::move(*reloaded);
    view_.forget_meshes();
    paused_ = browsing_ = false;
  }
}

void Player::game_area(shell::Shell& shell, bool focused) {
  const shell::Input& in = shell.input();
  lib::Machine& machine = cartridge_->machine;
  const Layout& l = layout_;
  shell.rect(l.game, color::kGame);
  if (!paused_ && !browsing_) {
    advance(in, focused);
  } else {
    sound_out_.pause();
  }
  if (browsing_) {
    if (auto tile = view_.draw_browser(shell, machine, l.game)) {
      (void)machine.replace(*tile, std::max<std::uint8_t>(machine.recipe().art, 1));
      browsing_ = false;
      message_ = "Tile replaced   /   0 restores original";
    }
  } else if (machine.recipe().voxel) {
    view_.draw_voxel(shell, machine, l.game);
  } else {
    view_.draw_2d(shell, machine, l.game);
  }
  if (l.show_hud && !director_.open) {
    const std::string_view live = !bridge_ ? "Offline" : agent_enabled_ ? "Live" : "Local";
    view_.draw_hud(shell, machine, l.hud, live);
  }
  if (inspecting_ && !browsing_) view_.draw_overlay(shell, machine, l.game);
  if (paused_ && !browsing_) paused_notice(shell);
}

void Player::paused_notice(shell::Shell& shell) {
  static constexpr std::string_view kPaused = "Paused";
  constexpr float kSize = 26;
  const shell::Rect& g = layout_.game;
  const float w = shell.text_width(kPaused, kSize);
  const float cx = g.x + g.w / 2, cy = g.y + g.h / 2;
  shell.rect({cx - w / 2 - 18, cy - 26, w + 36, 44}, color::kOverlay, 0.85f);
  put(shell, kPaused, {cx - w / 2, cy + 4, kSize}, color::kMint);
}

std::uint64_t Player::controller(const shell::Input& in, bool focused) const {
  if (focused || director_.focused) return 0;
  const shell::Pad& pad = in.pad;
  const bool buttons[8] = {
      in.is_held(keys_[Action::Left]) || pad.left || pad.stick_x < -kStickThreshold,
      in.is_held(keys_[Action::Right]) || pad.right || pad.stick_x > kStickThreshold,
      in.is_held(keys_[Action::Up]) || pad.up || pad.stick_y < -kStickThreshold,
      in.is_held(keys_[Action::Down]) || pad.down || pad.stick_y > kStickThreshold,
      in.is_held(keys_[Action::A]) || pad.a,
      in.is_held(keys_[Action::B]) || pad.b,
      // Alt+Return is the fullscreen key, not Start.
      (in.is_held(keys_[Action::Start]) && !in.is_held(Key::LeftAlt) && !in.is_held(Key::RightAlt)) || pad.start,
      in.is_held(keys_[Action::Select]) || pad.back,
  };
  std::uint64_t word = 0;
  for (int i = 0; i < 8; ++i) {
    if (buttons[i]) word |= std::uint64_t{1} << (8 * i);
  }
  return word;
}

void Player::advance(const shell::Input& in, bool focused) {
  lib::Machine& machine = cartridge_->machine;
  last_controller_ = controller(in, focused);
  const double seconds = options_.frame_seconds ? *options_.frame_seconds : in.frame_seconds;
  backlog_ += frames_owed(seconds, launch_.smoke, machine.remix().assist_active(machine.meaning()),
                          lib::rule_speed(machine.recipe().rule, machine.demo()));
  if (sound_out_.on()) backlog_ = pace_for_sound(backlog_);
  // Every machine the player runs keeps the last seconds, whoever made it.
  if (!machine.history()) machine.keep_history(true);
  if (rewinding_) {
    sound_out_.pause();  // backwards is silent
    rewind();
    return;
  }
  while (backlog_ >= 1) {
    if (auto stepped = machine.step(last_controller_, sound_out_.sound()); !stepped) {
      message_ = stepped.error();
      paused_ = true;
      backlog_ = 0;
      return;
    }
    backlog_ -= 1;
  }
  sound_out_.deliver(static_cast<float>(settings().volume) / base::kMaxVolume,
                     frames_owed(1.0 / 60, false, machine.remix().assist_active(machine.meaning()),
                                 lib::rule_speed(machine.recipe().rule, machine.demo())));
}

bool Player::set_sound(bool on) {
  const SoundOut::Opener& open = options_.open_audio ? options_.open_audio : SoundOut::Opener(shell::Audio::open);
  if (auto set = sound_out_.set(on, open); !set) {
    message_ = set.error();
    return false;
  }
  if (settings().sound != on) change_settings([on](base::Settings& s) { s.sound = on; });
  return true;
}

// Backwards at the pace frames would go forwards; at the oldest kept frame the game stands.
void Player::rewind() {
  lib::Machine& machine = cartridge_->machine;
  while (backlog_ >= 1) {
    auto back = machine.step_back();
    if (!back) {
      message_ = back.error();
      paused_ = true;
      backlog_ = 0;
      return;
    }
    if (!*back) {
      message_ = "Rewound as far as kept";
      backlog_ = 0;
      return;
    }
    message_ = "Rewinding";
    backlog_ -= 1;
  }
}

void Player::status_line(shell::Shell& shell) {
  // A long message wraps over up to three lines, the first moving up, rather than being cut.
  const Wrapped lines = wrap_text(shell, status_text(cartridge_->machine, message_, status_scratch_),
                                  layout_.status.size, layout_.status_width, kStatusLines, status_wrap_scratch_);
  const float half_step = kStatusLineStep / 2;
  const float first = layout_.status.baseline - half_step * static_cast<float>(lines.count > 1 ? lines.count - 1 : 0);
  for (std::size_t i = 0; i < lines.count; ++i) {
    put(shell, lines.lines[i],
        {layout_.status.x, first + kStatusLineStep * static_cast<float>(i), layout_.status.size}, color::kMint);
  }
}

}  // namespace app
