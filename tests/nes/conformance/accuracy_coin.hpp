#pragma once
// AccuracyCoin: one cartridge of accuracy tests that writes one result byte per test. The
// test names and their result addresses come from the cartridge's own source, so the report
// names each test as its author did; a list of the tests known to fail, each with its error
// code, lets the run fail on any regression and on any listed test that starts passing.
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <string>
#include <vector>

namespace accuracy_coin {

struct Test {
  std::string name;   // the result_* label
  std::string title;  // the menu text
  std::uint16_t addr = 0;
};

/// The scored tests in menu order: every `table` row of the source whose result label is
/// defined by a `result_NAME = $ADDR` line. Fills `error` (and returns what it has) when a row
/// names an undefined label.
std::vector<Test> read_tests(std::istream& source, std::string& error);

/// Known failures: result name -> error code. Lines "NAME<TAB>CODE<TAB>why"; '#' starts a
/// comment line. Fills `error` on a malformed line or a name listed twice.
std::map<std::string, int> read_expected(std::istream& list, std::string& error);

struct Line {
  std::string name;
  std::string outcome;  // "pass", "fail N", "skipped", "not run ($XX)"
  std::string verdict;  // empty when as expected, else why the run fails
};

struct Report {
  std::vector<Line> lines;            // one per test, in menu order
  std::vector<std::string> problems;  // everything that fails the run, one sentence each
  int passed = 0;
  int expected_failures = 0;
};

/// Judges the result bytes (read through `result`) against the known failures: a test fails
/// the run when it fails without being listed, fails with another code than listed, passes
/// while listed, or was skipped; a listed name no test has fails it too.
Report judge(const std::vector<Test>& tests, const std::map<std::string, int>& expected,
             const std::function<std::uint8_t(std::uint16_t)>& result);

}  // namespace accuracy_coin
