/*
 * Holds the table of callable functions and the inputs they take, and answers from it: the JSON
 * schemas a client is shown, lookups by id or name, and a word search. The tables are compile-time
 * constants indexed directly by enum value, so row order is part of the contract and static
 * assertions guard it. A search checks its arguments, lower-cases the query, splits it into words,
 * scores the functions against text lower-cased in the same way, and returns the matches best
 * first beside the legend. Derived values that are reused, such as the search texts and the tool
 * list, are built on first use and then kept.
 */
#include <nlohmann/json.hpp>

#include "mcp/catalogue.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.hpp"

namespace mcp {

namespace {

using nlohmann::json;

// Rows stand in the order of the InputId values, because input() uses the id as an index. Adding
// an input here also publishes it in the schema of functions.execute, which loops over this table.
constexpr std::array<Input, 8> kInputs{{
    {InputId::Window, "window", true},
    {InputId::Generation, "generation", true},
    {InputId::Patch, "patch", false},
    {InputId::Picker, "picker", false},
    {InputId::Voxel, "voxel", false},
    {InputId::Rule, "rule", false},
    {InputId::Art, "art", false},
    {InputId::Tile, "tile", false},
}};
// Also catches a missing row: an array element without an initialiser is zero-filled, so its id is
// 0 and fails for any index above 0.
static_assert([] {
  for (std::size_t i = 0; i < kInputs.size(); ++i) {
    if (static_cast<std::size_t>(kInputs[i].id) != i) return false;
  }
  return true;
}(), "each input sits at its id");

constexpr std::array<Takes, 1> kWindowOnly{{{InputId::Window, true}}};
constexpr std::array<Takes, 2> kScoped{{{InputId::Window, true}, {InputId::Generation, true}}};
constexpr std::array<Takes, 3> kScopedPatch{
    {{InputId::Window, true}, {InputId::Generation, true}, {InputId::Patch, true}}};
// Every player launch reads the same recipe; each launch function only changes its defaults.
constexpr std::array<Takes, 5> kRecipe{{{InputId::Picker, false},
                                        {InputId::Voxel, false},
                                        {InputId::Rule, false},
                                        {InputId::Art, false},
                                        {InputId::Tile, false}}};

// The descriptions are search data as well as display text: search() matches words against them,
// so rewording one changes which queries find the function. Row order matters twice, as the index
// used by function() and as the order of results with equal scores.
constexpr std::array<Function, 10> kFunctions{{
    {FnId::LiveList, "live.list", Kind::Live,
     "List running NES Brambix windows. Empty inputs. Use window with live.inspect.", {}},
    {FnId::LiveInspect, "live.inspect", Kind::Live,
     "Inspect likely health, score, enemy IDs, enemies, boss, win/loss, player, controls and remix in a "
     "running NES window. Inputs {window}. No ROM, images or memory.",
     kWindowOnly},
    {FnId::LiveProbe, "live.probe", Kind::Live,
     "Recheck game logic using six independent controller trials against a neutral copy. Inputs "
     "{window,generation} from live.inspect.",
     kScoped},
    {FnId::LiveApply, "live.apply", Kind::Live,
     "SCAMPER realtime graphics and gameplay replacement on the same NES game. Inputs "
     "{window,generation,patch:{target,entity?,art,rule,voxel,goal,seconds}}. "
     "target=player/objects/entity/enemies/boss. Use entity id only with target=entity. Art 0-3. Optional "
     "motif is eight strings of eight digits 0-3. reverse_frames 0-600 flips movement on contact. Goals "
     "off/collect/avoid/score/flawless/victory. score needs positive points. assist_hp slows on low health. "
     "Unknown counters cannot trigger rules. Omitted patch fields reset to defaults. Goals use observed "
     "objects; entity narrows to one.",
     kScopedPatch},
    {FnId::LiveReset, "live.reset", Kind::Live,
     "Return to original graphics and gameplay without restarting the running NES. Inputs "
     "{window,generation}.",
     kScoped},
    {FnId::NesPlay, "nes.play", Kind::Play,
     "Open the NES console in a new window. Pellomar demo or local cartridge file picker. Original 2D by "
     "default.",
     kRecipe},
    {FnId::VoxelPlay, "voxel.play", Kind::Play, "Play NES in 3D voxel view, with live camera orbit.", kRecipe},
    {FnId::ScamperPlay, "scamper.play", Kind::Play, "Play an NES SCAMPER remix. Defaults to reverse controls.",
     kRecipe},
    {FnId::ReplacementPlay, "replacement.play", Kind::Play,
     "Play with in-memory CHR tile replacement. Choose art and tile. Defaults to Pellomar hearts.",
     kRecipe},
    {FnId::NesProve, "nes.prove", Kind::Proof,
     "Run generated Pellomar headlessly. Check frame, controller, 3D voxel mesh, SCAMPER and CHR replacement "
     "round trip. No arguments.",
     {}},
}};
// function() has no lookup or bounds check of its own and relies on this match between id and
// position.
static_assert([] {
  for (std::size_t i = 0; i < kFunctions.size(); ++i) {
    if (static_cast<std::size_t>(kFunctions[i].id) != i) return false;
  }
  return true;
}(), "each function sits at its id");

// Full Unicode lower-casing (one code point may become several, as U+0130 does).
std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// The words of `text` between runs of Unicode white space, as views into it.
template <typename Each>
void each_word(std::string_view text, Each&& each) {
  // Offset of the first byte of the word being read, or empty while between words. It makes runs
  // of white space, and space at either end, yield no empty words.
  std::optional<std::size_t> start;
  for (std::size_t at = 0; at < text.size();) {
    // A byte that starts no well-formed character is one of a word's bytes.
    const auto c = base::utf8_decode(text, at);
    const bool space = c && u_isUWhiteSpace(static_cast<UChar32>(c->value));
    if (space && start) {
      each(text.substr(*start, at - *start));
      start.reset();
    } else if (!space && !start) {
      start = at;
    }
    // Steps over the whole character, so a white space character of several bytes, such as the
    // three of U+3000, ends a word once and leaves none of its bytes in the next. The step is at
    // least one byte, so the loop ends on malformed text too.
    at += c ? c->length : 1;
  }
  // A word that runs to the end of the text has no space after it to report it.
  if (start) each(text.substr(*start));
}

// "fn_id description", lower-cased once for the life of the process.
const std::array<std::string, kFunctions.size()>& searchable() {
  // Initialisation of a function's static variable happens once even when several threads arrive
  // together, so concurrent searches can share the texts without a lock.
  static const auto texts = [] {
    std::array<std::string, kFunctions.size()> out;
    for (std::size_t i = 0; i < kFunctions.size(); ++i) {
      out[i] = lower(std::string(kFunctions[i].fn_id) + " " + std::string(kFunctions[i].description));
    }
    return out;
  }();
  return texts;
}

json schema_type(std::string_view type) {
  return json{{"type", type}};
}

json integer(std::int64_t minimum, std::int64_t maximum) {
  return json{{"type", "integer"}, {"minimum", minimum}, {"maximum", maximum}};
}

// No field is listed as required, so an empty patch fits this schema, while an unknown field name
// does not. The doubled braces around enum matter: the JSON library reads a list of name and value
// pairs as an object, and a single pair of braces would give an array.
json patch_schema() {
  json fields = {
      {"motif",
       {{"type", "array"},
        {"minItems", 8},
        {"maxItems", 8},
        {"items", {{"type", "string"}, {"pattern", "^[0-3]{8}$"}}}}},
      {"reverse_frames", integer(0, 600)},
      {"target", {{"enum", {"player", "objects", "entity", "enemies", "boss"}}}},
      {"entity", schema_type("integer")},
      {"goal", {{"enum", {"off", "collect", "avoid", "score", "flawless", "victory"}}}},
      {"points", integer(1, 65535)},
      {"assist_hp", integer(1, 128)},
      {"seconds", integer(1, 300)},
      {"art", integer(0, 3)},
      {"rule", integer(0, 7)},
      {"voxel", schema_type("boolean")},
  };
  return json{{"type", "object"}, {"additionalProperties", false}, {"properties", std::move(fields)}};
}

// Every function's inputs under one object: the tool takes any function's, and each function
// judges its own.
json execute_schema() {
  json properties = json::object();
  for (const Input& in : kInputs) properties[std::string(in.name)] = input_schema(in.id);
  return json{
      {"type", "object"},
      {"required", {"fn_id"}},
      {"additionalProperties", false},
      {"properties",
       {{"fn_id", schema_type("string")},
        {"inputs",
         {{"type", "object"}, {"additionalProperties", false}, {"properties", std::move(properties)}}}}},
  };
}

}  // namespace

// Limits as told to the client; they are not enforced here. The switch has no default, which lets
// a compiler warn when a new InputId lacks a case; a value outside the enum gets an empty schema,
// which accepts anything.
nlohmann::json input_schema(InputId id) {
  switch (id) {
    case InputId::Window:
      return json{{"type", "integer"}, {"minimum", 1}};
    case InputId::Generation:
      return schema_type("integer");
    case InputId::Patch:
      return patch_schema();
    case InputId::Picker:
    case InputId::Voxel:
      return schema_type("boolean");
    case InputId::Rule:
      return integer(0, 7);
    case InputId::Art:
      return integer(0, 3);
    case InputId::Tile:
      // Wider than some launches accept: without the picker, execute() refuses a tile of 512 or
      // more, so 512 fits this schema and still fails there.
      return integer(0, 524287);
  }
  return json::object();
}

std::span<const Input> inputs() {
  return kInputs;
}

// The id must be one of the table's; it is not range checked.
const Input& input(InputId id) {
  return kInputs[static_cast<std::size_t>(id)];
}

// Compares names through input(), so a name that belongs to no input simply gives false.
bool takes(FnId fn, std::string_view name) {
  return std::ranges::any_of(function(fn).inputs, [&](const Takes& t) { return input(t.input).name == name; });
}

std::span<const Function> functions() {
  return kFunctions;
}

// The match is exact, including case. The result points into the constant table, so it stays valid
// for the life of the process; null means no such function.
const Function* function_named(std::string_view fn_id) {
  for (const Function& f : kFunctions) {
    if (f.fn_id == fn_id) return &f;
  }
  return nullptr;
}

const Function& function(FnId id) {
  return kFunctions[static_cast<std::size_t>(id)];
}

nlohmann::json tool_list() {
  static const json tools = json::array({
      {{"name", kSearchTool},
       {"description", "Find local NES functions and their stable fn_id. No cartridge is read."},
       {"inputSchema",
        {{"type", "object"},
         {"properties", {{"query", {{"type", "string"}, {"maxLength", kQueryLimit}}}}},
         {"required", {"query"}},
         {"additionalProperties", false}}}},
      {{"name", kExecuteTool},
       {"description",
        "Run a named function returned by search. Live functions address an existing window. Play functions "
        "launch a new player. Use picker=true to select a local game privately in the native window."},
       {"inputSchema", execute_schema()}},
  });
  return tools;
}

// The rule and art labels number eight and four, as many as the values 0 to 7 and 0 to 3 that
// input_schema() allows, so the lists and those ranges must change together.
const nlohmann::json& legend() {
  static const json value = {
      {"rule",
       {"Original", "S / Swap A + B", "C / Relay or turbo", "A / Practice speed", "M / Turbo A",
        "P / One hand", "E / No diagonals", "R / Flip left-right"}},
      {"art", {"Original", "Spark", "Heart", "Leaf"}},
      {"tile", "zero-based CHR ROM tile. For local games choose in player if unsure."},
  };
  return value;
}

base::Result<nlohmann::json> search(const nlohmann::json& arguments) {
  if (!arguments.is_object()) return std::unexpected(std::string("Expected arguments object"));
  const auto query = arguments.find("query");
  // The size test refuses any argument besides query. The end test must come before the iterator
  // is used, and the type test before get_ref, which throws on a value that is not a string. The
  // limit counts bytes.
  if (arguments.size() != 1 || query == arguments.end() || !query->is_string() ||
      query->get_ref<const std::string&>().size() > kQueryLimit) {
    return std::unexpected(std::string("Expected query"));
  }
  const std::string q = lower(query->get_ref<const std::string&>());
  const auto& texts = searchable();
  std::array<int, kFunctions.size()> score{};
  bool any_word = false;
  each_word(q, [&](std::string_view word) {
    any_word = true;
    // Adds at most one per word and function, however often the word occurs, and matches inside
    // longer words too. For "Voxel orbit", voxel.play scores 2, live.apply and nes.prove score 1
    // for voxel, and the rest score 0 and are dropped.
    for (std::size_t i = 0; i < texts.size(); ++i) score[i] += texts[i].find(word) != std::string::npos;
  });
  std::array<std::size_t, kFunctions.size()> order{};
  std::size_t kept = 0;
  for (std::size_t i = 0; i < kFunctions.size(); ++i) {
    // A query that is empty or all white space has no words, so every function is kept, in table
    // order since the scores are all 0.
    if (score[i] > 0 || !any_word) order[kept++] = i;
  }
  // Sorts only the filled part of order; stability keeps equal scores in table order, so the
  // example gives voxel.play, live.apply, nes.prove.
  std::stable_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept),
                   [&](std::size_t a, std::size_t b) { return score[a] > score[b]; });
  json results = json::array();
  for (std::size_t k = 0; k < kept; ++k) {
    const Function& f = kFunctions[order[k]];
    results.push_back({{"fn_id", f.fn_id}, {"description", f.description}});
  }
  // Copies the legend, so adding the results leaves the shared static value as it was.
  json out = legend();
  out["results"] = std::move(results);
  return out;
}

}  // namespace mcp
