// The Director panel through the recording shell, in a loop of the test's own with the demo
// machine and its bridge: access states, typing, quick requests, Send and Clear, wrapping and
// scrolling, proposals with Apply and Discard, and the reset on a cartridge change.
#include "panel/panel.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "director/job.hpp"
#include "harness.hpp"
#include "panel/look.hpp"
#include "panel/text.hpp"
#include "turn.hpp"

namespace {

// Every job's worker is joined before the process ends: one left finished and unjoined at exit
// is a leaked thread to the thread sanitizer (the player itself settles its jobs as it quits).
class JoinJobWorkers : public ::testing::Environment {
 public:
  void TearDown() override { (void)director::Job::settle(std::chrono::seconds(5)); }
};
[[maybe_unused]] ::testing::Environment* const kJoinJobWorkers =
    ::testing::AddGlobalTestEnvironment(new JoinJobWorkers);

using director_test::Script;
using nlohmann::json;
using panel_test::Harness;

// A Codex that cannot be started, so that a Send fails at once with "Could not start Codex".
class NoCodex {
 public:
  NoCodex() : bin_("TANDRY_CODEX_BIN", dir_ / "codex") {
    provider_test::write_file(dir_ / "codex", "#!/bin/sh\n");
    ::chmod((dir_ / "codex").c_str(), 0644);
  }

 private:
  provider_test::TempDir dir_;
  provider_test::ScopedEnv bin_;
};

TEST(PanelAccess, EachStateSaysWhatIsMissing) {
  struct Case {
    Harness::Options options;
    std::string_view line;
    bool enable_button;
  };
  const Case cases[] = {
      {{.signed_in = false, .agent_enabled = true, .bridge = true}, "Sign in with ChatGPT above.", false},
      {{.signed_in = false, .agent_enabled = false, .bridge = false}, "Sign in with ChatGPT above.", false},
      {{.signed_in = true, .agent_enabled = true, .bridge = false}, "Local bridge offline.", false},
      {{.signed_in = true, .agent_enabled = false, .bridge = true}, "Live access is off.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Harness h(c.options);
    h.frame();
    const auto line = h.rec.find_text(c.line);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->x, h.x());
    EXPECT_EQ(line->baseline, 155);
    EXPECT_EQ(h.shows("Enable Live"), c.enable_button);
    EXPECT_TRUE(h.shows("AI DIRECTOR"));
    EXPECT_TRUE(h.shows("CODEX"));
    EXPECT_EQ(h.rec.find_text("Chat shares text and scene")->baseline, 249);
    EXPECT_EQ(h.rec.find_text("summaries. ROM stays local.")->baseline, 270);
    EXPECT_FALSE(h.shows("Send")) << "nothing else is drawn";
    EXPECT_FALSE(h.shows("Sends chat + scene to Codex"));
  }

  Harness off({.signed_in = true, .agent_enabled = false, .bridge = true});
  off.frame();
  off.click("Enable Live");
  EXPECT_TRUE(off.agent_enabled);
  off.frame();
  EXPECT_TRUE(off.state.access);
  EXPECT_TRUE(off.shows("Sends chat + scene to Codex"));
  EXPECT_TRUE(off.shows("Send"));
  EXPECT_TRUE(off.shows("Ask about this scene..."));
  EXPECT_TRUE(off.rec.find_text_containing("Scan the scene")) << "the empty chat shows its introduction";
  EXPECT_EQ(off.rec.find_text("AI DIRECTOR")->size, 24);
  EXPECT_EQ(off.rec.find_text("CODEX")->x, off.x() + off.width() - 58);
}

TEST(PanelTyping, FocusCharactersBackspaceEscapeAndTheByteLimit) {
  Harness h;
  h.frame();
  h.rec.type("ignored");
  h.frame();
  EXPECT_EQ(h.state.input, "") << "without focus nothing is typed";

  h.focus();
  EXPECT_TRUE(h.state.focused);
  h.rec.type("h\xC3\xA9llo\x01\t\x7F wor\xC2\x85ld");  // control characters, C1 included, are left out
  h.frame();
  EXPECT_EQ(h.state.input, "h\xC3\xA9llo world");
  EXPECT_TRUE(h.shows("h\xC3\xA9llo world|")) << "the caret follows the text";
  h.rec.tap(shell::Key::Backspace);
  h.frame();
  EXPECT_EQ(h.state.input, "h\xC3\xA9llo worl");
  for (int i = 0; i < 8; ++i) {
    h.rec.key_repeat(shell::Key::Backspace);
    h.frame();
  }
  EXPECT_EQ(h.state.input, "h\xC3\xA9") << "held Backspace repeats, a two-byte character goes whole";
  h.rec.tap(shell::Key::Escape);
  h.frame();
  EXPECT_FALSE(h.state.focused);
  EXPECT_TRUE(h.shows("h\xC3\xA9")) << "the input without the caret";

  // Focus follows presses above the button row, except in the quick-request row.
  h.focus();
  h.rec.click(h.x() + 5, h.base() - 130);  // quick-request row, between buttons
  h.frame();
  EXPECT_TRUE(h.state.focused);
  h.rec.click(100, 300);  // the game area
  h.frame();
  EXPECT_FALSE(h.state.focused);

  // At most 999 bytes before a character is taken.
  h.state.input = std::string(998, 'a');
  h.focus();
  h.rec.type("bcd");
  h.frame();
  EXPECT_EQ(h.state.input, std::string(998, 'a') + "bc") << "taken at 998 and 999 bytes, not at 1000";
  h.state.input = std::string(999, 'a');
  h.rec.type("\xF0\x9F\x98\x80x");
  h.frame();
  EXPECT_EQ(h.state.input, std::string(999, 'a') + "\xF0\x9F\x98\x80") << "a 4-byte character at 999 bytes";
  h.rec.tap(shell::Key::Backspace);
  h.frame();
  EXPECT_EQ(h.state.input, std::string(999, 'a')) << "Backspace still works";
}

TEST(PanelTyping, InputBoxShowsTheLastThreeWrappedLines) {
  Harness h;
  h.frame();
  const auto hint = h.rec.find_text("Ask about this scene...");
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->x, h.x() + 6);
  EXPECT_EQ(hint->baseline, h.base() - 88);
  h.focus();
  std::string many;
  for (int i = 1; i <= 40; ++i) many += "word" + std::to_string(i) + " ";
  h.state.input = many;
  h.frame();
  const auto lines = panel::wrap(h.rec, many + "|", h.width() - 12);
  ASSERT_GT(lines.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto drawn = h.rec.find_text(lines[lines.size() - 3 + i]);
    ASSERT_TRUE(drawn) << lines[lines.size() - 3 + i];
    EXPECT_EQ(drawn->baseline, h.base() - 88 + 18 * static_cast<float>(i));
  }
  EXPECT_FALSE(h.shows(lines[lines.size() - 4]));
  bool outline = false;
  for (const auto& r : h.rec.rects())
    outline |= r.rect.w == h.width() && r.rect.h == 2 && r.color == panel::color::kMint;
  EXPECT_TRUE(outline) << "a focused input has a mint outline";
}

