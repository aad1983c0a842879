#pragma once
// The one reader of the system's own JSON records (Recipe, Patch, Request).
//
// nlohmann::json keeps the last of two repeated keys and knows no positions, so
// text is first walked by a small structural scanner that finds repeated members
// and remembers where every member and element starts; nlohmann then parses the
// value itself. A RecordReader reads one record from such a document (or from an
// already parsed value, without positions): each read call names one member, and
// the order of the calls is the order of the record's array form.
//
// Message texts, fixed here once (the position suffix " at line L, column C" is
// left out when the value came without text):
//   <nlohmann's own parse error text>               syntax error (invalid UTF-8 in it replaced)
//   nesting deeper than 64 levels at ...            (position of the first value too deep)
//   only white space may follow the value at ...    anything but white space after the value
//   repeated member "rule" at ...                   (position of the second key)
//   unknown member "foo" at ...                     (position of the key)
//   missing member "window" at ...                  (position of the record)
//   expected an object or an array at ...           a top-level record of another type
//   member "patch" must be an object or an array at ...
//   member "patch" must be null, an object or an array at ...
//   expected at most 3 elements at ...              array form too long (position of the first extra)
//   member "patch" must have at most 11 elements at ...
//   member "voxel" must be a boolean at ...
//   member "rule" must be an integer from 0 to 255 at ...
//   member "tile" must be null or an integer from 0 to 18446744073709551615 at ...
//   member "name" must be a string at ...
//   member "target" must be one of "player", "objects" at ...
//   member "motif" must be null or an array of 8 strings at ...
//   member "frames" must be an array of at most 4 integers from 0 to 255 at ...
// Members of the array form are named by their member names too.
#include <fmt/format.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace base {

/// How deeply arrays and objects may nest in any JSON text the system reads: records,
/// live lines and peers' messages. Far beyond what any of them needs, and shallow enough
/// that the JSON library's recursive copy, comparison and writing stay within a small
/// thread stack (macOS gives secondary threads 512 KiB).
inline constexpr std::size_t kMaxNesting = 64;

/// Fails with "nesting deeper than 64 levels at line L, column C" when `text` nests
/// arrays and objects deeper than `limit`; otherwise succeeds, whether or not the text is
/// valid JSON. Linear, without recursion.
base::Status check_nesting(std::string_view text, std::size_t limit = kMaxNesting);

/// Parses one JSON value (no record rules) after check_nesting with `limit`. Fails with the
/// nesting message, "NUL byte at byte N" (the library would stop reading there and take what
/// came before) or nlohmann's parse error text, made valid UTF-8.
base::Result<nlohmann::json> parse_json(std::string_view text, std::size_t limit = kMaxNesting);

/// A JSON-RPC message as read: its value, and the exact text of its top-level "id" when that
/// is a number the JSON library cannot hold as written (18446744073709551616, 1e400, 1.50);
/// the value then holds 0 as its id, and the reply is written with the text.
struct Message {
  nlohmann::json value;
  std::optional<std::string> raw_id{};
};

/// parse_json for one message line, keeping the text of a number id (see Message).
base::Result<Message> parse_message(std::string_view text, std::size_t limit = kMaxNesting);

/// Where a token starts in the text: 1-based line and byte column.
struct TextPosition {
  std::size_t line = 0;
  std::size_t column = 0;
  bool operator==(const TextPosition&) const = default;
};

class Document;

/// One value inside a document (or a bare parsed value), with where it sits.
/// Valid as long as the Document (or the bare value) it came from.
class Node {
 public:
  /// A value without positions: messages then name the member only.
  explicit Node(const nlohmann::json& value) : value_(&value) {}

  const nlohmann::json& json() const { return *value_; }
  /// Start of this value in the text, if it came from text.
  std::optional<TextPosition> position() const;
  /// The member `name` of this object, or nothing when absent (or not an object).
  std::optional<Node> member(std::string_view name) const;
  /// Element `index` of this array, or nothing.
  std::optional<Node> element(std::size_t index) const;
  /// Where the key of member `name` starts, if known.
  std::optional<TextPosition> key_position(std::string_view name) const;
  /// " at line L, column C" for `where`, or "" when unknown.
  static std::string at(std::optional<TextPosition> where);

 private:
  friend class Document;
  Node(const nlohmann::json& value, const Document* document, std::size_t shape)
      : value_(&value), document_(document), shape_(shape) {}

  const nlohmann::json* value_;
  const Document* document_ = nullptr;  // null: no positions
  std::size_t shape_ = 0;               // this value's entry in the document's shapes
};

/// A parsed JSON text with the start of every key and value. Not copyable or
/// movable, because nodes point into it.
class Document {
 public:
  Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  /// Parses `text` whole. Fails with nlohmann's syntax error text, "only white space
  /// may follow the value at ...", "repeated member ... at ..." or the nesting message.
  base::Status parse(std::string_view text);
  /// The root value; valid while this document lives and is not parsed again.
  Node root() const { return Node(value_, this, 0); }
  /// Moves the value of `node` (a node of this document) out, leaving null in its place,
  /// so a large value is handed on without a copy. Nodes inside it become stale.
  nlohmann::json take(const Node& node);

 private:
  friend class Node;
  friend class Scanner;
  TextPosition where(std::size_t offset) const;

  // Where one value starts, and the shapes of its members or elements. Kept as a
  // flat list so that its size grows with the text, however deep the nesting.
  struct Shape {
    std::size_t offset = 0;
    std::map<std::string, std::pair<std::size_t, std::size_t>, std::less<>>
        members{};                        // key -> key offset, shape
    std::vector<std::size_t> elements{};  // shapes
  };

