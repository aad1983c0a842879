/*
 * Implements the drawing interface by appending a value for each accepted draw to one list, in
 * call order, which the lookup functions then search. Scripted events collect in an InputState
 * until step() makes them the frame's input, empties the list and calls the routine. Textures and
 * kept meshes outlive the frame and are found by position. An optional camera marks the 3D pass:
 * begin_3d sets it, 3D draws require it and store a copy, and 2D draws end it.
 */
#include "shell/recorder.hpp"

#include <cstdio>
#include <cstdlib>

namespace shell {

namespace {

Font load_builtin() {
  auto font = Font::builtin();
  if (!font) {
    // The font is part of the binary; failing to read it is a build fault, not a user error.
    std::fprintf(stderr, "shell: built-in font unreadable: %s\n", font.error().c_str());
    std::abort();
  }
  return std::move(*font);
}

}  // namespace

Recorder::Recorder() : font_(load_builtin()) {
  // This reaches input() only with the first step; until then width and height read 0.
  events_.resize(1100, 760);
}

// Releasing clears only the held bit, so the press still shows in the frame. A key already held
// gives no new press and ends up released.
void Recorder::tap(Key k) {
  events_.key_down(k);
  events_.key_up(k);
}

// An Input has a single mouse position, so a later move before the step also shifts where this
// click lands.
void Recorder::click(float x, float y) {
  events_.mouse_move(x, y);
  events_.mouse_button(true);
  events_.mouse_button(false);
}

bool Recorder::step(const std::function<bool(Shell&)>& routine) {
  items_.clear();
  frame_updates_ = 0;
  // A pass the last frame left open must not let this frame draw meshes without its own begin_3d.
  camera_.reset();
  events_.begin_frame(frame_seconds_);
  ++frames_;
  return routine(*this);
}

// The frame that returns false counts too: false on the third call gives 3. A max_frames of 0 or
// less runs nothing.
int Recorder::run(const std::function<bool(Shell&)>& routine, int max_frames) {
  int ran = 0;
  while (ran < max_frames) {
    ++ran;
    if (!step(routine)) break;
  }
  return ran;
}

std::optional<Color> Recorder::cleared() const {
  for (const RecordedItem& item : items_)
    if (const auto* c = std::get_if<RecordedClear>(&item)) return c->color;
  return std::nullopt;
}

std::optional<RecordedText> Recorder::find_text(std::string_view text) const {
  for (const RecordedItem& item : items_)
    if (const auto* t = std::get_if<RecordedText>(&item); t && t->text == text) return *t;
  return std::nullopt;
}

std::optional<RecordedText> Recorder::find_text_containing(std::string_view part) const {
  for (const RecordedItem& item : items_)
    if (const auto* t = std::get_if<RecordedText>(&item); t && t->text.find(part) != std::string::npos)
      return *t;
  return std::nullopt;
}

// Ids start at 1, so id 3 is element 2 and 0 is never a texture. The pointer goes stale once
// create_texture grows the vector.
const Recorder::StoredTexture* Recorder::find_texture(TextureId id) const {
  if (id == 0 || id > textures_store_.size()) return nullptr;
  return &textures_store_[id - 1];
}

std::span<const std::uint8_t> Recorder::texture_pixels(TextureId id) const {
  const StoredTexture* t = find_texture(id);
  return t ? std::span<const std::uint8_t>(t->pixels) : std::span<const std::uint8_t>{};
}

// An unknown id and a texture never updated both give 0.
int Recorder::texture_updates(TextureId id) const {
  const StoredTexture* t = find_texture(id);
  return t ? t->updates : 0;
}

void Recorder::clear(Color color) {
  camera_.reset();
  items_.emplace_back(RecordedClear{color});
}

// Empty or fully transparent rectangles are recorded too, though Renderer::rect skips them.
void Recorder::rect(Rect r, Color color, float opacity) {
  camera_.reset();
  items_.emplace_back(RecordedRect{.rect = r, .color = color, .opacity = opacity});
}

void Recorder::text(std::string_view utf8, float x, float baseline, float size, Color color) {
  camera_.reset();
  items_.emplace_back(RecordedText{.text = std::string(utf8),
                                   .x = x,
                                   .baseline = baseline,
                                   .size = size,
                                   .color = color,
                                   .width = font_.width(utf8, size)});
}

float Recorder::text_width(std::string_view utf8, float size) {
  return font_.width(utf8, size);
}

base::Result<TextureId> Recorder::create_texture(int w, int h) {
  if (base::Status ok = check_texture_size(w, h); !ok) return std::unexpected(ok.error());
  // Casting w first makes the whole product size_t arithmetic rather than int.
  textures_store_.push_back(StoredTexture{
      .width = w, .height = h, .pixels = std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 0)});
  return static_cast<TextureId>(textures_store_.size());
}