TEST(PanelRequests, QuickRequestsReplaceTheInputAndDoNotSend) {
  Harness h;
  h.frame();
  h.state.input = "something";
  for (const panel::QuickRequest& q : panel::kQuickRequests) {
    h.click(q.label);
    EXPECT_EQ(h.state.input, q.text);
    EXPECT_FALSE(h.state.job);
    EXPECT_TRUE(h.state.chat.empty());
  }
  const auto remix = h.rec.find_text("Remix");
  ASSERT_TRUE(remix);
  EXPECT_NEAR(remix->baseline, h.base() - 143 + 29.0f / 2 + 6, 0.01);
}

TEST(PanelRequests, SendClearAndTheChatLimit) {
  NoCodex no_codex;
  Harness h;
  h.frame();
  h.state.input = "   ";
  h.click("Send");
  EXPECT_FALSE(h.state.job) << "white space only sends nothing";
  EXPECT_TRUE(h.state.chat.empty());

  h.focus();
  h.state.input = "  \xE3\x80\x80word\t ";  // an ideographic space is white space too
  h.rec.tap(shell::Key::Return);
  h.frame();
  ASSERT_EQ(h.state.chat.size(), 1u);
  EXPECT_EQ(h.state.chat[0].request, "word");
  EXPECT_EQ(h.state.input, "");
  EXPECT_FALSE(h.state.focused);
  const auto you = h.rec.find_text("YOU");
  const auto word = h.rec.find_text("word");
  ASSERT_TRUE(you && word);
  EXPECT_EQ(word->baseline, you->baseline + 19) << "YOU above the request";
  EXPECT_TRUE(h.shows("Asking Codex...") || h.shows("Could not start Codex"));
  EXPECT_TRUE(h.frames_until([&] { return !h.state.job; }));
  h.frame();
  EXPECT_EQ(h.state.status, "Could not start Codex");
  EXPECT_TRUE(h.shows("Could not start Codex"));
  EXPECT_EQ(h.state.chat[0].answer, "") << "a failed ask leaves the answer empty";

  // Ten entries at most: the eleventh request drops the first.
  h.state.chat.clear();
  for (int i = 1; i <= 10; ++i) h.state.chat.push_back({"request " + std::to_string(i), "answer"});
  h.state.lines.reset();
  h.state.input = "eleven";
  h.click("Send");
  ASSERT_EQ(h.state.chat.size(), 10u);
  EXPECT_EQ(h.state.chat.front().request, "request 2");
  EXPECT_EQ(h.state.chat.back().request, "eleven");
  EXPECT_TRUE(h.frames_until([&] { return !h.state.job; }));

  h.state.input = "left over";
  h.focus();
  h.click("Clear");
  EXPECT_TRUE(h.state.chat.empty());
  EXPECT_EQ(h.state.input, "");
  EXPECT_EQ(h.state.status, "");
  EXPECT_FALSE(h.state.focused);
  h.frame();
  EXPECT_TRUE(h.rec.find_text_containing("Scan the scene"));
}

