#include "provider/codex.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/process.hpp"
#include "base/utf8.hpp"
#include "provider/client.hpp"
#include "provider/transport.hpp"

namespace provider {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The request numbers of one check.
constexpr std::int64_t kInitialize = 1;
constexpr std::int64_t kRead = 2;
constexpr std::int64_t kLoginStart = 3;
constexpr std::int64_t kReadAfterLogin = 4;
constexpr std::int64_t kLoginCancel = 5;

bool printable(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
  if (c == U'\\') return false;
  switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return false;
    default:
      return !(c >= 0x2000 && c <= 0x200A);
  }
}

std::string_view opener() {
#if defined(__APPLE__)
  return "/usr/bin/open";
#else
  return "xdg-open";
#endif
}

// One account check over one app-server link.
class Check {
 public:
  Check(const CodexSettings& settings, Transport& link, bool login, base::Sender<std::uint8_t>& progress,
        base::Receiver<Cancel>& cancel)
      : settings_(settings), client_(link, cancel), login_(login), progress_(progress), cancel_(cancel) {}

  std::uint8_t run() {
    const json client = {{"name", "tandry_nes"}, {"title", "Tandry NES"}, {"version", "0.1.0"}};
    if (!client_.request(kInitialize, "initialize", {{"clientInfo", client}})) return account::kFailed;
    deadline_ = Clock::now() + settings_.reply_deadline;
    awaited_ = kInitialize;
    for (;;) {
      auto next = client_.next(deadline_);
      if (next.end == AppServerClient::End::Closed) return account::kFailed;
      if (next.end != AppServerClient::End::None) return stopped();
      const json& message = next.message;
      std::optional<std::uint8_t> end;
      if (!pending_) {
        if (is_response_to(message, awaited_)) end = respond(message);
      } else if (is_notification(message, "account/login/completed") && for_pending(message)) {
        end = completed(message);
      }
      if (end) return *end;
    }
  }

 private:
  bool cancelled() {
    auto signal = cancel_.try_receive();
    return signal || signal.error() == base::RecvError::SenderGone;
  }

  // Cancel or deadline: a sign-in Codex still waits for is called off first.
  std::uint8_t stopped() {
    if (pending_) (void)client_.request(kLoginCancel, "account/login/cancel", {{"loginId", *pending_}});
    return account::kStopped;
  }

  bool for_pending(const json& message) const {
    const auto params = message.find("params");
    if (params == message.end() || !params->is_object()) return false;
    const auto id = params->find("loginId");
    return id != params->end() && id->is_string() && id->get_ref<const std::string&>() == *pending_;
  }

  // A response to the awaited request: the final state, or nothing to go on waiting.
  std::optional<std::uint8_t> respond(const json& response) {
    const json* result = accepted_result(response);
    if (!result) return account::kFailed;
    switch (awaited_) {
      case kInitialize:
        // One reply window covers initialize, the account read and the sign-in start.
        if (!client_.notify("initialized")) return account::kFailed;
        if (!client_.request(kRead, "account/read", {{"refreshToken", false}})) return account::kFailed;
        awaited_ = kRead;
        return std::nullopt;
      case kRead:
      case kReadAfterLogin:
        return read_account(*result);
      default:
        return start_sign_in(*result);
    }
  }

  std::optional<std::uint8_t> read_account(const json& result) {
    const auto found = result.find("account");
    if (found == result.end()) return account::kFailed;
    const json& acct = *found;
    if (!acct.is_null()) {
      const auto type = acct.is_object() ? acct.find("type") : acct.end();
      if (!acct.is_object() || type == acct.end() || !type->is_string()) return account::kFailed;
      return type->get_ref<const std::string&>() == "chatgpt" ? account::kSignedIn : account::kOtherAccount;
    }
    if (!login_ || awaited_ != kRead) return account::kSignedOut;
    if (!client_.request(kLoginStart, "account/login/start", {{"type", "chatgpt"}})) return account::kFailed;
    awaited_ = kLoginStart;
    return std::nullopt;
  }