  nlohmann::json value_;
  std::vector<Shape> shapes_;  // the root first
  std::vector<std::size_t> line_starts_;
};

/// Reads one record from an object or from its array form. Calls name the members
/// in declaration order; in the array form each call takes the next element.
/// Members left out keep the values already in the targets. The first failure is
/// kept and later calls do nothing.
class RecordReader {
 public:
  /// A top-level record.
  explicit RecordReader(const Node& node) : RecordReader(node, "") {}
  /// A record held in member `name` of an enclosing record (used by read_record).
  RecordReader(const Node& node, std::string name);

  void read(std::string_view name, bool& out);
  /// A non-negative integer of at most `max`.
  template <std::unsigned_integral T>
  void read(std::string_view name, T& out, T max = std::numeric_limits<T>::max()) {
    std::uint64_t wide = out;
    read_unsigned(name, wide, max, false, nullptr);
    out = static_cast<T>(wide);
  }
  /// The same, or null (absent or null leaves nothing).
  template <std::unsigned_integral T>
  void read_optional(std::string_view name, std::optional<T>& out, T max = std::numeric_limits<T>::max()) {
    std::uint64_t wide = out.value_or(0);
    bool present = out.has_value();
    read_unsigned(name, wide, max, true, &present);
    out = present ? std::optional<T>(static_cast<T>(wide)) : std::nullopt;
  }
  /// Like read, but the member must be present.
  template <std::unsigned_integral T>
  void require(std::string_view name, T& out, T max = std::numeric_limits<T>::max()) {
    if (!take(name)) return missing(name);
    read(name, out, max);
  }
  void read(std::string_view name, std::string& out);
  /// One of `names`, stored as its index.
  template <typename E>
  requires std::is_enum_v<E>
  void read_choice(std::string_view name, E& out, std::span<const std::string_view> names) {
    std::size_t index = static_cast<std::size_t>(out);
    read_choice_index(name, index, names);
    out = static_cast<E>(index);
  }
  /// Null or an array of exactly `count` strings.
  void read_optional(std::string_view name, std::optional<std::vector<std::string>>& out, std::size_t count);
  /// An array of at most `max_length` integers, each at most `max`.
  template <std::unsigned_integral T>
  void read(std::string_view name, std::vector<T>& out, std::size_t max_length,
            T max = std::numeric_limits<T>::max()) {
    std::vector<std::uint64_t> wide(out.begin(), out.end());
    read_numbers(name, wide, max_length, max);
    out.assign(wide.begin(), wide.end());
  }
  /// Any JSON value, copied as it is.
  void read(std::string_view name, nlohmann::json& out);
  /// A nested record read by `reader(const Node&, std::string name) -> Result<T>`.
  template <typename T, typename F>
  void read_record(std::string_view name, T& out, F&& reader) {
    auto node = next(name);
    if (!node) return;
    if (!node->json().is_object() && !node->json().is_array()) {
      return fail(
          fmt::format("member \"{}\" must be an object or an array{}", name, Node::at(node->position())));
    }
    keep(reader(*node, std::string(name)), out);
  }
  /// The same, or null.
  template <typename T, typename F>
  void read_optional_record(std::string_view name, std::optional<T>& out, F&& reader) {
    auto node = next(name);
    if (!node) return;
    if (node->json().is_null()) {
      out.reset();
      return;
    }
    if (!node->json().is_object() && !node->json().is_array()) {
      return fail(fmt::format("member \"{}\" must be null, an object or an array{}", name,
                              Node::at(node->position())));
    }
    T value{};
    keep(reader(*node, std::string(name)), value);
    if (ok()) out = std::move(value);
  }

  /// Records a failure of the caller's own (kept only if it is the first).
  void fail(std::string message);
  bool ok() const { return !error_; }

  /// The first failure, else an unknown member or a surplus element, else `record`.
  template <typename T>
  base::Result<T> finish(T record) {
    check_rest();
    if (error_) return std::unexpected(*error_);
    return record;
  }

 private:
  /// The node of member `name` (object form) or of the next element (array form),
  /// marking it read; nothing when it is absent or a failure is already kept.
  std::optional<Node> next(std::string_view name);
  bool take(std::string_view name) const;  // whether `name` is present (without consuming it)
  void missing(std::string_view name);
  void read_unsigned(std::string_view name, std::uint64_t& out, std::uint64_t max, bool nullable,
                     bool* present);
  void read_choice_index(std::string_view name, std::size_t& out, std::span<const std::string_view> names);
  void read_numbers(std::string_view name, std::vector<std::uint64_t>& out, std::size_t max_length,
                    std::uint64_t max);
  void check_rest();
  template <typename T>
  void keep(base::Result<T> result, T& out) {
    if (result) {
      out = std::move(*result);
    } else {
      fail(std::move(result.error()));
    }
  }

  Node node_;
  std::string name_;  // member holding this record; empty at the top
  bool array_ = false;
  bool shape_ok_ = true;
  std::size_t index_ = 0;          // array form: elements taken so far
  std::vector<std::string> read_;  // object form: members named so far
  std::optional<std::string> error_;
};

/// Parses `text` and reads its root with `reader(const Node&) -> Result<T>`.
template <typename F>
auto read_record_text(std::string_view text, F&& reader) -> decltype(reader(std::declval<const Node&>())) {
  Document document;
  if (auto parsed = document.parse(text); !parsed) return std::unexpected(parsed.error());
  return reader(document.root());
}

}  // namespace base
