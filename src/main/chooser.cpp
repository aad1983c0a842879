#include "main/chooser.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "main/cartridge.hpp"

extern char** environ;

namespace app {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f';
}

}  // namespace

std::optional<std::string> choose(const ChooserCommand& command) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(out[1], F_SETFD, FD_CLOEXEC);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // Its complaints are not ours to show.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, command.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return std::nullopt;
  }

  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  if (!is_utf8(answer)) return std::nullopt;
  while (!answer.empty() && is_space(answer.back())) answer.pop_back();
  return answer;
}

ChooserCommand open_command() {
#if defined(__APPLE__)
  return {"/usr/bin/osascript",
          {"-e", R"AS(POSIX path of (choose file with prompt "Open a local NES cartridge (.nes)"))AS"}};
#else
  return {"zenity", {"--file-selection", "--title=Open a local NES cartridge (.nes)"}};
#endif
}

ChooserCommand library_command(const std::string& folder) {
#if defined(__APPLE__)
  (void)folder;
  return {
      "/usr/bin/osascript",
      {"-e",
       R"AS(POSIX path of (choose file with prompt "Installed cartridges" default location (POSIX file ((POSIX path of (path to home folder)) & "Library/Application Support/TandryGames/Cartridges/"))))AS"}};
#else
  // The trailing slash makes zenity open the folder itself rather than select it.
  return {"zenity", {"--file-selection", "--title=Installed cartridges", "--filename=" + folder + "/"}};
#endif
}

Pickers system_pickers() {
  return {
      .open = [] { return choose(open_command()); },
      .library = []() -> std::optional<std::string> {
        if (!make_library_folder()) return std::nullopt;
        return choose(library_command(library_folder()));
      },
  };
}

}  // namespace app
