/*
 * Turns JSON text into values that remember where they came from, and reads records out of them
 * with errors that name a member and its place. Document::parse runs a Scanner over the text to
 * fill the list of shapes, then lets nlohmann build the value. A Node pairs one piece of that
 * value with the index of its shape, so a lookup has to step through both in parallel.
 * RecordReader pulls members through next(), keeps the first failure, and leaves unknown or
 * surplus members to check_rest(), which therefore has to run after the reads. The free functions
 * serve text that needs no positions afterwards, parse_message also saving an id number that would
 * lose its spelling.
 */
#include "base/record.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <set>

#include "base/utf8.hpp"

namespace base {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The list begins with 0 and is never empty, so position_in() finds a line for offset 0 even in an
// empty text. Text ending in a newline gets a last entry equal to its size.
std::vector<std::size_t> line_starts_of(std::string_view text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  return starts;
}

TextPosition position_in(const std::vector<std::size_t>& line_starts, std::size_t offset) {
  auto after = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
  const std::size_t line = static_cast<std::size_t>(after - line_starts.begin());
  return {.line = line, .column = offset - line_starts[line - 1] + 1};
}

std::string nesting_message(std::size_t limit, TextPosition where) {
  return fmt::format("nesting deeper than {} levels{}", limit, Node::at(where));
}

// The offset of the first bracket that opens level limit + 1, if any; strings skipped.
std::optional<std::size_t> first_too_deep(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        // Steps over the escaped character, so that \" does not end the string. A backslash at the
        // very end moves i past the size, which the loop conditions catch.
        if (text[i] == '\\') ++i;
      }
    } else if (c == '[' || c == '{') {
      // The depth is raised before the comparison: with a limit of 64 the 64th open bracket passes
      // and the 65th is reported.
      if (++depth > limit) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace

base::Status check_nesting(std::string_view text, std::size_t limit) {
  const auto deep = first_too_deep(text, limit);
  if (!deep) return {};
  // Line starts are collected only here, so text that passes costs one scan and no allocation.
  return std::unexpected(nesting_message(limit, position_in(line_starts_of(text), *deep)));
}

base::Result<nlohmann::json> parse_json(std::string_view text, std::size_t limit) {
  // The depth is checked before nlohmann sees the text, so no deeper value is ever built that
  // would later be copied or written recursively.
  if (auto shallow = check_nesting(text, limit); !shallow) return std::unexpected(shallow.error());
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(fmt::format("NUL byte at byte {}", nul + 1));
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // The library's message may quote raw bytes of the input, so it is repaired before it goes on
    // as text.
    return std::unexpected(utf8_repaired(e.what()));
  }
}

namespace {

// Where the number token of the top-level object's member "id" sits in `text`: its offset
// and length; nothing when the text is no object or that member is not a number. Strings are
// skipped whole; nothing is judged (the parse does that).
std::optional<std::pair<std::size_t, std::size_t>> top_level_id_number(std::string_view text) {
  std::size_t depth = 0;
  // True only where a string would be a key of the outermost object: after its opening brace or a
  // comma at depth 1. This keeps the value in {"method":"id"} and an "id" inside nested params
  // from being taken for the member.
  bool expect_key = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t start = i + 1;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      // An unterminated string lands here too, with i at or past the end, and the outer loop then
      // finishes without a result.
      if (depth != 1 || !expect_key || i >= text.size()) {
        expect_key = false;
        continue;
      }
      expect_key = false;
      const std::string_view key = text.substr(start, i - start);
      std::size_t j = i + 1;
      while (j < text.size() && is_space(text[j])) ++j;
      if (j >= text.size() || text[j] != ':') continue;
      ++j;
      while (j < text.size() && is_space(text[j])) ++j;
      // The key is compared as written, without decoding escapes. A string or null id does not
      // start with a digit or minus, so it is passed over and the scan goes on.
      if (key != "id" || j >= text.size() || !(text[j] == '-' || (text[j] >= '0' && text[j] <= '9'))) continue;
      std::size_t end = j;
      while (end < text.size() && std::string_view("+-0123456789.eE").find(text[end]) != std::string_view::npos) ++end;
      // In {"id":1.50} the key's closing quote is at offset 4 and the number starts at 6, so the
      // result is offset 6, length 4. The token is merely a run of number characters;
      // json_number() decides whether it is well formed.
      return std::pair{j, end - j};
    }
    if (c == '{' || c == '[') {
      ++depth;
      expect_key = c == '{' && depth == 1;
    } else if (c == '}' || c == ']') {
      if (depth > 0) --depth;
      expect_key = false;
    } else if (c == ',') {
      expect_key = depth == 1;
    } else if (!is_space(c)) {
      expect_key = false;
    }
  }
  return std::nullopt;
}