base::Status Recorder::update_texture(TextureId id, std::span<const std::uint8_t> rgba) {
  if (id == 0 || id > textures_store_.size()) return std::unexpected("Unknown texture");
  StoredTexture& t = textures_store_[id - 1];
  // A rejected update leaves the pixels and both counters as they were.
  if (base::Status ok = check_texture_bytes(t.width, t.height, rgba.size()); !ok) return ok;
  t.pixels.assign(rgba.begin(), rgba.end());
  ++t.updates;
  ++frame_updates_;
  return {};
}

// An unknown id is still recorded, with size 0 x 0, whereas Renderer::texture draws nothing for
// it.
void Recorder::texture(TextureId id, Rect dest, Color tint, Filter filter) {
  camera_.reset();
  const StoredTexture* t = find_texture(id);
  items_.emplace_back(RecordedTexture{.id = id,
                                      .width = t ? t->width : 0,
                                      .height = t ? t->height : 0,
                                      .dest = dest,
                                      .tint = tint,
                                      .filter = filter});
}

void Recorder::set_fullscreen(bool on) {
  // Without this return, a second switch to fullscreen would save the screen size as the window
  // size to come back to.
  if (on == fullscreen_) return;
  fullscreen_ = on;
  const Input& now = events_.current();
  if (on) {
    window_w_ = now.width;
    window_h_ = now.height;
    events_.resize(screen_w_, screen_h_);
  } else {
    events_.resize(window_w_, window_h_);
  }
}

void Recorder::begin_3d(const Camera& camera) {
  camera_ = camera;
}

base::Status Recorder::mesh(std::span<const Vertex> vertices, std::span<const std::uint16_t> indices) {
  if (!camera_) return std::unexpected("Mesh drawn without a 3D camera");
  if (base::Status ok = check_mesh(vertices, indices); !ok) return ok;
  // Only the counts are stored, not the geometry; an empty kept tells this draw from one made by
  // draw_kept.
  items_.emplace_back(
      RecordedMesh{.vertices = vertices.size(), .indices = indices.size(), .camera = *camera_, .kept = {}});
  return {};
}

void Recorder::end_3d() {
  camera_.reset();
}

// Needs no camera. The returned index holds until forget_meshes, after which numbering restarts at
// 0.
base::Result<std::size_t> Recorder::keep_mesh(std::span<const Vertex> vertices, std::span<const std::uint16_t> indices) {
  if (base::Status ok = check_mesh(vertices, indices); !ok) return std::unexpected(ok.error());
  kept_.push_back({{vertices.begin(), vertices.end()}, {indices.begin(), indices.end()}});
  return kept_.size() - 1;
}

// Checks in the same order as Renderer::begin_keyed, so input with several faults reports the same
// one first.
base::Status Recorder::check_corners(TextureId id, std::span<const TexturedCorner> corners) const {
  if (base::Status ok = check_keyed_quads(corners); !ok) return ok;
  if (!camera_) return std::unexpected("Mesh drawn without a 3D camera");
  if (!find_texture(id)) return std::unexpected("Unknown texture");
  return {};
}
base::Status Recorder::keyed_quads(TextureId id, std::span<const TexturedCorner> corners, std::uint8_t key) {
  if (base::Status ok = check_corners(id, corners); !ok) return ok;
  items_.emplace_back(RecordedKeyedQuads{
      .id = id, .corners = {corners.begin(), corners.end()}, .key = key, .camera = *camera_});
  return {};
}
base::Status Recorder::keyed_walls(TextureId id, std::span<const TexturedCorner> corners,
                                   const WallKeys& walls) {
  if (base::Status ok = check_corners(id, corners); !ok) return ok;
  items_.emplace_back(RecordedKeyedWalls{
      .id = id, .corners = {corners.begin(), corners.end()}, .walls = walls, .camera = *camera_});
  return {};
}
base::Status Recorder::draw_kept(std::size_t mesh, std::size_t first, std::size_t count) {
  if (!camera_) return std::unexpected("Mesh drawn without a 3D camera");
  // The index count is read before the check can reject a bad mesh number, hence the 0 for one out
  // of range.
  if (base::Status ok = check_kept_draw(kept_.size(), mesh, mesh < kept_.size() ? kept_[mesh].indices.size() : 0, first, count);
      !ok)
    return ok;
  // Drawing 6 indices of a kept mesh with 8 vertices records 8 vertices and 6 indices; first is
  // not recorded.
  items_.emplace_back(
      RecordedMesh{.vertices = kept_[mesh].vertices.size(), .indices = count, .camera = *camera_, .kept = mesh});
  return {};
}

}  // namespace shell