TEST(PanelChat, WrappingRules) {
  shell::Recorder rec;
  struct Case {
    std::string_view text;
    float limit;
    std::vector<std::string> lines;
    std::string_view why;
  };
  const float wide = 1000;
  const std::vector<Case> cases = {
      {"", wide, {""}, "an empty text is one empty line"},
      {"a\n\nb", wide, {"a", "", "b"}, "empty source lines stay"},
      {"a\r\nb", wide, {"a", "b"}, "a carriage return before a line feed is dropped"},
      {"  one   two\tthree  ",
       wide,
       {"one   two three"},
       "spacing within a line is kept, at its ends dropped"},
      {"Applied   /   0 restores original",
       wide,
       {"Applied   /   0 restores original"},
       "a status as written"},
      {"one\xE3\x80\x80two\xC2\xA0three", wide, {"one two three"}, "Unicode white space separates words"},
  };
  for (const Case& c : cases) EXPECT_EQ(panel::wrap(rec, c.text, c.limit), c.lines) << c.why;

  const std::string text = "The quick brown fox jumps over the lazy dog and keeps running far away";
  const float limit = rec.text_width("The quick brown fox", panel::kTextSize);
  const auto lines = panel::wrap(rec, text, limit);
  EXPECT_EQ(lines.front(), "The quick brown fox");
  std::string joined;
  for (const std::string& line : lines) {
    EXPECT_LE(rec.text_width(line, panel::kTextSize), limit) << line;
    joined += (joined.empty() ? "" : " ") + line;
  }
  EXPECT_EQ(joined, text) << "nothing lost, nothing broken inside a word";
  const auto spaced = panel::wrap(rec, "The quick brown fox   jumps", limit);
  EXPECT_EQ(spaced, (std::vector<std::string>{"The quick brown fox", "jumps"}))
      << "a break takes the spacing";

  const std::string long_word(55, 'm');
  const float narrow = rec.text_width("mmmmmmmmmm", panel::kTextSize);
  const auto broken = panel::wrap(rec, "ab " + long_word + " cd", narrow);
  ASSERT_GE(broken.size(), 7u);
  EXPECT_EQ(broken[0], "ab") << "the line ends before a word wider than the limit";
  EXPECT_EQ(broken[1], "mmmmmmmmmm") << "broken where the next character would cross";
  EXPECT_EQ(broken[6], "mmmmm cd") << "the rest of the word goes on with the next words";
  const auto tiny = panel::wrap(rec, "\xC3\xA9\xC3\xA9", 1);
  EXPECT_EQ(tiny, (std::vector<std::string>{"\xC3\xA9", "\xC3\xA9"}))
      << "at least one character a line, never half";
}

