#pragma once
// The file choosers: the system's own chooser program, run synchronously, answering with a
// path or nothing. macOS runs AppleScript through /usr/bin/osascript; Linux uses zenity's file
// selection when it is installed. Tests swap the program for a scripted stand-in.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace app {

/// A chooser program and its arguments (the program is looked up on PATH unless absolute).
struct ChooserCommand {
  std::string program;
  std::vector<std::string> args;
};

/// Runs the chooser with an empty standard input and waits for it. Nothing when it cannot
/// start, ends with a non-zero status or answers with invalid UTF-8; otherwise its answer
/// without trailing white space.
std::optional<std::string> choose(const ChooserCommand& command);

/// The "Open .nes" chooser command of this system.
ChooserCommand open_command();
/// The library chooser command of this system, starting in `folder`.
ChooserCommand library_command(const std::string& folder);

/// The two pickers the player calls; both block until the user answers.
struct Pickers {
  std::function<std::optional<std::string>()> open;
  std::function<std::optional<std::string>()> library;
};

/// The system's pickers; the library picker creates the library folder first and answers
/// nothing when it cannot.
Pickers system_pickers();

}  // namespace app
