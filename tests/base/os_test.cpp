// The socket edge's deadlines on real sockets: reads and writes that give up at their
// deadline with the system's own text, a write to a peer that left, and a connect that
// waits for room in a full listen queue only as long as it is told.
#include "base/os.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>

#include "full_queue.hpp"

namespace {

using namespace std::chrono_literals;
using base::os::Clock;
using base::os::Connection;
using base::os::Descriptor;

struct Pair {
  Connection near;
  Descriptor far;
};

Pair socket_pair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  return {Connection(Descriptor(fds[0])), Descriptor(fds[1])};
}

TEST(Socket, DeadlinesEndReadsAndWrites) {
  {
    SCOPED_TRACE("a read with nothing coming");
    auto [near, far] = socket_pair();
    std::array<char, 16> buffer{};
    EXPECT_EQ(near.read(buffer, Clock::now() + 50ms), std::unexpected(base::os::error_text(ETIMEDOUT)));
  }
  {
    SCOPED_TRACE("a write the peer never reads");
    auto [near, far] = socket_pair();
    const std::string big(8 << 20, 'x');  // far more than any socket buffer holds
    bool peer_closed = true;
    EXPECT_EQ(near.write_all(big, Clock::now() + 50ms, &peer_closed),
              std::unexpected(base::os::error_text(ETIMEDOUT)));
  }
  {
    SCOPED_TRACE("a write to a peer that left");
    auto [near, far] = socket_pair();
    far.close();
    bool peer_closed = false;
    EXPECT_EQ(near.write_all("hello\n", Clock::now() + 1s, &peer_closed),
              std::unexpected(base::os::error_text(EPIPE)));
    EXPECT_TRUE(peer_closed);
  }
  {
    SCOPED_TRACE("what has arrived is read without waiting");
    auto [near, far] = socket_pair();
    std::array<char, 16> buffer{};
    using Got = base::Result<std::optional<std::size_t>>;
    EXPECT_EQ(near.read_now(buffer), Got(std::nullopt)) << "nothing there yet";
    ASSERT_EQ(::write(far.fd(), "ab", 2), 2);
    EXPECT_EQ(near.read_now(buffer), Got(2u));
    far.close();
    EXPECT_EQ(near.read_now(buffer), Got(0u)) << "the end of the stream";
  }
}

TEST(Socket, ConnectToAFullQueueWaitsOnlyItsTimeOut) {
  char pattern[] = "/tmp/os-socket-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  const std::string path = dir + "/full.sock";
  testing_support::FullQueue full(path);
  ASSERT_TRUE(full.listening());
  auto connected = base::os::connect(path, 100ms);
  ASSERT_FALSE(connected);
#ifdef __linux__
  EXPECT_TRUE(connected.error().timed_out) << connected.error().text;
  EXPECT_EQ(connected.error().text, base::os::error_text(ETIMEDOUT));
#endif
  // A socket file without a listener is refused at once, and said so.
  full.close();
  auto refused = base::os::connect(path, 100ms);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().timed_out);
  EXPECT_EQ(refused.error().text, base::os::error_text(ECONNREFUSED));
  ::unlink(path.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