// Whether `token` is a number as JSON writes it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool json_number(std::string_view token) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
    return i - from;
  };
  if (i < token.size() && token[i] == '-') ++i;
  // A leading zero must stand alone: for "01" only the 0 is consumed, no fraction or exponent
  // follows, and the final length test fails.
  if (i < token.size() && token[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return false;
  }
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  // Leftover characters, as in "1-2" or "1.2.3", make the token no number.
  return i == token.size();
}

// Whether the JSON library holds the number `token` exactly: an integer of 64 bits.
bool held_exactly(std::string_view token) {
  std::int64_t signed_value = 0;
  std::uint64_t unsigned_value = 0;
  const char* end = token.data() + token.size();
  if (token.starts_with('-')) {
    const auto [at, error] = std::from_chars(token.data(), end, signed_value);
    // from_chars must succeed and also use up the token. "-0" is excluded because an integer zero
    // has no sign and would be written back as 0.
    return error == std::errc() && at == end && token != "-0";
  }
  const auto [at, error] = std::from_chars(token.data(), end, unsigned_value);
  // 18446744073709551615 fits, one more gives a range error, and "1.50" stops at the point, so at
  // is not end. from_chars accepts leading zeros, hence the extra test that lets "0" through but
  // not "00".
  return error == std::errc() && at == end && (token.size() == 1 || token.front() != '0');
}

}  // namespace

base::Result<Message> parse_message(std::string_view text, std::size_t limit) {
  const auto id = top_level_id_number(text);
  const std::string_view token = id ? text.substr(id->first, id->second) : std::string_view();
  // The ordinary parse serves a missing or non-numeric id, one that is exactly representable, and
  // a malformed one. The last matters: replacing "01" by 0 would hide a syntax error from the
  // parser.
  if (!id || !json_number(token) || held_exactly(token)) {
    auto value = parse_json(text, limit);
    if (!value) return std::unexpected(value.error());
    return Message{.value = std::move(*value)};
  }
  // The token is a view into the caller's text, so it is copied for the Message, which may outlive
  // that text.
  std::string raw(text.substr(id->first, id->second));
  std::string stand_in;
  stand_in.reserve(text.size());
  // Only the id token is replaced: {"id":1e400} becomes {"id":0} with raw_id "1e400". Left in
  // place, that number would overflow a double and make the parse fail.
  stand_in.append(text.substr(0, id->first)).append("0").append(text.substr(id->first + id->second));
  auto value = parse_json(stand_in, limit);
  if (!value) return std::unexpected(value.error());
  return Message{.value = std::move(*value), .raw_id = std::move(raw)};
}

// Walks the structure of one JSON value without judging its tokens (nlohmann does
// that afterwards), recording where keys and values start and the first repeated
// key. Iterative, so that deeply nested hostile input cannot exhaust the stack.
class Scanner {
 public:
  Scanner(std::string_view text, Document& document) : text_(text), shapes_(document.shapes_) {}

