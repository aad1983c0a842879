// tandry-console --mcp as a real child on pipes: line framing and its limits, parse errors,
// the older lifecycle's handshake beside the stateless protocol, calls answered as they
// complete, and the end of input.
#include <nlohmann/json.hpp>
#include "mcp/stdio.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/os.hpp"
#include "entry.hpp"
#include "live/wire.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using mcp_test::LineChild;
using mcp_test::TempHome;
using nlohmann::json;

const std::string kMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";
const std::string kParseError =
    R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";

std::string error_line(const std::string& id, int code, const std::string& message) {
  return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":")" + message + R"("},"id":)" + id +
         R"(,"jsonrpc":"2.0"})";
}

std::string initialize(const std::string& id, const std::string& version) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"initialize","params":{"protocolVersion":)" +
         version + R"(,"capabilities":{"roots":{}},"clientInfo":{"name":"t","version":"1"}}})";
}

std::string initialized(const std::string& id, const std::string& version) {
  return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":")" +
         version + R"(","serverInfo":{"name":"tandry-console","version":"0.1.0"}}})";
}

// A line of exactly `size` bytes that is one valid request without the protocol's _meta.
std::string padded_request(std::size_t size) {
  const std::string head = R"({"jsonrpc":"2.0","id":9,"method":"tools/list","pad":")";
  const std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

TEST(StdioEntry, FramingLimitsAndTheOlderLifecycle) {
  TempHome home;
  LineChild entry(TANDRY_CONSOLE, {"--mcp"});
  ASSERT_TRUE(entry.started()) << entry.error();
  struct Step {
    std::string in;
    std::optional<std::string> out;  // nothing: no answer at all
    const char* why;
  };
  const Step steps[] = {
      {"", std::nullopt, "an empty line is skipped"},
      {" \t\r", std::nullopt, "so is white space"},
      {"not json", kParseError, "not JSON"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list")", kParseError, "cut short"},
      {"\xff\xfe", kParseError, "not UTF-8"},
      {std::string(65, '[') + std::string(65, ']'), kParseError, "nested deeper than 64 levels"},
      {std::string(64, '[') + std::string(64, ']'), error_line("null", -32600, "Invalid request"),
       "the deepest nesting taken is an array, no message"},
      {std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") + '\0' + R"({"jsonrpc":"2.0","id":2})", kParseError,
       "a NUL byte after a message"},
      {R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"})",
       R"({"id":18446744073709551616,"jsonrpc":"2.0","result":{}})", "an id past 64 bits comes back as sent"},
      {R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})", R"({"id":1e400,"jsonrpc":"2.0","result":{}})",
       "an id past a double comes back as sent"},
      {R"({"method":"ping","id" : -1.50,"jsonrpc":"2.0"})", R"({"id":-1.50,"jsonrpc":"2.0","result":{}})",
       "a fraction, as written"},
      {R"({"jsonrpc":"2.0","id":1e400,"method":"tools/list"})", error_line("1e400", -32602, "Missing protocol version"),
       "and in an error"},
      {R"({"jsonrpc":"2.0","id":1.2.3,"method":"ping"})", kParseError, "a number that is none"},
      {R"({"jsonrpc":"2.0","params":{"id":18446744073709551616},"id":"s","method":"ping"})", R"({"id":"s","jsonrpc":"2.0","result":{}})",
       "only the message's own id counts"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", error_line("null", -32600, "Invalid request"),
       "a batch"},
      {padded_request(mcp::kMessageLimit + 1), kParseError, "one byte over the limit"},
      {padded_request(mcp::kMessageLimit), error_line("9", -32602, "Missing protocol version"),
       "exactly the limit is read"},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
       error_line("2", -32602, "Missing protocol version"),
       "a request of the older lifecycle before initialize"},
      {R"({"jsonrpc":"2.0","id":"p","method":"ping"})", R"({"id":"p","jsonrpc":"2.0","result":{}})",
       "ping is answered at any time"},
      {initialize("3", "7"), error_line("3", -32602, "Missing protocol version"),
       "a version that is no string"},
      {initialize("4", R"("2025-06-18")"), initialized("4", "2025-06-18"), "a version of ours is kept"},
      {initialize("5", R"("2024-10-07")"), initialized("5", "2024-10-07"), "the oldest"},
      {initialize("6", R"("2099-01-01")"), initialized("6", "2025-11-25"), "else our newest"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt, "taken silently"},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})", std::nullopt,
       "any notification"},
      {R"({"jsonrpc":"2.0","id":7,"method":"resources/list"})", error_line("7", -32601, "Method not found"),
       "after initialize requests get the _meta filled in"},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-06-18"}}})",
       R"({"error":{"code":-32022,"data":{"requested":"2025-06-18","supported":["2026-07-28"]},)"
       R"("message":"Unsupported protocol version"},"id":8,"jsonrpc":"2.0"})",
       "a request naming its own version is judged as it is"},
      {R"({"jsonrpc":"2.0","id":10,"method":"initialize","params":{)" + kMeta + "}}",
       error_line("10", -32601, "Method not found"), "initialize in the stateless protocol is unknown"},
      {R"({"jsonrpc":"1.0","id":11,"method":"ping"})", error_line("11", -32600, "Invalid request"),
       "the JSON-RPC checks come first"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.why) + ": " + s.in.substr(0, 120));
    entry.send(s.in);
    if (s.out) {
      const auto got = entry.line();
      ASSERT_TRUE(got) << "no answer";
      EXPECT_EQ(*got, *s.out);
    }
  }
  // An initialized client's tools/list and call, with its _meta filled in.
  entry.send(R"({"jsonrpc":"2.0","id":12,"method":"tools/list"})");
  const auto listed = entry.line();
  ASSERT_TRUE(listed);
  const json tools = json::parse(*listed);
  EXPECT_EQ(tools["id"], 12);
  EXPECT_EQ(tools["result"]["tools"].size(), 2u);
  EXPECT_EQ(tools["result"]["resultType"], "complete");
  entry.send(R"({"jsonrpc":"2.0","id":13,"method":"tools/call","params":{"name":"functions.search",)"
             R"("arguments":{"query":"restarting"},"_meta":{"progressToken":1}}})");
  const auto found = entry.line();
  ASSERT_TRUE(found);
  const json search = json::parse(*found);
  EXPECT_EQ(search["id"], 13);
  EXPECT_EQ(search["result"]["structuredContent"]["results"][0]["fn_id"], "live.reset") << *found;

  // The last message needs no line feed; the end of input then ends the process with 0.
  entry.send_raw(R"({"jsonrpc":"2.0","id":"last","method":"ping"})");
  entry.close_input();
  EXPECT_EQ(entry.rest(), std::vector<std::string>{R"({"id":"last","jsonrpc":"2.0","result":{}})"});
  const auto exit = entry.finish();
  ASSERT_TRUE(exit) << "the entry did not end at the end of its input";
  EXPECT_FALSE(exit->signaled);
  EXPECT_EQ(exit->code, 0);
}

