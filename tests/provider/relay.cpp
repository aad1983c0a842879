// Sits between the provider and the real app-server and records both directions. Started
// through TANDRY_CODEX_BIN with the app-server's command line, it runs TANDRY_RELAY_TARGET
// with the same arguments in its own process group and appends every line to
// TANDRY_RELAY_LOG: "> LINE" for what we wrote, "< LINE" for what the app-server answered.
// When our input ends it closes the app-server's, and it ends when the app-server does.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

int log_fd = -1;
std::mutex log_mutex;

void log(char mark, const std::string& line) {
  std::lock_guard lock(log_mutex);
  const std::string text = std::string(1, mark) + " " + line + "\n";
  (void)::write(log_fd, text.data(), text.size());
}

bool put(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Copies lines from `from` to `to`, logging each with `mark`, until `from` ends.
void copy_lines(int from, int to, char mark) {
  std::string pending;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t feed; (feed = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, feed);
      pending.erase(0, feed + 1);
      log(mark, line);
      (void)put(to, line + "\n");
    }
  }
  if (!pending.empty()) {
    log(mark, pending);
    (void)put(to, pending);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* target = std::getenv("TANDRY_RELAY_TARGET");
  const char* log_path = std::getenv("TANDRY_RELAY_LOG");
  if (!target || !log_path) return 2;
  ::signal(SIGPIPE, SIG_IGN);  // a write to an ended app-server fails instead
  log_fd = ::open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return 2;
  const pid_t child = ::fork();
  if (child < 0) return 2;
  if (child == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    std::vector<char*> args{const_cast<char*>(target)};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(target, args.data());
    std::_Exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  std::thread answers([&] { copy_lines(from_child[0], 1, '<'); });
  copy_lines(0, to_child[1], '>');
  ::close(to_child[1]);
  answers.join();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