  /// True when one value was walked; `end` is the offset just after it.
  bool run(std::size_t& end) {
    // The loop alternates between two states: a value must start at pos_, or one has just ended
    // and a comma, a closing bracket or the end of the walk is due. For {"a":[1,2]} the shapes are
    // the object at offset 0, the array at 5 and the numbers at 6 and 8.
    bool want_value = true;
    for (;;) {
      if (want_value) {
        skip_space();
        if (pos_ >= text_.size()) return false;
        const std::size_t shape = begin_value();
        const char c = text_[pos_];
        if (c == '{' || c == '[') {
          // The stack holds the brackets already open, so the one at pos_ would be level 65 when
          // 64 are open. This is the same boundary as in first_too_deep().
          if (stack_.size() >= kMaxNesting) {
            too_deep_ = pos_;
            return false;
          }
          stack_.push_back({c == '{', shape});
          ++pos_;
          skip_space();
          // An empty container is closed at once and counts as a finished value. Otherwise an
          // array goes on to its first value with want_value still true, and an object must first
          // have its key read.
          if (pos_ < text_.size() && text_[pos_] == (c == '{' ? '}' : ']')) {
            ++pos_;
            stack_.pop_back();
            want_value = false;
          } else if (c == '{' && !key()) {
            return false;
          }
          continue;
        }
        if (c == '"') {
          if (!skip_string()) return false;
        } else if (!skip_literal()) {
          return false;
        }
        want_value = false;
        continue;
      }
      // With no container open the root value is complete. What follows it is not looked at here;
      // parse() checks it from end onwards.
      if (stack_.empty()) {
        end = pos_;
        return true;
      }
      skip_space();
      if (pos_ >= text_.size()) return false;
      const Frame frame = stack_.back();
      const char c = text_[pos_];
      if (c == ',') {
        ++pos_;
        // In an object a comma must be followed by a key and colon. A trailing comma in an array
        // is caught later, when skip_literal() finds nothing to skip at the closing bracket.
        if (frame.object && !key()) return false;
        want_value = true;
      } else if (c == (frame.object ? '}' : ']')) {
        ++pos_;
        stack_.pop_back();
      } else {
        return false;
      }
    }
  }

  /// Offset of the bracket that opened one level too many, if the walk stopped there.
  std::optional<std::size_t> too_deep() const { return too_deep_; }
  /// Offset and name of the first repeated key, if any.
  const std::optional<std::pair<std::size_t, std::string>>& repeated() const { return repeated_; }

 private:
  struct Frame {
    bool object;
    // An index rather than a pointer, because shapes_ may move its elements as it grows.
    std::size_t shape;
  };

  // A new shape for the value at pos_, hung on its object or array.
  std::size_t begin_value() {
    const std::size_t shape = shapes_.size();
    shapes_.push_back({.offset = pos_});
    if (!stack_.empty()) {
      // The parent is looked up after the push_back above, which may reallocate the vector and
      // would leave an earlier reference dangling.
      Document::Shape& parent = shapes_[stack_.back().shape];
      if (!stack_.back().object) {
        parent.elements.push_back(shape);
      } else if (!parent.members.contains(key_)) {
        parent.members.emplace(key_, std::pair(key_offset_, shape));
      } else if (!repeated_) {
        repeated_.emplace(key_offset_, key_);
      }
    }
    return shape;
  }

  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }

  bool skip_string() {
    ++pos_;  // opening quote
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '\\') {
        // Passes the character after a backslash unread. If that runs beyond the text, the loop
        // ends and the string counts as unterminated.
        ++pos_;
      } else if (c == '"') {
        return true;
      }
    }
    return false;
  }

  // Takes any run of letters, digits, signs and points, so "tru" passes here and is refused by
  // nlohmann. An empty run returns false, which stops the walk at a character that cannot start a
  // value.
  bool skip_literal() {
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      const bool part = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        c == '-' || c == '+' || c == '.';
      if (!part) break;
      ++pos_;
    }
    return pos_ > start;
  }

  // At a key of the innermost object: reads it and its colon into key_.
  bool key() {
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != '"') return false;
    key_offset_ = pos_;
    if (!skip_string()) return false;
    const std::string_view raw = text_.substr(key_offset_, pos_ - key_offset_);
    if (raw.find('\\') == std::string_view::npos) {
      key_ = std::string(raw.substr(1, raw.size() - 2));
    } else {
      try {
        key_ = nlohmann::json::parse(raw).get<std::string>();
      } catch (const nlohmann::json::exception&) {
        return false;
      }
    }
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != ':') return false;
    ++pos_;
    return true;
  }

  std::string_view text_;
  std::vector<Document::Shape>& shapes_;
  std::size_t pos_ = 0;
  std::vector<Frame> stack_;
  std::string key_;  // the key whose value comes next
  std::size_t key_offset_ = 0;
  std::optional<std::pair<std::size_t, std::string>> repeated_;
  std::optional<std::size_t> too_deep_;
};

