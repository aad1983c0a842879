#include "main/chooser.hpp"

#include <string_view>

#include "base/process.hpp"
#include "main/cartridge.hpp"

namespace app {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f';
}

}  // namespace

std::optional<std::string> choose(const ChooserCommand& command) {
  // Standard input and error stay on /dev/null: it asks nothing there, and its complaints are
  // not ours to show.
  auto child =
      base::os::spawn(command.program, command.args, {.out = base::os::Stream::Pipe, .search_path = true});
  if (!child) return std::nullopt;

  std::string answer;
  char buffer[4096];
  for (;;) {
    auto n = base::os::read_some(child->out(), buffer);
    if (!n || *n == 0) break;
    answer.append(buffer, *n);
  }
  const auto exit = child->wait();
  if (!exit || exit->signaled || exit->code != 0) return std::nullopt;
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
       std::string(
           R"AS(POSIX path of (choose file with prompt "Installed cartridges" default location (POSIX file ((POSIX path of (path to home folder)) & ")AS") +
           std::string(kLibraryPath) + R"AS(/"))))AS"}};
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
