#include "shell/window.hpp"

#include <SDL.h>
#include <epoxy/gl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/os.hpp"
#include "shell/font.hpp"
#include "shell/renderer.hpp"
#include "shell/sdl_keys.hpp"

namespace shell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr float kNominalFrame = 1.0f / 60.0f;

}  // namespace

Key key_from_keycode(std::int32_t k) {
  if (k >= SDLK_a && k <= SDLK_z) return static_cast<Key>(k - SDLK_a);
  if (k >= SDLK_0 && k <= SDLK_9) return digit_key(k - SDLK_0);
  if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<Key>(static_cast<int>(Key::F1) + (k - SDLK_F1));
  switch (k) {
    case SDLK_LEFT:
      return Key::Left;
    case SDLK_RIGHT:
      return Key::Right;
    case SDLK_UP:
      return Key::Up;
    case SDLK_DOWN:
      return Key::Down;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return Key::Return;
    case SDLK_ESCAPE:
      return Key::Escape;
    case SDLK_SPACE:
      return Key::Space;
    case SDLK_BACKSPACE:
      return Key::Backspace;
    case SDLK_TAB:
      return Key::Tab;
    case SDLK_DELETE:
      return Key::Delete;
    case SDLK_HOME:
      return Key::Home;
    case SDLK_END:
      return Key::End;
    case SDLK_PAGEUP:
      return Key::PageUp;
    case SDLK_PAGEDOWN:
      return Key::PageDown;
    case SDLK_LSHIFT:
      return Key::LeftShift;
    case SDLK_RSHIFT:
      return Key::RightShift;
    case SDLK_LCTRL:
      return Key::LeftCtrl;
    case SDLK_RCTRL:
      return Key::RightCtrl;
    case SDLK_LALT:
      return Key::LeftAlt;
    case SDLK_RALT:
      return Key::RightAlt;
    case SDLK_LGUI:
      return Key::LeftGui;
    case SDLK_RGUI:
      return Key::RightGui;
    default:
      return Key::Count;
  }
}

namespace {

constexpr const char* kNoDisplay =
    "No display: Tandry NES needs a graphical desktop session to open its window";

bool env_set(const char* name) {
  const auto value = base::os::environment(name);
  return value && !value->empty();
}

std::string sdl_message(const char* what) {
  return std::string(what) + ": " + SDL_GetError();
}

float axis(SDL_GameController* pad, SDL_GameControllerAxis a) {
  return std::max(-1.0f, static_cast<float>(SDL_GameControllerGetAxis(pad, a)) / 32767.0f);
}

}  // namespace

// What one frame asks to be drawn, kept until the frame ends. A frame that asks for exactly
// what the last one showed is not drawn again: the window still shows it, and a paused game
// or an idle screen then costs next to nothing (software GL spends most of a core redrawing).
struct Command {
  enum class Op : std::uint8_t {
    Clear,
    Rect,
    Text,
    Texture,
    Update,
    Begin3d,
    Mesh,
    End3d,
    DrawKept,
    KeyedQuads,
    KeyedWalls
  };
  Op op = Op::Clear;
  Color color{};
  Rect rect{};
  float opacity = 1, x = 0, baseline = 0, size = 0;
  TextureId texture = 0;
  std::size_t at = 0, count = 0;    // text bytes, texture bytes, mesh vertices or kept indices
  std::size_t at2 = 0, count2 = 0;  // mesh indices
  std::size_t mesh = 0;             // the kept mesh drawn, or a keyed quad's key
  Filter filter = Filter::Nearest;  // of a texture
  Camera camera{};
  WallKeys walls{};
  bool operator==(const Command&) const = default;
};

struct FrameRecord {
  std::vector<Command> commands;
  std::string text;
  std::vector<std::uint8_t> pixels;
  std::vector<Vertex> vertices;
  std::vector<std::uint16_t> indices;
  std::vector<TexturedCorner> corners;  // of keyed quads, four a quad
  int w = 0, h = 0, fb_w = 0, fb_h = 0;

