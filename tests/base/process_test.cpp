#include "base/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "process_state.hpp"

namespace {

using namespace std::chrono_literals;
using base::os::Exit;
using base::os::SpawnOptions;
using base::os::Stream;

std::string read_all(base::os::Child& child) {
  std::string text;
  char buffer[256];
  for (;;) {
    auto n = base::os::read_some(child.out(), buffer);
    if (!n || *n == 0) break;
    text.append(buffer, *n);
  }
  return text;
}

using testing_support::running;

base::os::Child shell(const std::string& script, SpawnOptions options = {}) {
  const std::vector<std::string> args{"-c", script};
  auto child = base::os::spawn("/bin/sh", args, options);
  EXPECT_TRUE(child) << child.error();
  return std::move(*child);
}

TEST(Spawn, WiresStreamsDirectoryAndEnvironment) {
  setenv("TANDRY_PROCESS_TEST_SECRET", "x", 1);
  setenv("TANDRY_PROCESS_TEST_KEPT", "kept", 1);
  auto child = shell("pwd; echo ${TANDRY_PROCESS_TEST_SECRET:-gone} $TANDRY_PROCESS_TEST_KEPT; read line; echo got $line; echo err >&2",
                     {.directory = "/", .unset = {"TANDRY_PROCESS_TEST_SECRET"}, .in = Stream::Pipe, .out = Stream::Pipe});
  ASSERT_TRUE(base::os::write_all(child.in(), "hello\n"));
  EXPECT_EQ(read_all(child), "/\ngone kept\ngot hello\n");
  auto exit = child.wait();
  ASSERT_TRUE(exit);
  EXPECT_FALSE(exit->signaled);
  EXPECT_EQ(exit->code, 0);
}

TEST(Spawn, ReportsExitCodesAndMissingPrograms) {
  auto child = shell("exit 3");
  EXPECT_EQ(child.wait()->code, 3);
  const std::vector<std::string> none;
  auto missing = base::os::spawn("/nonexistent/program", none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(Spawn, StopEndsTheWholeGroupAndReaps) {
  // A child that ignores SIGTERM and leaves a grandchild behind, like a launcher would.
  auto child = shell("trap '' TERM; sleep 30 & echo $!; wait", {.out = Stream::Pipe});
  char buffer[32];
  auto n = base::os::read_some(child.out(), buffer);
  ASSERT_TRUE(n && *n > 0);
  const int grandchild = std::stoi(std::string(buffer, *n));
  const int pid = child.pid();
  child.stop(50ms);
  EXPECT_FALSE(child.running());
  EXPECT_NE(::kill(pid, 0), 0);  // reaped, no zombie
  for (int i = 0; i < 100 && running(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running(grandchild));
}

TEST(Spawn, EndLetsALauncherReapItsProgramBeforeKilling) {
  // Like a launcher script: the program it starts reads the same standard input, and the
  // launcher waits for it. Whether the program ends with its input or has to be killed, it
  // is reaped by its own parent, not left to an init that may never reap it. Without a
  // linger the rest of the group is killed at once, and a child alone with it.
  struct Case {
    const char* script;
    std::chrono::milliseconds linger;
    Exit exit;
    const char* why;
  };
  const Case cases[] = {
      {"exec 3<&0; cat <&3 >/dev/null & echo $!; wait", 200ms, {false, 0}, "the program ends with its input"},
      {"trap '' TERM; sleep 30 & echo $!; wait", 200ms, {false, 0}, "the program is killed first"},
      {"echo $$; exec sleep 30",
       200ms,
       {true, SIGKILL},
       "a child that ignores its input is killed after the grace"},
      {"echo $$; read line; exec sleep 0.3", 5000ms, {false, 0}, "a child that ends with its input in time"},
      {"exec 3<&0; cat <&3 >/dev/null & echo $!; wait",
       0ms,
       {false, 0},
       "no linger: the program is killed first, and still reaped by its launcher"},
      {"echo $$; read line; exec sleep 0.3",
       0ms,
       {true, SIGKILL},
       "no linger: a child alone is killed although it would end with its input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto child = shell(c.script, {.in = Stream::Pipe, .out = Stream::Pipe});
    char buffer[32];
    auto n = base::os::read_some(child.out(), buffer);
    ASSERT_TRUE(n && *n > 0);
    const int program = std::stoi(std::string(buffer, *n));
    const int pid = child.pid();
    const auto exit = child.end(c.linger, 200ms);
    EXPECT_FALSE(child.running());
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->signaled, c.exit.signaled);
    EXPECT_EQ(exit->code, c.exit.code);
    EXPECT_NE(::kill(pid, 0), 0);
    for (int i = 0; i < 100 && ::kill(program, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_NE(::kill(program, 0), 0);  // gone entirely, not a zombie
  }
}

TEST(Spawn, ADetachedChildRunsOnAndIsReapedWhenItEnds) {
  // It ends when told through a named pipe, so nothing of the parent's can stop it.
  char pattern[] = "/tmp/process-detach-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  const std::string fifo = dir + "/go";
  const int threads = testing_support::thread_count();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int pid = -1;
  {
    auto child = shell("read line < " + fifo);
    pid = child.pid();
    auto detached = child.detach();
    ASSERT_TRUE(detached) << detached.error();
    EXPECT_EQ(*detached, pid);
    EXPECT_FALSE(child.running());
  }  // what is left of the Child is dropped here
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(running(pid)) << "dropping a detached child stops nothing";
  std::ofstream(fifo) << "go\n";
  for (int i = 0; i < 300 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_NE(::kill(pid, 0), 0) << "ended and reaped, no zombie";
  ::unlink(fifo.c_str());
  ::rmdir(dir.c_str());

  // The reaper's thread ends once nothing is left to reap, and a later child starts it
  // again; one that never ends keeps nothing from being reaped beside it.
  for (int i = 0; i < 300 && testing_support::thread_count() != threads; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(testing_support::thread_count(), threads) << "no reaper thread while nothing is left to reap";
  auto lasting = shell("sleep 30");
  auto brief = shell("sleep 0.1");
  const int lasting_pid = lasting.pid();
  const int brief_pid = brief.pid();
  ASSERT_TRUE(lasting.detach());
  ASSERT_TRUE(brief.detach());
  for (int i = 0; i < 300 && ::kill(brief_pid, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_NE(::kill(brief_pid, 0), 0) << "reaped by the restarted reaper";
  EXPECT_TRUE(running(lasting_pid));
  EXPECT_TRUE(base::os::detached_running(lasting_pid));
  EXPECT_FALSE(base::os::detached_running(brief_pid)) << "reaped already";
  EXPECT_FALSE(base::os::detached_running(::getpid())) << "never let go here";
  ::kill(lasting_pid, SIGKILL);
  // Asking reaps an ended one at once, whenever the reaper would have come round.
  for (int i = 0; i < 300 && base::os::detached_running(lasting_pid); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(base::os::detached_running(lasting_pid));
  EXPECT_NE(::kill(lasting_pid, 0), 0) << "ended and reaped, no zombie";
}

TEST(Spawn, WritingToAGoneReaderFailsWithoutASignal) {
  auto child = shell("exit 0", {.in = Stream::Pipe});
  ASSERT_TRUE(child.wait());
  std::string big(1 << 20, 'x');
  auto written = base::os::write_all(child.in(), big);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Broken pipe");
}

TEST(Paths, ExecutableAndPathLookUp) {
  auto self = base::os::executable_path();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->front(), '/');
  EXPECT_TRUE(base::os::is_regular_file(*self));
  EXPECT_EQ(base::os::find_on_path("sh").value_or("").back(), 'h');
  EXPECT_FALSE(base::os::find_on_path("no-such-program-here"));
  EXPECT_FALSE(base::os::find_on_path("bin/sh"));
  EXPECT_FALSE(base::os::is_regular_file("/"));
}

}  // namespace
