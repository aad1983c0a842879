#include "main/cartridge.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "support.hpp"

namespace {

using app::testing::TempHome;

TEST(CartridgeTitle, FromPath) {
  struct Case {
    std::string_view path, title, why;
  };
  const Case cases[] = {
      {"/games/Star Quest! (2.0).nes", "Star Quest! (2.0)", "the last extension goes"},
      {"roms/a.b.nes", "a.b", "only the last extension"},
      {"roms/plain", "plain", "no extension: the whole name"},
      {"roms/.hidden", ".hidden", "a leading dot starts no extension"},
      {"roms/", "", "no file name"},
      {"", "", "empty path"},
      {"/x/abcdefghijklmnopqrstuvwxyz0123456789.nes", "abcdefghijklmnopqrstuvwxyz0123",
       "cut to 30 characters"},
      {"/x/\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.nes",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "cut by characters, not bytes"},
      {"/x/bad\xFFname.nes", "bad\xEF\xBF\xBDname", "invalid UTF-8 replaced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(app::title_of(c.path), c.title);
  }
}

TEST(CartridgeTitle, Cleaned) {
  struct Case {
    std::string_view title, cleaned, why;
  };
  const Case cases[] = {
      {"Star Quest! (2.0)", "Star Quest 20", "punctuation dropped, spaces kept"},
      {"my_game-2", "my_game-2", "hyphens and underscores stay"},
      {"\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\xEF\xBC\x91", "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\xEF\xBC\x91",
       "letters and digits of any script"},
      {"\xF0\x9F\x8E\xAE", "", "an emoji is neither"},
      {"a\tb/c\\d..e", "abcde", "tabs and path characters go"},
      {"0123456789012345678901234567890123456789abc", "0123456789012345678901234567890123456789",
       "at most 40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(app::clean_title(c.title), c.cleaned);
  }
}

TEST(CartridgeInstall, NameIsTitleAndDigestPrefix) {
  // SHA-256 of "abc" begins ba7816bf8f01.
  const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
  EXPECT_EQ(app::digest_prefix(abc), "ba7816bf8f01");
  EXPECT_EQ(app::installed_name(abc, "Star Quest! (2.0)"), "Star Quest 20-ba7816bf8f01.nes");
  EXPECT_EQ(app::installed_name(abc, "!!!"), "-ba7816bf8f01.nes");
}

// Each system's own place: under Application Support on macOS, in the desktop's data folder
// elsewhere.
TEST(CartridgeInstall, LibraryFolderFollowsTheSystem) {
  TempHome home;
  const std::string tmp = std::filesystem::temp_directory_path().string();
  struct Case {
    std::optional<std::string> xdg;
    bool home_set;
    std::string want;  // relative to the home folder when it does not start with /
    const char* why;
  };
#if defined(__APPLE__)
  const Case cases[] = {
      {std::nullopt, true, "Library/Application Support/TandryGames/Cartridges", "under HOME"},
      {"/srv/data", true, "Library/Application Support/TandryGames/Cartridges",
       "other desktops' folder ignored"},
      {std::nullopt, false, tmp + "/Library/Application Support/TandryGames/Cartridges", "no HOME"},
  };
#else
  const Case cases[] = {
      {std::nullopt, true, ".local/share/TandryGames/Cartridges", "the default data folder"},
      {"", true, ".local/share/TandryGames/Cartridges", "an empty XDG_DATA_HOME is unset"},
      {"/srv/data", true, "/srv/data/TandryGames/Cartridges", "XDG_DATA_HOME"},
      {"data", true, ".local/share/TandryGames/Cartridges", "a relative XDG_DATA_HOME is ignored"},
      {"/srv/data", false, "/srv/data/TandryGames/Cartridges", "XDG_DATA_HOME without HOME"},
      {std::nullopt, false, tmp + "/.local/share/TandryGames/Cartridges", "no HOME: the temporary folder"},
  };
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.xdg) {
      ::setenv("XDG_DATA_HOME", c.xdg->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    if (c.home_set) {
      ::setenv("HOME", home.root().c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    const std::string want = c.want.starts_with('/') ? c.want : (home.root() / c.want).string();
    EXPECT_EQ(app::library_folder(), want);
  }
}

TEST(CartridgeInstall, CopiesOnceAndNeverOverwrites) {
  TempHome home;
  const auto rom = app::testing::demo_bytes();
  ASSERT_TRUE(app::install(rom, "Pellomar"));
  const auto target = std::filesystem::path(app::library_folder()) / app::installed_name(rom, "Pellomar");
  ASSERT_TRUE(std::filesystem::exists(target));
  EXPECT_EQ(std::filesystem::file_size(target), rom.size());

  const auto again = app::install(rom, "Pellomar");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "File exists");
  EXPECT_EQ(std::filesystem::file_size(target), rom.size()) << "the first copy is untouched";
  EXPECT_TRUE(app::install(rom, "Pellomar 2")) << "another title is another file";
}

TEST(CartridgeInstall, FailedWriteRemovesThePartialFile) {
  TempHome home;
  ASSERT_TRUE(app::make_library_folder());
  const std::vector<std::uint8_t> big(256 * 1024, 0x5A);
  // A file size limit makes the write fail part way, as a full disk would.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  ::setrlimit(RLIMIT_FSIZE, &small);
  const auto installed = app::install(big, "Big");
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);

  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "File too large");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(app::library_folder()) /
                                       app::installed_name(big, "Big")));
}

