// A file dropped on the real program's window under the display, the way a file manager drops
// one: the X drag-and-drop protocol (XDND), spoken by a small source window of the test's own;
// then Ctrl+Q as xdotool types it.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support.hpp"
#include "window_shot.hpp"

// Last: Xlib's macros (None, Status, Bool) would clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using app::testing::TempHome;
using test_support::find_window;
using test_support::output_of;

// The drag source: owns the drop's selection and answers the target's request for it with
// a text/uri-list of one file.
class DragSource {
 public:
  // Without a display the constructor returns early: `display_` stays null, which is what the
  // destructor and `drop` test for. The window is never mapped. It exists to own the selection and
  // to be the address that replies come back to.
  DragSource() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    // Each atom member is filled through its address. The X server gives the same number to each
    // client that asks for a name, so these values can be compared with those in the target's
    // messages. False for only-if-exists creates the name when no client has used it yet.
    for (auto& [atom, name] : {std::pair{&selection_, "XdndSelection"},
                               {&aware_, "XdndAware"},
                               {&enter_, "XdndEnter"},
                               {&position_, "XdndPosition"},
                               {&status_, "XdndStatus"},
                               {&drop_, "XdndDrop"},
                               {&finished_, "XdndFinished"},
                               {&copy_, "XdndActionCopy"},
                               {&uri_list_, "text/uri-list"}})
      *atom = XInternAtom(display_, name, False);
  }
  // The window goes before the connection it belongs to.
  ~DragSource() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  // A copy would destroy the same window and close the same connection a second time.
  DragSource(const DragSource&) = delete;
  DragSource& operator=(const DragSource&) = delete;

  /// Drags `path` over `target` at (x, y) in the window and drops it. Empty when the target
  /// took it and said it was done, else what went wrong.
  std::string drop(Window target, const std::string& path, int x, int y) {
    if (!display_) return "no display";
    // A line of a URI list ends in CR LF. The path goes in unescaped, so it must be absolute and
    // hold no character that a URI would have to encode.
    const std::string uris = "file://" + path + "\r\n";
    // Ownership comes before any message to the target, because the server sends the target's
    // request for the data to whoever owns the selection at that moment.
    XSetSelectionOwner(display_, selection_, window_, CurrentTime);
    const long version = aware_version(target);
    if (version < 0) return "the window does not take drops";
    int root_x = 0, root_y = 0;
    Window child = 0;
    // The position message carries root window coordinates, not the target's own, so the point is
    // translated first.
    XTranslateCoordinates(display_, target, DefaultRootWindow(display_), x, y, &root_x, &root_y, &child);
    // The version sits in the top byte: 5 becomes 0x05000000. Bit 0 stays clear, which says that
    // the offered types fit in the message itself, here the one in the next slot.
    send(target, enter_, std::min(version, 5L) << 24, static_cast<long>(uri_list_), 0, 0);
    // The root point is packed with x in the high 16 bits and y in the low: (600, 350) gives 600 *
    // 65536 + 350 = 39321950.
    send(target, position_, 0, (static_cast<long>(root_x) << 16) | root_y, CurrentTime,
         static_cast<long>(copy_));
    XEvent e;
    if (!next_client_message(status_, e)) return "no status from the window";
    // Bit 0 of the status flags is the target's consent. Dropping after a refusal would break the
    // protocol, so the drag ends here.
    if (!(e.xclient.data.l[1] & 1)) return "the window refused the drop";
    send(target, drop_, 0, CurrentTime, 0, 0);
    // One loop serves both events still to come. The target asks for the data first, and cannot
    // finish until that request is answered. The 10 seconds cover both together.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      if (!wait_event(e)) continue;
      if (e.type == SelectionRequest) {
        const XSelectionRequestEvent& request = e.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = display_;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        // None tells the requestor that the conversion was refused. It stands unless the type
        // asked for is the one offered.
        reply.xselection.property = None;
        if (request.target == uri_list_) {
          // The data must be in the requestor's property before the notify goes out, since the
          // notify is its signal to read it.
          XChangeProperty(display_, request.requestor, request.property, uri_list_, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
          reply.xselection.property = request.property;
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
        XFlush(display_);
      } else if (e.type == ClientMessage && e.xclient.message_type == finished_) {
        return "";
      }
    }
    return "the window never finished the drop";
  }

 private:
  // The drop protocol version the window announces, or -1 when the property is missing, empty or
  // unreadable.
  long aware_version(Window target) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long version = -1;
    if (XGetWindowProperty(display_, target, aware_, 0, 1, False, AnyPropertyType, &type, &format, &items,
                           &after, &data) == Success &&
        data && items == 1) {
      // Xlib hands over 32-bit property items as longs, whatever the size of a long, so the value
      // is read at an Atom's width.
      version = static_cast<long>(*reinterpret_cast<Atom*>(data));
    }
    // Xlib allocates the buffer and the caller must free it, even when its contents were not used.
    if (data) XFree(data);
    return version;
  }
  // Sends one protocol message, with this source's window in slot 0 so that the target knows whom
  // to answer. With an empty event mask the event goes to the client that created the target
  // window.
  void send(Window target, Atom message, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = display_;
    e.xclient.window = target;
    e.xclient.message_type = message;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(window_);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(display_, target, False, NoEventMask, &e);
    XFlush(display_);
  }
  // The next event, waiting up to 100 ms for one.
  bool wait_event(XEvent& e) {
    // Xlib may already have read events into its own queue, where `poll` on the socket cannot see
    // them, so the queue is asked first.
    if (XPending(display_) == 0) {
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) return false;
      // Bytes on the socket need not make an event. Without this second look `XNextEvent` could
      // block past the caller's deadline.
      if (XPending(display_) == 0) return false;
    }
    XNextEvent(display_, &e);
    return true;
  }
  // Waits up to 5 seconds for a message of one type. Whatever else arrives meanwhile is taken off
  // the queue and dropped.
  bool next_client_message(Atom type, XEvent& e) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
      if (wait_event(e) && e.type == ClientMessage && e.xclient.message_type == type) return true;
    }
    return false;
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  Atom selection_ = 0, aware_ = 0, enter_ = 0, position_ = 0, status_ = 0, drop_ = 0, finished_ = 0,
       copy_ = 0, uri_list_ = 0;
};

