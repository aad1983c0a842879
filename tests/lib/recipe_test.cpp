// Recipe: validation, the JSON forms read and written, and the command-line decision.
#include "lib/recipe.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "lib/launch.hpp"

namespace {

using lib::Recipe;

// Each row changes the default recipe in one field, except the row that sets all three to their
// highest value, so a failing row names the limit that moved. The accepted ranges end at 524287 (2
// to the 19th, less one) for tile, 7 for rule and 3 for art; the refused rows sit one step past
// each.
TEST(Recipe, ValidateChecksTheLimits) {
  struct Case {
    Recipe recipe;
    bool valid;
    const char* why;
  };
  // ~0ull sets all 64 bits, so a check that first narrowed tile to a smaller type would not get
  // past this row unnoticed.
  const Case cases[] = {
      {{}, true, "the default"},
      {{.tile = 524287, .rule = 7, .art = 3}, true, "every limit reached"},
      {{.tile = 524288}, false, "tile 524288"},
      {{.rule = 8}, false, "rule 8"},
      {{.art = 4}, false, "art 4"},
      {{.tile = ~0ull}, false, "the largest tile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto v = c.recipe.validate();
    EXPECT_EQ(v.has_value(), c.valid);
    // An accepted result carries no error, so the message is read for refused rows only. One
    // message covers all three fields.
    if (!c.valid) {
      EXPECT_EQ(v.error(), "Invalid rule, art or CHR tile");
    }
  }
}

// The members come out in alphabetical order because nlohmann::json keeps object keys sorted, not
// in the order Recipe declares them. Comparing the whole text means that an added, renamed or
// dropped member fails here. A recipe without a tile is written with null rather than without the
// member.
TEST(Recipe, WrittenWithFiveMembersInOrder) {
  EXPECT_EQ(lib::to_json(Recipe{}).dump(), R"({"art":0,"picker":false,"rule":0,"tile":null,"voxel":false})");
  EXPECT_EQ(lib::to_json(Recipe{.tile = 524287, .voxel = true, .picker = true, .rule = 7, .art = 3}).dump(),
            R"({"art":3,"picker":true,"rule":7,"tile":524287,"voxel":true})");
}

// In the object form a member that is left out keeps its default. The array form goes by position:
// voxel, rule, art, tile, picker, so [false,1,2,3,true] gives rule 1, art 2, tile 3 and the picker
// on, and a short array leaves the rest at their defaults.
TEST(Recipe, GoodTextsDecode) {
  struct Case {
    std::string text;
    Recipe recipe;
  };
  // Rule 8 and art 255 decode although validate() refuses them: reading checks only that a number
  // fits its field, and the limits are a separate step.
  const Case cases[] = {
      {"{}", {}},
      {" \t\n{ }\r\n ", {}},
      {R"({"tile":null})", {}},
      {R"({"voxel":true,"rule":2})", {.voxel = true, .rule = 2}},
      {R"({"art":3,"picker":true,"rule":7,"tile":524287,"voxel":true})",
       {.tile = 524287, .voxel = true, .picker = true, .rule = 7, .art = 3}},
      {R"({"rule":8})", {.rule = 8}},
      {R"({"rule":255,"art":255})", {.rule = 255, .art = 255}},
      {R"({"tile":18446744073709551615})", {.tile = 18446744073709551615ull}},
      {R"({"picker":true})", {.picker = true}},
      {"[]", {}},
      {"[true,2]", {.voxel = true, .rule = 2}},
      {"[false,1,2,3,true]", {.tile = 3, .picker = true, .rule = 1, .art = 2}},
      {"[false,0,0,null]", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = lib::read_recipe(c.text);
    // ASSERT leaves the test before *r is read without a value; the rows after a failing one do
    // not run.
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, c.recipe);
    // Written and read again, it is the same recipe.
    auto again = lib::read_recipe(lib::to_json(*r).dump());
    // to_json writes the object form, so rows given as arrays are also checked for meaning the
    // same in both forms.
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, c.recipe);
  }
  auto parsed = lib::read_recipe_json(nlohmann::json::parse(R"({"art":1,"tile":4})"));
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // inside the braces.
  EXPECT_EQ(*parsed, (Recipe{.tile = 4, .art = 1}));
}

// Lines and columns count from 1. An unknown or repeated member is reported where its name starts,
// a bad value where the value starts: in {"voxel":1} the name takes columns 2 to 8 and the colon
// 9, so the error is at column 10.
TEST(Recipe, BadTextsAreRejectedWithTheReadersMessage) {
  struct Case {
    std::string text;
    std::string message;
  };
  // 256 and 18446744073709551616 are each one past the largest value of their field and must be
  // refused, not wrapped to 0. In the six-element array the error points at the sixth element, the
  // first one too many.
  const Case cases[] = {
      {R"({"window":1})", R"(unknown member "window" at line 1, column 2)"},
      {R"({"rule":2,"rule":3})", R"(repeated member "rule" at line 1, column 11)"},
      {R"({"voxel":1})", R"(member "voxel" must be a boolean at line 1, column 10)"},
      {R"({"picker":null})", R"(member "picker" must be a boolean at line 1, column 11)"},
      {R"({"rule":256})", R"(member "rule" must be an integer from 0 to 255 at line 1, column 9)"},
      {R"({"rule":-1})", R"(member "rule" must be an integer from 0 to 255 at line 1, column 9)"},
      {R"({"rule":2.5})", R"(member "rule" must be an integer from 0 to 255 at line 1, column 9)"},
      {R"({"art":true})", R"(member "art" must be an integer from 0 to 255 at line 1, column 8)"},
      {R"({"tile":-1})",
       R"(member "tile" must be null or an integer from 0 to 18446744073709551615 at line 1, column 9)"},
      {R"({"tile":18446744073709551616})",
       R"(member "tile" must be null or an integer from 0 to 18446744073709551615 at line 1, column 9)"},
      {R"({"tile":"3"})",
       R"(member "tile" must be null or an integer from 0 to 18446744073709551615 at line 1, column 9)"},
      {"{\n \"rule\": 1,\n \"voxel\": 3}", R"(member "voxel" must be a boolean at line 3, column 11)"},
      {"[1]", R"(member "voxel" must be a boolean at line 1, column 2)"},
      {"[true,2,0,null,false,1]", "expected at most 5 elements at line 1, column 22"},
      {"{} x", "only white space may follow the value at line 1, column 4"},
      {"{}{}", "only white space may follow the value at line 1, column 3"},
      {R"("x")", "expected an object or an array at line 1, column 1"},
      {"null", "expected an object or an array at line 1, column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = lib::read_recipe(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.message);
  }
  // Syntax errors keep the JSON parser's own text.
  auto broken = lib::read_recipe("{");
  // Only the start of the message is compared here, enough to show that the error comes from the
  // parser and not from the member checks.
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("[json.exception.parse_error.101]")) << broken.error();
  // A parsed value has no positions to give.
  auto parsed = lib::read_recipe_json(nlohmann::json::parse(R"({"voxel":true,"window":1})"));
  ASSERT_FALSE(parsed.has_value());
  // The same member check as for text, but the message ends without the "at line, column" part.
  EXPECT_EQ(parsed.error(), R"(unknown member "window")");
}

// The strings are literals, so the views in args stay valid for the whole test. A row whose
// expected Launch is {} says that the argument changes nothing, the same outcome as giving no
// arguments.
TEST(Launch, TheFirstArgumentDecides) {
  struct Case {
    std::vector<std::string_view> args;
    lib::Launch launch;
    const char* why;
  };
  // The row with --demo and then --recipe would fail with "Missing recipe" if decide() looked past
  // the first argument.
  const Case cases[] = {
      {{}, {}, "no arguments: the start screen waits"},
      {{"--recipe", "{}"}, {}, "an empty recipe is the default"},
      {{"--recipe", R"({"rule":8})"}, {.recipe = {.rule = 8}}, "limits are checked at load, not here"},
      {{"--recipe", R"({"picker":true})"}, {.recipe = {.picker = true}}, "picker only"},
      {{"--recipe", "[true,2]", "game.nes"},
       {.recipe = {.voxel = true, .rule = 2}},
       "array form; further arguments ignored"},
      {{"--smoke"}, {.smoke = true}, "smoke mode"},
      {{"--director"}, {.director = true}, "the Director opens"},
      {{"--demo"}, {.demo = true}, "the built-in demo with the default recipe"},
      {{"--demo", "--recipe"}, {.demo = true}, "only the first argument counts"},
      {{"game.nes", "--smoke"}, {.path = "game.nes"}, "a path, the rest ignored"},
      {{"/tmp/a b.nes"}, {.path = "/tmp/a b.nes"}, "a path with a space"},
      {{""}, {.path = ""}, "an empty argument counts as a path"},
      {{"--Smoke"}, {}, "comparisons are case-sensitive: ignored"},
      {{"-x"}, {}, "other hyphen arguments are ignored"},
      {{"--"}, {}, "a bare double hyphen is ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto launch = lib::decide(c.args);
    ASSERT_TRUE(launch.has_value()) << launch.error();
    EXPECT_EQ(*launch, c.launch);
  }
}

// A recipe that cannot be read gives an error instead of falling back to the default recipe. The
// reader's message is passed on whole, position included, behind "Invalid recipe: ".
TEST(Launch, UnusableRecipesEndThePlayer) {
  struct Case {
    std::vector<std::string_view> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--recipe"}, "Missing recipe"},
      {{"--recipe", R"({"window":1})"}, R"(Invalid recipe: unknown member "window" at line 1, column 2)"},
      {{"--recipe", "[0]"}, R"(Invalid recipe: member "voxel" must be a boolean at line 1, column 2)"},
      {{"--recipe", ""},
       "Invalid recipe: [json.exception.parse_error.101] parse error at line 1, column 1: syntax "
       "error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto launch = lib::decide(c.args);
    ASSERT_FALSE(launch.has_value());
    EXPECT_EQ(launch.error(), c.message);
  }
  // argv starts with the program's name, and the count of 3 includes it. The overload taking argc
  // and argv has to skip that entry, or the name would count as the first argument and be taken
  // for a path.
  const char* argv[] = {"tandry-console", "--recipe", R"({"art":2,"tile":5})"};
  auto from_main = lib::decide(3, argv);
  ASSERT_TRUE(from_main.has_value()) << from_main.error();
  EXPECT_EQ(from_main->recipe, (Recipe{.tile = 5, .art = 2}));
}

}  // namespace
