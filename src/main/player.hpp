#pragma once
// The player loop: the program's main routine, run once per displayed frame. It shows the start
// screen until a cartridge runs, then the game screen: top bar, side panel, game area and status
// line. It owns the Machine, paces the emulation and serves the live bridge.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.hpp"
#include "lib/launch.hpp"
#include "lib/machine.hpp"
#include "main/cartridge.hpp"
#include "main/chooser.hpp"
#include "main/keys.hpp"
#include "main/layout.hpp"
#include "main/sound_out.hpp"
#include "main/views.hpp"
#include "panel/panel.hpp"
#include "shell/shell.hpp"

namespace live {
class Bridge;
}
namespace provider {
class AccountCheck;
}

namespace app {

/// The Director's chat, jobs and proposal, with its panel's `open` and `focused` flags.
using DirectorState = panel::DirectorState;

struct PlayerOptions {
  bool live = true;  // start the live bridge at the first load
  /// Pace as if every displayed frame took this long (benchmarks run unthrottled windows
  /// yet want a 60 Hz game); nothing uses the real frame time.
  std::optional<double> frame_seconds{};
  /// The user's settings and their file; by default in memory only, so tests write nothing.
  base::SettingsFile settings{};
  /// Opens the sound output when sound is turned on: the default device unless given.
  SoundOut::Opener open_audio{};
};

class Player {
 public:
  /// A player for a decided command line. Smoke-mode lines go to `out`, fatal smoke failures
  /// to `err`.
  Player(lib::Launch launch, Pickers pickers, std::ostream& out, std::ostream& err,
         PlayerOptions options = {});
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  /// One displayed frame. False when the program should end (see exit_code).
  bool frame(shell::Shell& shell);

  /// The exit status once the player decided to end; nothing while it runs.
  std::optional<int> exit_code() const { return exit_code_; }
  /// The status to end with when the window is closed: 1 when the cartridge named on the
  /// command line could not be loaded and nothing was played since, else 0.
  int closed_status() const { return launch_failed_ && !cartridge_ ? 1 : 0; }

  // What the loop holds, for the program's tests and benchmarks.
  bool on_game_screen() const { return cartridge_.has_value(); }
  lib::Machine* machine() { return cartridge_ ? &cartridge_->machine : nullptr; }
  const SoundOut& sound_out() const { return sound_out_; }
  const lib::Machine* machine() const { return cartridge_ ? &cartridge_->machine : nullptr; }
  const std::string& title() const { return cartridge_ ? cartridge_->title : empty_; }
  const std::vector<std::uint8_t>& rom() const { return cartridge_ ? cartridge_->rom : empty_rom_; }
  const std::string& message() const { return message_; }
  bool paused() const { return paused_; }
  /// Pauses or resumes as the Pause button does (for benchmarks that measure a paused game).
  void set_paused(bool paused) { paused_ = paused; }
  bool browsing() const { return browsing_; }
  /// The current save slot, 1 to 9.
  int slot() const { return slot_; }
  bool inspecting() const { return inspecting_; }
  bool agent_enabled() const { return agent_enabled_; }
  bool has_bridge() const { return bridge_ != nullptr; }
  double backlog() const { return backlog_; }
  /// The account connection's state, 0 to 8 (0 before the first cartridge).
  std::uint8_t account_state() const;
  /// The account connection (nothing before the first cartridge).
  provider::AccountCheck* connection() { return connection_.get(); }
  DirectorState& director() { return director_; }
  GameView& view() { return view_; }
  const Layout& geometry() const { return layout_; }
  /// The keys the actions answer to, from the settings' bindings.
  const KeyMap& keys() const { return keys_; }
  /// The user's settings as they are now.
  const base::Settings& settings() const { return options_.settings.get(); }
  /// The controller word the last paced frame used.
  std::uint64_t last_controller() const { return last_controller_; }

