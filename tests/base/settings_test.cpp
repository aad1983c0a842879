// The settings file on real files: missing, broken (kept aside), read, written whole, and
// where it lives.
#include "base/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;

// A fresh temporary folder for each test, with the settings file one folder further down. That
// inner folder is not made up front, so a test can see whether the code under test creates it.
struct Folder : testing_support::TempDir {
  Folder() : testing_support::TempDir("tandry-settings") {}
  std::string file() const { return *this / "TandryGames/settings.json"; }
  // Puts a file in place as if left by an earlier run. The inner folder is made first because a
  // stream does not create missing folders, and binary mode keeps the bytes as given.
  void write(const std::string& text) const {
    fs::create_directories(fs::path(file()).parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a test opens the file.
    std::ofstream(file(), std::ios::binary) << text;
  }
};

// Reads the bytes unchanged. A file that cannot be opened gives an empty string instead of an
// error.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A missing file is the normal first start: no problem is reported, and opening creates neither
// the file nor its folder.
TEST(Settings, MissingFileGivesTheDefaultsAndWritesNothingUntilAChange) {
  Folder folder;
  const auto file = base::SettingsFile::open(folder.file());
  EXPECT_EQ(file.get(), base::Settings{});
  EXPECT_FALSE(file.get().sound);
  EXPECT_EQ(file.get().volume, 100u);
  EXPECT_FALSE(file.get().fullscreen);
  EXPECT_FALSE(file.problem());
  EXPECT_FALSE(fs::exists(folder.file()));
  EXPECT_FALSE(fs::exists(fs::path(folder.file()).parent_path()));
}

TEST(Settings, ABrokenFileIsNamedKeptAsideAndTheDefaultsUsed) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // Each reason is the text of the JSON parser or of the record reader, which the problem message
  // puts in brackets. Inside keys and recent the position is that of the wrong element: in the
  // recent case the 3 stands at column 23, while the list starts at 12. When keys is not an object
  // at all, the position is where its value starts.
  const Case cases[] = {
      {"{\"sound\": true",
       "[json.exception.parse_error.101] parse error at line 1, column 15: syntax error "
       "while parsing object - unexpected end of input; expected '}'"},
      {"",
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
      {"{\"sound\": 1}", "member \"sound\" must be a boolean at line 1, column 11"},
      {"{\"volume\": 101}", "member \"volume\" must be an integer from 0 to 100 at line 1, column 12"},
      {"{\"colour\": \"red\"}", "unknown member \"colour\" at line 1, column 2"},
      {"{\"sound\": false, \"sound\": true}", "repeated member \"sound\" at line 1, column 18"},
      {"{\"keys\": [\"Z\"]}", "member \"keys\" must be an object of key names at line 1, column 10"},
      {"{\"keys\": {\"a\": 5}}", "member \"keys\" must be an object of key names at line 1, column 16"},
      {"{\"recent\": [\"/a.nes\", 3]}", "member \"recent\" must be an array of strings at line 1, column 23"},
      {"\"on\"", "expected an object or an array at line 1, column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new folder for each case, so that a .bad file left by the case before cannot satisfy the
    // checks below.
    Folder folder;
    folder.write(c.text);
    const auto file = base::SettingsFile::open(folder.file());
    EXPECT_EQ(file.get(), base::Settings{});
    ASSERT_TRUE(file.problem());
    EXPECT_EQ(*file.problem(), "Settings file " + folder.file() + " is broken (" + c.reason + "); kept as " +
                                   folder.file() + ".bad, using the defaults");
    // The file was renamed, not copied: its old name is free for the next write, and the old bytes
    // are found under .bad.
    EXPECT_FALSE(fs::exists(folder.file()));
    EXPECT_EQ(contents(folder.file() + ".bad"), c.text);
  }
}

// A file that cannot be read is treated differently from one with broken contents. Nothing is
// known about what it holds, so it is not renamed, and the message gives the system's reason
// instead of a position.
TEST(Settings, AnUnreadableFileIsNamedAndLeftWhereItIs) {
  Folder folder;
  fs::create_directories(folder.file());  // a folder where the file should be
  const auto file = base::SettingsFile::open(folder.file());
  EXPECT_EQ(file.get(), base::Settings{});
  ASSERT_TRUE(file.problem());
  EXPECT_EQ(*file.problem(),
            "Settings file " + folder.file() + " could not be read (Is a directory); using the defaults");
  EXPECT_TRUE(fs::is_directory(folder.file()));
}

TEST(Settings, EveryMemberIsReadAndTheArrayFormToo) {
  Folder folder;
  // In the object form the order of the members does not matter; here they are not in the order of
  // the struct.
  folder.write(R"({"fullscreen": true, "keys": {"a": "K", "pause": "P"},
                   "recent": ["/g/one.nes", "/g/two.nes", "/3", "/4", "/5", "/6"], "sound": true, "volume": 40})");
  const auto file = base::SettingsFile::open(folder.file());
  EXPECT_FALSE(file.problem());
  // Designated initializers must follow the order of declaration, so this also shows the start of
  // the array form's order: sound, then volume, as in [true, 7] below.
  const base::Settings want{.sound = true,
                            .volume = 40,
                            .fullscreen = true,
                            .keys = {{"a", "K"}, {"pause", "P"}},
                            .recent = {"/g/one.nes", "/g/two.nes", "/3", "/4", "/5"}};
  EXPECT_EQ(file.get(), want);  // the sixth recent path is forgotten

  // Reads from text directly, without a file, and leaves the members that the array does not reach
  // at their defaults.
  auto array = base::read_settings("[true, 7]");
  ASSERT_TRUE(array) << array.error();
  EXPECT_TRUE(array->sound);
  EXPECT_EQ(array->volume, 7u);
  EXPECT_FALSE(array->fullscreen);
}

TEST(Settings, AChangeWritesTheWholeFileThroughARename) {
  Folder folder;
  auto file = base::SettingsFile::open(folder.file());
  // The change is passed as a function that edits the settings. The result is checked separately
  // from the new value, because a change can take hold in memory although its write fails.
  ASSERT_TRUE(file.change([](base::Settings& s) { s.sound = true; }));
  EXPECT_TRUE(file.get().sound);
  // All members are written, also those still at their defaults, with the keys in alphabetical
  // order and a newline at the end.
  EXPECT_EQ(contents(folder.file()), R"({
  "fullscreen": false,
  "keys": {},
  "recent": [],
  "sound": true,
  "volume": 100
}
)");
  ASSERT_TRUE(file.change([](base::Settings& s) {
    s.volume = 55;
    s.keys["a"] = "K";
    s.recent = {"/x.nes"};
  }));
  // Read back as a new process would, and nothing but the file is left in its folder.
  const auto again = base::SettingsFile::open(folder.file());
  EXPECT_FALSE(again.problem());
  EXPECT_EQ(again.get(), file.get());
  // A temporary file left over from the write, or a .bad file, would raise this count above one.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(fs::path(folder.file()).parent_path()))
    ++entries;
  EXPECT_EQ(entries, 1);
}

