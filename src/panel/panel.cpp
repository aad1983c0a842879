#include "panel/panel.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "director/job.hpp"
#include "lib/machine.hpp"
#include "panel/look.hpp"
#include "panel/text.hpp"

namespace panel {
namespace {

using shell::Key;

constexpr float kLineStep = 19;
constexpr float kChatTop = 164;
constexpr std::string_view kIntro =
    "Scan the scene, remix the rules or redraw a sprite. Review changes before applying.";

void reset(DirectorState& state, const lib::Machine& machine, bool access) {
  state.job.reset();
  state.proposal.reset();
  state.input.clear();
  state.chat.clear();
  state.status.clear();
  state.lines.reset();
  state.scroll = 0;
  state.focused = false;
  state.applying = false;
  state.access = access;
  state.generation = machine.generation();
}

const std::vector<std::string>& wrapped(shell::Shell& shell, Wrapped& cache, std::string_view text,
                                        float width) {
  if (cache.width != width || cache.text != text) {
    if (text.data() != cache.text.data()) cache.text.assign(text);
    cache.width = width;
    wrap(shell, text, width, cache.lines);
  }
  return cache.lines;
}

void build_lines(shell::Shell& shell, DirectorState& state, float width) {
  ChatLines& built = state.lines.emplace();
  built.width = width;
  auto add = [&](std::string_view text, shell::Color color) {
    for (std::string& line : wrap(shell, text, width)) built.lines.push_back({std::move(line), color});
  };
  if (state.chat.empty()) {
    add(kIntro, color::kWhite);
    return;
  }
  for (const ChatEntry& entry : state.chat) {
    built.lines.push_back({"YOU", color::kMint});
    add(entry.request, color::kWhite);
    if (entry.answer.empty()) continue;
    built.lines.push_back({"CODEX", color::kLilac});
    add(entry.answer, color::kWhite);
  }
}

void send(DirectorState& state) {
  const std::string_view request = trim(state.input);
  if (request.empty()) return;
  state.job = hold(director::Job::ask(state.generation, director::prompt(state.chat, request)));
  state.lines.reset();
  state.chat.push_back({std::string(request), std::string()});
  if (state.chat.size() > kChatEntries) state.chat.erase(state.chat.begin());
  state.input.clear();
  state.focused = false;
  state.scroll = 0;
  state.status = "Asking Codex...";
}

void clear(DirectorState& state) {
  state.focused = false;
  state.lines.reset();
  state.chat.clear();
  state.status.clear();
  state.input.clear();
}

// Quick requests, focus, typing, the input box, Send and Clear. b is the button row's base.
void idle(DirectorState& state, shell::Shell& shell, float x, float w, float b) {
  const shell::Input& in = shell.input();
  const float quick_w = (w - 12) / 3;
  for (int i = 0; i < 3; ++i) {
    const QuickRequest& quick = kQuickRequests[i];
    if (button(shell, quick.label, false,
               {x + static_cast<float>(i) * (quick_w + 6), b - 143, quick_w, 29})) {
      state.input.assign(quick.text);
    }
  }

  if (in.left_pressed && in.mouse_y < b - 36 && !(in.mouse_y >= b - 143 && in.mouse_y < b - 113)) {
    state.focused = in.mouse_in(x, b - 105, w, 60);
  }

  bool enter = false;
  if (state.focused) {
    type_into(state.input, in.typed, kInputBytes);
    if (in.was_repeated(Key::Backspace)) erase_last(state.input);
    enter = in.was_pressed(Key::Return);
    if (in.was_pressed(Key::Escape)) state.focused = false;
  }

  shell.rect({x, b - 105, w, 60}, color::kBackground);
  if (state.focused) {
    shell.rect({x, b - 105, w, 2}, color::kMint);
    shell.rect({x, b - 47, w, 2}, color::kMint);
    shell.rect({x, b - 105, 2, 60}, color::kMint);
    shell.rect({x + w - 2, b - 105, 2, 60}, color::kMint);
  }
  std::string& shown = state.drawn.input_text;
  if (state.focused) {
    shown.assign(state.input).push_back('|');
  } else if (state.input.empty()) {
    shown.assign("Ask about this scene...");
  } else {
    shown.assign(state.input);
  }
  const std::vector<std::string>& lines = wrapped(shell, state.drawn.input, shown, w - 12);
  const std::size_t first = lines.size() > 3 ? lines.size() - 3 : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    shell.text(lines[i], x + 6, b - 88 + 18 * static_cast<float>(i - first), kTextSize, color::kWhite);
  }

  if (button(shell, "Send", true, {x, b - 36, 0.53f * w, 34}) || enter) send(state);
  if (button(shell, "Clear", false, {x + 0.53f * w + 8, b - 36, 0.47f * w - 8, 34})) clear(state);
}

// The pending proposal: its summary, icon and the Apply and Discard buttons. Returns where the
// chat ends.
float pending(DirectorState& state, shell::Shell& shell, float x, float w, float b) {
  const bool apply = button(shell, "Apply", true, {x, b - 36, 0.5f * w - 5, 34});
  const bool discard = button(shell, "Discard", false, {x + 0.5f * w + 5, b - 36, 0.5f * w - 5, 34});
  if (apply) {
    state.job = hold(director::Job::apply(*state.proposal));
    state.applying = true;
    state.status = "Applying...";
  }
  const std::optional<director::Icon> icon = state.proposal->icon();
  if (state.drawn.summarised != state.proposal) {
    state.drawn.summarised = state.proposal;
    state.drawn.summary.text = state.proposal->summary();
    state.drawn.summary.width = -1;
  }
  Wrapped& summary = state.drawn.summary;
  const std::vector<std::string>& lines = wrapped(shell, summary, summary.text, icon ? w - 49 : w);
  const float n = static_cast<float>(lines.size());
  const float t = b - 52 - std::max(kLineStep * n, 43.0f);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    shell.text(lines[i], x, t + kLineStep * static_cast<float>(i + 1), kTextSize, color::kMint);
  }
  if (icon) {
    for (std::size_t r = 0; r < icon->size(); ++r) {
      const std::string& row = (*icon)[r];
      for (std::size_t c = 0; c < row.size() && c < 8; ++c) {
        const shell::Color colour = row[c] == '1'   ? color::kLilac
                                    : row[c] == '2' ? color::kMint
                                    : row[c] == '3' ? color::kWhite
                                                    : color::kBackground;
        shell.rect({x + w - 40 + 5 * static_cast<float>(c), t + 4 + 5 * static_cast<float>(r), 5, 5}, colour);
      }
    }
  }
  if (apply || discard || state.applying) state.proposal.reset();
  return t;
}