// A listening socket at window `number`'s path, in this test's HOME.
base::os::Listener window_socket(std::uint32_t number) {
  auto path = live::socket_path(number);
  if (!path) throw std::runtime_error(path.error());
  auto listener = base::os::listen(*path);
  if (!listener) throw std::runtime_error(listener.error());
  return std::move(*listener);
}

// A window socket of this test's own that answers only when told to.
class HeldWindow {
 public:
  explicit HeldWindow(std::uint32_t number) {
    listener_ = window_socket(number);
    auto wake = base::os::wake_pipe();
    if (!wake) throw std::runtime_error(wake.error());
    wake_ = std::move(*wake);
    thread_ = std::thread([this] {
      auto ready = listener_.wait(wake_.read, 10s);
      if (!ready || !*ready) return;
      auto connection = listener_.accept();
      if (!connection) return;
      (void)live::read_line(*connection, std::chrono::steady_clock::now() + 10s);
      while (!release_) std::this_thread::sleep_for(5ms);
      (void)connection->write_all(R"({"Ok":{"held":true}})"
                                  "\n");
    });
  }
  ~HeldWindow() {
    release_ = true;
    wake_.write.close();
    thread_.join();
  }
  void release() { release_ = true; }

 private:
  base::os::Listener listener_;
  base::os::WakePipe wake_;
  std::thread thread_;
  std::atomic<bool> release_{false};
};

std::string inspect_call(const std::string& id, std::uint32_t window) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{)" + kMeta +
         R"(,"name":"functions.execute","arguments":{"fn_id":"live.inspect","inputs":{"window":)" +
         std::to_string(window) + "}}}}";
}

TEST(StdioEntry, CallsAnsweredAsTheyComplete) {
  TempHome home;
  HeldWindow window(4242);
  LineChild entry(TANDRY_CONSOLE, {"--mcp"});
  ASSERT_TRUE(entry.started()) << entry.error();
  entry.send(inspect_call(R"("slow")", 4242));
  entry.send(R"({"jsonrpc":"2.0","id":"fast","method":"tools/call","params":{)" + kMeta +
             R"(,"name":"functions.search","arguments":{"query":"prove"}}})");
  entry.send(R"({"jsonrpc":"2.0","id":"list","method":"tools/list","params":{)" + kMeta + "}}");
  std::vector<json> answers;
  for (int i = 0; i < 2; ++i) {
    const auto got = entry.line();
    ASSERT_TRUE(got) << "a blocked call held up the others";
    answers.push_back(json::parse(*got));
  }
  std::vector<json> ids{answers[0]["id"], answers[1]["id"]};
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<json>{"fast", "list"}));
  // The held call, answered once the window speaks, with its own id; then the end of input
  // waits for nothing more.
  window.release();
  const auto slow = entry.line();
  ASSERT_TRUE(slow);
  const json held = json::parse(*slow);
  EXPECT_EQ(held["id"], "slow");
  EXPECT_EQ(held["result"]["structuredContent"].dump(), R"({"held":true})");
  entry.close_input();
  EXPECT_TRUE(entry.rest().empty());
  const auto exit = entry.finish();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
}