// Failures are judged in a fixed order: structure and depth, then nlohmann's own syntax check,
// then text after the value, then repeated keys. The root may be used only after a success, since
// after a failure value_ and shapes_ need not match.
base::Status Document::parse(std::string_view text) {
  value_ = nullptr;
  shapes_.clear();
  // Must come before the walk's result is judged, because where() needs the line starts for the
  // messages below.
  line_starts_ = line_starts_of(text);
  Scanner scanner(text, *this);
  std::size_t end = 0;
  if (!scanner.run(end)) {
    if (const auto deep = scanner.too_deep()) {
      // Syntax errors further on are left unjudged: the text is refused either way.
      shapes_.clear();
      return std::unexpected(nesting_message(kMaxNesting, where(*deep)));
    }
    // The structure is broken: nlohmann's own text says where and how. Its text quotes
    // the last bytes it read, which need not be valid UTF-8.
    try {
      value_ = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
      value_ = nullptr;
      return std::unexpected(utf8_repaired(e.what()));
    }
    value_ = nullptr;
    // Reached when the walk refused the text but nlohmann accepted it; the value is dropped
    // because its shapes are incomplete.
    return std::unexpected(std::string("invalid JSON text"));
  }
  try {
    // Only the walked part is parsed, so text after the value gets the message below instead of a
    // syntax error. For "{} x" end is 2 and the x at offset 3 is reported at column 4.
    value_ = nlohmann::json::parse(text.substr(0, end));
  } catch (const nlohmann::json::exception& e) {
    value_ = nullptr;
    return std::unexpected(utf8_repaired(e.what()));
  }
  const std::size_t rest = text.find_first_not_of(" \t\n\r", end);
  if (rest != std::string_view::npos) {
    return std::unexpected(fmt::format("only white space may follow the value{}", Node::at(where(rest))));
  }
  if (const auto& repeated = scanner.repeated()) {
    return std::unexpected(
        fmt::format("repeated member \"{}\"{}", repeated->second, Node::at(where(repeated->first))));
  }
  return {};
}

TextPosition Document::where(std::size_t offset) const {
  return position_in(line_starts_, offset);
}

// The shapes stay as they are, so the emptied node still knows its position, but member() and
// element() on it find nothing because its value is now null.
nlohmann::json Document::take(const Node& node) {
  // The node's value lives in value_, which this document owns and may change.
  return std::move(const_cast<nlohmann::json&>(node.json()));
}

std::optional<TextPosition> Node::position() const {
  if (!document_) return std::nullopt;
  return document_->where(document_->shapes_[shape_].offset);
}

std::optional<Node> Node::member(std::string_view name) const {
  if (!value_->is_object()) return std::nullopt;
  auto found = value_->find(name);
  if (found == value_->end()) return std::nullopt;
  if (!document_) return Node(*found);
  const auto& members = document_->shapes_[shape_].members;
  // The find is not checked: a key in the parsed value also has an entry in the shapes, since both
  // come from the same text and escaped keys are decoded alike.
  return Node(*found, document_, members.find(name)->second.second);
}

std::optional<Node> Node::element(std::size_t index) const {
  if (!value_->is_array() || index >= value_->size()) return std::nullopt;
  if (!document_) return Node((*value_)[index]);
  // Elements were recorded in text order, so one index serves both the value and the shapes.
  return Node((*value_)[index], document_, document_->shapes_[shape_].elements[index]);
}

std::optional<TextPosition> Node::key_position(std::string_view name) const {
  if (!document_) return std::nullopt;
  const auto& members = document_->shapes_[shape_].members;
  auto found = members.find(name);
  if (found == members.end()) return std::nullopt;
  return document_->where(found->second.first);
}

