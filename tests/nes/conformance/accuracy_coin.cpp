#include "accuracy_coin.hpp"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

namespace accuracy_coin {

namespace {

std::string trim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The text before an assembler comment.
std::string code_part(const std::string& line) {
  return line.substr(0, line.find(';'));
}

std::string hex2(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "$%02X", v);
  return b;
}

// Results live in $0400-$04FF; labels elsewhere (the draw-only page) are not scored.
constexpr std::uint16_t kResultsFirst = 0x0400;
constexpr std::uint16_t kResultsLast = 0x04FF;

}  // namespace

std::vector<Test> read_tests(std::istream& source, std::string& error) {
  std::map<std::string, std::uint16_t> labels;
  struct Row {
    std::string title, label;
  };
  std::vector<Row> rows;
  std::string line;
  while (std::getline(source, line)) {
    const std::string text = trim(line);
    if (text.rfind("result_", 0) == 0) {
      const std::string code = code_part(text);
      const std::size_t eq = code.find('=');
      const std::size_t dollar = code.find('$', eq == std::string::npos ? 0 : eq);
      if (eq == std::string::npos || dollar == std::string::npos) continue;
      labels[trim(code.substr(0, eq))] =
          static_cast<std::uint16_t>(std::strtoul(code.c_str() + dollar + 1, nullptr, 16));
      continue;
    }
    // table "Title, maybe with commas", $FF, result_NAME, TEST_NAME
    if (text.rfind("table", 0) != 0 || text.size() < 6 || (text[5] != ' ' && text[5] != '\t')) continue;
    const std::size_t q1 = text.find('"');
    const std::size_t q2 = q1 == std::string::npos ? q1 : text.find('"', q1 + 1);
    if (q2 == std::string::npos) continue;  // the macro's own definition
    std::vector<std::string> fields;
    std::istringstream rest(code_part(text.substr(q2 + 1)));
    std::string field;
    while (std::getline(rest, field, ',')) fields.push_back(trim(field));
    if (fields.size() < 4) continue;
    rows.push_back({text.substr(q1 + 1, q2 - q1 - 1), fields[2]});
  }
  std::vector<Test> tests;
  for (const Row& r : rows) {
    auto it = labels.find(r.label);
    if (it == labels.end()) {
      error = "menu row \"" + r.title + "\" names " + r.label + ", which the source never defines";
      continue;
    }
    if (it->second < kResultsFirst || it->second > kResultsLast) continue;
    tests.push_back({r.label, r.title, it->second});
  }
  return tests;
}

std::map<std::string, int> read_expected(std::istream& list, std::string& error) {
  std::map<std::string, int> out;
  std::string line;
  int n = 0;
  while (std::getline(list, line)) {
    ++n;
    const std::string text = trim(line);
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    std::string name, code;
    fields >> name >> code;
    char* end = nullptr;
    const long value = std::strtol(code.c_str(), &end, 10);
    if (name.rfind("result_", 0) != 0 || code.empty() || *end != '\0' || value < 0 || value > 63) {
      error = "line " + std::to_string(n) + ": expected \"result_NAME <TAB> error code <TAB> why\"";
      continue;
    }
    if (!out.emplace(name, static_cast<int>(value)).second) {
      error = "line " + std::to_string(n) + ": " + name + " is listed twice";
    }
  }
  return out;
}

Report judge(const std::vector<Test>& tests, const std::map<std::string, int>& expected,
             const std::function<std::uint8_t(std::uint16_t)>& result) {
  Report report;
  std::set<std::string> seen;
  for (const Test& t : tests) {
    seen.insert(t.name);
    const std::uint8_t b = result(t.addr);
    const auto listed = expected.find(t.name);
    Line line{t.name, {}, {}};
    if (b == 0xFF) {
      line.outcome = "skipped";
      line.verdict = "was skipped";
    } else if (b & 1) {
      line.outcome = "pass";
      ++report.passed;
      if (listed != expected.end()) line.verdict = "passes now: take it off the expected-failure list";
    } else if ((b & 3) == 2) {
      const int code = b >> 2;
      line.outcome = "fail " + std::to_string(code);
      if (listed == expected.end()) {
        line.verdict = "fails (error code " + std::to_string(code) + ")";
      } else if (listed->second != code) {
        line.verdict = "fails with error code " + std::to_string(code) + ", listed with " +
                       std::to_string(listed->second);
      } else {
        ++report.expected_failures;
      }
    } else {
      line.outcome = "not run (" + hex2(b) + ")";
      line.verdict = "left no result";
    }
    if (!line.verdict.empty()) report.problems.push_back(t.name + " \"" + t.title + "\" " + line.verdict);
    report.lines.push_back(std::move(line));
  }
  for (const auto& [name, code] : expected) {
    if (!seen.count(name))
      report.problems.push_back(name + " is on the expected-failure list but is no test");
  }
  return report;
}

}  // namespace accuracy_coin
