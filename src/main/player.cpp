#include "main/player.hpp"

#include <algorithm>
#include <ostream>

#include "lib/rules.hpp"
#include "main/status.hpp"
#if TANDRY_MAIN_HAVE_LIVE
#include "live/bridge.hpp"
#else
namespace live {
class Bridge {};  // a build without the live bridge never starts one
}  // namespace live
#endif

namespace app {
namespace {

using shell::Key;

constexpr std::string_view kArtNames[4] = {"Original", "Spark", "Heart", "Leaf"};

// Stick travel past which the left stick counts as a direction.
constexpr float kStickThreshold = 0.5f;

// Puts the game back to its original graphics and controls; nothing is reloaded.
void restore(lib::Machine& machine) {
#if TANDRY_HAVE_REMIX
  machine.restore();
#else
  machine.set_rule(0);
  machine.set_voxel(false);
  if (machine.tiles() > 0) (void)machine.replace(machine.tile(), 0);
#endif
}

bool assist_active(const lib::Machine& machine) {
#if TANDRY_HAVE_REMIX && TANDRY_HAVE_MEANING
  return machine.remix().assist_active(machine.meaning());
#else
  (void)machine;
  return false;
#endif
}

}  // namespace

// Out of line so the header needs no bridge definition.
Player::~Player() = default;

Player::Player(lib::Launch launch, Pickers pickers, std::ostream& out, std::ostream& err,
               PlayerOptions options)
    : launch_(std::move(launch)), pickers_(std::move(pickers)), out_(out), err_(err), options_(options) {
  pending_path_ = launch_.path;
  pending_demo_ = (launch_.demo || launch_.smoke) && !pending_path_;
  open_picker_ = launch_.recipe.picker;
  message_ = "Choose a local .nes file to start";
}

void Player::fail(std::string text) {
  err_ << text << '\n';
  err_.flush();
  exit_code_ = 1;
}

bool Player::frame(shell::Shell& shell) {
  if (exit_code_) return false;
  const bool running = cartridge_ ? game_screen(shell, false) : start_screen(shell);
  first_frame_ = false;
  return running && !exit_code_;
}

base::Result<Cartridge> Player::load(const std::string& path, const lib::Recipe& recipe) {
  return load_cartridge(path, recipe);
}

bool Player::start_screen(shell::Shell& shell) {
  const shell::Input& in = shell.input();
  const float w = static_cast<float>(in.width), h = static_cast<float>(in.height);
  const float cx = w / 2 - 180, cy = h / 2;
  shell.clear(color::kBackground);
  shell.text("AI GAME    /    NES BRAMBIX", cx, cy - 92, 32, color::kMint);
  shell.text(first_chars(message_, 44), cx, cy - 45, 19, color::kWhite);
  const bool open_clicked = button(shell, "Open .nes", true, {cx, cy, 170, 44});
  const bool open_key = in.was_pressed(Key::O);
  if (open_clicked || open_key || open_picker_) {
    pending_path_ = pickers_.open ? pickers_.open() : std::nullopt;
    open_picker_ = false;
  }
  if (button(shell, "Library", false, {w / 2 + 10, cy, 170, 44})) {
    pending_path_ = pickers_.library ? pickers_.library() : std::nullopt;
  }
  shell.text("ROM stays on your Mac. Live starts off.", cx, cy + 91, 17, color::kGrey);

  std::optional<base::Result<Cartridge>> loaded;
  if (pending_path_) {
    const std::string path = std::move(*pending_path_);
    pending_path_.reset();
    loaded = load(path, launch_.recipe);
  } else if (pending_demo_) {
    pending_demo_ = false;
    auto demo = load_demo(launch_.recipe);
    // A build without the demo stays on the start screen; smoke mode then says so below.
    if (demo || lib::Machine::load_demo()) loaded = std::move(demo);
  }
  if (loaded) {
    if (*loaded) {
      enter_game(shell, std::move(**loaded));
      // The game screen runs in this same frame; the O press the start screen just answered
      // must not ask for the picker a second time.
      return game_screen(shell, open_key);
    }
    message_ = loaded->error();
  }
  if (launch_.smoke) {
    out_ << "Public player ready / no bundled cartridge\n";
    out_.flush();
    exit_code_ = 0;
    return false;
  }
  return true;
}

void Player::enter_game(shell::Shell& shell, Cartridge cartridge) {
  cartridge_.emplace(std::move(cartridge));
  pending_recipe_ = launch_.recipe;
  message_ = "Ready  /  Arrow keys to move";
  paused_ = browsing_ = inspecting_ = false;
  view_.reset(shell.input().mouse_x, shell.input().mouse_y);
  backlog_ = 0;
  (void)view_.create(shell);
#if TANDRY_MAIN_HAVE_LIVE
  if (options_.live) {
    if (auto bridge = live::Bridge::start()) bridge_ = std::make_unique<live::Bridge>(std::move(*bridge));
  }
#endif
  director_ = {};
  account_state_ = 0;
  // "--director" opens the panel at once; the account check without sign-in joins with the
  // account connection.
  if (launch_.director) director_.open = true;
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
  const shell::Input& in = shell.input();
  // 1. Smoke counter and script.
  ++smoke_counter_;
  if (launch_.smoke) {
    smoke_script();
    if (exit_code_) return false;  // the script ended the program
  }
  // 2. A pending picker.
  if (open_picker_) {
    pending_path_ = pickers_.open ? pickers_.open() : std::nullopt;
    open_picker_ = false;
  }
  // 3. A pending load; a failure keeps the old machine running.
  if (pending_path_) {
    const std::string path = std::move(*pending_path_);
    pending_path_.reset();
    const lib::Recipe recipe = pending_recipe_;
    pending_recipe_ = {};
    if (auto loaded = load(path, recipe)) {
      replace_cartridge(std::move(*loaded));
    } else {
      message_ = loaded.error();
    }
  }
  lib::Machine* machine = &cartridge_->machine;
  // 4. Keys that work anywhere on the game screen, unless the Director's input has them. The
  // Director toggle below clears the focus, but this frame's keys were still typed into it.
  const bool focused = director_.focused;
  if (!focused) {
    if (in.was_pressed(Key::O) && !open_key_served) {
      open_picker_ = true;
      pending_recipe_ = {};
    }
    if (in.was_pressed(Key::L)) agent_enabled_ = !agent_enabled_;
    if (in.was_pressed(Key::I)) inspecting_ = !inspecting_;
  }
  // 5. At most one live request.
#if TANDRY_MAIN_HAVE_LIVE
  if (bridge_ && bridge_->service(*machine, agent_enabled_)) {
    browsing_ = false;
    view_.forget_meshes();
    message_ = "Live configuration updated";
  }
#endif
  // 6. Window size; a small window only shows the notice.
  const int w = in.width, h = in.height;
  shell.clear(color::kBackground);
  if (!big_enough(w, h)) {
    shell.text("Enlarge the window to play", 30, 80, 26, color::kMint);
    return true;
  }
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  // 7. Director toggle.
  if (button(shell, director_.open ? "Game controls" : "AI Director", director_.open,
             {fw - 274, fh - 55, 246, 36})) {
    director_.open = !director_.open;
    director_.focused = false;
    browsing_ = false;
  }
  // 8. Layout.
  layout_ = layout(w, h, director_.open);
  const Layout& l = layout_;
  // 9-11. Logo, account and cartridge buttons.
  top_bar(shell);
  // 12. Side panel.
  shell.rect(l.panel, color::kPanel);
  // 13-14. The Director (its panel joins later) or the game controls.
  if (director_.open) {
    if (!focused && in.was_pressed(Key::Num0)) {
      restore(*machine);
      view_.forget_meshes();
    }
  } else {
    game_controls(shell, l);
  }
  // 15. Game area background.
  shell.rect(l.game, color::kGame);
  // 16. Emulation.
  if (!paused_ && !browsing_) advance(in, focused);
  // 17. The game area.
  if (browsing_) {
    if (auto tile = view_.draw_browser(shell, *machine, l.game)) {
      (void)machine->replace(*tile, std::max<std::uint8_t>(machine->recipe().art, 1));
      browsing_ = false;
      message_ = "Tile replaced   /   0 restores original";
    }
  } else if (machine->recipe().voxel) {
    view_.draw_voxel(shell, *machine, l.game);
  } else {
    view_.draw_2d(shell, *machine, l.game);
  }
  // 18. Heads-up line and inspect overlay.
  if (l.show_hud && !director_.open) {
    const std::string_view live = !bridge_ ? "Offline" : agent_enabled_ ? "Live" : "Local";
    view_.draw_hud(shell, *machine, l.column, live);
  }
  if (inspecting_ && !browsing_) view_.draw_overlay(shell, *machine, l.game);
  // 19. Mouse for the next frame's drag.
  view_.end_frame(in);
  // 20. Status line.
  status_line(shell);
  return true;
}

void Player::top_bar(shell::Shell& shell) {
  const shell::Input& in = shell.input();
  const float fw = static_cast<float>(in.width);
  shell.rect({24, 25, 5, 23}, color::kMint);
  shell.rect({32, 25, 5, 23}, color::kLilac);
  shell.rect({40, 25, 5, 23}, color::kOrange);
  if (layout_.show_tandry) shell.text("TANDRY", 58, 46, 32, color::kWhite);
  if (layout_.show_brambix) shell.text("NES  /  BRAMBIX", 175, 45, 22, color::kMint);

  // The account connection's poll and its connect/disconnect join here.
  (void)button(shell, account_label(account_state_), account_state_ == 3, {fw - 620, 18, 232, 36});

  if (button(shell, "Open .nes", true, {fw - 376, 18, 108, 36})) {
    open_picker_ = true;
    pending_recipe_ = {};
  }
  if (button(shell, "Library", false, {fw - 256, 18, 105, 36})) {
    pending_path_ = pickers_.library ? pickers_.library() : std::nullopt;
    pending_recipe_ = {};
  }
  if (button(shell, "Install", false, {fw - 139, 18, 116, 36})) {
    auto installed = install(cartridge_->rom, cartridge_->title);
    message_ = installed ? std::string("Installed locally") : installed.error();
  }
}

void Player::game_controls(shell::Shell& shell, const Layout& l) {
  const shell::Input& in = shell.input();
  lib::Machine& machine = cartridge_->machine;
  const float x = l.column, s = l.row_step;
  const float fh = static_cast<float>(in.height);

  shell.text(first_chars(cartridge_->title, 22), x, 114, 23, color::kWhite);
  shell.text(scratch_.format("iNES    /    MAPPER {:03}", machine.mapper()), x, 138, 17, color::kGrey);

  const bool voxel = machine.recipe().voxel;
  if (button(shell, "1   Original", !voxel, {x, 157, 118, 32}) || in.was_pressed(Key::Num1)) {
    machine.set_voxel(false);
    browsing_ = false;
  }
  if (button(shell, "2   Voxel", voxel, {x + 128, 157, 118, 32}) || in.was_pressed(Key::Num2)) {
    machine.set_voxel(true);
    browsing_ = false;
  }

  const float y1 = 157 + s + 13;
  shell.text("SCAMPER   /   INPUT", x, y1, 17, color::kLilac);
  const std::uint8_t rule = machine.recipe().rule;
  if (button(shell, lib::rule_label(rule, machine.demo()), rule != 0, {x, y1 + 9, 246, 32}) ||
      in.was_pressed(Key::S)) {
    machine.set_rule(static_cast<std::uint8_t>((rule + 1) % 8));
    message_ = "Input rule changed   /   S to cycle";
  }

  const float y2 = y1 + 9 + s + 14;
  shell.text("REPLACEMENT   /   CHR", x, y2, 17, color::kLilac);
  const float y3 = y2 + 9;
  float y4 = y3;
  if (machine.tiles() > 0) {
    if (button(shell, scratch_.format("Tile {:04}   /   Browse", machine.tile()), browsing_,
               {x, y3, 246, 32}) ||
        in.was_pressed(Key::T)) {
      browsing_ = !browsing_;
      view_.page() = static_cast<unsigned>(machine.tile() / 256);
    }
    const std::uint8_t art = machine.recipe().art;
    if (button(shell, kArtNames[art & 3], art != 0, {x, y3 + s, 246, 32}) || in.was_pressed(Key::R)) {
      (void)machine.replace(machine.tile(), static_cast<std::uint8_t>((art + 1) % 4));
      browsing_ = false;
      message_ = "CHR updated in memory   /   R to cycle";
    }
    y4 = y3 + s;
  } else {
    shell.text("CHR RAM   /   no ROM tiles", x, y3 + 18, 17, color::kGrey);
  }

  const float y5 = y4 + s + 6;
  if (button(shell, paused_ ? "Resume" : "Pause", false, {x, y5, 118, 32}) || in.was_pressed(Key::Space)) {
    paused_ = !paused_;
  }
  if (button(shell, "Restart", false, {x + 128, y5, 118, 32})) {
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
  if (button(shell, "Restore original", false, {x, y5 + s, 246, 32}) || in.was_pressed(Key::Num0)) {
    restore(cartridge_->machine);
    paused_ = browsing_ = false;
    message_ = "Original graphics and controls";
  }

  if (l.show_keys) {
    shell.text("Z / X   A / B     Enter   Start", x, fh - 119, 16, color::kGrey);
    shell.text("Arrows   Move     Shift   Select", x, fh - 96, 16, color::kGrey);
  }
}

std::uint64_t Player::controller(const shell::Input& in, bool focused) const {
  if (focused || director_.focused) return 0;
  const shell::Pad& pad = in.pad;
  const bool buttons[8] = {
      in.is_held(Key::Left) || pad.left || pad.stick_x < -kStickThreshold,
      in.is_held(Key::Right) || pad.right || pad.stick_x > kStickThreshold,
      in.is_held(Key::Up) || pad.up || pad.stick_y < -kStickThreshold,
      in.is_held(Key::Down) || pad.down || pad.stick_y > kStickThreshold,
      in.is_held(Key::Z) || pad.a,
      in.is_held(Key::X) || pad.b,
      in.is_held(Key::Return) || pad.start,
      in.is_held(Key::LeftShift) || pad.back,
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
  backlog_ += frames_owed(seconds, launch_.smoke, assist_active(machine),
                          lib::rule_speed(machine.recipe().rule, machine.demo()));
  while (backlog_ >= 1) {
    if (auto stepped = machine.step(last_controller_); !stepped) {
      message_ = stepped.error();
      paused_ = true;
      backlog_ = 0;
      return;
    }
    backlog_ -= 1;
  }
}

void Player::status_line(shell::Shell& shell) {
  const float y = static_cast<float>(shell.input().height) - 32;
  shell.text(status_text(cartridge_->machine, message_, status_scratch_), 24, y, 18, color::kMint);
}

}  // namespace app