std::string Node::at(std::optional<TextPosition> where) {
  if (!where) return {};
  return fmt::format(" at line {}, column {}", where->line, where->column);
}

RecordReader::RecordReader(const Node& node, std::string name) : node_(node), name_(std::move(name)) {
  array_ = node_.json().is_array();
  if (!array_ && !node_.json().is_object()) {
    // Kept besides the error so that next(), missing() and check_rest() do not treat a number or
    // string as a record.
    shape_ok_ = false;
    fail(name_.empty() ? fmt::format("expected an object or an array{}", Node::at(node_.position()))
                       : fmt::format("member \"{}\" must be an object or an array{}", name_,
                                     Node::at(node_.position())));
  }
}

void RecordReader::fail(std::string message) {
  // Messages quote keys and values of the record, which a value built in memory (not
  // parsed from text) may hold as invalid UTF-8.
  if (!error_) error_ = utf8_valid(message) ? std::move(message) : utf8_repaired(message);
}

std::optional<Node> RecordReader::next(std::string_view name) {
  if (error_ || !shape_ok_) return std::nullopt;
  // The index advances even past the end of a short array, where element() gives nothing and the
  // target keeps its value. It thus counts the members asked for, which check_rest() uses as the
  // allowed length.
  if (array_) return node_.element(index_++);
  // The name is noted even when the member is absent. A member that is never asked for is later
  // reported as unknown, so a caller has to read its whole record before finish().
  read_.emplace_back(name);
  return node_.member(name);
}

// Looks without advancing, so that require() can test for presence and then read the same element.
// A null counts as present and is left for the read to refuse.
bool RecordReader::take(std::string_view name) const {
  if (array_) return index_ < node_.json().size();
  return node_.json().is_object() && node_.json().contains(name);
}

void RecordReader::missing(std::string_view name) {
  if (!shape_ok_) return;
  fail(fmt::format("missing member \"{}\"{}", name, Node::at(node_.position())));
}

void RecordReader::read(std::string_view name, bool& out) {
  auto node = next(name);
  if (!node) return;
  if (!node->json().is_boolean()) {
    return fail(fmt::format("member \"{}\" must be a boolean{}", name, Node::at(node->position())));
  }
  out = node->json().get<bool>();
}

// The target is written only on success, and never with more than max, so the templates in the
// header can narrow it back to their type without loss. When nullable is true, present must point
// to a bool.
void RecordReader::read_unsigned(std::string_view name, std::uint64_t& out, std::uint64_t max, bool nullable,
                                 bool* present) {
  auto node = next(name);
  if (!node) return;
  const nlohmann::json& value = node->json();
  if (nullable && value.is_null()) {
    *present = false;
    return;
  }
  // Values built in memory may hold non-negative numbers as signed integers.
  std::optional<std::uint64_t> number;
  // Unsigned is tested first because is_number_integer() is true for unsigned values too, and one
  // above the signed range would turn negative when read as signed. A float such as 3.0 matches
  // neither branch and is refused.
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    number = static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  if (!number || *number > max) {
    return fail(fmt::format("member \"{}\" must be {}an integer from 0 to {}{}", name,
                            nullable ? "null or " : "", max, Node::at(node->position())));
  }
  out = *number;
  if (present) *present = true;
}

void RecordReader::read(std::string_view name, std::string& out) {
  auto node = next(name);
  if (!node) return;
  if (!node->json().is_string()) {
    return fail(fmt::format("member \"{}\" must be a string{}", name, Node::at(node->position())));
  }
  out = node->json().get<std::string>();
}

