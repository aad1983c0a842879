// The record reader: parsing with positions and repeated members, the object and
// array forms, every kind of member and the exact message texts.
#include "base/record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.hpp"

namespace {

using base::Node;
using base::RecordReader;
using base::Result;

// The enumerators and kShades run in the same order, because read_choice turns the position of the
// matched name into the value: "blue" is at index 2 and gives Shade::Blue. Adding or moving a
// shade means changing both lists.
enum class Shade : std::uint8_t { Red, Green, Blue };
// The names also appear in this order in the refusal text, so "pink" is answered with "red",
// "green", "blue".
constexpr std::array<std::string_view, 3> kShades{"red", "green", "blue"};

// The defaulted comparison is needed by Sample, whose own defaulted operator== compares an
// optional of this type.
struct Inner {
  // The type would hold 255, but read_inner passes 9 as the limit, so 10 is refused with "from 0
  // to 9".
  std::uint8_t level = 0;
  bool lit = false;
  bool operator==(const Inner&) const = default;
};

// A record with one member of every kind, in this order in the array form.
struct Sample {
  bool flag = false;
  std::uint8_t small = 0;
  // Null and a missing member both leave this empty, which differs from a given 0.
  std::optional<std::uint64_t> big{};
  std::string label{};
  Shade shade = Shade::Red;
  // When present, the list must hold exactly 2 strings; read_sample passes that length.
  std::optional<std::vector<std::string>> rows{};
  std::vector<std::uint16_t> frames{};
  std::optional<Inner> inner{};
  // A default json is null, so a record without this member equals one whose member is null.
  nlohmann::json extra{};
  bool operator==(const Sample&) const = default;
};

// Reads a nested record. The name is handed to the reader so that complaints about the record as a
// whole can name it: three elements give `member "inner" must have at most 2 elements`, while the
// top record, read without a name, says "expected at most 9 elements". In the array form level is
// element 0 and lit element 1, so [3] sets level to 3 and leaves lit false.
base::Result<Inner> read_inner(const Node& node, std::string name) {
  RecordReader r(node, std::move(name));
  Inner inner;
  r.read("level", inner.level, std::uint8_t{9});
  r.read("lit", inner.lit);
  return r.finish(inner);
}

// The order of these calls is the order of the array form, and their number is its greatest
// length: nine calls, so a tenth element is refused. Moving a call changes what existing arrays
// mean. No call's result is looked at here; a member that fails shows up in what finish returns,
// as the error in place of the record.
base::Result<Sample> read_sample(const Node& node) {
  RecordReader r(node);
  Sample s;
  r.read("flag", s.flag);
  r.read("small", s.small);
  r.read_optional("big", s.big);
  r.read("label", s.label);
  r.read_choice("shade", s.shade, kShades);
  // The 2 is an exact length, unlike the 3 for frames below, which is a maximum: three rows are
  // refused, while a single frame is accepted.
  r.read_optional("rows", s.rows, 2);
  r.read("frames", s.frames, 3, std::uint16_t{600});
  // The nested reader is passed as a function and gets the member's node and name. Null leaves the
  // optional empty without a failure.
  r.read_optional_record("inner", s.inner, read_inner);
  r.read("extra", s.extra);
  return r.finish(std::move(s));
}

// Parses the text and runs read_sample on its root, so the errors carry a line and column. The
// tests that start from a json value have no text to point into and get the same messages without
// a position.
base::Result<Sample> read_text(std::string_view text) {
  return base::read_record_text(text, read_sample);
}

// A small record with one member that must be given, read in the tests both from text and from
// values built in memory.
struct Required {
  std::uint32_t id = 0;
  std::uint8_t count = 0;
  bool operator==(const Required&) const = default;
};

base::Result<Required> read_required(const Node& node) {
  RecordReader r(node);
  Required q;
  // Unlike read, require turns a missing member into an error; count below just keeps its 0 when
  // it is left out.
  r.require("id", q.id);
  r.read("count", q.count);
  return r.finish(q);
}

// Members not named in a case's expected record keep their defaults, and the records are compared
// whole, so each case also checks that nothing else was set.
TEST(RecordReader, GoodTextsDecode) {
  struct Case {
    std::string_view text;
    Sample want;
    const char* why;
  };
  // In the array form the elements fill the members by position: in [true,7,null,"x","green"] they
  // go to flag, small, big, label and shade, and the last four members keep their defaults. The
  // null there means "none" for big, since that member is optional.
  const Case cases[] = {
      {"{}", {}, "every member may be left out"},
      {" \t\r\n{ }\n\n", {}, "white space on both sides"},
      {"[]", {}, "empty array form"},
      {R"({"big":null,"rows":null,"inner":null})", {}, "null means none"},
      {R"({"flag":true,"small":255,"big":18446744073709551615})",
       {.flag = true, .small = 255, .big = 18446744073709551615ull},
       "largest values of their types"},
      {R"({"label":"a\"b","shade":"blue","rows":["01","23"],"frames":[0,600]})",
       {.label = "a\"b",
        .shade = Shade::Blue,
        .rows = std::vector<std::string>{"01", "23"},
        .frames = {0, 600}},
       "strings, choices, lists"},
      {R"({"inner":{"level":9,"lit":true}})", {.inner = Inner{9, true}}, "nested object"},
      {R"({"inner":[3]})", {.inner = Inner{3, false}}, "nested array form"},
      {R"({"extra":{"z":[1,{"y":null}]}})",
       {.extra = nlohmann::json::parse(R"({"z":[1,{"y":null}]})")},
       "any JSON kept as it is"},
      {R"([true,7,null,"x","green"])",
       {.flag = true, .small = 7, .label = "x", .shade = Shade::Green},
       "array form, trailing members left out"},
      {R"([false,0,5,"","red",null,[1],[1,false],0])",
       {.big = 5, .frames = {1}, .inner = Inner{1, false}, .extra = 0},
       "array form, every element"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto got = read_text(c.text);
    // This must come before the result is dereferenced below. The error is streamed only when the
    // assertion fails, so error() is not called on a good result.
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, c.want);
  }
}

