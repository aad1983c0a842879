// The line splitter: lines cut at their line feeds however the bytes arrive, the limit, an
// over-long line reported once and dropped to its end, and the last line without a feed.
#include "base/lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the splitter with `limit` makes of `stream` given in pieces of `piece` bytes: each line,
// "(over)" for an oversized one, and "end:" before what rest() gave.
std::vector<std::string> split(std::string_view stream, std::size_t piece, std::size_t limit) {
  base::LineSplitter lines(limit);
  std::vector<std::string> out;
  auto take = [&](const base::LineSplitter::Line& line, const char* mark) {
    out.push_back(mark + (line.oversized ? std::string("(over)") : line.text));
  };
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    lines.add(stream.substr(at, piece));
    while (auto line = lines.next()) take(*line, "");
  }
  if (auto last = lines.rest()) take(*last, "end:");
  return out;
}

TEST(LineSplitter, LinesLimitAndTheLastLine) {
  struct Case {
    std::string stream;
    std::vector<std::string> lines;
    const char* why;
  };
  const Case cases[] = {
      {"a\nbc\n", {"a", "bc"}, "two lines"},
      {"a\n\nb", {"a", "", "end:b"}, "an empty line, and a last one without its feed"},
      {"12345\n123456\nx\n", {"12345", "(over)", "x"}, "the limit is 5 bytes without the feed"},
      {std::string(40, 'y') + "\nok\n", {"(over)", "ok"}, "a long line is reported once and its end found"},
      {"1234567", {"end:(over)"}, "an over-long last line"},
      {"", {}, "nothing"},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{100}}) {
      SCOPED_TRACE(std::string(c.why) + ", pieces of " + std::to_string(piece));
      EXPECT_EQ(split(c.stream, piece, 5), c.lines);
    }
  }
}

}  // namespace
