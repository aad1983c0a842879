// A scripted stand-in for the Codex app-server. It is started with the app-server's own
// command line, so its script comes from the environment: TANDRY_STANDIN_SCRIPT names a file
// of commands, TANDRY_STANDIN_LOG a file it appends what it saw to (its arguments, working
// folder, standard error, forbidden variables, and every line it read).
//
// Commands, one a line:
//   read              read one line and log it as "in LINE" ("eof" and exit 0 at the end)
//   send TEXT         write TEXT and a line feed
//   partial TEXT      write TEXT without a line feed
//   big N             write a JSON line of exactly N bytes, line feed included
//   sleep MS          pause
//   exit CODE         end now
//   launcher          fork like a launcher script: the parent waits for the child and exits
//                     with its status; the child ("program PID" in the log) goes on
//   stubborn          at the end ignore SIGTERM and the end of input, and sleep
//   closein           close standard input (writes to us then fail)
//   detach            fork a process that leaves the group (setsid), keeps standard output
//                     open and sleeps 30 s ("detached PID" in the log); the script goes on
// When the script ends, every further line is read and logged until the input ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

int log_fd = -1;

void log(const std::string& text) {
  if (log_fd < 0) return;
  const std::string line = text + "\n";
  (void)::write(log_fd, line.data(), line.size());
}

void put(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(1, text.data() + done, text.size() - done);
    if (n <= 0) std::_Exit(3);
    done += static_cast<std::size_t>(n);
  }
}

// One line from standard input without its line feed; false at the end.
bool get_line(std::string& line) {
  line.clear();
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return !line.empty();
    if (c == '\n') return true;
    line += c;
  }
}

void read_one() {
  std::string line;
  if (!get_line(line)) {
    log("eof");
    std::_Exit(0);
  }
  log("in " + line);
}

std::string link_target(const char* path) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(path, buffer, sizeof buffer - 1);
  return n < 0 ? std::string("?") : std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = std::getenv("TANDRY_STANDIN_LOG"))
    log_fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  log("pid " + std::to_string(::getpid()));
  for (int i = 1; i < argc; ++i) log(std::string("arg ") + argv[i]);
  log("cwd " + link_target("/proc/self/cwd"));
  log("stderr " + link_target("/proc/self/fd/2"));
  for (const char* name : {"OPENAI_API_KEY", "CODEX_API_KEY"}) {
    if (std::getenv(name)) log(std::string("env ") + name);
  }
  bool stubborn = false;
  std::ifstream script(std::getenv("TANDRY_STANDIN_SCRIPT") ? std::getenv("TANDRY_STANDIN_SCRIPT") : "");
  std::string command;
  while (std::getline(script, command)) {
    const auto space = command.find(' ');
    const std::string verb = command.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : command.substr(space + 1);
    if (verb == "read") {
      read_one();
    } else if (verb == "send") {
      put(rest + "\n");
    } else if (verb == "partial") {
      put(rest);
    } else if (verb == "big") {
      const std::size_t n = std::stoul(rest);
      put("{\"p\":\"" + std::string(n - 9, 'x') + "\"}\n");
    } else if (verb == "sleep") {
      ::usleep(static_cast<useconds_t>(std::stoul(rest) * 1000));
    } else if (verb == "exit") {
      std::_Exit(std::stoi(rest));
    } else if (verb == "launcher") {
      const pid_t program = ::fork();
      if (program > 0) {
        int status = 0;
        while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
        }
        std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      }
      log("program " + std::to_string(::getpid()));
    } else if (verb == "closein") {
      ::close(0);
    } else if (verb == "detach") {
      const pid_t held = ::fork();
      if (held == 0) {
        ::setsid();
        log("detached " + std::to_string(::getpid()));
        for (int i = 0; i < 300; ++i) ::usleep(100'000);
        std::_Exit(0);
      }
    } else if (verb == "stubborn") {
      stubborn = true;
    }
  }
  if (stubborn) {
    ::signal(SIGTERM, SIG_IGN);
    for (int i = 0; i < 600; ++i) ::usleep(100'000);
    return 0;
  }
  for (;;) read_one();
}