  void clear() {
    commands.clear();
    text.clear();
    pixels.clear();
    vertices.clear();
    indices.clear();
    corners.clear();
  }
  bool operator==(const FrameRecord& o) const {
    const auto same_vertices = [&] {
      // memcmp is not given the null data of an empty vector.
      return vertices.size() == o.vertices.size() &&
             (vertices.empty() ||
              std::memcmp(vertices.data(), o.vertices.data(), vertices.size() * sizeof(Vertex)) == 0);
    };
    return w == o.w && h == o.h && fb_w == o.fb_w && fb_h == o.fb_h && commands == o.commands &&
           text == o.text && pixels == o.pixels && indices == o.indices && corners == o.corners &&
           same_vertices();
  }
};

struct Window::Impl {
  Config config;
  bool sdl_started = false;
  bool has_controllers = false;
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  SDL_GameController* pad = nullptr;
  std::optional<Font> font;
  std::unique_ptr<Renderer> renderer;
  InputState events;
  bool closing = false;
  bool vsync_on = false;
  int windowed_w = 0, windowed_h = 0;  // the size before fullscreen
  bool frame_open = false;
  Clock::time_point last_begin{};
  bool first_frame = true;
  FrameRecord frame;         // being recorded
  FrameRecord shown;         // the last frame drawn
  std::size_t replayed = 0;  // commands of `frame` already handed to the renderer
  bool must_draw = true;     // the window's contents may be gone, or kept geometry changed
  bool recording_3d = false;
  std::uint64_t frames_drawn = 0;

  Command& record(Command::Op op) {
    frame.commands.push_back(Command{.op = op});
    return frame.commands.back();
  }
  // Checks textured corners for the 3D pass and records them under a command of `op`; no
  // command (nullptr) when they pass but there is nothing to draw.
  base::Result<Command*> record_corners(Command::Op op, TextureId id, std::span<const TexturedCorner> corners) {
    if (base::Status ok = check_keyed_quads(corners); !ok) return std::unexpected(std::move(ok.error()));
    if (!recording_3d) return std::unexpected("Mesh drawn without a 3D camera");
    if (base::Status ok = renderer->check_texture(id); !ok) return std::unexpected(std::move(ok.error()));
    if (corners.empty()) return nullptr;
    Command& c = record(op);
    c.texture = id;
    c.at = frame.corners.size();
    c.count = corners.size();
    frame.corners.insert(frame.corners.end(), corners.begin(), corners.end());
    return &c;
  }
  void end_recorded_3d() {
    if (recording_3d) record(Command::Op::End3d);
    recording_3d = false;
  }

  // Hands the recorded commands not yet drawn to the renderer.
  void replay() {
    if (replayed == 0) renderer->begin_frame(frame.w, frame.h, frame.fb_w, frame.fb_h);
    for (; replayed < frame.commands.size(); ++replayed) {
      const Command& c = frame.commands[replayed];
      switch (c.op) {
        case Command::Op::Clear:
          renderer->clear(c.color);
          break;
        case Command::Op::Rect:
          renderer->rect(c.rect, c.color, c.opacity);
          break;
        case Command::Op::Text:
          renderer->text(std::string_view(frame.text).substr(c.at, c.count), c.x, c.baseline, c.size,
                         c.color);
          break;
        case Command::Op::Texture:
          renderer->texture(c.texture, c.rect, c.color, c.filter);
          break;
        case Command::Op::Update:
          (void)renderer->update_texture(c.texture, std::span(frame.pixels).subspan(c.at, c.count));
          break;
        case Command::Op::Begin3d:
          renderer->begin_3d(c.camera);
          break;
        case Command::Op::Mesh:
          (void)renderer->mesh(std::span(frame.vertices).subspan(c.at, c.count),
                               std::span(frame.indices).subspan(c.at2, c.count2));
          break;
        case Command::Op::End3d:
          renderer->end_3d();
          break;
        case Command::Op::DrawKept:
          (void)renderer->draw_kept(c.mesh, c.at, c.count);
          break;
        case Command::Op::KeyedWalls:
          (void)renderer->keyed_walls(c.texture, std::span(frame.corners).subspan(c.at, c.count), c.walls);
          break;
        case Command::Op::KeyedQuads:
          (void)renderer->keyed_quads(c.texture, std::span(frame.corners).subspan(c.at, c.count),
                                      static_cast<std::uint8_t>(c.mesh));
          break;
      }
    }
  }

