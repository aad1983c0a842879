#pragma once
// The Director panel: the chat column of the player window. update_director runs every frame,
// open or not, to collect the job's events and to reset the chat when access or the cartridge
// changes; draw_panel draws the open panel and takes its clicks and typing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "director/chat.hpp"
#include "director/proposal.hpp"
#include "shell/shell.hpp"

namespace lib {
class Machine;
}
namespace director {
class Job;
}

namespace panel {

/// One request and the answer it got.
using ChatEntry = director::Exchange;

/// Chat entries kept, at most.
inline constexpr std::size_t kChatEntries = 10;
/// The input takes characters while it holds at most this many bytes.
inline constexpr std::size_t kInputBytes = 999;

/// A quick request: its button label and the text it puts into the input.
struct QuickRequest {
  std::string_view label;
  std::string_view text;
};
inline constexpr QuickRequest kQuickRequests[3] = {
    {"Scan", "Inspect this scene. Identify controls, player, objects and likely game mechanics. No changes."},
    {"Remix",
     "Propose a 30 second SCAMPER collect challenge using the observed objects with heart art in 3D."},
    {"Art", "Replace my player with an original 8x8 star motif in 3D. Keep current gameplay rules."},
};

/// One drawn line of the chat.
struct ChatLine {
  std::string text;
  shell::Color color;
};

/// The chat as drawn lines, for the width it was wrapped to.
struct ChatLines {
  float width = 0;
  std::vector<ChatLine> lines;
};

/// Text wrapped for one width, kept until the text or the width changes.
struct Wrapped {
  std::string text;
  float width = -1;
  std::vector<std::string> lines;
};

/// What draw_panel keeps between frames so that a steady frame wraps and allocates nothing.
struct DrawnTexts {
  std::string input_text;  // the input box's text this frame (with the caret, or the hint)
  Wrapped input;
  Wrapped status;
  std::optional<director::Proposal> summarised;  // the proposal `summary` was made for
  Wrapped summary;
};

/// Drops a Director job where its type is known (the panel's source), so that this header
/// needs only its name.
struct JobDeleter {
  void operator()(director::Job* job) const;
};
/// The running Director job, if any.
using JobHandle = std::unique_ptr<director::Job, JobDeleter>;
/// `job` held by a handle.
JobHandle hold(director::Job job);

struct DirectorState {
  JobHandle job{};
  std::optional<director::Proposal> proposal{};  // the pending proposal
  std::string input{};                           // UTF-8
  std::vector<ChatEntry> chat{};                 // oldest first
  std::string status{};
  std::optional<ChatLines> lines{};
  std::uint64_t generation = 0;  // the machine generation this chat belongs to
  int scroll = 0;                // lines scrolled back from the end
  bool open = false;
  bool focused = false;  // the input has the keyboard
  bool access = false;   // the Director may be used (as last given to update_director)
  bool applying = false;

  DrawnTexts drawn{};
};

/// Every frame, before drawing. `access`: signed in with ChatGPT, the live switch on and the
/// bridge running.
void update_director(DirectorState& state, const lib::Machine& machine, bool access);

/// Draws the open panel in the column from `x`, `width` wide, down to `bottom`, and acts on its
/// clicks and keys. "Enable Live" sets `agent_enabled`.
void draw_panel(DirectorState& state, shell::Shell& shell, bool signed_in, bool& agent_enabled, bool bridge,
                float x, float width, float bottom);

}  // namespace panel
