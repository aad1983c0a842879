// functions.execute: the argument checks in their order with their messages, the play
// functions' recipes, and the launch from a scratch folder standing in for the executable's
// directory, with scripted players and openers that record what they were given.
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mcp/call.hpp"
#include "mcp/launch.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mcp_test::read_file;
using mcp_test::TempHome;
using mcp_test::write_file;
using nlohmann::json;

// A player stand-in: writes its arguments, one a line, to args.<pid> beside itself, and ends.
const std::string kRecordingPlayer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.$$\"\n";

// Waits until `path` exists and holds a whole line (the stand-in has written it).
std::string wait_for_file(const fs::path& path) {
  for (int i = 0; i < 500; ++i) {
    std::string text = read_file(path);
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(10ms);
  }
  return "";
}

// True once `pid` is gone altogether: ended and reaped (a zombie still answers kill 0).
bool reaped(int pid) {
  for (int i = 0; i < 500; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::string error_of(const json& arguments, const mcp::Launcher& launcher = {}) {
  const auto result = mcp::execute(arguments, launcher);
  return result ? "succeeded: " + result->dump() : result.error();
}

TEST(Execute, ArgumentChecksInOrder) {
  TempHome home;
  // A launch must not happen in this table: the player would be a missing file.
  const mcp::Launcher nowhere{.executable = (home.path() / "missing" / "tandry-console").string(),
                              .opener = ""};
  struct Case {
    json arguments;
    std::string error;
    const char* why;
  };
  const Case cases[] = {
      {nullptr, "Expected arguments object", "null"},
      {json::array({"nes.play"}), "Expected arguments object", "an array"},
      {{{"fn_id", "nes.play"}, {"input", json::object()}}, "Unexpected argument", "input, singular"},
      {{{"inputs", {{"rule", 99}}}, {"extra", 1}}, "Unexpected argument", "checked before fn_id"},
      {json::object(), "Expected fn_id", "fn_id absent"},
      {{{"fn_id", 6}}, "Expected fn_id", "fn_id a number"},
      {{{"fn_id", nullptr}, {"inputs", nullptr}}, "Expected fn_id", "fn_id checked before inputs"},
      {{{"fn_id", "nes.play"}, {"inputs", nullptr}}, "Expected inputs object", "inputs null"},
      {{{"fn_id", "nes.play"}, {"inputs", json::array({true})}},
       "Expected inputs object",
       "inputs an array, though a recipe has an array form"},
      {{{"fn_id", "nes.stop"}, {"inputs", json::object()}}, "Unknown fn_id", "an unknown function"},
      {{{"fn_id", "nes.stop"}, {"inputs", {{"x", 1}}}},
       "unknown member \"x\"",
       "the recipe is decoded before the function is looked up"},
      {{{"fn_id", "Nes.play"}}, "Unknown fn_id", "ids compare exactly"},
      {{{"fn_id", "livex"}}, "Unknown fn_id", "the live prefix is live with its dot"},
      {{{"fn_id", "live"}}, "Unknown fn_id", "the prefix without its dot"},
      {{{"fn_id", "nes.prove"}, {"inputs", {{"voxel", true}}}},
       "Proof uses only the generated demo",
       "the proof takes no inputs"},
      {{{"fn_id", "nes.prove"}, {"inputs", {{"tile", nullptr}}}},
       "Proof uses only the generated demo",
       "not even a default one"},
      {{{"fn_id", "nes.prove"}, {"inputs", {{"window", 1}}}},
       "unknown member \"window\"",
       "the decoder speaks first"},
      {{{"fn_id", "nes.play"}, {"inputs", {{"rule", 256}}}},
       "member \"rule\" must be an integer from 0 to 255",
       "out of the record's range"},
      {{{"fn_id", "nes.play"}, {"inputs", {{"voxel", 1}}}},
       "member \"voxel\" must be a boolean",
       "wrong type"},
      {{{"fn_id", "nes.play"}, {"inputs", {{"rule", 8}}}}, "Invalid rule, art or CHR tile", "rule 8"},
      {{{"fn_id", "replacement.play"}, {"inputs", {{"art", 4}}}}, "Invalid rule, art or CHR tile", "art 4"},
      {{{"fn_id", "nes.play"}, {"inputs", {{"tile", 524288}}}},
       "Invalid rule, art or CHR tile",
       "checked before the demo's tile count"},
      {{{"fn_id", "nes.play"}, {"inputs", {{"tile", 600}}}}, "Pellomar has 512 tiles", "the demo's tiles"},
      {{{"fn_id", "voxel.play"}, {"inputs", {{"tile", 512}, {"picker", false}}}},
       "Pellomar has 512 tiles",
       "512 is one too many"},
      {{{"fn_id", "live.list"}, {"inputs", {{"a", 1}}}}, "Expected empty inputs", "live.list takes nothing"},
      {{{"fn_id", "live.inspect"}}, "missing member \"window\"", "absent inputs are the empty object"},
      {{{"fn_id", "live.unknown"}, {"inputs", {{"window", 1}}}},
       "Unknown live function",
       "any live. name goes to the live client"},
      {{{"fn_id", "live.unknown"}, {"inputs", json::object()}},
       "missing member \"window\"",
       "which decodes first"},
      {{{"fn_id", "live.inspect"}, {"inputs", {{"window", 0}}}},
       "Window unavailable. Call live.list",
       "no such window"},
      {{{"fn_id", "live.apply"}, {"inputs", {{"window", 1}, {"patch", {{"goal", "win"}}}}}},
       "member \"goal\" must be one of",
       "a bad patch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.arguments.dump());
    const std::string got = error_of(c.arguments, nowhere);
    EXPECT_TRUE(got.starts_with(c.error)) << got;
    const auto called = mcp::call("functions.execute", c.arguments);
    EXPECT_EQ(called ? "succeeded: " + called->dump() : called.error(), got) << "call and execute agree";
  }
}

TEST(Execute, LiveListWithoutInputs) {
  TempHome home;
  const auto listed = mcp::call("functions.execute", {{"fn_id", "live.list"}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->dump(), R"({"windows":[]})");
  struct stat s {};
  ASSERT_EQ(::stat((home.path() / ".tandry-nes").c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0700u);
}

TEST(Execute, PlayFunctionsLaunchWithTheirRecipes) {
  TempHome home;
  const fs::path bin = home.path() / "bin";
  write_file(bin / "tandry-console", kRecordingPlayer, true);
  // The running program may have another name; the player beside it is what starts.
  const mcp::Launcher launcher{.executable = (bin / "tandry-bench").string(), .opener = ""};
  struct Case {
    json arguments;
    std::string recipe;
    const char* why;
  };
  const Case cases[] = {
      {{{"fn_id", "nes.play"}},
       R"({"art":0,"picker":false,"rule":0,"tile":null,"voxel":false})",
       "no inputs: the default recipe"},
      {{{"fn_id", "scamper.play"}, {"inputs", json::object()}},
       R"({"art":0,"picker":false,"rule":7,"tile":null,"voxel":false})",
       "reversed controls by default"},
      {{{"fn_id", "scamper.play"}, {"inputs", {{"rule", 0}}}},
       R"({"art":0,"picker":false,"rule":0,"tile":null,"voxel":false})",
       "a given rule wins"},
      {{{"fn_id", "replacement.play"}, {"inputs", {{"tile", 33}}}},
       R"({"art":2,"picker":false,"rule":0,"tile":33,"voxel":false})",
       "hearts by default"},
      {{{"fn_id", "replacement.play"}, {"inputs", {{"art", 0}}}},
       R"({"art":0,"picker":false,"rule":0,"tile":null,"voxel":false})",
       "a given art wins"},
      {{{"fn_id", "voxel.play"}, {"inputs", {{"voxel", false}}}},
       R"({"art":0,"picker":false,"rule":0,"tile":null,"voxel":true})",
       "always voxel"},
      {{{"fn_id", "nes.play"}, {"inputs", {{"tile", 600}, {"picker", true}}}},
       R"({"art":0,"picker":true,"rule":0,"tile":600,"voxel":false})",
       "any tile for a picked cartridge"},
      {{{"fn_id", "nes.play"}, {"inputs", {{"tile", 511}, {"art", 3}, {"rule", 5}}}},
       R"({"art":3,"picker":false,"rule":5,"tile":511,"voxel":false})",
       "the demo's last tile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.arguments.dump());
    const auto result = mcp::execute(c.arguments, launcher);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE((*result)["pid"].is_number_integer()) << result->dump();
    const int pid = (*result)["pid"];
    EXPECT_EQ(result->dump(),
              R"({"launched":true,"pid":)" + std::to_string(pid) + R"(,"recipe":)" + c.recipe + "}");
    EXPECT_EQ(wait_for_file(bin / ("args." + std::to_string(pid))), "--recipe\n" + c.recipe + "\n");
    EXPECT_TRUE(reaped(pid)) << "the ended player is left a zombie";
  }
}

TEST(Execute, NesProveRunsTheProof) {
  const auto proof = mcp::call("functions.execute", {{"fn_id", "nes.prove"}, {"inputs", json::object()}});
  ASSERT_TRUE(proof) << proof.error();
  EXPECT_EQ((*proof)["cartridge"], "Pellomar");
  EXPECT_EQ((*proof)["frame"], 59);
  EXPECT_EQ((*proof)["restored"], true);
  EXPECT_EQ((*proof)["tile"], 0);
  EXPECT_GT((*proof)["changed_pixels"].get<int>(), 0);
  EXPECT_GT((*proof)["voxel_faces"].get<int>(), 0);
  ASSERT_EQ((*proof)["x"].size(), 3u);
  EXPECT_LT((*proof)["x"][0].get<int>(), (*proof)["x"][1].get<int>());
  EXPECT_LT((*proof)["x"][2].get<int>(), (*proof)["x"][1].get<int>());
}

// The launch from different executable folders: inside a bundle, beside one, with none.
TEST(Launch, BundleOrDirectStart) {
  TempHome home;
  const fs::path root = home.path();
  // Openers that record their arguments and end with status 0 or 3.
  write_file(root / "open-ok", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/opened\"\n", true);
  write_file(root / "open-fail", "#!/bin/sh\nexit 3\n", true);
  // A bundle holding its executable, and a plain folder with a bundle beside it.
  const fs::path bundle = root / "apps" / "Tandry NES.app";
  write_file(bundle / "Contents/MacOS/tandry-console", kRecordingPlayer, true);
  write_file(root / "apps/bin/tandry-console", kRecordingPlayer, true);
  write_file(root / "lone/tandry-console", kRecordingPlayer, true);
  fs::create_directories(root / "empty.app/Contents/MacOS");
  fs::create_directory_symlink(root / "apps", root / "linked");
  const std::string recipe = R"({"art":0,"picker":false,"rule":0,"tile":null,"voxel":false})";
  const std::string opener_ok = (root / "open-ok").string();

  struct Case {
    fs::path executable;
    std::string opener;
    std::string expect;  // "open ARGS...", "pid", or the failure message
    const char* why;
  };
  const Case cases[] = {
      {bundle / "Contents/MacOS/tandry-console", opener_ok,
       "open -n " + fs::canonical(bundle).string() + " --args --recipe " + recipe, "inside the bundle"},
      {root / "linked/Tandry NES.app/Contents/MacOS/tandry-console", opener_ok,
       "open -n " + fs::canonical(bundle).string() + " --args --recipe " + recipe,
       "the bundle path resolved through a linked folder"},
      {root / "apps/bin/tandry-console", opener_ok,
       "open -n " + (root / "apps/bin/../Tandry NES.app").string() + " --args --recipe " + recipe,
       "a bundle beside the executable's folder, unresolved"},
      {root / "apps/bin/tandry-console", "", "pid", "no opener on this system: started directly"},
      {root / "lone/tandry-console", opener_ok, "pid", "no bundle: started directly"},
      {root / "empty.app/Contents/MacOS/tandry-console", opener_ok, "No such file or directory",
       "a bundle without its executable: the direct start finds no player"},
      {bundle / "Contents/MacOS/tandry-console", (root / "open-fail").string(),
       "macOS could not open Tandry NES", "the opener failed"},
      {bundle / "Contents/MacOS/tandry-console", (root / "no-opener").string(), "No such file or directory",
       "the opener cannot start"},
      {root / "gone/Contents/MacOS/tandry-console", opener_ok, "No such file or directory",
       "a bundle folder that cannot be resolved"},
      {"tandry-console", opener_ok, "No executable directory", "a bare name has no folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.executable.string());
    fs::remove(root / "opened");
    const auto result = mcp::launch(lib::Recipe{}, {.executable = c.executable.string(), .opener = c.opener});
    if (c.expect.starts_with("open ")) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->dump(), R"({"launched":true,"launcher":"LaunchServices","recipe":)" + recipe + "}");
      std::string args = read_file(root / "opened");
      std::replace(args.begin(), args.end(), '\n', ' ');
      EXPECT_EQ("open " + args, c.expect + " ");
    } else if (c.expect == "pid") {
      ASSERT_TRUE(result) << result.error();
      ASSERT_TRUE(result->contains("pid")) << result->dump();
      EXPECT_FALSE(result->contains("launcher"));
      const int pid = (*result)["pid"];
      EXPECT_EQ(wait_for_file(c.executable.parent_path() / ("args." + std::to_string(pid))),
                "--recipe\n" + recipe + "\n");
      EXPECT_TRUE(reaped(pid));
    } else {
      ASSERT_FALSE(result) << result->dump();
      EXPECT_EQ(result.error(), c.expect);
    }
  }
}

// A player that ends at once with a failure (no display, say) is a failed launch with its
// own last line of standard error, not "launched"; one that ends well is launched.
TEST(Launch, APlayerThatDiesAtOnceIsAFailureWithItsMessage) {
  TempHome home;
  struct Case {
    const char* script;
    const char* expect;  // the failure, or "pid"
    const char* why;
  };
  const Case cases[] = {
      {"echo 'No available video device' >&2\nexit 1\n", "No available video device", "no display"},
      {"printf 'warning: slow disk\\n  Could not open window  \\n\\n' >&2\nexit 1\n", "Could not open window",
       "the last line that says something, trimmed"},
      {"exit 2\n", "Player exited with status 2", "no message at all"},
      {"kill -9 $$\n", "Player ended by signal 9", "killed"},
      {"echo 'done' >&2\nexit 0\n", "pid", "ended well"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const fs::path bin = home.path() / "bin";
    write_file(bin / "tandry-console", std::string("#!/bin/sh\n") + c.script, true);
    const auto result = mcp::launch(lib::Recipe{}, {.executable = (bin / "tandry-console").string(), .opener = ""});
    if (std::string_view(c.expect) == "pid") {
      ASSERT_TRUE(result) << result.error();
      EXPECT_TRUE((*result)["pid"].is_number_integer()) << result->dump();
    } else {
      ASSERT_FALSE(result) << result->dump();
      EXPECT_EQ(result.error(), c.expect);
    }
  }
}

// Eight players launched by one server may run at once; the ninth is refused until one ends.
TEST(Launch, AtMostEightRunningPlayers) {
  TempHome home;
  const fs::path bin = home.path() / "bin";
  write_file(bin / "tandry-console", "#!/bin/sh\nexec sleep 30\n", true);
  const mcp::Launcher launcher{.executable = (bin / "tandry-console").string(), .opener = ""};
  std::vector<int> pids;
  for (int i = 0; i < 8; ++i) {
    const auto result = mcp::execute({{"fn_id", "nes.play"}}, launcher);
    ASSERT_TRUE(result) << "player " << i << ": " << result.error();
    pids.push_back((*result)["pid"]);
  }
  EXPECT_EQ(error_of({{"fn_id", "voxel.play"}}, launcher), "8 players already running. Close one first");
  ::kill(pids.front(), SIGKILL);
  ASSERT_TRUE(reaped(pids.front())) << "an ended player is never reaped";
  const auto again = mcp::execute({{"fn_id", "nes.play"}}, launcher);
  ASSERT_TRUE(again) << again.error();
  pids.front() = (*again)["pid"];
  for (const int pid : pids) ::kill(pid, SIGKILL);
  for (const int pid : pids) EXPECT_TRUE(reaped(pid));
}

}  // namespace
