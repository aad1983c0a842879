// nes-conformance DIR: runs every ROM of DIR/MANIFEST.tsv headless and judges it by the
// row's rule. One line per ROM in manifest order, then "N passed, N failed".
//   --skip-missing  a missing MANIFEST.tsv prints a message and exits 77 (skipped)
//   --only TEXT     runs only the rows whose path contains TEXT
//   --jobs N        worker threads (default: hardware threads)
// nes-conformance --accuracy-coin DIR --expected LIST: runs DIR/AccuracyCoin.nes with its
// Start press scripted and judges every test by name against LIST, the known failures (see
// accuracy_coin.hpp). One line per test, then a summary; --skip-missing as above.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "accuracy_coin.hpp"
#include "nes/console.hpp"
#include "nes/constants.hpp"
#include "rom_file.hpp"

namespace {

// Runs NES test ROMs without a display and turns what each leaves in memory into a verdict and an
// exit code. In manifest mode, main parses rows, worker threads pass each one to run_row, and that
// loads a console of its own and picks the judge named by the row's check. Verdicts come back
// through one promise per row, so printing keeps manifest order whatever order the runs end in.
// The AccuracyCoin mode bypasses rows and threads: it drives a single console through a scripted
// button press and compares the results with a list of known failures.
struct Row {
  std::string path;
  std::string check;
  // Upper limit of frames to run; a judge that finds its answer earlier stops there. The nestest
  // check ignores it and runs to the end of its log.
  int frames = 0;
  // Read according to the check: a decimal status for status6000, quoted text or CRCs for screen.
  // The ram check carries its wanted value in the check column instead.
  std::string expect;
};

// frames is the frame the verdict fell on, or 0 when the ROM never ran or was judged by log lines.
struct Verdict {
  bool pass = false;
  std::string detail;
  int frames = 0;
};

// Empty fields in the middle are kept, but getline yields nothing after a final separator: "a,,b"
// gives three fields, "a,b," gives two.
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, sep)) out.push_back(field);
  return out;
}