// Gives an empty string when the file cannot be opened, so a caller can poll for text that is not
// there yet.
std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PlayerWindowDrop, AFileDroppedOnTheWindowLoadsABadOneIsNamedAndControlQQuits) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test starts Xvfb)";
  if (output_of("command -v xdotool").empty() || output_of("command -v import").empty())
    GTEST_SKIP() << "xdotool and ImageMagick are needed";
  TempHome home;
  const auto err = home.root() / "err.txt";
  const std::string folder = (home.root() / "Games").string();
  std::filesystem::create_directories(folder);
  const std::string cartridge = home.write("Dropped.nes", app::testing::demo_bytes());
  // `exec` replaces the shell, so the child's pid is the program's own. The window search by pid
  // at the end depends on that.
  test_support::Child console("/bin/sh", {"-c", "exec '" TANDRY_CONSOLE "' 2>'" + err.string() + "'"});
  ASSERT_GT(console.pid(), 0);
  const std::string window = find_window(console, "NES Brambix");
  ASSERT_FALSE(window.empty()) << "the window never showed";
  std::this_thread::sleep_for(500ms);
  const Window target = std::stoul(window);
  DragSource source;

  // An empty result means only that the protocol ran to its end. Whether the program could use the
  // file shows on standard error.
  EXPECT_EQ(source.drop(target, folder, 550, 300), "");
  std::string said;
  for (int i = 0; i < 50 && said.empty(); ++i) {
    std::this_thread::sleep_for(100ms);
    said = contents(err);
  }
  EXPECT_EQ(said, "tandry-console: " + folder + ": Expected a regular NES file\n");

  EXPECT_EQ(source.drop(target, cartridge, 550, 300), "");
  const std::string shot_path = (home.root() / "shot.ppm").string();
  bool game = false;
  // Tries for up to 6 seconds. Pixel (26, 36) falls inside the logo's first stripe, which spans x
  // 24 to 29 and y 25 to 48.
  for (int i = 0; i < 30 && !game; ++i) {
    std::this_thread::sleep_for(200ms);
    const auto shot = test_support::screenshot(window, shot_path);
    game = shot && shot->at(26, 36).near({99, 239, 195});
  }
  EXPECT_TRUE(game) << "the game screen, with its logo, after the drop";
  EXPECT_EQ(contents(err), said) << "a good drop says nothing on standard error";

  // Ctrl+Q ends the program (Cmd+Q on macOS). xdotool lets go of Ctrl right after the Q, often
  // in the same frame: the chord must count all the same.
  std::system(("xdotool key --window " + window + " ctrl+q 2>/dev/null").c_str());
  const std::string search =
      "xdotool search --pid " + std::to_string(console.pid()) + " --name 'NES Brambix' 2>/dev/null";
  // The window counts as gone once a search by pid and title prints nothing, tried for up to 5
  // seconds.
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    std::this_thread::sleep_for(100ms);
    gone = output_of(search).empty();
  }
  EXPECT_TRUE(gone) << "the window is still there";
}

}  // namespace