void chat_view(DirectorState& state, shell::Shell& shell, float x, float w, float e) {
  const shell::Input& in = shell.input();
  if (!state.lines || state.lines->width != w) build_lines(shell, state, w);
  const std::vector<ChatLine>& chat = state.lines->lines;
  const std::vector<std::string>& status = wrapped(shell, state.drawn.status, state.status, w);
  const int n = static_cast<int>(chat.size() + status.size());

  if (in.mouse_x > x - 16) {
    if (in.wheel_y > 0) state.scroll += 2;
    if (in.wheel_y < 0) state.scroll = std::max(0, state.scroll - 2);
  }
  const int v = std::max(0, static_cast<int>(std::floor((e - 145) / kLineStep)));
  state.scroll = std::clamp(state.scroll, 0, std::max(0, n - v));

  const int first = std::max(0, n - v - state.scroll);
  const int count = std::min(v, n - first);
  for (int i = 0; i < count; ++i) {
    const int index = first + i;
    const float y = kChatTop + kLineStep * static_cast<float>(i);
    if (index < static_cast<int>(chat.size())) {
      shell.text(chat[index].text, x, y, kTextSize, chat[index].color);
    } else {
      shell.text(status[index - chat.size()], x, y, kTextSize, color::kMint);
    }
  }
}

// A job's final event: the reply, its proposal checked against the machine, or the failure.
void finish(DirectorState& state, const lib::Machine& machine, director::JobEvent event) {
  state.job.reset();
  state.applying = false;
  if (auto* reply = std::get_if<director::Reply>(&event)) {
    if (!state.chat.empty()) state.chat.back().answer = std::move(reply->answer);
    state.status.clear();
    if (reply->proposal) {
      if (auto valid = reply->proposal->validate(machine)) {
        state.proposal = std::move(reply->proposal);
      } else {
        state.status = "Not available: " + valid.error();
      }
    }
  } else if (std::holds_alternative<director::Applied>(event)) {
    state.status = "Applied   /   0 restores original";
    if (!state.chat.empty()) state.chat.back().answer += " [Applied]";
  } else if (auto* failed = std::get_if<director::Failed>(&event)) {
    state.status = std::move(failed->message);
  }
}

}  // namespace

void JobDeleter::operator()(director::Job* job) const {
  delete job;
}

JobHandle hold(director::Job job) {
  return JobHandle(new director::Job(std::move(job)));
}

void update_director(DirectorState& state, const lib::Machine& machine, bool access) {
  if (access != state.access || machine.generation() != state.generation) {
    reset(state, machine, access);
    return;
  }
  // Every event waiting is taken: a burst of progress lines (one per tool call) must not hold
  // back the reply behind it by a frame each.
  std::optional<director::JobEvent> event;
  while (state.job && (event = state.job->poll())) {
    state.lines.reset();
    state.scroll = 0;
    if (auto* progress = std::get_if<director::Progress>(&*event)) {
      state.status = std::move(progress->text);
      continue;
    }
    finish(state, machine, std::move(*event));
  }
}

void draw_panel(DirectorState& state, shell::Shell& shell, bool signed_in, bool& agent_enabled, bool bridge,
                float x, float w, float h) {
  shell.text("AI DIRECTOR", x, 114, 24, color::kMint);
  shell.text("CODEX", x + w - 58, 113, 17, color::kLilac);
  if (!state.access) {
    if (signed_in && bridge) {
      shell.text("Live access is off.", x, 155, 18, color::kWhite);
      if (button(shell, "Enable Live", true, {x, 179, w, 34})) agent_enabled = true;
    } else if (signed_in) {
      shell.text("Local bridge offline.", x, 155, 18, color::kWhite);
    } else {
      shell.text("Sign in with ChatGPT above.", x, 155, 18, color::kWhite);
    }
    shell.text("Chat shares text and scene", x, 249, 16, color::kGrey);
    shell.text("summaries. ROM stays local.", x, 270, 16, color::kGrey);
    return;
  }

  shell.text("Sends chat + scene to Codex", x, 137, 16, color::kGrey);
  const float b = h - 88;
  float end = 0;
  if (state.proposal) {
    end = pending(state, shell, x, w, b);
  } else if (state.job) {
    if (!state.applying && button(shell, "Cancel request", false, {x, b - 36, w, 34})) {
      state.job.reset();
      state.status = "Cancelled";
    }
    end = b - 56;
  } else {
    idle(state, shell, x, w, b);
    end = b - 157;
  }
  chat_view(state, shell, x, w, end);
}

}  // namespace panel
