#pragma once
// A loopback stand-in for the ChatGPT account service, so that the real app-server can check a
// ChatGPT sign-in offline. Signed in with ChatGPT, the program's account/read first asks the
// service which workspace the account belongs to (GET {chatgpt_base_url}wham/accounts/check, over
// HTTPS); without an answer account/read is refused. This stand-in answers that over TLS with a
// certificate of its own authority, made fresh for each test; the program trusts it through
// CODEX_CA_CERTIFICATE, the variable it reads a custom CA bundle from, and is pointed at it by
// chatgpt_base_url in CODEX_HOME/config.toml. Every other request gets 404.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "loopback_listener.hpp"

namespace provider_test {

class AccountService {
 public:
  /// The account the stand-in knows, and the sign-in written by sign_in().
  static constexpr const char* kAccountId = "account-1";
  static constexpr const char* kEmail = "player@example.com";

  /// Listens on a free loopback port; writes its authority's certificate to `folder`/ca.pem.
  explicit AccountService(const std::string& folder) : ca_file_(folder + "/ca.pem") {
    make_certificates();
    listener_.start([this](int fd) { serve(fd); });
  }
  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;

  /// The certificate file to give the program as CODEX_CA_CERTIFICATE.
  const std::string& ca_file() const { return ca_file_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(listener_.port()); }
  /// The config.toml lines that point the program's ChatGPT backend here.
  std::string config() const { return "chatgpt_base_url = \"" + origin() + "/backend-api/\"\n"; }
  /// "METHOD PATH" of every request served so far, in order.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  /// Writes `codex_home`/auth.json: signed in with ChatGPT as kEmail in kAccountId, with tokens
  /// fresh enough that the program does not try to renew them. The tokens are not signed: the
  /// program reads their claims and leaves checking them to the service.
  static void sign_in(const std::string& codex_home) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const nlohmann::json claims = {
        {"email", kEmail},
        {"exp", now + 30 * 86400},
        {"iat", now},
        {"https://api.openai.com/auth",
         {{"chatgpt_account_id", kAccountId},
          {"chatgpt_plan_type", "plus"},
          {"chatgpt_user_id", "user-1"},
          {"user_id", "user-1"}}},
        {"https://api.openai.com/profile", {{"email", kEmail}, {"email_verified", true}}},
    };
    const std::string token = base64url(R"({"alg":"RS256","typ":"JWT"})") + "." + base64url(claims.dump()) +
                              "." + base64url("unsigned");
    char stamp[32];
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    const nlohmann::json auth = {
        {"OPENAI_API_KEY", nullptr},
        {"auth_mode", "chatgpt"},
        {"last_refresh", stamp},
        {"tokens",
         {{"access_token", token},
          {"account_id", kAccountId},
          {"id_token", token},
          {"refresh_token", "refresh-1"}}},
    };
    std::ofstream(codex_home + "/auth.json") << auth.dump();
  }

 private:
  struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(X509* c) const { X509_free(c); }
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };

  static std::string base64url(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
  }

  static void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("account service: ") + what);
  }

  static void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext && X509_add_ext(cert, ext, -1) == 1, "certificate extension");
    X509_EXTENSION_free(ext);
  }

  // A certificate for `key` named `name`, signed by `issuer` with `issuer_key` (itself when null).
  static std::unique_ptr<X509, Free> certificate(EVP_PKEY* key, const char* name, X509* issuer,
                                                 EVP_PKEY* issuer_key, long serial) {
    std::unique_ptr<X509, Free> cert(X509_new());
    check(cert && X509_set_version(cert.get(), 2) == 1, "certificate");
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 86400);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name), -1,
                               -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    X509_set_pubkey(cert.get(), key);
    if (!issuer) {
      add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
      add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
      add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
      add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
      add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
      add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
    }
    check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing");
    return cert;
  }

  void make_certificates() {
    std::unique_ptr<EVP_PKEY, Free> ca_key(EVP_EC_gen("P-256"));
    std::unique_ptr<EVP_PKEY, Free> key(EVP_EC_gen("P-256"));
    check(ca_key && key, "key");
    auto ca = certificate(ca_key.get(), "Tandry test authority", nullptr, nullptr, 1);
    auto leaf = certificate(key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2);
    FILE* out = std::fopen(ca_file_.c_str(), "w");
    check(out && PEM_write_X509(out, ca.get()) == 1, "writing ca.pem");
    std::fclose(out);
    context_.reset(SSL_CTX_new(TLS_server_method()));
    check(context_ && SSL_CTX_use_certificate(context_.get(), leaf.get()) == 1 &&
              SSL_CTX_use_PrivateKey(context_.get(), key.get()) == 1,
          "TLS context");
  }

  std::string answer_for(const std::string& method, const std::string& path) const {
    if (method == "GET" && path.starts_with("/backend-api/wham/accounts/check")) {
      const nlohmann::json accounts = {
          {"accounts",
           {{{"account_routing_override", "NO_CONSTRAINT"},
             {"id", kAccountId},
             {"plan_type", "plus"},
             {"structure", "personal"},
             {"workspace_backend_origin", origin()}}}},
      };
      return response("200 OK", accounts.dump());
    }
    return response("404 Not Found", "{}");
  }

  static std::string response(const char* status, const std::string& body) {
    return std::string("HTTP/1.1 ") + status +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }

  // One request per connection: the head, a body of Content-Length bytes, the answer, close.
  void serve(int fd) {
    timeval timeout{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL* ssl = SSL_new(context_.get());
    SSL_set_fd(ssl, fd);
    if (ssl && SSL_accept(ssl) == 1) {
      std::string data;
      char buffer[4096];
      std::size_t head_end = std::string::npos;
      while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
      }
      if (head_end != std::string::npos) {
        const std::string line = data.substr(0, data.find("\r\n"));
        const std::size_t space = line.find(' ');
        const std::string method = line.substr(0, space);
        const std::string path = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
        std::size_t body = 0;
        for (std::size_t at = 0; (at = data.find("\r\n", at)) < head_end; at += 2) {
          const std::string header = data.substr(at + 2, data.find("\r\n", at + 2) - at - 2);
          if (strncasecmp(header.c_str(), "content-length:", 15) == 0) body = std::stoul(header.substr(15));
        }
        while (data.size() < head_end + 4 + body) {
          const int n = SSL_read(ssl, buffer, sizeof buffer);
          if (n <= 0) break;
          data.append(buffer, static_cast<std::size_t>(n));
        }
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(method + " " + path);
        }
        const std::string answer = answer_for(method, path);
        (void)SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        SSL_shutdown(ssl);
      }
    }
    SSL_free(ssl);
    ::close(fd);
  }

  std::string ca_file_;
  std::unique_ptr<SSL_CTX, Free> context_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  test_support::LoopbackListener listener_{"account service"};  // last: its threads use the above
};

}  // namespace provider_test