  ~Impl() {
    renderer.reset();  // GL objects go while the context still exists
    if (pad) SDL_GameControllerClose(pad);
    if (context) SDL_GL_DeleteContext(context);
    if (window) SDL_DestroyWindow(window);
    if (sdl_started) SDL_Quit();
  }

  void open_first_pad() {
    if (pad || !has_controllers) return;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (!SDL_IsGameController(i)) continue;
      pad = SDL_GameControllerOpen(i);
      if (pad) return;
    }
  }

  void read_pad() {
    Pad p;
    if (pad && SDL_GameControllerGetAttached(pad)) {
      const auto button = [&](SDL_GameControllerButton b) {
        return SDL_GameControllerGetButton(pad, b) != 0;
      };
      p.connected = true;
      p.left = button(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
      p.right = button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
      p.up = button(SDL_CONTROLLER_BUTTON_DPAD_UP);
      p.down = button(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
      p.a = button(SDL_CONTROLLER_BUTTON_A);
      p.b = button(SDL_CONTROLLER_BUTTON_B);
      p.x = button(SDL_CONTROLLER_BUTTON_X);
      p.y = button(SDL_CONTROLLER_BUTTON_Y);
      p.start = button(SDL_CONTROLLER_BUTTON_START);
      p.back = button(SDL_CONTROLLER_BUTTON_BACK);
      p.stick_x = axis(pad, SDL_CONTROLLER_AXIS_LEFTX);
      p.stick_y = axis(pad, SDL_CONTROLLER_AXIS_LEFTY);
    }
    events.pad(p);
  }

  void handle(const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT:
        closing = true;
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) closing = true;
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) events.resize(e.window.data1, e.window.data2);
        // The system may have thrown the window's contents away: the next frame is drawn.
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN ||
            e.window.event == SDL_WINDOWEVENT_RESTORED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          must_draw = true;
        }
        break;
      case SDL_KEYDOWN:
        events.key_down(key_from_keycode(e.key.keysym.sym), e.key.repeat != 0);
        break;
      case SDL_KEYUP:
        events.key_up(key_from_keycode(e.key.keysym.sym));
        break;
      case SDL_TEXTINPUT:
        events.text(e.text.text);
        break;
      case SDL_DROPFILE:
        // SDL hands over the path's memory; a dropped folder comes as a file too on some systems.
        if (e.drop.file) {
          events.drop(e.drop.file);
          SDL_free(e.drop.file);
        }
        break;
      case SDL_MOUSEMOTION:
        events.mouse_move(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT) {
          events.mouse_move(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
          events.mouse_button(e.type == SDL_MOUSEBUTTONDOWN);
        }
        break;
      case SDL_MOUSEWHEEL: {
        const float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
        events.wheel(flip * e.wheel.preciseX, flip * e.wheel.preciseY);
        break;
      }
      case SDL_CONTROLLERDEVICEADDED:
        open_first_pad();
        break;
      case SDL_CONTROLLERDEVICEREMOVED:
        if (pad && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad)) == e.cdevice.which) {
          SDL_GameControllerClose(pad);
          pad = nullptr;
          open_first_pad();
        }
        break;
      default:
        break;
    }
  }
};

constexpr unsigned kSoftwareGlThreads = 8;

