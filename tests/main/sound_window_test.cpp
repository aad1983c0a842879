// The real program with sound off and on, SDL's disk audio driver standing in for a sound
// card: the driver creates its output file when a device opens, so the file tells whether one did.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support.hpp"

namespace {

using app::testing::TempHome;

TEST(PlayerProcessSound, SoundOffOpensNoAudioDeviceAndSoundOnDoes) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test starts Xvfb)";
  for (const bool sound : {false, true}) {
    SCOPED_TRACE(sound);
    TempHome home;
    const auto config = home.root() / "config";
    std::filesystem::create_directories(config / "TandryGames");
    std::ofstream(config / "TandryGames" / "settings.json")
        << (sound ? R"({"sound":true})" : R"({"sound":false})");
    const auto device_file = home.root() / "audio.raw";
    const std::string command = "env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + device_file.string() +
                                "' XDG_CONFIG_HOME='" + config.string() + "' timeout 60 '" + TANDRY_CONSOLE +
                                "' --smoke >'" + (home.root() / "out.txt").string() + "' 2>'" +
                                (home.root() / "err.txt").string() + "'";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    std::ifstream out(home.root() / "out.txt");
    std::string line;
    std::getline(out, line);
    EXPECT_EQ(line, "Native smoke OK: 2D + mesh + SCAMPER + CHR atlas + Director");
    EXPECT_EQ(std::filesystem::exists(device_file), sound)
        << (sound ? "sound on opens the device" : "sound off opens no device");
  }
}

}  // namespace