// Puts `n` entries "request i" / "answer i" into the chat, to be wrapped anew.
void fill_chat(Harness& h, int n) {
  for (int i = 1; i <= n; ++i)
    h.state.chat.push_back({"request " + std::to_string(i), "answer " + std::to_string(i)});
  h.state.lines.reset();
}

TEST(PanelChat, NewestLinesShownWheelScrollsBackTwoAtATime) {
  Harness h;
  h.frame();
  fill_chat(h, 20);
  h.frame();
  // YOU, request, CODEX, answer for each entry, and the empty status line.
  const int n = 20 * 4 + 1;
  const int v = static_cast<int>((h.base() - 157 - 145) / 19);
  auto first_shown = [&] {
    for (const auto& t : h.rec.texts()) {
      if (t.baseline == 164 && t.x == h.x()) return t.text;
    }
    return std::string("(none)");
  };
  auto line = [&](int index) {  // the chat's line `index`, from 0
    const int entry = index / 4;
    switch (index % 4) {
      case 0:
        return std::string("YOU");
      case 1:
        return "request " + std::to_string(entry + 1);
      case 2:
        return std::string("CODEX");
      default:
        return "answer " + std::to_string(entry + 1);
    }
  };
  EXPECT_EQ(first_shown(), line(n - v)) << "the newest lines fill the view";
  EXPECT_TRUE(h.shows("answer 20"));

  h.rec.move_mouse(h.x() + 10, 300);
  h.rec.scroll(1);
  h.frame();
  EXPECT_EQ(h.state.scroll, 2);
  EXPECT_EQ(first_shown(), line(n - v - 2));
  h.rec.move_mouse(h.x() - 20, 300);
  h.rec.scroll(1);
  h.frame();
  EXPECT_EQ(h.state.scroll, 2) << "the wheel over the game area does not scroll the chat";
  h.rec.move_mouse(h.x() - 15, 300);
  for (int i = 0; i < 100; ++i) {
    h.rec.scroll(1);
    h.frame();
  }
  EXPECT_EQ(h.state.scroll, n - v) << "stops at the first line";
  EXPECT_EQ(first_shown(), "YOU");
  EXPECT_TRUE(h.shows("request 1"));
  h.rec.scroll(-1);
  h.frame();
  EXPECT_EQ(h.state.scroll, n - v - 2);
  for (int i = 0; i < 100; ++i) {
    h.rec.scroll(-1);
    h.frame();
  }
  EXPECT_EQ(h.state.scroll, 0);
}

TEST(PanelProposal, SummaryIconApplyAndDiscard) {
  Harness h;
  h.run_game = true;
  h.frame();
  h.find_player();
  h.state.chat.push_back({"Remix", "A collect challenge."});
  auto patch =
      remix::read_patch(R"({"target":"objects","art":2,"goal":"collect","seconds":30,"voxel":true})");
  ASSERT_TRUE(patch) << patch.error();
  h.state.proposal = director::Proposal::apply(*patch, h.machine().generation());
  h.frame();
  ASSERT_TRUE(h.shows("Apply"));
  ASSERT_TRUE(h.shows("Discard"));
  EXPECT_FALSE(h.shows("Send")) << "no input while a proposal waits";
  // The summary is wrapped to the width less the icon's, its block above the buttons.
  const auto lines = panel::wrap(h.rec, "3D / Objects  / Heart / Collect / 30s / Original", h.width() - 49);
  const float t = h.base() - 52 - std::max(19.0f * static_cast<float>(lines.size()), 43.0f);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto line = h.rec.find_text(lines[i]);
    ASSERT_TRUE(line) << lines[i];
    EXPECT_EQ(line->baseline, t + 19 * static_cast<float>(i + 1));
    EXPECT_EQ(line->x, h.x());
    EXPECT_EQ(line->color, panel::color::kMint);
  }
  // The heart's first row, 01100110: background, lilac, lilac, background...
  int lilac = 0;
  for (const auto& r : h.rec.rects()) {
    if (r.rect.w == 5 && r.rect.h == 5 && r.rect.y == t + 4 && r.color == panel::color::kLilac) ++lilac;
  }
  EXPECT_EQ(lilac, 4);

  h.click("Discard");
  EXPECT_FALSE(h.state.proposal);
  h.frame();
  EXPECT_TRUE(h.shows("Send"));
  EXPECT_EQ(h.machine().remix().patch.goal, remix::Goal::Off);

  h.state.proposal = director::Proposal::apply(*patch, h.machine().generation());
  h.frame();
  h.click("Apply");
  EXPECT_FALSE(h.state.proposal);
  EXPECT_TRUE(h.state.applying);
  EXPECT_EQ(h.state.status, "Applying...");
  // Held in flight for a frame: served at once, an apply may end in the very next frame.
  h.serve_bridge = false;
  h.frame();
  EXPECT_FALSE(h.shows("Cancel request")) << "an apply cannot be cancelled";
  EXPECT_TRUE(h.shows("Applying..."));
  h.serve_bridge = true;
  ASSERT_TRUE(h.frames_until([&] { return !h.state.job; }));
  h.frame();
  EXPECT_EQ(h.state.status, "Applied   /   0 restores original");
  EXPECT_EQ(h.state.chat.back().answer, "A collect challenge. [Applied]");
  EXPECT_TRUE(h.shows("A collect challenge. [Applied]"));
  EXPECT_EQ(h.machine().remix().patch.goal, remix::Goal::Collect) << "Apply ran it through the bridge";
  EXPECT_TRUE(h.machine().recipe().voxel);
}