TEST(CartridgeInstall, UncreatableFolderGivesTheSystemText) {
  TempHome home;
  // A file where the library's parent folder should be.
  const auto parent = std::filesystem::path(app::library_folder()).parent_path().parent_path();
  home.write(std::filesystem::relative(parent, home.root()).string(), {1});
  const auto installed = app::install(app::testing::demo_bytes(), "Pellomar");
  ASSERT_FALSE(installed);
  EXPECT_FALSE(installed.error().empty());
}

TEST(CartridgeLoad, Failures) {
  TempHome home;
  const std::string folder = (home.root() / "folder.nes").string();
  std::filesystem::create_directories(folder);
  const std::string fifo = (home.root() / "pipe.nes").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::uint8_t> huge = app::testing::demo_bytes();
  huge.resize(10 * 1024 * 1024);
  struct Case {
    std::string path, message, why;
  };
  const Case cases[] = {
      {"", "No such file or directory", "empty path"},
      {(home.root() / "missing.nes").string(), "No such file or directory", "missing file"},
      {folder, "Expected a regular NES file", "a folder"},
      {fifo, "Expected a regular NES file", "a named pipe is refused without waiting for a writer"},
      {home.write("short.nes", {'N', 'E', 'S'}), "Choose an iNES cartridge under 8 MiB", "too short"},
      {home.write("text.nes", std::vector<std::uint8_t>(64, 'x')), "Choose an iNES cartridge under 8 MiB",
       "no header"},
      {home.write("huge.nes", huge), "Choose an iNES cartridge under 8 MiB",
       "10 MiB read only up to 8 MiB + 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto loaded = app::load_cartridge(c.path, {});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), c.message);
  }
}

TEST(CartridgeLoad, RecipeAndTitle) {
  TempHome home;
  const std::string path = home.write("Spin Game.nes", app::testing::spin_cartridge(1));
  auto loaded = app::load_cartridge(path, lib::Recipe{.tile = 5, .voxel = true, .rule = 3, .art = 2});
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->title, "Spin Game");
  EXPECT_EQ(loaded->rom.size(), 16u + 16384 + 8192);
  EXPECT_EQ(loaded->machine.tile(), 5u);
  EXPECT_TRUE(loaded->machine.recipe().voxel);
  EXPECT_EQ(loaded->machine.recipe().rule, 3);
  EXPECT_FALSE(loaded->machine.demo());

  const auto bad = app::load_cartridge(path, lib::Recipe{.rule = 8});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid rule, art or CHR tile");
  const auto outside = app::load_cartridge(path, lib::Recipe{.tile = 512});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "Tile outside CHR ROM");
}

TEST(CartridgeLoad, DemoTakesTheRecipe) {
  auto demo = app::load_demo(lib::Recipe{.tile = 3, .voxel = true, .rule = 2, .art = 1});
  ASSERT_TRUE(demo) << demo.error();
  EXPECT_TRUE(demo->machine.demo());
  EXPECT_EQ(demo->title, "Pellomar");
  EXPECT_EQ(demo->rom, app::testing::demo_bytes());
  EXPECT_EQ(demo->machine.tile(), 3u);
  EXPECT_EQ(demo->machine.recipe().art, 1);
  EXPECT_EQ(demo->machine.recipe().rule, 2);
  EXPECT_TRUE(demo->machine.recipe().voxel);
  EXPECT_EQ(demo->machine.tiles(), 512u);

  const auto outside = app::load_demo(lib::Recipe{.tile = 512});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "Tile outside CHR ROM");
  const auto invalid = app::load_demo(lib::Recipe{.art = 4});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "Invalid rule, art or CHR tile");
}

}  // namespace
