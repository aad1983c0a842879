// The private console directory and live::call, against real sockets in a
// temporary HOME: live.list, the client's messages, and scripted windows.
#include "live/client.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "full_queue.hpp"
#include "support.hpp"

namespace {

using live_test::TempHome;
using nlohmann::json;

const auto err = [](std::string m) -> live::Reply { return std::unexpected(std::move(m)); };

TEST(PrivateDir, CreatedWithMode0700) {
  TempHome home;
  auto dir = live::private_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, home.dir());
  struct stat st {};
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Called again it is found, not made again.
  EXPECT_EQ(live::private_dir(), *dir);
  EXPECT_EQ(live::socket_path(731), *dir + "/731.sock");
}

TEST(PrivateDir, UnsafeDirectoriesAreRefused) {
  struct Case {
    const char* why;
    void (*make)(const std::string& dir, const std::string& home);
  };
  const Case cases[] = {
      {"a symbolic link to a directory",
       [](const std::string& dir, const std::string& home) {
         std::filesystem::create_directory(home + "/elsewhere");
         ::chmod((home + "/elsewhere").c_str(), 0700);
         std::filesystem::create_directory_symlink(home + "/elsewhere", dir);
       }},
      {"mode 0755",
       [](const std::string& dir, const std::string&) {
         ::mkdir(dir.c_str(), 0755);
         ::chmod(dir.c_str(), 0755);
       }},
      {"mode 0701",
       [](const std::string& dir, const std::string&) {
         ::mkdir(dir.c_str(), 0701);
         ::chmod(dir.c_str(), 0701);
       }},
      {"mode 0710",
       [](const std::string& dir, const std::string&) {
         ::mkdir(dir.c_str(), 0700);
         ::chmod(dir.c_str(), 0710);
       }},
      {"a plain file",
       [](const std::string& dir, const std::string&) {
         std::FILE* f = std::fopen(dir.c_str(), "w");
         std::fclose(f);
         ::chmod(dir.c_str(), 0600);
       }},
      {"owned by another user",
       [](const std::string& dir, const std::string&) {
         ::mkdir(dir.c_str(), 0700);
         ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempHome home;
    c.make(home.dir(), home.path());
    EXPECT_EQ(live::private_dir(), std::unexpected(std::string("Private console directory required")));
    // Every live function stops there.
    EXPECT_EQ(live::call("live.list", json::object()), err("Private console directory required"));
    EXPECT_EQ(live::call("live.inspect", {{"window", 1}}), err("Private console directory required"));
  }
}

TEST(PrivateDir, HomeProblems) {
  TempHome home;
  ::unsetenv("HOME");
  EXPECT_EQ(live::private_dir(), std::unexpected(std::string("Missing HOME")));
  EXPECT_EQ(live::call("live.list", json::object()), err("Missing HOME"));
  ::setenv("HOME", (home.path() + "/absent").c_str(), 1);
  EXPECT_EQ(live::private_dir(), std::unexpected(base::os::error_text(ENOENT)));
}

// A listening socket that accepts nothing: enough for live.list to count it as running.
struct Listening {
  explicit Listening(const std::string& path) : listener(*base::os::listen(path)) {}
  base::os::Listener listener;
};

// A socket file whose listener is gone, as a killed window leaves behind.
void leave_stale(const std::string& path) {
  auto gone = base::os::listen(path);
}

TEST(LiveList, FindsRunningWindowsOnly) {
  TempHome home;
  EXPECT_EQ(live::call("live.list", json::object()), (json{{"windows", json::array()}}));
  // The first call made the directory.
  EXPECT_TRUE(std::filesystem::is_directory(home.dir()));

  const std::string dir = home.dir() + "/";
  Listening a(dir + "731.sock");
  Listening b(dir + "42.sock");
  leave_stale(dir + "99.sock");
  Listening odd(dir + "abc.sock");
  Listening no_stem(dir + ".sock");
  Listening wrong_suffix(dir + "731.txt");
  Listening too_big(dir + "4294967296.sock");
  std::FILE* plain = std::fopen((dir + "55.sock").c_str(), "w");  // not a socket at all
  std::fclose(plain);

  auto listed = live::call("live.list", json::object());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_TRUE((*listed)["windows"].is_array());
  std::vector<std::uint32_t> windows = (*listed)["windows"].get<std::vector<std::uint32_t>>();
  std::sort(windows.begin(), windows.end());
  EXPECT_EQ(windows, (std::vector<std::uint32_t>{42, 731}));
}

TEST(LiveList, InputsMustBeAnEmptyObject) {
  TempHome home;
  for (const json& inputs : {json{{"window", 1}}, json::array(), json(nullptr), json("{}"), json(0)}) {
    SCOPED_TRACE(inputs.dump());
    EXPECT_EQ(live::call("live.list", inputs), err("Expected empty inputs"));
  }
}

TEST(LiveCall, RequestProblems) {
  TempHome home;
  struct Case {
    std::string_view name;
    json inputs;
    std::string message;
  };
  const Case cases[] = {
      {"live.inspect", json::object(), R"(missing member "window")"},
      {"live.inspect", {{"window", 1}, {"extra", 2}}, R"(unknown member "extra")"},
      {"live.inspect", {{"window", "1"}}, R"(member "window" must be an integer from 0 to 4294967295)"},
      {"live.inspect", json(5), "expected an object or an array"},
      {"live.unknown", json::object(), R"(missing member "window")"},
      {"live.unknown", {{"window", 1}}, "Unknown live function"},
      {"live.inspect", {{"window", 0}}, "Window unavailable. Call live.list"},
      {"live.probe", json::array({4000000000u, 1}), "Window unavailable. Call live.list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs.dump());
    EXPECT_EQ(live::call(c.name, c.inputs), err(c.message));
  }
  leave_stale(home.dir() + "/77.sock");
  EXPECT_EQ(live::call("live.reset", {{"window", 77}}), err("Window unavailable. Call live.list"));
}

// A window that answers one connection with `reply` (raw bytes) and hands back the line it
// got. It stops waiting once asked for what it received, and in any case after a few
// seconds, so a client that never comes (one that refuses its request before connecting)
// cannot hang the test.
class ScriptedWindow {
 public:
  static constexpr auto kPatience = std::chrono::seconds(3);

  ScriptedWindow(const std::string& path, std::string reply) : listener_(*base::os::listen(path)) {
    if (auto pipe = base::os::wake_pipe()) wake_ = std::move(*pipe);
    thread_ = std::thread([this, reply = std::move(reply)] {
      auto waited = listener_.wait(wake_.read, kPatience);
      if (!waited || !*waited) {
        received_ = "<no connection>";
        return;
      }
      auto connection = listener_.accept();
      if (!connection) return;
      (void)connection->set_timeouts(std::chrono::seconds(2), std::chrono::seconds(2));
      auto line = live::read_line(*connection, std::chrono::steady_clock::now() + std::chrono::seconds(2));
      received_ = line ? *line : "<" + line.error() + ">";
      (void)connection->write_all(reply);
    });
  }
  ~ScriptedWindow() {
    if (thread_.joinable()) thread_.join();
  }
  /// The request line the window read, or "<no connection>"; waits for the window to finish.
  std::string received() {
    wake_.write.close();  // the call has returned: whoever was coming has come
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  base::os::Listener listener_;
  base::os::WakePipe wake_;
  std::string received_;
  std::thread thread_;
};

struct Exchange {
  live::Reply reply;
  std::string received;  // what the window read
};

// `action` with `inputs` against a fresh scripted window 731 that answers `reply`.
Exchange exchange(const TempHome& home, std::string_view action, const json& inputs,
                  std::string reply = "{\"Ok\":null}\n") {
  const std::string path = home.dir() + "/731.sock";
  ::unlink(path.c_str());
  ScriptedWindow window(path, std::move(reply));
  live::Reply got = live::call(action, inputs);
  return {std::move(got), window.received()};
}

TEST(LiveCall, TalksToAWindow) {
  TempHome home;
  ASSERT_TRUE(live::private_dir());
  struct Case {
    std::string reply;
    live::Reply want;
    const char* why;
  };
  const Case cases[] = {
      {"{\"Ok\":{\"frame\":12,\"generation\":5}}\n", json{{"frame", 12}, {"generation", 5}}, "a report"},
      {"{\"Err\":\"Window busy\"}\n", err("Window busy"), "a window's message, unchanged"},
      {"{\"Err\":\"Agent disabled. Press L in the player\"}\n", err("Agent disabled. Press L in the player"),
       "the agent switch"},
      {"{\"Ok\":1}", err("Incomplete local request"), "no line feed"},
      {"", err("Incomplete local request"), "closed without a reply"},
      {std::string(live::kLineLimit, ' '), err("Incomplete local request"), "a reply over the limit"},
      {"{\"Ok\":1}}\n", err("only white space may follow the value at line 1, column 9"), "trailing text"},
      {"{\"Fine\":1}\n", err("expected a reply object with one member \"Ok\" or \"Err\" at line 1, column 1"),
       "not the reply form"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(exchange(home, "live.inspect", {{"window", 731}}, c.reply).reply, c.want);
  }
}

TEST(LiveCall, ThePatchIsWrittenAgainFromTheDecodedRecord) {
  TempHome home;
  ASSERT_TRUE(live::private_dir());
  // Array forms in, the object form out: null for an absent generation, all eleven
  // members of the patch, keys in ascending order.
  struct Case {
    json inputs;
    std::string line;
  };
  const Case cases[] = {
      {json::array({731, 8, json::array({"objects", nullptr, 2, nullptr, 0, "collect"})}),
       R"(["live.apply",{"generation":8,"patch":{"art":2,"assist_hp":null,"entity":null,"goal":"collect",)"
       R"("motif":null,"points":null,"reverse_frames":0,"rule":0,"seconds":null,"target":"objects",)"
       R"("voxel":false},"window":731}])"
       "\n"},
      {{{"window", 731}, {"patch", {{"voxel", true}, {"seconds", 300}}}},
       R"(["live.apply",{"generation":null,"patch":{"art":0,"assist_hp":null,"entity":null,"goal":"off",)"
       R"("motif":null,"points":null,"reverse_frames":0,"rule":0,"seconds":300,"target":"player",)"
       R"("voxel":true},"window":731}])"
       "\n"},
      {json::array({731}), "[\"live.apply\",{\"generation\":null,\"patch\":null,\"window\":731}]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs.dump());
    const auto [reply, received] = exchange(home, "live.apply", c.inputs);
    EXPECT_EQ(reply, json(nullptr));
    EXPECT_EQ(received, c.line);
  }
}

TEST(LiveCall, APatchThatDoesNotDecodeNeverLeaves) {
  TempHome home;
  ASSERT_TRUE(live::private_dir());
  struct Case {
    json inputs;
    std::string message;
  };
  const Case cases[] = {
      {{{"window", 731}, {"patch", {{"z", 1}, {"a", 2}}}}, R"(unknown member "a")"},
      {{{"window", 731}, {"patch", {{"goal", "fly"}}}},
       R"(member "goal" must be one of "off", "collect", "avoid", "score", "flawless", "victory")"},
      {{{"window", 731}, {"patch", {{"seconds", 65536}}}},
       R"(member "seconds" must be null or an integer from 0 to 65535)"},
      {{{"window", 731}, {"patch", {{"motif", json::array({"0", "1"})}}}},
       R"(member "motif" must be null or an array of 8 strings)"},
      {{{"window", 731},
        {"patch",
         json::array({"player", nullptr, 0, nullptr, 0, "off", nullptr, nullptr, nullptr, 0, false, 1})}},
       R"(member "patch" must have at most 11 elements)"},
      {{{"window", 731}, {"patch", 5}}, R"(member "patch" must be null, an object or an array)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs.dump());
    const auto [reply, received] = exchange(home, "live.apply", c.inputs);
    EXPECT_EQ(reply, err(c.message));
    EXPECT_EQ(received, "<no connection>") << "a refused request reached the window";
  }
}

// Values the JSON library itself refuses to handle come back as messages, not exceptions.
TEST(LiveCall, LibraryFailuresAreMessages) {
  TempHome home;
  for (const json& inputs : {json::binary({1, 2, 3}), json{{"window", json::binary({1})}},
                             json{{"window", 1.5}}, json{{"window", 731}, {"patch", json::binary({})}}}) {
    SCOPED_TRACE(inputs.type_name());
    const live::Reply reply = live::call("live.inspect", inputs);
    EXPECT_FALSE(reply);
  }
  EXPECT_EQ(live::call("live.list", json::binary({})), err("Expected empty inputs"));
}

// Runs `work` on a thread with a 512 KiB stack, the size macOS gives secondary threads.
void on_small_stack(std::function<void()> work) {
  pthread_attr_t attr;
  ASSERT_EQ(::pthread_attr_init(&attr), 0);
  ASSERT_EQ(::pthread_attr_setstacksize(&attr, 512 * 1024), 0);
  pthread_t thread;
  const auto run = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(::pthread_create(&thread, &attr, run, &work), 0);
  ::pthread_join(thread, nullptr);
  ::pthread_attr_destroy(&attr);
}

// Replies a client must survive: nesting deep enough to overflow a small thread stack in a
// recursive copy, and bytes that are not UTF-8, whose message must still be fit for a
// JSON reply (the JSON writer throws on anything else).
TEST(LiveCall, HostileRepliesBecomeMessages) {
  TempHome home;
  ASSERT_TRUE(live::private_dir());
  struct Case {
    std::string reply;
    std::string message;
    const char* why;
  };
  const std::string deep = std::string(8114, '[') + std::string(8114, ']');
  const Case cases[] = {
      {"{\"Ok\":" + deep + "}\n", "nesting deeper than 64 levels at line 1, column 70",
       "16 KB nested 8,114 deep"},
      {"{\"Ok\":\"\xFF\"}\n",
       "[json.exception.parse_error.101] parse error at line 1, column 8: syntax error while parsing value - "
       "invalid string: ill-formed UTF-8 byte; last read: '\"\xEF\xBF\xBD'",
       "a byte that is not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = home.dir() + "/731.sock";
    ::unlink(path.c_str());
    ScriptedWindow window(path, c.reply);
    live::Reply reply;
    on_small_stack([&] { reply = live::call("live.inspect", {{"window", 731}}); });
    EXPECT_EQ(reply, err(c.message));
    if (!reply) {
      EXPECT_NO_THROW((void)json::object({{"Err", reply.error()}}).dump());
    }
  }
}

// A request line over the limit is refused before anything connects.
TEST(LiveCall, ARequestOverTheLineLimitIsRefusedBeforeSending) {
  TempHome home;
  ASSERT_TRUE(live::private_dir());
  const std::size_t room = live::kLineLimit - live::write_request_line("live.apply", {.window = 731}).size();
  struct Case {
    std::size_t extra;  // bytes of motif text beyond what fills the line exactly
    bool sent;
  };
  // The motif's eight strings, their quotes and commas, less what "null" took.
  const std::size_t motif_overhead = 8 * 2 + 7 + 2 - 4;
  const std::size_t patch_overhead = live::write_patch(live::Patch{}).dump().size() - 4;
  const std::size_t fill = room - patch_overhead - motif_overhead;
  for (const Case& c : {Case{0, true}, Case{1, false}, Case{1'000'000, false}}) {
    SCOPED_TRACE(c.extra);
    std::vector<std::string> motif(8, std::string(fill / 8, '1'));
    motif[0] += std::string(fill % 8 + c.extra, '1');
    const json inputs = {{"window", 731}, {"patch", {{"motif", motif}}}};
    const auto [reply, received] = exchange(home, "live.apply", inputs);
    if (c.sent) {
      EXPECT_EQ(reply, json(nullptr));
      EXPECT_EQ(received.size(), live::kLineLimit);
    } else {
      EXPECT_EQ(reply, err("Request line over 65,536 bytes"));
      EXPECT_EQ(received, "<no connection>");
    }
  }
}

// A window whose listen queue stays full: the call gives up on connecting and says the
// window is busy; live.list still counts it, since it has a listener.
TEST(LiveCall, AWindowWithAFullQueueIsBusy) {
  TempHome home;
  ASSERT_TRUE(live::private_dir());
  const std::string path = home.dir() + "/731.sock";
  testing_support::FullQueue full(path);
  ASSERT_TRUE(full.listening());
#ifdef __linux__
  EXPECT_EQ(live::call("live.inspect", {{"window", 731}}), err("Window busy"));
  EXPECT_EQ(live::call("live.list", json::object()), (json{{"windows", {731}}}));
#else
  // Other systems refuse a connection to a full queue at once.
  EXPECT_EQ(live::call("live.inspect", {{"window", 731}}), err("Window unavailable. Call live.list"));
#endif
}

// One deadline for the whole call: a window that never answers, and one that drips its
// reply a byte at a time (each byte well within any per-read time-out), both end with the
// time-out's text. The two run side by side, so the test takes the deadline once.
TEST(LiveCall, AWindowThatNeverAnswersTimesOut) {
  TempHome home;
  ASSERT_TRUE(live::private_dir());
  // Accepts (through the backlog) but never reads or writes.
  Listening silent(home.dir() + "/5.sock");
  auto dripping_listener = base::os::listen(home.dir() + "/6.sock");
  ASSERT_TRUE(dripping_listener);
  std::atomic<bool> done{false};
  std::thread dripping([&] {
    auto connection = dripping_listener->accept();
    if (!connection) return;
    const std::string reply = "{\"Ok\":\"" + std::string(100, 'x') + "\"}\n";
    for (std::size_t i = 0; i < reply.size() && !done; ++i) {
      if (!connection->write_all(reply.substr(i, 1))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  auto slow = std::async(std::launch::async, [] { return live::call("live.inspect", {{"window", 6}}); });
  EXPECT_EQ(live::call("live.inspect", {{"window", 5}}), err(base::os::error_text(ETIMEDOUT)));
  EXPECT_EQ(slow.get(), err(base::os::error_text(ETIMEDOUT)));
  done = true;
  dripping.join();
}

}  // namespace