// A change is applied to what the file holds at that moment as well as to the window's own
// settings. Had the second window written out its own copy, the recent list written by the first
// would have been lost.
TEST(Settings, AChangeKeepsWhatAnotherWindowWroteMeanwhile) {
  Folder folder;
  // Both are opened before either writes, so both start from the defaults and neither has seen the
  // other's change.
  auto first = base::SettingsFile::open(folder.file());
  auto second = base::SettingsFile::open(folder.file());
  ASSERT_TRUE(first.change([](base::Settings& s) { s.recent = {"/first.nes"}; }));
  ASSERT_TRUE(second.change([](base::Settings& s) { s.fullscreen = true; }));
  const auto read = base::SettingsFile::open(folder.file());
  EXPECT_TRUE(read.get().fullscreen);
  // The second window changed fullscreen alone, so this list can only have come from the file as
  // the first window left it.
  EXPECT_EQ(read.get().recent, std::vector<std::string>{"/first.nes"});
  // The window's own settings keep what it had: the other window's recent list is not its.
  EXPECT_TRUE(second.get().recent.empty());
}

// The file was fine, or rather missing, when it was opened. The damage is met when change reads it
// again, and it is then handled as at the start: the broken text goes to .bad and the new file is
// written from the change.
TEST(Settings, AFileBrokenWhileRunningIsKeptAsideWhenNextWritten) {
  Folder folder;
  auto file = base::SettingsFile::open(folder.file());
  folder.write("{oops");
  ASSERT_TRUE(file.change([](base::Settings& s) { s.fullscreen = true; }));
  EXPECT_EQ(contents(folder.file() + ".bad"), "{oops");
  EXPECT_TRUE(base::SettingsFile::open(folder.file()).get().fullscreen);
}

TEST(Settings, AFailedWriteNamesTheFileAndKeepsTheChangeInMemory) {
  Folder folder;
  // A plain file takes the name of the folder the settings need, so that folder cannot be created
  // and the write has to fail.
  std::ofstream(folder / "TandryGames") << "a file, not a folder";
  auto file = base::SettingsFile::open(folder.file());
  const auto changed = file.change([](base::Settings& s) { s.sound = true; });
  ASSERT_FALSE(changed);
  // Only the start of the message, the path and ": ", is compared; what follows is the reason for
  // the failure. The 2 is the length of the colon and the space.
  EXPECT_EQ(changed.error().substr(0, folder.file().size() + 2), folder.file() + ": ");
  // The player's choice holds for the running program even though it could not be saved.
  EXPECT_TRUE(file.get().sound);

  base::SettingsFile memory;  // no path: never written anywhere
  EXPECT_TRUE(memory.change([](base::Settings& s) { s.volume = 3; }));
  EXPECT_EQ(memory.get().volume, 3u);
}

TEST(Settings, TheFileLivesInTheDesktopsConfigFolder) {
  testing_support::TempSetting env("tandry-settings-env");
  env.set("HOME", "/home/player");
#if defined(__APPLE__)
  EXPECT_EQ(base::settings_path(), "/home/player/Library/Application Support/TandryGames/settings.json");
#else
  struct Case {
    const char* config;
    const char* want;
  };
  // A relative config folder is passed over in favour of .config under the home folder; used as it
  // is, it would make the file's place depend on the working directory.
  const Case cases[] = {
      {"/cfg", "/cfg/TandryGames/settings.json"},
      {"relative/cfg", "/home/player/.config/TandryGames/settings.json"},
      {"", "/home/player/.config/TandryGames/settings.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    // HOME stays set during these cases, so the fallback always has a folder to build on.
    env.set("XDG_CONFIG_HOME", c.config);
    EXPECT_EQ(base::settings_path(), c.want);
  }
  env.set("HOME", "");
  env.set("XDG_CONFIG_HOME", "");
  EXPECT_EQ(base::settings_path(), "");
#endif
}

}  // namespace