  std::optional<std::uint8_t> start_sign_in(const json& result) {
    const auto text = [&](const char* name) -> const std::string* {
      const auto found = result.find(name);
      return found != result.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
    };
    const std::string* url = text("authUrl");
    const std::string* login_id = text("loginId");
    const std::string* type = text("type");
    if (!url || !acceptable_sign_in_url(*url, settings_)) return account::kFailed;
    if (!login_id || login_id->empty()) return account::kFailed;
    if (!type || *type != "chatgpt") return account::kFailed;
    if (auto end = open_browser(*url, *login_id)) return end;
    pending_ = *login_id;
    (void)progress_.send(account::kBrowser);
    deadline_ = Clock::now() + settings_.sign_in_deadline;
    return std::nullopt;
  }

  // Runs the opener with the URL and waits for it, still heeding cancel and the deadline.
  std::optional<std::uint8_t> open_browser(const std::string& url, const std::string& login_id) {
    const std::string program(opener());
    const std::vector<std::string> args{url};
    auto child = base::os::spawn(program, args, {.search_path = true});
    if (!child) return account::kFailed;
    for (;;) {
      auto done = child->wait_for(kReceiveTimeout);
      if (!done) return account::kFailed;
      if (*done) {
        // Reaped; let go without touching its group, where the browser it started may live.
        (void)child->release();
        if ((*done)->signaled || (*done)->code != 0) return account::kFailed;
        return std::nullopt;
      }
      if (cancelled() || Clock::now() >= deadline_) {
        // An opener that has not finished may be the browser itself: never kill it, only
        // reap it. Should no thread start for that, dropping the child stops it after all.
        (void)child->detach();
        pending_ = login_id;  // Codex already listens for this sign-in
        return stopped();
      }
    }
  }

  std::optional<std::uint8_t> completed(const json& notification) {
    const json& params = notification.at("params");  // for_pending saw it is an object
    const auto success = params.find("success");
    if (success == params.end() || !success->is_boolean() || !success->get<bool>()) return account::kFailed;
    pending_.reset();
    deadline_ = Clock::now() + settings_.reply_deadline;
    if (!client_.request(kReadAfterLogin, "account/read", {{"refreshToken", false}})) return account::kFailed;
    awaited_ = kReadAfterLogin;
    return std::nullopt;
  }

  const CodexSettings& settings_;
  AppServerClient client_;
  const bool login_;
  base::Sender<std::uint8_t>& progress_;
  base::Receiver<Cancel>& cancel_;
  Clock::time_point deadline_{};
  std::int64_t awaited_ = kInitialize;
  std::optional<std::string> pending_;
};

}  // namespace

std::string_view account_label(std::uint8_t state) {
  static constexpr std::array<std::string_view, 9> kLabels = {
      "Sign in with ChatGPT",  "Checking...   Cancel", "Browser login   Cancel",
      "ChatGPT   Disconnect",  "Sign in with ChatGPT", "Check Codex login",
      "Install Codex   Retry", "Login failed   Retry", "Timed out   Retry",
  };
  return state < kLabels.size() ? kLabels[state] : std::string_view{};
}

bool acceptable_sign_in_url(std::string_view url, const CodexSettings& settings) {
  bool prefixed = false;
  for (const std::string* host : {&settings.sign_in_host, &settings.web_host}) {
    const std::string prefix = "https://" + *host + "/";
    prefixed = prefixed || (!host->empty() && url.starts_with(prefix));
  }
  if (!prefixed) return false;
  for (std::size_t i = 0; i < url.size();) {
    const auto c = base::utf8_decode(url, i);
    if (!c || !printable(c->value)) return false;
    i += c->length;
  }
  return true;
}

std::uint8_t Codex::authenticate(bool login, base::Sender<std::uint8_t>& progress,
                                 base::Receiver<Cancel>& cancel) const {
  auto started = transport();
  if (!started) return started.error() == StartFailure::NoCodex ? account::kMissing : account::kFailed;
  // The link drops when this returns: receiver, then input, then the child.
  Transport link = std::move(*started);
  return Check(settings_, link, login, progress, cancel).run();
}

}  // namespace provider