void RecordReader::read_choice_index(std::string_view name, std::size_t& out,
                                     std::span<const std::string_view> names) {
  auto node = next(name);
  if (!node) return;
  if (node->json().is_string()) {
    const std::string& text = node->json().get_ref<const std::string&>();
    auto found = std::find(names.begin(), names.end(), text);
    if (found != names.end()) {
      // The index becomes the enumerator in read_choice(), so names must be listed in the order of
      // the enum's values, starting from 0.
      out = static_cast<std::size_t>(found - names.begin());
      return;
    }
  }
  std::string choices;
  for (std::string_view choice : names) {
    if (!choices.empty()) choices += ", ";
    choices += fmt::format("\"{}\"", choice);
  }
  fail(fmt::format("member \"{}\" must be one of {}{}", name, choices, Node::at(node->position())));
}

void RecordReader::read_optional(std::string_view name, std::optional<std::vector<std::string>>& out,
                                 std::size_t count) {
  auto node = next(name);
  if (!node) return;
  const nlohmann::json& value = node->json();
  // Null clears the target, whereas an absent member, handled above, leaves it as it was.
  if (value.is_null()) {
    out.reset();
    return;
  }
  const bool fits =
      value.is_array() && value.size() == count &&
      std::all_of(value.begin(), value.end(), [](const nlohmann::json& v) { return v.is_string(); });
  if (!fits) {
    return fail(fmt::format("member \"{}\" must be null or an array of {} strings{}", name, count,
                            Node::at(node->position())));
  }
  // Collected aside and moved in at the end, after the whole array has been found to fit.
  std::vector<std::string> texts;
  texts.reserve(count);
  for (const auto& v : value) texts.push_back(v.get<std::string>());
  out = std::move(texts);
}

void RecordReader::read_numbers(std::string_view name, std::vector<std::uint64_t>& out,
                                std::size_t max_length, std::uint64_t max) {
  auto node = next(name);
  if (!node) return;
  const nlohmann::json& value = node->json();
  std::vector<std::uint64_t> numbers;
  bool fits = value.is_array() && value.size() <= max_length;
  // fits is tested first, so value[i] is never used on something that is not an array, and the
  // loop stops at the first bad element.
  for (std::size_t i = 0; fits && i < value.size(); ++i) {
    const nlohmann::json& v = value[i];
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= max) {
      numbers.push_back(v.get<std::uint64_t>());
    } else if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0 &&
               static_cast<std::uint64_t>(v.get<std::int64_t>()) <= max) {
      numbers.push_back(static_cast<std::uint64_t>(v.get<std::int64_t>()));
    } else {
      fits = false;
    }
  }
  if (!fits) {
    return fail(fmt::format("member \"{}\" must be an array of at most {} integers from 0 to {}{}", name,
                            max_length, max, Node::at(node->position())));
  }
  out = std::move(numbers);
}

void RecordReader::read(std::string_view name, nlohmann::json& out) {
  auto node = next(name);
  if (!node) return;
  // A null is copied like any other value here and does not count as absent.
  out = node->json();
}

void RecordReader::check_rest() {
  if (error_ || !shape_ok_) return;
  const nlohmann::json& value = node_.json();
  if (array_) {
    // After three reads index_ is 3: an array of two or three elements passes, and one of five is
    // reported at its fourth element, index 3.
    if (value.size() <= index_) return;
    const auto where = Node::at(node_.element(index_)->position());
    fail(name_.empty() ? fmt::format("expected at most {} elements{}", index_, where)
                       : fmt::format("member \"{}\" must have at most {} elements{}", name_, index_, where));
    return;
  }
  // Of several unknown members, the first in the text is named.
  std::optional<std::string> unknown;
  std::optional<TextPosition> unknown_at;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (std::find(read_.begin(), read_.end(), it.key()) != read_.end()) continue;
    const auto at = node_.key_position(it.key());
    // Object members are iterated in key order, not text order, so positions are compared. In
    // {"z":1,"a":2} "a" comes up first at column 8, then "z" at column 2 replaces it. Without
    // positions the first one iterated stays.
    const bool earlier =
        !unknown || (at && unknown_at &&
                     std::pair(at->line, at->column) < std::pair(unknown_at->line, unknown_at->column));
    if (earlier) {
      unknown = it.key();
      unknown_at = at;
    }
  }
  if (unknown) fail(fmt::format("unknown member \"{}\"{}", *unknown, Node::at(unknown_at)));
}

}  // namespace base
