// The wire format: socket names, the Request record, request and reply lines, and
// read_line over a real socket pair.
#include "live/wire.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>

#include <string>
#include <thread>

#include "base/record.hpp"
#include "support.hpp"

namespace {

using live::Patch;
using live::Request;
using remix::Goal;
using remix::Target;

TEST(LiveWire, SocketNames) {
  EXPECT_EQ(live::socket_name(731), "731.sock");
  EXPECT_EQ(live::socket_name(0), "0.sock");
  EXPECT_EQ(live::socket_name(4294967295u), "4294967295.sock");

  struct Case {
    std::string_view entry;
    std::optional<std::uint32_t> window;
  };
  const Case cases[] = {
      {"731.sock", 731},       {"+731.sock", 731},   {"4294967295.sock", 4294967295u},
      {"4294967296.sock", {}}, {"abc.sock", {}},     {".sock", {}},
      {"731.txt", {}},         {"731.sock.old", {}}, {"-1.sock", {}},
      {"++1.sock", {}},        {"+.sock", {}},       {"7 31.sock", {}},
      {"1\xff.sock", {}},      {"0.sock", 0},        {"731", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(live::window_of(c.entry), c.window);
  }
}

TEST(LiveWire, RequestRecord) {
  struct Case {
    std::string_view text;
    base::Result<Request> want;
  };
  const auto err = [](const char* m) { return std::unexpected(std::string(m)); };
  const Case cases[] = {
      {R"({"window":731})", Request{.window = 731}},
      {R"({"window":731,"generation":null,"patch":null})", Request{.window = 731}},
      {R"({"window":1,"generation":18446744073709551615})",
       Request{.window = 1, .generation = 18446744073709551615ull}},
      {R"({"window":2,"patch":{"goal":"collect","art":2}})",
       Request{.window = 2, .patch = Patch{.art = 2, .goal = Goal::Collect}}},
      {R"({"window":2,"patch":{}})", Request{.window = 2, .patch = Patch{}}},
      {"[731]", Request{.window = 731}},
      {"[731,5,[]]", Request{.window = 731, .generation = 5, .patch = Patch{}}},
      {R"([731,5,["entity",7,1]])",
       Request{
           .window = 731, .generation = 5, .patch = Patch{.target = Target::Entity, .entity = 7, .art = 1}}},
      {"{}", err(R"(missing member "window" at line 1, column 1)")},
      {"[]", err(R"(missing member "window" at line 1, column 1)")},
      {R"({"window":1,"extra":0})", err(R"(unknown member "extra" at line 1, column 13)")},
      {R"({"window":-1})",
       err(R"(member "window" must be an integer from 0 to 4294967295 at line 1, column 11)")},
      {R"({"window":4294967296})",
       err(R"(member "window" must be an integer from 0 to 4294967295 at line 1, column 11)")},
      {R"({"window":1,"generation":"5"})",
       err(R"(member "generation" must be null or an integer from 0 to 18446744073709551615 at line 1, column 26)")},
      {R"({"window":1,"patch":3})",
       err(R"(member "patch" must be null, an object or an array at line 1, column 21)")},
      {R"({"window":1,"window":2})", err(R"(repeated member "window" at line 1, column 13)")},
      {"[1,null,null,4]", err("expected at most 3 elements at line 1, column 14")},
      // A patch that does not decode fails with the reader's message, naming the member.
      {R"({"window":1,"patch":{"z":1}})", err(R"(unknown member "z" at line 1, column 22)")},
      {R"({"window":1,"patch":{"goal":"fly"}})",
       err(R"(member "goal" must be one of "off", "collect", "avoid", "score", "flawless", "victory" at line 1, column 29)")},
      {R"({"window":1,"patch":{"art":256}})",
       err(R"(member "art" must be an integer from 0 to 255 at line 1, column 28)")},
      {R"({"window":1,"patch":{"motif":["0"]}})",
       err(R"(member "motif" must be null or an array of 8 strings at line 1, column 30)")},
      {R"({"window":1,"patch":{"voxel":1}})",
       err(R"(member "voxel" must be a boolean at line 1, column 30)")},
      {R"({"window":1,"patch":{"rule":1,"rule":2}})", err(R"(repeated member "rule" at line 1, column 31)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = base::read_record_text(c.text, [](const base::Node& n) { return live::read_request(n); });
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? "" : got.error());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error(), c.want.error());
    }
  }
}

TEST(LiveWire, RequestLines) {
  EXPECT_EQ(live::write_request_line("live.inspect", {.window = 731}),
            "[\"live.inspect\",{\"generation\":null,\"patch\":null,\"window\":731}]\n");
  // The patch goes out with all eleven members, keys in ascending order, none left out.
  const Request full{
      .window = 9, .generation = 77, .patch = Patch{.art = 2, .goal = Goal::Collect, .seconds = 30}};
  const std::string line = live::write_request_line("live.apply", full);
  EXPECT_EQ(
      line,
      R"(["live.apply",{"generation":77,"patch":{"art":2,"assist_hp":null,"entity":null,"goal":"collect",)"
      R"("motif":null,"points":null,"reverse_frames":0,"rule":0,"seconds":30,"target":"player",)"
      R"("voxel":false},"window":9}])"
      "\n");
  auto back = live::read_request_line(line);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, (live::RequestLine{"live.apply", full}));

