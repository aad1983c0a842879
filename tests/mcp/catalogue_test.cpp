// The tool descriptions and the search: ranking, Unicode words, the byte limit, the legend.
#include <nlohmann/json.hpp>
#include "mcp/catalogue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/call.hpp"

namespace {

using nlohmann::json;

std::vector<std::string> ids_of(const json& result) {
  std::vector<std::string> ids;
  for (const json& r : result["results"]) ids.push_back(r["fn_id"]);
  return ids;
}

TEST(Catalogue, ToolDescriptions) {
  const json tools = mcp::tool_list();
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(
      tools[0].dump(),
      R"({"description":"Find local NES functions and their stable fn_id. No cartridge is read.",)"
      R"("inputSchema":{"additionalProperties":false,"properties":{"query":{"maxLength":160,"type":"string"}},)"
      R"("required":["query"],"type":"object"},"name":"functions.search"})");
  const json& execute = tools[1];
  EXPECT_EQ(execute["name"], "functions.execute");
  EXPECT_EQ(
      execute["description"],
      "Run a named function returned by search. Live functions address an existing window. Play functions "
      "launch a new player. Use picker=true to select a local game privately in the native window.");
  const json& schema = execute["inputSchema"];
  EXPECT_EQ(schema["required"], json::array({"fn_id"}));
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_EQ(schema["properties"]["fn_id"].dump(), R"({"type":"string"})");
  const json& inputs = schema["properties"]["inputs"];
  EXPECT_FALSE(inputs.contains("required"));
  EXPECT_EQ(inputs["properties"]["window"].dump(), R"({"minimum":1,"type":"integer"})");
  EXPECT_EQ(inputs["properties"]["tile"].dump(), R"({"maximum":524287,"minimum":0,"type":"integer"})");
  const json& patch = inputs["properties"]["patch"]["properties"];
  EXPECT_EQ(patch.size(), 11u);
  EXPECT_EQ(patch["motif"].dump(),
            R"({"items":{"pattern":"^[0-3]{8}$","type":"string"},"maxItems":8,"minItems":8,"type":"array"})");
  EXPECT_EQ(patch["target"].dump(), R"({"enum":["player","objects","entity","enemies","boss"]})");
  EXPECT_EQ(patch["goal"].dump(), R"({"enum":["off","collect","avoid","score","flawless","victory"]})");
  EXPECT_EQ(patch["points"].dump(), R"({"maximum":65535,"minimum":1,"type":"integer"})");
  EXPECT_EQ(patch["assist_hp"].dump(), R"({"maximum":128,"minimum":1,"type":"integer"})");
  EXPECT_EQ(patch["reverse_frames"].dump(), R"({"maximum":600,"minimum":0,"type":"integer"})");
}

TEST(Catalogue, FunctionTable) {
  std::vector<std::string> ids;
  for (const mcp::Function& f : mcp::functions()) ids.emplace_back(f.fn_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"live.list", "live.inspect", "live.probe", "live.apply",
                                           "live.reset", "nes.play", "voxel.play", "scamper.play",
                                           "replacement.play", "nes.prove"}));
  const auto play = mcp::functions()[5].description;
  EXPECT_TRUE(play.ends_with(" Pellomar demo or local cartridge file picker. Original 2D by default."))
      << play;
}

TEST(Catalogue, FunctionInputs) {
  struct Case {
    mcp::FnId fn;
    const char* input;
    bool taken;
  };
  const Case cases[] = {
      {mcp::FnId::LiveList, "window", false},      {mcp::FnId::LiveInspect, "window", true},
      {mcp::FnId::LiveInspect, "generation", false}, {mcp::FnId::LiveProbe, "generation", true},
      {mcp::FnId::LiveApply, "patch", true},       {mcp::FnId::LiveReset, "patch", false},
      {mcp::FnId::NesPlay, "picker", true},        {mcp::FnId::ReplacementPlay, "tile", true},
      {mcp::FnId::VoxelPlay, "window", false},     {mcp::FnId::NesProve, "art", false},
      {mcp::FnId::ScamperPlay, "query", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mcp::takes(c.fn, c.input), c.taken) << mcp::function(c.fn).fn_id << " " << c.input;
  }
  // Only the window and the generation are a caller's scope.
  std::vector<std::string> scope;
  for (const mcp::Input& in : mcp::inputs()) {
    if (in.scope) scope.emplace_back(in.name);
  }
  EXPECT_EQ(scope, (std::vector<std::string>{"window", "generation"}));
  // A live function's text names its inputs in braces; the row must list the same ones.
  for (const mcp::FnId fn : {mcp::FnId::LiveInspect, mcp::FnId::LiveProbe, mcp::FnId::LiveReset}) {
    const mcp::Function& f = mcp::function(fn);
    std::string names;
    for (const mcp::Takes& t : f.inputs) {
      if (!names.empty()) names.push_back(',');
      names.append(mcp::input(t.input).name);
    }
    EXPECT_NE(f.description.find("Inputs {" + names + "}"), std::string_view::npos) << f.fn_id;
  }
  EXPECT_TRUE(mcp::function(mcp::FnId::LiveApply).description.find("Inputs {window,generation,patch:") !=
              std::string_view::npos);
}

