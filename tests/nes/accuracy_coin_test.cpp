// The AccuracyCoin harness: reading test names from the cartridge's source, the list of known
// failures, and the judgement that fails a run on a regression or a silently fixed test.
#include "conformance/accuracy_coin.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace {

using CoinTest = accuracy_coin::Test;

// A cut of the source's shapes: labels with and without tabs and comments, a title with
// commas, the macro's own definition, and a draw-only row whose label lies below $0400.
constexpr const char* kSource =
    "result_CPUInstr = $0401\n"
    "result_UnOp_SLO_03 = $409\n"
    "result_UnOp_ANC_0B\t= $410\n"
    "result_UnOp_SRE_47 = $47F ; I need $421 to stay $00\n"
    "result_DrawTest = $03FF\t; page 3 is left out\n"
    "table .macro\n"
    "\t.byte \\1\n"
    "\t.endm\n"
    "\ttable \"$03   SLO indirect,X\", $FF, result_UnOp_SLO_03, TEST_SLO_03\n"
    "\ttable \"$47   SRE zeropage\",   $FF, result_UnOp_SRE_47, TEST_SRE_47\n"
    "\ttable \"PPU RAM\",        $FF, result_DrawTest,   TEST_PowerOnState_PPU_RAM\n"
    "\ttable \"$0B   ANC immediate\", $FF, result_UnOp_ANC_0B, TEST_ANC_0B\n";

std::vector<CoinTest> parse(const std::string& text, std::string& error) {
  std::istringstream in(text);
  return accuracy_coin::read_tests(in, error);
}

// Order comes from the table rows, not the label definitions: ANC is defined before SRE but its
// row is last, so it ends up at index 2. Four rows give three tests because the row whose label is
// $03FF is left out.
TEST(AccuracyCoin, ReadsScoredTestsInMenuOrderWithTheirAddresses) {
  std::string error;
  const std::vector<CoinTest> tests = parse(kSource, error);
  EXPECT_EQ(error, "");
  // ASSERT rather than EXPECT, since the indexing below would run past the end of a shorter
  // vector.
  ASSERT_EQ(tests.size(), 3u);
  EXPECT_EQ(tests[0].name, "result_UnOp_SLO_03");
  // The title keeps its inner comma and run of spaces, so a row can't simply be split at every
  // comma.
  EXPECT_EQ(tests[0].title, "$03   SLO indirect,X");
  EXPECT_EQ(tests[0].addr, 0x0409);
  EXPECT_EQ(tests[1].name, "result_UnOp_SRE_47");
  // The label's trailing comment also holds a hex number, $421; the address has to come from the
  // assignment.
  EXPECT_EQ(tests[1].addr, 0x047F);
  EXPECT_EQ(tests[2].name, "result_UnOp_ANC_0B");
  EXPECT_EQ(tests[2].addr, 0x0410);
}

TEST(AccuracyCoin, AMenuRowWithAnUndefinedLabelIsAnError) {
  std::string error;
  parse("\ttable \"Lost\", $FF, result_Nowhere, TEST_Nowhere\n", error);
  EXPECT_EQ(error, "menu row \"Lost\" names result_Nowhere, which the source never defines");
}

TEST(AccuracyCoin, ReadsTheExpectedFailureListAndRefusesBadLines) {
  struct Case {
    const char* text;
    std::map<std::string, int> want;
    const char* error;
  };
  // Comments and blank lines are skipped but still leave later entries valid, a space separates as
  // well as a tab, and the reason may be missing. The duplicate case expects both an error and the
  // entry read before it, so a failed read still returns what it had gathered.
  const Case cases[] = {
      {"# comment\n\nresult_A\t10\twhy it fails\nresult_B 2\n", {{"result_A", 10}, {"result_B", 2}}, ""},
      {"result_A\tten\n", {}, "line 1: expected \"result_NAME <TAB> error code <TAB> why\""},
      {"result_A\n", {}, "line 1: expected \"result_NAME <TAB> error code <TAB> why\""},
      {"A\t3\n", {}, "line 1: expected \"result_NAME <TAB> error code <TAB> why\""},
      {"result_A\t3\nresult_A\t3\n", {{"result_A", 3}}, "line 2: result_A is listed twice"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    std::string error;
    EXPECT_EQ(accuracy_coin::read_expected(in, error), c.want) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(AccuracyCoin, JudgesEachResultAgainstTheList) {
  const std::vector<CoinTest> tests = {{"result_Pass", "Pass", 0x400},     {"result_Fail", "Fail", 0x401},
                                       {"result_Listed", "Listed", 0x402}, {"result_Fixed", "Fixed", 0x403},
                                       {"result_Moved", "Moved", 0x404},   {"result_Skip", "Skip", 0x405},
                                       {"result_Unrun", "Unrun", 0x406}};
  // A failing byte carries its error code above the low two bits, which hold 2: code 5 is stored
  // as (5 << 2) | 2 = 22. 1 is a pass, $FF a skip and 0 a test that left no result.
  const std::map<std::uint16_t, std::uint8_t> bytes = {
      {0x400, 0x01},         {0x401, (5 << 2) | 2}, {0x402, (10 << 2) | 2}, {0x403, 0x01},
      {0x404, (3 << 2) | 2}, {0x405, 0xFF},         {0x406, 0x00}};
  const std::map<std::string, int> expected = {
      {"result_Listed", 10}, {"result_Fixed", 2}, {"result_Moved", 2}, {"result_Gone", 1}};
  // at() throws for an address outside the map, so judge may read only the addresses of the listed
  // tests.
  const accuracy_coin::Report r =
      accuracy_coin::judge(tests, expected, [&](std::uint16_t a) { return bytes.at(a); });
  // result_Fixed counts as passed although it is also reported as a problem. Only result_Listed is
  // an expected failure: result_Moved is listed too, but with code 2 instead of 3.
  EXPECT_EQ(r.passed, 2);
  EXPECT_EQ(r.expected_failures, 1);
  ASSERT_EQ(r.lines.size(), 7u);
  const char* outcomes[] = {"pass", "fail 5", "fail 10", "pass", "fail 3", "skipped", "not run ($00)"};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(r.lines[i].outcome, outcomes[i]) << i;
  // Problems follow the order of the tests, and list entries that match no test come last. The
  // whole vector is compared, so order and wording both matter.
  const std::vector<std::string> problems = {
      "result_Fail \"Fail\" fails (error code 5)",
      "result_Fixed \"Fixed\" passes now: take it off the expected-failure list",
      "result_Moved \"Moved\" fails with error code 3, listed with 2",
      "result_Skip \"Skip\" was skipped",
      "result_Unrun \"Unrun\" left no result",
      "result_Gone is on the expected-failure list but is no test",
  };
  EXPECT_EQ(r.problems, problems);
}

TEST(AccuracyCoin, AllPassingWithAnEmptyListHasNoProblems) {
  const std::vector<CoinTest> tests = {{"result_A", "A", 0x400}, {"result_B", "B", 0x401}};
  const accuracy_coin::Report r =
      accuracy_coin::judge(tests, {}, [](std::uint16_t) { return std::uint8_t{1}; });
  EXPECT_EQ(r.passed, 2);
  EXPECT_TRUE(r.problems.empty());
}

}  // namespace