  struct Bad {
    std::string_view line;
    const char* why;
  };
  const Bad bad[] = {
      {"[\"live.inspect\"]\n", "one element"},
      {"[\"live.inspect\",{\"window\":1},1]\n", "three elements"},
      {"[5,{\"window\":1}]\n", "name not a string"},
      {"{\"live.inspect\":{\"window\":1}}\n", "an object"},
      {"[\"live.inspect\",{}]\n", "request without window"},
      {"[\"live.inspect\",{\"window\":1}] x\n", "trailing text"},
      {"[\"live.inspect\",{\"window\":1}\n", "cut short"},
      {"[\"live.apply\",{\"window\":1,\"patch\":{\"goal\":\"fly\"}}]\n", "a patch that does not decode"},
      {"[\"live.apply\",{\"window\":1,\"patch\":[0]}]\n", "a patch array of the wrong type"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.why);
    EXPECT_FALSE(live::read_request_line(b.line));
  }
  EXPECT_TRUE(live::read_request_line("[\"x\",[1]]  \r\n\t"));  // white space may follow
}

TEST(LiveWire, ReplyLines) {
  EXPECT_EQ(live::write_reply_line(nlohmann::json{{"b", 1}, {"a", nullptr}}),
            "{\"Ok\":{\"a\":null,\"b\":1}}\n");
  EXPECT_EQ(live::write_reply_line(std::unexpected(std::string("Window busy"))),
            "{\"Err\":\"Window busy\"}\n");

  struct Case {
    std::string_view line;
    live::Reply want;
  };
  const auto err = [](const char* m) { return std::unexpected(std::string(m)); };
  const Case cases[] = {
      {"{\"Ok\":{\"frame\":3}}\n", nlohmann::json{{"frame", 3}}},
      {"{\"Ok\":null}\n", nlohmann::json(nullptr)},
      {"{\"Err\":\"Window busy\"}\n", err("Window busy")},
      {"{\"Err\":5}\n", err("member \"Err\" must be a string at line 1, column 8")},
      {"{}\n", err("expected a reply object with one member \"Ok\" or \"Err\" at line 1, column 1")},
      {"{\"Ok\":1,\"Err\":\"x\"}\n",
       err("expected a reply object with one member \"Ok\" or \"Err\" at line 1, column 1")},
      {"{\"ok\":1}\n", err("expected a reply object with one member \"Ok\" or \"Err\" at line 1, column 1")},
      {"[1]\n", err("expected a reply object with one member \"Ok\" or \"Err\" at line 1, column 1")},
      {"{\"Ok\":1}x\n", err("only white space may follow the value at line 1, column 9")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(live::read_reply_line(c.line), c.want);
  }
  // Not JSON at all: the parser's own text.
  auto broken = live::read_reply_line("{\"Ok\":\n");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("parse error"), std::string::npos) << broken.error();
}

// Writes `bytes` into one end of a socket pair from another thread, optionally
// closing it afterwards, and reads a line at the other end.
base::Result<std::string> line_from(std::string bytes, bool close_after) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  base::os::Connection reader{base::os::Descriptor(fds[0])};
  std::thread writer([fd = fds[1], bytes = std::move(bytes), close_after] {
    live_test::write_all(fd, bytes);
    if (close_after) {
      ::close(fd);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      ::close(fd);
    }
  });
  auto line = live::read_line(reader, std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
  writer.join();
  return line;
}

TEST(LiveWire, ReadLine) {
  struct Case {
    std::string bytes;
    bool close_after;
    base::Result<std::string> want;
    const char* why;
  };
  const auto incomplete = std::unexpected(std::string("Incomplete local request"));
  const std::string limit_line = std::string(live::kLineLimit - 1, 'a') + "\n";
  const Case cases[] = {
      {"abc\n", true, std::string("abc\n"), "one line"},
      {"abc\nmore\n", true, std::string("abc\n"), "bytes after the line feed are dropped"},
      {"\n", true, std::string("\n"), "just a line feed"},
      {limit_line, true, limit_line, "exactly the limit"},
      {std::string(live::kLineLimit, 'a') + "\n", true, incomplete, "one byte over the limit"},
      {"abc", true, incomplete, "no line feed before the end"},
      {"", true, incomplete, "nothing before the end"},
      {"abc", false, std::unexpected(base::os::error_text(ETIMEDOUT)), "the deadline passes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(line_from(c.bytes, c.close_after), c.want);
  }
}

}  // namespace