TEST(StdioEntry, EndOfInputFinishesTheCallsInFlight) {
  TempHome home;
  HeldWindow window(4343);
  LineChild entry(TANDRY_CONSOLE, {"--mcp"});
  ASSERT_TRUE(entry.started()) << entry.error();
  entry.send(inspect_call("1", 4343));
  entry.close_input();
  std::this_thread::sleep_for(100ms);
  window.release();
  const auto lines = entry.rest();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(json::parse(lines[0])["result"]["structuredContent"].dump(), R"({"held":true})");
  const auto exit = entry.finish();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
}

// A window's socket that takes connections into its queue and never answers.
class SilentWindow {
 public:
  explicit SilentWindow(std::uint32_t number) : listener_(window_socket(number)) {}
  /// Closing the socket fails every call still waiting on it at once.
  void close() { listener_ = {}; }

 private:
  base::os::Listener listener_;
};

// Forty calls to a window that never answers: a search, a call to another window and a list
// come back first, not after them.
TEST(StdioEntry, AWindowThatNeverAnswersHoldsUpNoOtherCall) {
  TempHome home;
  SilentWindow silent(4545);
  LineChild entry(TANDRY_CONSOLE, {"--mcp"});
  ASSERT_TRUE(entry.started()) << entry.error();
  for (int i = 0; i < 40; ++i) entry.send(inspect_call(std::to_string(100 + i), 4545));
  entry.send(R"({"jsonrpc":"2.0","id":"search","method":"tools/call","params":{)" + kMeta +
             R"(,"name":"functions.search","arguments":{"query":"prove"}}})");
  entry.send(inspect_call(R"("other")", 4546));
  entry.send(R"({"jsonrpc":"2.0","id":"windows","method":"tools/call","params":{)" + kMeta +
             R"(,"name":"functions.execute","arguments":{"fn_id":"live.list"}}})");
  std::vector<json> ids;
  for (int i = 0; i < 3; ++i) {
    const auto got = entry.line();
    ASSERT_TRUE(got);
    ids.push_back(json::parse(*got)["id"]);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<json>{"other", "search", "windows"})) << "a call waited behind the silent window";
  EXPECT_FALSE(entry.line(1000ms)) << "the silent window's calls did not wait for it";
  silent.close();
}

// A client that sends far more calls than can run: the server stops reading its input while
// a bounded number wait, so what it has taken in stays bounded too.
TEST(Stdio, StopsReadingWhileManyCallsWait) {
  TempHome home;
  auto silent = std::make_unique<SilentWindow>(4747);
  auto in = base::os::wake_pipe();  // both ends non-blocking
  auto out = base::os::wake_pipe();
  ASSERT_TRUE(in && out);
  // The server reads blocking, as from a real standard input.
  ::fcntl(in->read.fd(), F_SETFL, ::fcntl(in->read.fd(), F_GETFL) & ~O_NONBLOCK);
  std::thread server([&] { (void)mcp::serve(std::move(in->read), std::move(out->write)); });
  const std::string call = inspect_call("1", 4747) + "\n";
  const std::size_t calls = 20000;
  std::size_t taken = 0;  // bytes the pipe and the server took in
  std::size_t refused = 0;  // writes refused in a row: the server has stopped reading
  while (taken < calls * call.size() && refused < 200) {
    const ssize_t n = ::write(in->write.fd(), call.data() + taken % call.size(), call.size() - taken % call.size());
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
      refused = 0;
    } else {
      ++refused;
      std::this_thread::sleep_for(5ms);
    }
  }
  EXPECT_LT(taken, calls * call.size() / 4) << "the server read every call in: " << taken << " bytes";
  // The window goes: every waiting call fails at once, and the end of input ends the server.
  silent->close();
  in->write.close();
  std::thread reader([&] {
    char buffer[65536];
    for (;;) {
      pollfd p{.fd = out->read.fd(), .events = POLLIN, .revents = 0};
      if (::poll(&p, 1, 20000) <= 0) return;
      if (::read(out->read.fd(), buffer, sizeof buffer) == 0) return;
    }
  });
  server.join();
  reader.join();  // it ends at the end of the output; closing its pipe under it would race its read
}

}  // namespace
