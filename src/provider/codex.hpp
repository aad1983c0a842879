#pragma once
// The account check: one short-lived app-server child asked whether a ChatGPT account is
// signed in, and, when allowed, the browser sign-in it offers.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/channel.hpp"

namespace provider {

/// Account states; each has a fixed button label (account_label).
namespace account {
enum State : std::uint8_t {
  kUnchecked = 0,  // not checked, or forgotten by disconnect
  kChecking = 1,
  kBrowser = 2,   // browser sign-in running, waiting for the user
  kSignedIn = 3,  // a ChatGPT account: the only state that gives access
  kSignedOut = 4,
  kOtherAccount = 5,
  kMissing = 6,  // no Codex executable
  kFailed = 7,
  kStopped = 8,  // timed out or cancelled
};
}  // namespace account

/// The account button's label for `state` (empty for a value that is no state).
std::string_view account_label(std::uint8_t state);

/// The signal that cancels a running check.
using base::Cancel;

/// An agent provider's account check.
class Provider {
 public:
  virtual ~Provider() = default;
  /// Checks the account, and with `login` may start a browser sign-in, sending the
  /// intermediate state kBrowser on `progress` while it waits for the user. Stops early on a
  /// signal on `cancel` or when its sender is gone. Returns the final state.
  virtual std::uint8_t authenticate(bool login, base::Sender<std::uint8_t>& progress,
                                    base::Receiver<Cancel>& cancel) const = 0;
};

struct CodexSettings {
  /// Hosts a sign-in page may be on: the vendor's sign-in host and the ChatGPT web host.
  std::string sign_in_host = "auth.openai.com";
  std::string web_host = "chatgpt.com";
  /// How long Codex may take to answer (from the first request, and again from a finished
  /// sign-in), and how long the user may take in the browser.
  std::chrono::milliseconds reply_deadline{15'000};
  std::chrono::milliseconds sign_in_deadline{300'000};
};

/// The Codex app-server as the provider.
class Codex final : public Provider {
 public:
  Codex() = default;
  explicit Codex(CodexSettings settings) : settings_(std::move(settings)) {}

  std::uint8_t authenticate(bool login, base::Sender<std::uint8_t>& progress,
                            base::Receiver<Cancel>& cancel) const override;

  const CodexSettings& settings() const { return settings_; }

 private:
  CodexSettings settings_;
};

/// Whether `url` may be handed to the browser: https on one of the two hosts followed by a
/// slash, and every character printable (no control character, Unicode white space or
/// backslash).
bool acceptable_sign_in_url(std::string_view url, const CodexSettings& settings);

}  // namespace provider