// The position tells what is at fault. An unknown or repeated member points at its key, a wrong
// value at the value's first character, and an array form that is too long at its first extra
// element. For {"flag":true,"foo":1} the key "foo" starts at column 14; for {"rows":["0",1]} the
// column is 9, where the list starts, not that of the wrong element.
TEST(RecordReader, BadTextsNameTheMemberAndPosition) {
  struct Case {
    std::string_view text;
    std::string_view message;
    const char* why;
  };
  const Case cases[] = {
      {R"({"flag":true,"foo":1})", R"(unknown member "foo" at line 1, column 14)", "unknown member"},
      {"{\"zz\":1,\n  \"aa\":2}", R"(unknown member "zz" at line 1, column 2)", "first unknown in the text"},
      {R"({"small":1,"small":2})", R"(repeated member "small" at line 1, column 12)", "repeated member"},
      {R"({"inner":{"lit":true,"lit":true}})", R"(repeated member "lit" at line 1, column 22)",
       "repeated inside a nested record"},
      {R"({"a\u0062":1,"ab":2})", R"(repeated member "ab" at line 1, column 14)", "escaped key repeats"},
      {R"({"flag":1})", R"(member "flag" must be a boolean at line 1, column 9)", "wrong type"},
      {R"({"small":256})", R"(member "small" must be an integer from 0 to 255 at line 1, column 10)",
       "out of range"},
      {R"({"small":-1})", R"(member "small" must be an integer from 0 to 255 at line 1, column 10)",
       "negative"},
      {R"({"small":1.0})", R"(member "small" must be an integer from 0 to 255 at line 1, column 10)",
       "a float"},
      {R"({"small":null})", R"(member "small" must be an integer from 0 to 255 at line 1, column 10)",
       "null where no null is allowed"},
      {R"({"big":18446744073709551616})",
       R"(member "big" must be null or an integer from 0 to 18446744073709551615 at line 1, column 8)",
       "too big for 64 bits"},
      {R"({"label":5})", R"(member "label" must be a string at line 1, column 10)", "string expected"},
      {R"({"shade":"pink"})", R"(member "shade" must be one of "red", "green", "blue" at line 1, column 10)",
       "unknown name"},
      {R"({"rows":["0","1","2"]})",
       R"(member "rows" must be null or an array of 2 strings at line 1, column 9)",
       "list of the wrong length"},
      {R"({"rows":["0",1]})", R"(member "rows" must be null or an array of 2 strings at line 1, column 9)",
       "list of the wrong kind"},
      {R"({"frames":[1,2,3,4]})",
       R"(member "frames" must be an array of at most 3 integers from 0 to 600 at line 1, column 11)",
       "number list too long"},
      {R"({"frames":[601]})",
       R"(member "frames" must be an array of at most 3 integers from 0 to 600 at line 1, column 11)",
       "number in a list out of range"},
      {R"({"inner":5})", R"(member "inner" must be null, an object or an array at line 1, column 10)",
       "nested record of the wrong type"},
      {R"({"inner":{"level":10}})", R"(member "level" must be an integer from 0 to 9 at line 1, column 19)",
       "nested member out of range"},
      {R"({"inner":{"dark":true}})", R"(unknown member "dark" at line 1, column 11)",
       "nested unknown member"},
      {R"({"inner":[1,true,3]})", R"(member "inner" must have at most 2 elements at line 1, column 18)",
       "nested array form too long"},
      {"5", "expected an object or an array at line 1, column 1", "a number is no record"},
      {"  \"x\"", "expected an object or an array at line 1, column 3", "a string is no record"},
      {"[true,300]", R"(member "small" must be an integer from 0 to 255 at line 1, column 7)",
       "array form names the member"},
      {"[false,0,null,\"\",\"red\",null,[],null,0,1]", "expected at most 9 elements at line 1, column 39",
       "array form too long"},
      {"{} x", "only white space may follow the value at line 1, column 4", "trailing text"},
      {"{}\n\n  {}", "only white space may follow the value at line 3, column 3", "a second value"},
      {"[1]]", "only white space may follow the value at line 1, column 4", "a stray bracket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto got = read_text(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.message);
  }
}

// The expected message is taken from the JSON library at run time, so the test does not depend on
// the wording of its errors, only on read_text passing them on.
TEST(RecordReader, SyntaxErrorsKeepTheParsersText) {
  const char* texts[] = {"",        "{",   R"({"a":})",        "[1,]",      R"({"a" 1})", "{'a':1}", "[01]",
                         "\"\\x\"", "nul", "{\"a\":\"\x01\"}", "[\"\xff\"]"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::string expected;
    try {
      // The library must refuse each text by itself; if it took one, there would be no message to
      // compare with. FAIL leaves the test by returning, so the catch below does not swallow it.
      auto accepted = nlohmann::json::parse(text);
      (void)accepted;
      FAIL() << "nlohmann accepted it";
    } catch (const nlohmann::json::parse_error& e) {
      expected = e.what();
    }
    auto got = read_text(text);
    ASSERT_FALSE(got.has_value());
    // The parser quotes the bytes it read; those that are not UTF-8 become U+FFFD, so
    // the message can go on into any JSON reply.
    EXPECT_EQ(got.error(), base::utf8_repaired(expected));
    EXPECT_TRUE(base::utf8_valid(got.error())) << got.error();
    // With its default settings dump throws on a string that is not UTF-8, which is what an
    // unrepaired quote of the \xff byte would cause.
    EXPECT_NO_THROW((void)nlohmann::json(got.error()).dump());
  }
}

TEST(RecordReader, RequiredMembers) {
  struct Case {
    std::string_view text;
    // The expected value has the same type as the reader's result, so one table holds both the
    // records and the errors.
    base::Result<Required> want;
  };
  // A missing member has no place of its own in the text, so the position is that of the record: "
  // []" gives column 2. The id 4294967296 is one more than 32 bits can hold.
  const Case cases[] = {
      {R"({"id":7})", Required{7, 0}},
      {"[7,2]", Required{7, 2}},
      {R"({"count":1})", std::unexpected(std::string(R"(missing member "id" at line 1, column 1)"))},
      {" []", std::unexpected(std::string(R"(missing member "id" at line 1, column 2)"))},
      {R"({"id":4294967296})",
       std::unexpected(
           std::string(R"(member "id" must be an integer from 0 to 4294967295 at line 1, column 7)"))},
      {R"({"id":1,"count":1,"more":1})",
       std::unexpected(std::string(R"(unknown member "more" at line 1, column 19)"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = base::read_record_text(c.text, read_required);
    // Both sides must agree on success before either branch looks inside them: a result may be
    // dereferenced only with a value, and error() may be called only without one. The conditional
    // keeps to the same rule when this assertion fails on a good result.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? "" : got.error());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error(), c.want.error());
    }
  }
}

TEST(RecordReader, ParsedValuesNameTheMemberWithoutPosition) {
  struct Case {
    nlohmann::json value;
    base::Result<Required> want;
  };
  // A braced list made up of pairs that start with a string becomes a JSON object, so {{"id", 3},
  // {"count", 4}} is the record in its object form. The array form is spelled out with
  // json::array.
  const Case cases[] = {
      {{{"id", 3}}, Required{3, 0}},
      {{{"id", 3}, {"count", 4}}, Required{3, 4}},  // signed integers built in memory count
      {nlohmann::json::array({5, 6}), Required{5, 6}},
      {{{"id", -3}}, std::unexpected(std::string(R"(member "id" must be an integer from 0 to 4294967295)"))},
      {{{"id", 1}, {"x", 1}}, std::unexpected(std::string(R"(unknown member "x")"))},
      {nlohmann::json::object(), std::unexpected(std::string(R"(missing member "id")"))},
      {nlohmann::json(true), std::unexpected(std::string("expected an object or an array"))},
      {nlohmann::json::array({1, 2, 3}), std::unexpected(std::string("expected at most 2 elements"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    // The node is built straight from the value, with no text behind it, so the messages end after
    // the member's name and limits.
    auto got = read_required(Node(c.value));
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? "" : got.error());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error(), c.want.error());
    }
  }
}

TEST(RecordReader, PositionsOnLaterLines) {
  const std::string text = "{\n  \"flag\": true,\n\t\"small\": \"x\"\n}";
  auto got = read_text(text);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), R"(member "small" must be an integer from 0 to 255 at line 3, column 11)");
}

// Every JSON text the system reads nests at most kMaxNesting deep: deeper lines would
// let the JSON library's recursive copy and writing overflow a thread's stack.
TEST(RecordReader, NestingIsCappedInEveryReader) {
  // Builds depth arrays one inside the other, with the given text in the innermost: nested(2, "1")
  // is [[1]].
  const auto nested = [](std::size_t depth, std::string_view inside = "") {
    return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
  };
  const std::string at_limit = nested(base::kMaxNesting);
  std::string objects;  // objects count as much as arrays
  for (std::size_t i = 0; i < base::kMaxNesting; ++i) objects += "{\"a\":";
  // The innermost object needs a value after its colon to be valid JSON; an array can stay empty,
  // so nested needs none.
  objects += "1" + std::string(base::kMaxNesting, '}');
  struct Case {
    std::string text;
    std::optional<std::string> refusal;  // none: accepted
    const char* why;
  };
  const Case cases[] = {
      {at_limit, std::nullopt, "arrays exactly at the limit"},
      {objects, std::nullopt, "objects exactly at the limit"},
      {"[\"" + std::string(1000, '[') + "\"]", std::nullopt, "brackets inside a string do not nest"},
      {"[\"\\\"" + std::string(1000, '{') + "\"]", std::nullopt, "nor after an escaped quote"},
      {nested(base::kMaxNesting + 1), "nesting deeper than 64 levels at line 1, column 65", "one level over"},
      {"{\"a\":\n" + nested(base::kMaxNesting), "nesting deeper than 64 levels at line 2, column 64",
       "the position is of the first bracket too deep"},
      {nested(8114), "nesting deeper than 64 levels at line 1, column 65", "a 16 KB hostile reply"},
      {nested(60000), "nesting deeper than 64 levels at line 1, column 65", "60,000 levels"},
      {std::string(60000, '[') + "1,", "nesting deeper than 64 levels at line 1, column 65",
       "too deep and broken further on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The same text goes through the three ways in, a Document, parse_json and the bare check, and
    // they must agree on what is accepted and on the message.
    base::Document document;
    const auto parsed = document.parse(c.text);
    const auto parsed_value = base::parse_json(c.text);
    const auto checked = base::check_nesting(c.text);
    if (!c.refusal) {
      EXPECT_TRUE(parsed) << parsed.error();
      EXPECT_TRUE(parsed_value) << parsed_value.error();
      EXPECT_TRUE(checked);
      // An accepted text has no refusal, so the comparisons below, which dereference it, must be
      // skipped.
      continue;
    }
    EXPECT_EQ(parsed, std::unexpected(*c.refusal));
    ASSERT_FALSE(parsed_value);
    EXPECT_EQ(parsed_value.error(), *c.refusal);
    EXPECT_EQ(checked, std::unexpected(*c.refusal));
  }
  // A record reader meets the cap before any member is judged.
  EXPECT_EQ(read_text("{\"extra\":" + nested(base::kMaxNesting) + "}"),
            std::unexpected(std::string("nesting deeper than 64 levels at line 1, column 73")));
}

// Moving avoids a deep copy of a large member. A json value that has been moved from is null, so
// the null left under "Ok" shows that the value was really taken out, while the key stays in the
// document.
TEST(RecordReader, TakeMovesAValueOutOfTheDocument) {
  base::Document document;
  ASSERT_TRUE(document.parse(R"({"Ok":{"big":[1,2,3]},"z":0})"));
  const auto ok = document.root().member("Ok");
  ASSERT_TRUE(ok);
  // The node found above leads to a place inside this document, so the value has to be taken from
  // the same one.
  const nlohmann::json taken = document.take(*ok);
  EXPECT_EQ(taken, (nlohmann::json{{"big", {1, 2, 3}}}));
  EXPECT_TRUE(document.root().json()["Ok"].is_null()) << "the value was copied, not moved";
}

TEST(Utf8, RepairReplacesWhatIsNotUtf8) {
  struct Case {
    std::string text;
    std::string repaired;
    const char* why;
  };
  // EF BF BD is U+FFFD, and each byte that belongs to no valid sequence is replaced on its own: C0
  // AF gives two of them, a surrogate's three bytes give three. Some literals are split in two
  // because a hex escape takes in all the hex digits that follow, so "\xFFb" would be read as one
  // escape.
  const Case cases[] = {
      {"plain", "plain", "ASCII"},
      {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x8E\xAE", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x8E\xAE",
       "two, three and four bytes"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       "a byte that starts nothing"},
      {"\xC3", "\xEF\xBF\xBD", "a sequence cut at the end"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "an overlong slash"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "a surrogate"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "past U+10FFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(base::utf8_repaired(c.text), c.repaired);
    // A text is valid exactly when the repair has nothing to change, which ties the two functions
    // to the same idea of UTF-8.
    EXPECT_EQ(base::utf8_valid(c.text), c.text == c.repaired);
    EXPECT_TRUE(base::utf8_valid(base::utf8_repaired(c.text)));
  }
}

// Characters for cutting and stepping: a lead byte and the continuation bytes after it, so a
// malformed sequence is stepped over whole too and a stray continuation byte joins the one before.
TEST(Utf8, StepsCountsAndCutsNeverSplitACharacter) {
  struct Case {
    std::string_view text;
    // The offset of the second character, or the size of the text when there is no second one.
    std::size_t next_after_first;
    std::size_t last_start;
    // Counts the bytes that are not continuation bytes, which is why a text of two stray
    // continuation bytes counts 0 although it can still be stepped over.
    std::size_t count;
    std::size_t two_characters;  // bytes of the first two
    const char* why;
  };
  // In the second multi-byte case the characters start at offsets 0, 2 and 3 and take two, one and
  // three bytes. So the first step lands on 2, the last start is 3, the count is 3, and the first
  // two characters take 3 bytes.
  const Case cases[] = {
      {"", 0, 0, 0, 0, "nothing"},
      {"abc", 1, 2, 3, 2, "ASCII"},
      {"\xC3\xA9t\xE2\x82\xAC", 2, 3, 3, 3, "two, one and three bytes"},
      {"\xF0\x9F\x8E\xAEx", 4, 4, 2, 5, "four bytes, then one"},
      {"a\x80\x80", 3, 0, 1, 3, "stray continuation bytes belong to the character before"},
      {"\x80\x80", 2, 0, 0, 2, "only continuation bytes"},
      {"x\xE2\x82", 1, 1, 2, 3, "a sequence cut at the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(base::utf8_next(c.text, 0), c.next_after_first);
    EXPECT_EQ(base::utf8_last_start(c.text), c.last_start);
    EXPECT_EQ(base::utf8_count(c.text, 100), c.count);
    // The second argument caps the count, so the expected number is the smaller of the two; a text
    // with no characters still gives 0.
    EXPECT_EQ(base::utf8_count(c.text, 1), std::min<std::size_t>(c.count, 1)) << "counting stops at the limit";
    EXPECT_EQ(base::utf8_prefix_bytes(c.text, 2), c.two_characters);
    // A limit beyond the end gives the whole text, including stray or cut sequences, and a limit
    // of zero gives no bytes even when the text starts with continuation bytes.
    EXPECT_EQ(base::utf8_prefix_bytes(c.text, 100), c.text.size());
    EXPECT_EQ(base::utf8_prefix_bytes(c.text, 0), 0u);
  }
}

TEST(RecordReader, MessagesAreUtf8EvenForValuesBuiltInMemory) {
  // A value built in memory may carry bytes no parser would have let through.
  const nlohmann::json value = {{"id", 1}, {"bad\xFFkey", 2}};
  // The required id is present and correct, so the unknown key is the one thing to report, and the
  // message has to quote it.
  const auto got = read_required(Node(value));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "unknown member \"bad\xEF\xBF\xBDkey\"");
}

TEST(RecordReader, KeysWithSlashesDoNotAliasNestedMembers) {
  // "inner/level" is a key of the top record, not the member level of inner.
  auto got = read_text(R"({"inner":{"level":1},"inner/level":2})");
  ASSERT_FALSE(got.has_value());
  // The column is that of the second key in the top record. If members were looked up by a path
  // joined with slashes, this key would be mistaken for the nested level, which was read without
  // fault.
  EXPECT_EQ(got.error(), R"(unknown member "inner/level" at line 1, column 22)");
}

}  // namespace