TEST(PanelProposal, ResetProposalHasNoIconAndAStaleOneIsRefusedByTheWindow) {
  Harness h;
  h.frame();
  h.state.proposal = director::Proposal::reset(h.machine().generation());
  h.frame();
  const auto summary = h.rec.find_text("Restore original graphics and rules");
  ASSERT_TRUE(summary);
  for (const auto& r : h.rec.rects()) EXPECT_FALSE(r.rect.w == 5 && r.rect.h == 5) << "no icon";

  h.state.proposal = director::Proposal::reset(h.machine().generation() - 1);
  h.frame();
  h.click("Apply");
  ASSERT_TRUE(h.frames_until([&] { return !h.state.job; }));
  EXPECT_EQ(h.state.status, "Cartridge changed. Inspect again");
}

// A whole ask through the panel: Send, the stand-in's turn, the reply with its proposal.
TEST(PanelProposal, ReplyFromATurn) {
  Harness h;
  h.run_game = true;
  h.frame();
  h.find_player();
  Script script;
  script.handshake()
      .execute(0, "live.inspect")
      .execute(1, "live.apply",
               {{"patch",
                 {{"target", "objects"}, {"art", 2}, {"goal", "collect"}, {"seconds", 30}, {"voxel", true}}}})
      .message("Collect the hearts within 30 seconds.")
      .complete();
  provider_test::Standin standin(script.text());
  h.state.chat = {{"one", "a"}, {"two", ""}, {"three", "c"}, {"four", "d"}};
  h.state.lines.reset();
  h.click("Remix");
  h.click("Send");
  EXPECT_EQ(h.state.status, "Asking Codex...");
  std::vector<std::string> statuses;
  ASSERT_TRUE(h.frames_until([&] {
    if (statuses.empty() || statuses.back() != h.state.status) statuses.push_back(h.state.status);
    return !h.state.job;
  }));
  h.frame();
  // Progress lines that arrive within one frame show only the newest; the reply clears them.
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses.front(), "Asking Codex...");
  EXPECT_EQ(statuses.back(), "");
  for (std::size_t i = 1; i + 1 < statuses.size(); ++i) {
    EXPECT_TRUE(statuses[i] == "MCP  live.inspect" || statuses[i] == "MCP  live.apply") << statuses[i];
  }
  EXPECT_TRUE(h.state.proposal);
  EXPECT_TRUE(h.rec.find_text_containing("3D / Objects  / Heart"));
  EXPECT_TRUE(h.shows("Collect the hearts within 30 seconds."));
  EXPECT_EQ(h.machine().remix().patch.goal, remix::Goal::Off) << "nothing runs before Apply";

  const auto turn = json::parse(standin.received()[5]);
  EXPECT_EQ(turn["params"]["input"][0]["text"],
            std::string("Previous chat as context only: [[\"two\",\"\"],[\"three\",\"c\"],[\"four\",\"d\"]]\n"
                        "Current player request: ") +
                std::string(panel::kQuickRequests[1].text));
}