 private:
  // The start screen, drawn until a cartridge runs.
  bool start_screen(shell::Shell& shell);
  /// The recent cartridges' buttons under the start screen's note.
  void recent_buttons(shell::Shell& shell, const StartLayout& l);
  /// Keys that work on every screen, whatever has the keyboard: quit, fullscreen. False when
  /// the program should end.
  bool window_keys(shell::Shell& shell);
  /// Files dropped on the window this frame: the first is loaded as if chosen with Open.
  void take_drops(const shell::Input& input);
  /// Remembers a cartridge that loaded, newest first, in the recent list.
  void remember(const std::string& path);
  /// Reports a failed load: the message, and on standard error when the path came from
  /// outside the window (the command line, a drop).
  void load_failed(const std::string& path, const std::string& error);
  /// "Paused" over the game area.
  void paused_notice(shell::Shell& shell);
  void enter_game(shell::Shell& shell, Cartridge cartridge);

  /// One frame of the game screen, in drawing order. `open_key_served`: this frame's O press
  /// already opened the start screen's picker.
  bool game_screen(shell::Shell& shell, bool open_key_served);
  void smoke_script();
  /// Runs a picker the player asked for and loads the file it answered.
  void take_pending(shell::Shell& shell);
  void replace_cartridge(Cartridge cartridge);
  /// Keys that work anywhere on the game screen.
  void screen_keys(const shell::Input& input, bool open_key_served);
  /// The save-slot and rewind keys (main/state_keys.hpp).
  void state_keys(const shell::Input& input);
  /// Sound on or off as `on` says, the setting written; false when the output would not open.
  bool set_sound(bool on);
  void serve_live();
  void top_bar(shell::Shell& shell);
  /// The side panel: the game controls, or the Director's area.
  void side_panel(shell::Shell& shell, bool focused);
  void game_controls(shell::Shell& shell);
  void tile_controls(shell::Shell& shell);
  void restart();
  /// Runs the emulation for the frame and draws the game area's view over it.
  void game_area(shell::Shell& shell, bool focused);
  /// `focused`: the Director's input had the keyboard when this frame's keys were read.
  void advance(const shell::Input& input, bool focused);
  /// Plays the frames owed backwards while the rewind key is held.
  void rewind();
  void status_line(shell::Shell& shell);

  std::uint64_t controller(const shell::Input& input, bool focused) const;
  void ask_open_picker(shell::Shell& shell);
  void ask_library_picker(shell::Shell& shell);
  base::Result<Cartridge> load(const std::string& path, const lib::Recipe& recipe);
  void fail(std::string text);
  /// Changes a setting and writes the settings file; a failed write becomes the message.
  void change_settings(const std::function<void(base::Settings&)>& edit);

  lib::Launch launch_;
  Pickers pickers_;
  std::ostream& out_;
  std::ostream& err_;
  PlayerOptions options_;
  KeyMap keys_;

  std::optional<Cartridge> cartridge_;
  std::optional<std::string> pending_path_;
  bool pending_named_ = false;  // a failed load of pending_path_ is named on standard error too
  bool launch_failed_ = false;  // the command line's cartridge could not be loaded
  bool pending_demo_ = false;  // the built-in demo waits to be loaded as the first cartridge
  lib::Recipe pending_recipe_{};
  bool open_picker_ = false;
  std::string message_;
  bool paused_ = false;
  int slot_ = 1;            // the save slot F5 and F7 use, 1 to 9
  bool rewinding_ = false;  // the rewind key is held: frames go backwards
  SoundOut sound_out_;
  bool browsing_ = false;
  bool agent_enabled_ = false;
  bool inspecting_ = false;
  double backlog_ = 0;
  std::unique_ptr<live::Bridge> bridge_;
  DirectorState director_;
  std::unique_ptr<provider::AccountCheck> connection_;  // made at the first load, kept for good
  int smoke_counter_ = 0;
  bool first_frame_ = true;
  std::optional<int> exit_code_;
  std::uint64_t last_controller_ = 0;
  Layout layout_;
  GameView view_;
  Scratch scratch_;
  Scratch status_scratch_;
  Scratch status_wrap_scratch_;
  std::string empty_;
  std::vector<std::uint8_t> empty_rom_;
};

}  // namespace app