TEST(Search, Ranking) {
  const std::vector<std::string> all{"live.list",        "live.inspect", "live.probe", "live.apply",
                                     "live.reset",       "nes.play",     "voxel.play", "scamper.play",
                                     "replacement.play", "nes.prove"};
  struct Case {
    std::string query;
    std::vector<std::string> ids;
    const char* why;
  };
  const Case cases[] = {
      {"", all, "an empty query keeps all ten in table order"},
      {"  \t\n ", all, "white space only is empty too"},
      {"voxel",
       {"live.apply", "voxel.play", "nes.prove"},
       "a word counts once per entry, id and text together"},
      {"play",
       {"live.inspect", "live.apply", "live.reset", "nes.play", "voxel.play", "scamper.play",
        "replacement.play"},
       "substrings: gameplay and player match too"},
      {"PLAY 3d",
       {"voxel.play", "live.inspect", "live.apply", "live.reset", "nes.play", "scamper.play",
        "replacement.play", "nes.prove"},
       "case-insensitive; two words beat one, ties in table order"},
      {"xyz", {}, "no match"},
      {"voxel voxel play",
       {"live.apply", "voxel.play", "nes.prove", "live.inspect", "live.reset", "nes.play", "scamper.play",
        "replacement.play"},
       "a word given twice counts twice: nes.prove's two voxels beat the single plays"},
      {"pellomar hearts", {"replacement.play", "nes.play", "nes.prove"}, "two words in one entry come first"},
      {"PLAY\u20033D",
       {"voxel.play", "live.inspect", "live.apply", "live.reset", "nes.play", "scamper.play",
        "replacement.play", "nes.prove"},
       "an em space splits words like any Unicode white space"},
      {"voxel\u00a0\u3000PROVE",
       {"nes.prove", "live.apply", "voxel.play"},
       "no-break and ideographic spaces"},
      {"\u0130", {}, "full lower-casing: dotted capital I becomes i with a combining dot, found nowhere"},
      {"\u0395NEMY", {}, "a Greek capital epsilon is not the Latin e"},
      {"LIVE.LİST", {}, "the dotted I again, inside a word"},
      {"LI\u212aELY", {"live.inspect"}, "the Kelvin sign lower-cases to a Latin k"},
      {"\u00c9NEMY enemy",
       {"live.inspect"},
       "an accented capital stays accented; enemies does not hold enemy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.query);
    const auto result = mcp::search({{"query", c.query}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(ids_of(*result), c.ids);
    EXPECT_EQ(result->size(), 4u);
  }
}

TEST(Search, ResultShapeAndLegend) {
  const auto result = mcp::call("functions.search", {{"query", "xyz"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->dump(),
            R"({"art":["Original","Spark","Heart","Leaf"],"results":[],)"
            R"("rule":["Original","S / Swap A + B","C / Relay or turbo","A / Practice speed","M / Turbo A",)"
            R"("P / One hand","E / No diagonals","R / Flip left-right"],)"
            R"("tile":"zero-based CHR ROM tile. For local games choose in player if unsure."})");
  const auto one = mcp::search({{"query", "restarting"}});
  ASSERT_TRUE(one);
  EXPECT_EQ(
      (*one)["results"].dump(),
      R"([{"description":"Return to original graphics and gameplay without restarting the running NES. )"
      R"(Inputs {window,generation}.","fn_id":"live.reset"}])");
}

TEST(Search, ArgumentsAndTheByteLimit) {
  std::string three_byte_60;
  for (int i = 0; i < 60; ++i) three_byte_60 += "\u20ac";  // the euro sign: 3 bytes of UTF-8
  std::string three_byte_53;
  for (int i = 0; i < 53; ++i) three_byte_53 += "\u20ac";
  struct Case {
    json arguments;
    std::optional<std::string> error;
    const char* why;
  };
  const Case cases[] = {
      {nullptr, "Expected arguments object", "no arguments"},
      {json::array({"voxel"}), "Expected arguments object", "an array"},
      {json::object(), "Expected query", "no query"},
      {{{"query", 5}}, "Expected query", "not a string"},
      {{{"query", "voxel"}, {"limit", 3}}, "Expected query", "a second member"},
      {{{"Query", "voxel"}}, "Expected query", "the only member is another one"},
      {{{"query", std::string(160, 'a')}}, std::nullopt, "160 bytes"},
      {{{"query", std::string(161, 'a')}}, "Expected query", "161 bytes"},
      {{{"query", three_byte_53}}, std::nullopt, "159 bytes in 53 characters"},
      {{{"query", three_byte_60}}, "Expected query", "180 bytes in only 60 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto result = mcp::call("functions.search", c.arguments);
    if (c.error) {
      ASSERT_FALSE(result) << result->dump();
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result) << result.error();
    }
  }
}

}  // namespace
