#include "provider/discovery.hpp"

#include "base/os.hpp"
#include "base/process.hpp"

namespace provider {
namespace {

// The npm package that carries the native program for this machine, and its target triple.
#if defined(__APPLE__)
constexpr const char* kPackage = "codex-darwin-arm64";
constexpr const char* kTriple = "aarch64-apple-darwin";
constexpr const char* kPrefixes[] = {"/opt/homebrew", "/usr/local"};
#elif defined(__aarch64__)
constexpr const char* kPackage = "codex-linux-arm64";
constexpr const char* kTriple = "aarch64-unknown-linux-musl";
constexpr const char* kPrefixes[] = {"/usr/local", "/usr"};
#else
constexpr const char* kPackage = "codex-linux-x64";
constexpr const char* kTriple = "x86_64-unknown-linux-musl";
constexpr const char* kPrefixes[] = {"/usr/local", "/usr"};
#endif

bool usable(const std::string& path) {
  return !path.empty() && path.front() == '/' && base::os::is_regular_file(path);
}

}  // namespace

std::vector<std::string> install_candidates() {
  std::vector<std::string> out;
  for (const std::string prefix : kPrefixes) {
    // A global npm install nests the platform package inside the launcher's package.
    out.push_back(prefix + "/lib/node_modules/@openai/codex/node_modules/@openai/" + kPackage + "/vendor/" +
                  kTriple + "/bin/codex");
    out.push_back(prefix + "/bin/codex");
  }
  return out;
}

std::optional<std::string> find_codex() {
  if (auto chosen = base::os::environment("TANDRY_CODEX_BIN"); chosen && usable(*chosen)) return chosen;
  for (std::string& candidate : install_candidates()) {
    if (usable(candidate)) return std::move(candidate);
  }
#if !defined(__APPLE__)
  // Linux installs vary more (distribution packages, version managers); a macOS app gets no
  // useful PATH from the desktop, so only the fixed places count there.
  if (auto found = base::os::find_on_path("codex"); found && usable(*found)) return found;
#endif
  return std::nullopt;
}

}  // namespace provider
