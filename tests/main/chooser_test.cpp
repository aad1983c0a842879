#include "main/chooser.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support.hpp"

namespace {

using app::testing::TempHome;

// Writes an executable shell script standing in for the system's chooser.
std::string stand_in(const TempHome& home, const std::string& name, const std::string& body) {
  const auto path = home.root() / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path.string();
}

TEST(Chooser, AnswersOfTheStandIn) {
  TempHome home;
  struct Case {
    std::string body;
    std::optional<std::string> answer;
    const char* why;
  };
  const Case cases[] = {
      {"printf '/home/me/Game One.nes\\n'", "/home/me/Game One.nes", "trailing line feed removed"},
      {"printf '  /lead/space.nes \\t\\n\\n'", "  /lead/space.nes",
       "leading space kept, trailing space removed"},
      {"printf '/caf\\303\\251.nes\\n'", "/caf\xC3\xA9.nes", "UTF-8 path"},
      {"printf '/bad\\377.nes\\n'", std::nullopt, "invalid UTF-8 is no answer"},
      {"printf '/picked.nes\\n'; exit 1", std::nullopt, "non-zero status: cancelled"},
      {"echo 'complaint' >&2; printf '/ok.nes'", "/ok.nes", "standard error is discarded"},
      {"read line && printf got || printf eof", "eof", "standard input is empty"},
      {"kill -9 $$", std::nullopt, "killed by a signal"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string program = stand_in(home, "chooser" + std::to_string(n++), c.body);
    EXPECT_EQ(app::choose({program, {}}), c.answer);
  }
}

TEST(Chooser, PassesItsArgumentsExactly) {
  TempHome home;
  const std::string program = stand_in(home, "echoargs", "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
  EXPECT_EQ(app::choose({program, {"-e", "POSIX path of (choose file)", ""}}),
            "[-e][POSIX path of (choose file)][]");
}

TEST(Chooser, MissingProgramIsNoAnswer) {
  EXPECT_EQ(app::choose({"/nonexistent/chooser", {}}), std::nullopt);
  EXPECT_EQ(app::choose({"tandry-no-such-chooser-program", {}}), std::nullopt);
}

TEST(Chooser, CommandsOfThisSystem) {
  const app::ChooserCommand open = app::open_command();
  const app::ChooserCommand library = app::library_command("/home/me/lib");
#if defined(__APPLE__)
  EXPECT_EQ(open.program, "/usr/bin/osascript");
  ASSERT_EQ(open.args.size(), 2u);
  EXPECT_EQ(open.args[1],
            R"AS(POSIX path of (choose file with prompt "Open a local NES cartridge (.nes)"))AS");
  EXPECT_EQ(
      library.args[1],
      R"AS(POSIX path of (choose file with prompt "Installed cartridges" default location (POSIX file ((POSIX path of (path to home folder)) & "Library/Application Support/TandryGames/Cartridges/"))))AS");
#else
  EXPECT_EQ(open.program, "zenity");
  EXPECT_EQ(open.args,
            (std::vector<std::string>{"--file-selection", "--title=Open a local NES cartridge (.nes)"}));
  EXPECT_EQ(library.args.back(), "--filename=/home/me/lib/");
#endif
}

TEST(Chooser, LibraryPickerCreatesTheFolderFirst) {
  TempHome home;
  // No chooser program can run here (PATH emptied), so the answer is nothing, but the folder exists.
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", "", 1);
  const auto answer = app::system_pickers().library();
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(app::library_folder()));
}

}  // namespace