// Checked on arrival, before Apply is offered: a goal the scene cannot support, and a patch
// with no goal at all that the remix refuses all the same.
TEST(PanelProposal, AReplyWhoseProposalTheSceneCannotTakeIsNotOffered) {
  struct Case {
    json patch;
    std::string refusal;
  };
  const Case cases[] = {
      {{{"goal", "flawless"}}, "Not available: Health is still unknown"},
      {{{"points", 50}}, "Not available: points is only used by score"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch.dump());
    Harness h;
    h.frame();
    Script script;
    script.handshake()
        .execute(0, "live.inspect")
        .execute(1, "live.apply", {{"patch", c.patch}})
        .message("A run.")
        .complete();
    provider_test::Standin standin(script.text());
    h.state.input = "Change it";
    h.click("Send");
    ASSERT_TRUE(h.frames_until([&] { return !h.state.job; }));
    h.frame();
    EXPECT_FALSE(h.state.proposal);
    EXPECT_EQ(h.state.status, c.refusal);
    EXPECT_FALSE(h.shows("Apply"));
    EXPECT_TRUE(h.shows("A run.")) << "the answer still reaches the chat";
    EXPECT_TRUE(h.shows(c.refusal));
  }
}

TEST(PanelReset, CartridgeChangeOrAccessChangeCancelsAndEmptiesTheChat) {
  Harness h;
  h.frame();
  Script script;
  script.handshake().sleep(30000);
  provider_test::Standin standin(script.text());
  h.state.input = "Scan";
  h.click("Send");
  ASSERT_TRUE(h.state.job);
  h.state.open = true;
  h.frame();
  EXPECT_TRUE(h.shows("Cancel request"));
  EXPECT_FALSE(h.shows("Send"));
  // The turn is running once the stand-in has read turn/start.
  ASSERT_TRUE(h.frames_until([&] { return standin.received().size() >= 6; }));
  h.load_again();
  h.frame();
  EXPECT_FALSE(h.state.job) << "the request is cancelled";
  EXPECT_TRUE(h.state.chat.empty());
  EXPECT_EQ(h.state.status, "");
  EXPECT_EQ(h.state.input, "");
  EXPECT_TRUE(h.state.open) << "the panel stays open";
  EXPECT_EQ(h.state.generation, h.machine().generation());
  const int pid = std::stoi(standin.log_lines()[0].substr(4));
  EXPECT_TRUE(provider_test::gone(pid)) << "the cancelled ask stops its child";

  // Losing access resets too; Cancel request drops the job and says so.
  h.state.input = "Again";
  h.click("Send");
  h.frame();
  h.click("Cancel request");
  EXPECT_FALSE(h.state.job);
  EXPECT_EQ(h.state.status, "Cancelled");
  EXPECT_TRUE(h.shows("Cancelled"));
  h.agent_enabled = false;
  h.frame();
  EXPECT_TRUE(h.state.chat.empty());
  EXPECT_FALSE(h.state.access);
  EXPECT_TRUE(h.shows("Live access is off."));
}

// A cartridge change while typing and while applying: the reset lets go of the keyboard and
// of the apply, as well as of the chat.
TEST(PanelReset, TheResetClearsFocusAndApplying) {
  Harness h;
  h.frame();
  h.focus();
  ASSERT_TRUE(h.state.focused);
  h.state.applying = true;
  h.state.scroll = 4;
  h.load_again();
  h.frame();
  EXPECT_FALSE(h.state.focused);
  EXPECT_FALSE(h.state.applying);
  EXPECT_EQ(h.state.scroll, 0);
}

// Scrolled back in the chat, a new event of the running job brings the view to its end.
TEST(PanelChat, ANewEventScrollsBackToTheEnd) {
  Harness h;
  h.frame();
  fill_chat(h, 20);
  Script script;
  script.handshake().sleep(300).execute(0, "live.inspect").sleep(30000);
  provider_test::Standin standin(script.text());
  h.state.input = "Scan";
  h.click("Send");
  ASSERT_TRUE(h.state.job);
  h.rec.move_mouse(h.x() + 10, 300);
  h.rec.scroll(1);
  h.frame();
  ASSERT_EQ(h.state.scroll, 2);
  ASSERT_TRUE(h.frames_until([&] { return h.state.status == "MCP  live.inspect"; }));
  EXPECT_EQ(h.state.scroll, 0) << "the progress line arrived out of view";
}

}  // namespace