base::Result<std::unique_ptr<Window>> Window::open(const Config& config) {
#if defined(__GLIBC__)
  // Software GL (Mesa's llvmpipe) frees and takes back megabytes of binning memory every
  // frame; with glibc's default the heap's top is handed back to the kernel each time and
  // faulted in again, a few milliseconds a frame. Keeping it costs no more than the peak.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
#if defined(__linux__)
  // Software GL starts a rasteriser thread per core. A window this size has work for about
  // eight; more only wake up for little and crowd out the emulator and its probe threads,
  // which makes the voxel view's frame times uneven on many-core machines. A user's own
  // setting wins.
  if (std::thread::hardware_concurrency() > kSoftwareGlThreads)
    setenv("LP_NUM_THREADS", std::to_string(kSoftwareGlThreads).c_str(), 0);
#endif
  // Without a display SDL falls back to drawing off screen: the game would run unseen, at full
  // speed, until killed. A driver chosen by the user (SDL_VIDEODRIVER) is theirs to use.
  const bool driver_chosen = env_set("SDL_VIDEODRIVER");
#if defined(__linux__)
  if (!driver_chosen && !env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY"))
    return std::unexpected(kNoDisplay);
#endif
  auto impl = std::make_unique<Impl>();
  impl->config = config;
  // High-DPI stays off unless asked for, so window pixels are framebuffer pixels.
  if (!config.high_dpi) SDL_SetHint(SDL_HINT_VIDEO_HIGHDPI_DISABLED, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::unexpected(sdl_message("SDL"));
  impl->sdl_started = true;
  if (const char* driver = SDL_GetCurrentVideoDriver();
      !driver_chosen && driver &&
      (std::string_view(driver) == "offscreen" || std::string_view(driver) == "dummy")) {
    return std::unexpected(kNoDisplay);
  }
  // Without a controller subsystem the game still runs on the keyboard.
  impl->has_controllers = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  // macOS hands out 3.3 core contexts only when they are forward-compatible.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, config.samples > 1 ? 1 : 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, config.samples > 1 ? config.samples : 0);

  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN;
  if (config.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (config.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (config.high_dpi) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
  impl->window = SDL_CreateWindow(config.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  config.width, config.height, flags);
  if (!impl->window) return std::unexpected(sdl_message("Window"));
  impl->context = SDL_GL_CreateContext(impl->window);
  if (!impl->context) return std::unexpected(sdl_message("OpenGL context"));
  if (SDL_GL_MakeCurrent(impl->window, impl->context) != 0)
    return std::unexpected(sdl_message("OpenGL context"));
  if (epoxy_gl_version() < 33) return std::unexpected("OpenGL 3.3 is not available");
  impl->vsync_on = config.vsync && SDL_GL_SetSwapInterval(1) == 0;
  if (!config.vsync) SDL_GL_SetSwapInterval(0);

  auto font = Font::builtin();
  if (!font) return std::unexpected(font.error());
  impl->font.emplace(std::move(*font));
  auto renderer = Renderer::create(*impl->font);
  if (!renderer) return std::unexpected(renderer.error());
  impl->renderer = std::move(*renderer);

  SDL_StartTextInput();
  impl->open_first_pad();
  int w = 0, h = 0;
  SDL_GetWindowSize(impl->window, &w, &h);
  impl->events.resize(w, h);
  return std::unique_ptr<Window>(new Window(std::move(impl)));
}

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Window::~Window() = default;

bool Window::begin_frame() {
  Impl& m = *impl_;
  if (m.frame_open) end_frame();
  SDL_Event e;
  while (SDL_PollEvent(&e)) m.handle(e);
  if (m.closing) return false;
  m.read_pad();
  int w = 0, h = 0, fw = 0, fh = 0;
  SDL_GetWindowSize(m.window, &w, &h);
  SDL_GL_GetDrawableSize(m.window, &fw, &fh);
  m.events.resize(w, h);
  const Clock::time_point now = Clock::now();
  const float seconds =
      m.first_frame ? kNominalFrame : std::chrono::duration<float>(now - m.last_begin).count();
  m.first_frame = false;
  m.last_begin = now;
  m.events.begin_frame(seconds);
  m.frame.clear();
  m.frame.w = std::max(w, 1);
  m.frame.h = std::max(h, 1);
  m.frame.fb_w = std::max(fw, 1);
  m.frame.fb_h = std::max(fh, 1);
  m.replayed = 0;
  m.recording_3d = false;
  m.frame_open = true;
  return true;
}

void Window::end_frame() {
  Impl& m = *impl_;
  if (!m.frame_open) return;
  m.frame_open = false;
  m.end_recorded_3d();
  if (m.must_draw || m.replayed > 0 || !(m.frame == m.shown)) {
    m.replay();
    m.renderer->end_3d();
    m.renderer->flush();
    SDL_GL_SwapWindow(m.window);
    std::swap(m.frame, m.shown);
    m.must_draw = false;
    ++m.frames_drawn;
  }
  // Where the swap does not wait for the display (vsync refused, or a display without
  // vblank like a virtual one), hold the loop near 60 frames a second instead of spinning.
  if (m.config.vsync) {
    const auto target = m.last_begin + std::chrono::microseconds(16600);
    const auto now = Clock::now();
    if (!m.vsync_on || now < target - std::chrono::milliseconds(12)) std::this_thread::sleep_until(target);
  }
}

std::string Window::title() const {
  return SDL_GetWindowTitle(impl_->window);
}
int Window::width() const {
  int w = 0, h = 0;
  SDL_GetWindowSize(impl_->window, &w, &h);
  return w;
}
int Window::height() const {
  int w = 0, h = 0;
  SDL_GetWindowSize(impl_->window, &w, &h);
  return h;
}
int Window::framebuffer_width() const {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(impl_->window, &w, &h);
  return w;
}
int Window::framebuffer_height() const {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(impl_->window, &w, &h);
  return h;
}
bool Window::multisampled() const {
  int buffers = 0;
  SDL_GL_GetAttribute(SDL_GL_MULTISAMPLEBUFFERS, &buffers);
  return buffers > 0;
}
bool Window::resizable() const {
  return (SDL_GetWindowFlags(impl_->window) & SDL_WINDOW_RESIZABLE) != 0;
}
bool Window::fullscreen() const {
  return (SDL_GetWindowFlags(impl_->window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
}
void Window::set_fullscreen(bool on) {
  Impl& m = *impl_;
  if (on == fullscreen()) return;
  if (on) SDL_GetWindowSize(m.window, &m.windowed_w, &m.windowed_h);
  // The desktop's own resolution: no mode change.
  (void)SDL_SetWindowFullscreen(m.window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  // Without a window manager nobody gives the window its own size back.
  if (!on && m.windowed_w > 0) SDL_SetWindowSize(m.window, m.windowed_w, m.windowed_h);
  m.must_draw = true;
}

std::vector<std::uint8_t> Window::read_pixels(int x, int y, int w, int h) {
  impl_->replay();  // what the frame asked for so far, drawn now
  return impl_->renderer->read_pixels(x, y, w, h);
}
int Window::draw_calls() const {
  return impl_->renderer->draw_calls();
}
std::uint64_t Window::frames_drawn() const {
  return impl_->frames_drawn;
}

const Input& Window::input() const {
  return impl_->events.current();
}
void Window::clear(Color color) {
  impl_->end_recorded_3d();
  impl_->record(Command::Op::Clear).color = color;
}
void Window::rect(Rect r, Color color, float opacity) {
  impl_->end_recorded_3d();
  Command& c = impl_->record(Command::Op::Rect);
  c.rect = r;
  c.color = color;
  c.opacity = opacity;
}
void Window::text(std::string_view utf8, float x, float baseline, float size, Color color) {
  Impl& m = *impl_;
  m.end_recorded_3d();
  Command& c = m.record(Command::Op::Text);
  c.at = m.frame.text.size();
  c.count = utf8.size();
  c.x = x;
  c.baseline = baseline;
  c.size = size;
  c.color = color;
  m.frame.text.append(utf8);
}
float Window::text_width(std::string_view utf8, float size) {
  return impl_->font->width(utf8, size);
}
base::Result<TextureId> Window::create_texture(int w, int h) {
  impl_->must_draw = true;
  return impl_->renderer->create_texture(w, h);
}
base::Status Window::update_texture(TextureId id, std::span<const std::uint8_t> rgba) {
  Impl& m = *impl_;
  if (base::Status ok = m.renderer->check_update(id, rgba.size()); !ok) return ok;
  Command& c = m.record(Command::Op::Update);
  c.texture = id;
  c.at = m.frame.pixels.size();
  c.count = rgba.size();
  m.frame.pixels.insert(m.frame.pixels.end(), rgba.begin(), rgba.end());
  return {};
}
void Window::texture(TextureId id, Rect dest, Color tint, Filter filter) {
  impl_->end_recorded_3d();
  Command& c = impl_->record(Command::Op::Texture);
  c.texture = id;
  c.rect = dest;
  c.color = tint;
  c.filter = filter;
}
void Window::begin_3d(const Camera& camera) {
  impl_->end_recorded_3d();
  impl_->record(Command::Op::Begin3d).camera = camera;
  impl_->recording_3d = true;
}
base::Status Window::mesh(std::span<const Vertex> vertices, std::span<const std::uint16_t> indices) {
  Impl& m = *impl_;
  if (!m.recording_3d) return std::unexpected("Mesh drawn without a 3D camera");
  if (base::Status ok = check_mesh(vertices, indices); !ok) return ok;
  if (indices.empty()) return {};
  Command& c = m.record(Command::Op::Mesh);
  c.at = m.frame.vertices.size();
  c.count = vertices.size();
  c.at2 = m.frame.indices.size();
  c.count2 = indices.size();
  m.frame.vertices.insert(m.frame.vertices.end(), vertices.begin(), vertices.end());
  m.frame.indices.insert(m.frame.indices.end(), indices.begin(), indices.end());
  return {};
}
void Window::end_3d() {
  impl_->end_recorded_3d();
}
base::Status Window::keyed_quads(TextureId id, std::span<const TexturedCorner> corners, std::uint8_t key) {
  auto c = impl_->record_corners(Command::Op::KeyedQuads, id, corners);
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c) (*c)->mesh = key;
  return {};
}
base::Status Window::keyed_walls(TextureId id, std::span<const TexturedCorner> corners,
                                 const WallKeys& walls) {
  auto c = impl_->record_corners(Command::Op::KeyedWalls, id, corners);
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c) (*c)->walls = walls;
  return {};
}
void Window::drop_pending_input() {
  Impl& m = *impl_;
  // Everything the system queued while the loop stood still: the window's own events (a
  // resize, a close) are kept, presses and typing are not.
  SDL_Event e;
  SDL_PumpEvents();
  while (SDL_PollEvent(&e)) m.handle(e);
  m.events.drop_pending();
}
void Window::forget_meshes() {
  impl_->must_draw = true;
  impl_->renderer->forget_meshes();
}
base::Result<std::size_t> Window::keep_mesh(std::span<const Vertex> vertices, std::span<const std::uint16_t> indices) {
  impl_->must_draw = true;
  return impl_->renderer->keep_mesh(vertices, indices);
}
base::Status Window::draw_kept(std::size_t mesh, std::size_t first, std::size_t count) {
  Impl& m = *impl_;
  if (!m.recording_3d) return std::unexpected("Mesh drawn without a 3D camera");
  if (base::Status ok = m.renderer->check_draw_kept(mesh, first, count); !ok) return ok;
  if (count == 0) return {};
  Command& c = m.record(Command::Op::DrawKept);
  c.mesh = mesh;
  c.at = first;
  c.count = count;
  return {};
}

base::Status run(const Config& config, const std::function<bool(Shell&)>& routine) {
  auto window = Window::open(config);
  if (!window) return std::unexpected(window.error());
  while ((*window)->begin_frame()) {
    const bool go_on = routine(**window);
    (*window)->end_frame();
    if (!go_on) break;
  }
  return {};
}

}  // namespace shell