// The zero-terminated text a blargg ROM leaves at $6004.
std::string status_text(const nes::Console& c) {
  std::string text;
  // The bound ends the scan if no zero byte turns up before $7000.
  for (std::uint16_t a = 0x6004; a < 0x7000; ++a) {
    std::uint8_t ch = c.peek(a);
    if (ch == 0) break;
    // Newlines become spaces so that the verdict stays on one output line.
    text += ch == '\n' ? ' ' : static_cast<char>(ch);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Nametable RAM as text: blargg's consoles store each character's ASCII code.
std::string screen_text(const nes::Console& c) {
  std::string text;
  for (int table = 0; table < 2; ++table) {
    // 30 rows of 32 cells cover the tile part of a table and leave out the attribute bytes behind
    // it.
    for (int row = 0; row < 30; ++row) {
      std::string line;
      for (int col = 0; col < 32; ++col) {
        // Table 1, row 2, column 3 is $2000 + $400 + 64 + 3 = $2443.
        std::uint8_t ch = c.ppu_peek(static_cast<std::uint16_t>(0x2000 + table * 0x400 + row * 32 + col));
        line += (ch >= 0x20 && ch < 0x7F) ? static_cast<char>(ch) : ' ';
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      // Blank rows vanish, and the separator stops the end of one row from joining the start of
      // the next into a false match.
      if (!line.empty()) text += line + " | ";
    }
  }
  return text;
}

// These three bytes mark $6000 as a real status. Before the ROM has written them, a zero there
// would look like a finished test with result 0.
bool signature_present(const nes::Console& c) {
  return c.peek(0x6001) == 0xDE && c.peek(0x6002) == 0xB0 && c.peek(0x6003) == 0x61;
}

std::string hex2(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "$%02X", v);
  return b;
}

// Polls the status byte after each frame. $80 and above means still running, with $81 asking for a
// reset; anything lower is the final result and ends the run.
Verdict run_status6000(nes::Console& c, const Row& row) {
  int reset_at = -1;
  for (int f = 1; f <= row.frames; ++f) {
    if (auto s = c.run_frame(); !s) return {false, s.error(), f};
    if (!signature_present(c)) continue;
    std::uint8_t status = c.peek(0x6000);
    // Set only once per request, or the deadline would move with every frame. $81 first seen at
    // frame 50 gives a reset after frame 60, if the status is still $81 then.
    if (status == 0x81 && reset_at < 0) reset_at = f + 10;  // hold the button a moment, then reset
    if (reset_at >= 0 && f >= reset_at && status == 0x81) {
      c.reset();
      // Clearing the deadline lets a ROM ask for another reset later.
      reset_at = -1;
      continue;
    }
    if (status < 0x80) {
      int want = std::atoi(row.expect.c_str());
      if (status == want) return {true, hex2(status), f};
      return {false, hex2(status) + " " + status_text(c), f};
    }
  }
  std::string why = signature_present(c) ? "timed out, status " + hex2(c.peek(0x6000)) + " " + status_text(c)
                                         : "timed out, no status signature";
  return {false, why, row.frames};
}

// Passes at the first frame end where the byte holds the wanted value, even if it would change
// afterwards. Both numbers are hexadecimal: "ram:00F0=10" waits for 16 at address 240.
Verdict run_ram(nes::Console& c, const Row& row) {
  // ram:ADDR=VAL
  std::string assignment = row.check.substr(4);
  std::size_t eq = assignment.find('=');
  auto addr = static_cast<std::uint16_t>(std::strtoul(assignment.substr(0, eq).c_str(), nullptr, 16));
  auto want = static_cast<std::uint8_t>(std::strtoul(assignment.substr(eq + 1).c_str(), nullptr, 16));
  for (int f = 1; f <= row.frames; ++f) {
    if (auto s = c.run_frame(); !s) return {false, s.error(), f};
    if (c.peek(addr) == want) return {true, hex2(want), f};
  }
  return {false, hex2(c.peek(addr)) + " " + screen_text(c), row.frames};
}

// The pass texts of a screen row: the quoted text, or the CRCs it lists.
std::vector<std::string> screen_targets(const std::string& expect) {
  std::vector<std::string> out;
  std::size_t q = expect.find('"');
  if (q != std::string::npos) {
    std::size_t end = expect.find('"', q + 1);
    // Quoted text wins over CRCs, and only the first quoted part is used.
    out.push_back(expect.substr(q + 1, end - q - 1));
    return out;
  }
  std::istringstream words(expect);
  std::string w;
  while (words >> w) {
    // Exactly eight hex digits count as a CRC, so ordinary words in the column are passed over.
    if (w.size() == 8 && std::all_of(w.begin(), w.end(),
                                     [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); })) {
      out.push_back(w);
    }
  }
  return out;
}

// One matching target is enough, since a row may list several accepted CRCs. With no targets the
// row can only fail, and its detail then shows the last screen.
Verdict run_screen(nes::Console& c, const Row& row) {
  const std::vector<std::string> targets = screen_targets(row.expect);
  for (int f = 1; f <= row.frames; ++f) {
    if (auto s = c.run_frame(); !s) return {false, s.error(), f};
    // Reading the text costs 1920 peeks, so only every fourth frame is searched; a pass is
    // reported at a multiple of 4.
    if (f % 4 != 0) continue;
    std::string text = screen_text(c);
    for (const std::string& t : targets) {
      if (text.find(t) != std::string::npos) return {true, t, f};
    }
  }
  return {false, screen_text(c), row.frames};
}

// nestest from $C000: registers and cycles per instruction against the golden log.
Verdict run_nestest(nes::Console& c, const Row& row, const std::string& dir) {
  std::ifstream log(dir + "/other/nestest.log");
  if (!log) return {false, "other/nestest.log missing", 0};
  c.step_instruction();  // the reset sequence: S=$FD, P=$24, 7 cycles
  // Must follow the reset step, which would otherwise load the program counter from the reset
  // vector over this value.
  c.set_pc(0xC000);
  std::string line;
  int n = 0;
  while (std::getline(log, line)) {
    ++n;
    // Each log line describes the machine before its instruction runs, so the state is compared
    // first and stepped afterwards.
    nes::CpuState s = c.cpu_state();
    char ours[64];
    std::snprintf(ours, sizeof ours, "%04X A:%02X X:%02X Y:%02X P:%02X SP:%02X CYC:%llu", s.pc, s.a, s.x, s.y,
                  s.p, s.s, static_cast<unsigned long long>(s.cycles));
    std::size_t regs = line.find("A:");
    std::size_t ppu = line.find(" PPU:");
    std::size_t cyc = line.find("CYC:");
    if (regs == std::string::npos || ppu == std::string::npos || cyc == std::string::npos) {
      return {false, "unreadable log line " + std::to_string(n), 0};
    }
    // Keeps the address, the registers and the cycle count, and drops the disassembly and the PPU
    // position, giving the same layout as ours.
    std::string theirs = line.substr(0, 4) + " " + line.substr(regs, ppu - regs) + " " + line.substr(cyc);
    while (!theirs.empty() && (theirs.back() == '\r' || theirs.back() == ' ')) theirs.pop_back();
    if (theirs != ours) return {false, "line " + std::to_string(n) + ": " + ours + " vs " + theirs, 0};
    c.step_instruction();
  }
  // A matching trace is not enough: the ROM's own two result bytes must also be zero.
  if (c.peek(0x0002) != 0 || c.peek(0x0003) != 0) {
    return {false, "codes " + hex2(c.peek(0x0002)) + " " + hex2(c.peek(0x0003)), 0};
  }
  (void)row;
  return {true, std::to_string(n) + " lines", 0};
}

// Everything that changes during a run is local to this call, which is what lets several workers
// run it at once.
Verdict run_row(const Row& row, const std::string& dir) {
  std::vector<std::uint8_t> image = test_support::read_rom(dir + "/" + row.path);
  if (image.empty()) return {false, "cannot read ROM", 0};
  auto console = nes::Console::load(image);
  if (!console) return {false, console.error(), 0};
  // The judges read memory and nametables, never the picture, so the colour conversion would be
  // wasted work.
  console->set_render_rgba(false);
  if (row.check == "status6000") return run_status6000(*console, row);
  if (row.check.rfind("ram:", 0) == 0) return run_ram(*console, row);
  if (row.check == "screen") return run_screen(*console, row);
  if (row.check == "nestest") return run_nestest(*console, row, dir);
  return {false, "unknown check " + row.check, 0};
}

// The cartridge runs every test after Start is pressed on its menu, and shows its result
// screen ($0700 = $4C, a JMP it waits on) for good once done; it also passes through $4C
// briefly on the way, so the screen must hold a second.
constexpr int kStartFrame = 180;
// Start is down for frames 180 to 183, and the done flag counts from frame 184 on.
constexpr int kStartFrames = 4;
constexpr int kDoneHold = 60;
constexpr int kFrameLimit = 8000;
constexpr std::uint16_t kDoneFlag = 0x0700;
constexpr std::uint8_t kDoneValue = 0x4C;
constexpr std::uint16_t kPassedCount = 0x0038;
constexpr std::uint16_t kScoredCount = 0x0037;

// Returns 0 only when no problem was collected, so the exit code follows the problems and not the
// number of passes.
int run_accuracy_coin(const std::string& dir, const std::string& list_path, bool skip_missing) {
  std::ifstream source(dir + "/AccuracyCoin.asm");
  std::vector<std::uint8_t> image = test_support::read_rom(dir + "/AccuracyCoin.nes");
  if (!source || image.empty()) {
    std::printf("no AccuracyCoin.nes and AccuracyCoin.asm in %s\n", dir.c_str());
    return skip_missing ? 77 : 1;
  }
  std::string error;
  const std::vector<accuracy_coin::Test> tests = accuracy_coin::read_tests(source, error);
  if (!error.empty() || tests.empty()) {
    std::printf("AccuracyCoin.asm: %s\n", error.empty() ? "no tests found" : error.c_str());
    return 1;
  }
  std::ifstream list_file(list_path);
  if (!list_file) {
    std::printf("cannot read the expected-failure list %s\n", list_path.c_str());
    return 1;
  }
  const std::map<std::string, int> expected = accuracy_coin::read_expected(list_file, error);
  if (!error.empty()) {
    std::printf("%s: %s\n", list_path.c_str(), error.c_str());
    return 1;
  }
  auto console = nes::Console::load(image);
  if (!console) {
    std::printf("AccuracyCoin.nes: %s\n", console.error().c_str());
    return 1;
  }
  console->set_render_rgba(false);
  int held = 0;
  int frame = 1;
  // Stops after 60 done frames in a row or at the frame limit; held tells the two apart
  // afterwards.
  for (; frame <= kFrameLimit && held < kDoneHold; ++frame) {
    const bool start = frame >= kStartFrame && frame < kStartFrame + kStartFrames;
    console->set_buttons(0, start ? nes::kButtonStart : 0);
    if (auto s = console->run_frame(); !s) {
      std::printf("frame %d: %s\n", frame, s.error().c_str());
      return 1;
    }
    const bool done = frame >= kStartFrame + kStartFrames && console->peek(kDoneFlag) == kDoneValue;
    // One frame without the flag starts the count over, which filters out the brief passes through
    // $4C.
    held = done ? held + 1 : 0;
  }
  const accuracy_coin::Report report =
      accuracy_coin::judge(tests, expected, [&](std::uint16_t a) { return console->peek(a); });
  for (const accuracy_coin::Line& l : report.lines) {
    std::printf("%s\t%s\t%s\n", l.name.c_str(), l.outcome.c_str(),
                l.verdict.empty() ? "ok" : l.verdict.c_str());
  }
  std::vector<std::string> problems = report.problems;
  if (held < kDoneHold)
    problems.push_back("the cartridge did not finish within " + std::to_string(kFrameLimit) + " frames");
  // The cartridge's own tally must agree with ours, or the names and addresses were misread.
  const int scored = console->peek(kScoredCount);
  const int passed = console->peek(kPassedCount);
  // Checked only after a finished run, because the cartridge's tally is not final before that.
  if (held >= kDoneHold && (scored != static_cast<int>(tests.size()) || passed != report.passed)) {
    problems.push_back("the cartridge counts " + std::to_string(passed) + " of " + std::to_string(scored) +
                       ", the source's table " + std::to_string(report.passed) + " of " +
                       std::to_string(tests.size()));
  }
  // The loop increments frame once more before it ends, so the last frame run is frame - 1.
  std::printf("%d of %zu passed (%d failures expected), finished at frame %d\n", report.passed, tests.size(),
              report.expected_failures, frame - 1);
  for (const std::string& p : problems) std::printf("PROBLEM: %s\n", p.c_str());
  return problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool skip_missing = false;
  std::string only;
  std::string dir;
  std::string coin_dir;
  std::string expected_list;
  // hardware_concurrency may return 0 when the count is unknown; at least one worker is needed or
  // the futures would never be filled.
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--skip-missing") {
      skip_missing = true;
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--accuracy-coin" && i + 1 < argc) {
      coin_dir = argv[++i];
    } else if (a == "--expected" && i + 1 < argc) {
      expected_list = argv[++i];
    } else if (a == "--jobs" && i + 1 < argc) {
      // Text that is no number parses as 0 and, like negative values, is raised to 1.
      jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    } else if (dir.empty()) {
      dir = a;
    } else {
      std::fprintf(stderr, "usage: nes-conformance [--skip-missing] [--only TEXT] [--jobs N] DIR\n");
      return 2;
    }
  }
  if (!coin_dir.empty()) {
    if (!dir.empty() || expected_list.empty()) {
      std::fprintf(stderr, "usage: nes-conformance [--skip-missing] --accuracy-coin DIR --expected LIST\n");
      return 2;
    }
    return run_accuracy_coin(coin_dir, expected_list, skip_missing);
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: nes-conformance [--skip-missing] [--only TEXT] [--jobs N] DIR\n");
    return 2;
  }
  std::ifstream manifest(dir + "/MANIFEST.tsv");
  if (!manifest) {
    std::printf("no MANIFEST.tsv in %s\n", dir.c_str());
    return skip_missing ? 77 : 1;
  }
  std::vector<Row> rows;
  std::string line;
  std::getline(manifest, line);  // header
  while (std::getline(manifest, line)) {
    // getline leaves the carriage return of a CRLF file, which would otherwise end up in the last
    // column.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> f = split(line, '\t');
    // Guards the four accesses below; further columns are ignored.
    if (f.size() < 4) continue;
    if (!only.empty() && f[0].find(only) == std::string::npos) continue;
    rows.push_back({f[0], f[1], std::atoi(f[2].c_str()), f[3]});
  }

  std::vector<std::promise<Verdict>> promises(rows.size());
  std::vector<std::future<Verdict>> futures;
  for (auto& p : promises) futures.push_back(p.get_future());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  // Never more threads than rows: 3 rows with 8 jobs start 3.
  for (unsigned j = 0; j < std::min<std::size_t>(jobs, rows.size()); ++j) {
    workers.emplace_back([&] {
      // The atomic increment hands each index to exactly one worker, so each promise is set once.
      // Neither vector is resized while workers hold references to them.
      for (std::size_t i = next++; i < rows.size(); i = next++) promises[i].set_value(run_row(rows[i], dir));
    });
  }
  int passed = 0, failed = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Blocks until this row is done; later rows that finished sooner wait in their futures.
    Verdict v = futures[i].get();
    (v.pass ? passed : failed)++;
    std::printf("%s\t%s\t%s\t%d\n", rows[i].path.c_str(), v.pass ? "PASS" : "FAIL", v.detail.c_str(),
                v.frames);
    // Shows each result at once even when the output goes to a pipe or file.
    std::fflush(stdout);
  }
  // Destroying a thread that is still joinable would terminate the program.
  for (auto& w : workers) w.join();
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
