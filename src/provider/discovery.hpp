#pragma once
// Where the Codex executable is looked for. TANDRY_CODEX_BIN comes first; then the places a
// package manager puts it on this platform, the native program before its launcher script.
#include <optional>
#include <string>
#include <vector>

namespace provider {

/// The fixed places after TANDRY_CODEX_BIN, in the order they are tried.
std::vector<std::string> install_candidates();

/// The Codex executable to run: the first candidate that is an absolute path to an existing
/// regular file (links followed). On Linux `codex` on PATH is the last resort. Nothing when
/// none is found.
std::optional<std::string> find_codex();

}  // namespace provider
