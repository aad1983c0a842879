#include "main/views.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "nes/constants.hpp"
#include "nes/sprite.hpp"

namespace app {
namespace {

constexpr int kPictureW = 256, kPictureH = 240;

}  // namespace

shell::Camera orbit_camera(const Orbit& orbit, shell::Rect game, int window_h) {
  shell::Camera c;
  const float r = 480;
  c.position = {r * std::sin(orbit.yaw) * std::cos(orbit.pitch), r * std::sin(orbit.pitch),
                r * std::cos(orbit.yaw) * std::cos(orbit.pitch)};
  c.target = {0, 0, 6};
  c.up = {0, 1, 0};
  // A tall area widens the view so the 256-wide surface still fits across it.
  c.extent = 292 * std::max(game.h / game.w, 1.0f) / orbit.zoom;
  c.aspect = game.w / game.h;
  c.near_plane = 0.01f;
  c.far_plane = 1200;
  c.viewport = {static_cast<int>(game.x), static_cast<int>(static_cast<float>(window_h) - game.y - game.h),
                static_cast<int>(game.w), static_cast<int>(game.h)};
  return c;
}

base::Status GameView::create(shell::Shell& shell) {
  if (texture_ != 0) return {};
  auto id = shell.create_texture(kPictureW, kPictureH);
  if (!id) return std::unexpected(id.error());
  auto tops = shell.create_texture(kPictureW, kPictureH);
  if (!tops) return std::unexpected(tops.error());
  texture_ = *id;
  tops_texture_ = *tops;
  return {};
}

void GameView::reset(float mouse_x, float mouse_y) {
  orbit_ = {};
  page_ = 0;
  last_x_ = mouse_x;
  last_y_ = mouse_y;
  forget_meshes();
}

void GameView::draw_2d(shell::Shell& shell, lib::Machine& machine, shell::Rect game) {
  if (texture_ == 0) return;
  (void)shell.update_texture(texture_, machine.pixels());
  const PicturePlace picture = picture_placement(game);
  shell.texture(texture_, picture.dest, shell::kWhite, picture.filter);
}

// The relief's tops, left walls and lower walls run clockwise seen from outside, its right and
// upper walls counter-clockwise (a left and a right wall share one corner order). Which side a
// wall faces comes from the depth map: the higher of its two pixels owns it.
Facing facing(const base::Vertex& a, const base::Vertex& b, const base::Vertex& c,
              std::span<const std::uint8_t> depth) {
  const auto height = [&](int x, int y) -> int {
    if (x < 0 || x >= kPictureW || y < 0 || y >= kPictureH) return 0;
    return depth[static_cast<std::size_t>(y) * kPictureW + static_cast<std::size_t>(x)];
  };
  if (a.z == b.z && b.z == c.z) return Facing::top;
  if (a.x == b.x && b.x == c.x) {
    // Wall on the line between columns `line - 1` and `line`, in row `row`.
    const int line = static_cast<int>(a.x) + kPictureW / 2;
    const int row = kPictureH / 2 - static_cast<int>(std::max({a.y, b.y, c.y}));
    return height(line, row) > height(line - 1, row) ? Facing::left : Facing::right;
  }
  // Wall on the line between rows `line - 1` and `line`, in column `column`.
  const int line = kPictureH / 2 - static_cast<int>(a.y);
  const int column = static_cast<int>(std::min({a.x, b.x, c.x})) + kPictureW / 2;
  return height(column, line) > height(column, line - 1) ? Facing::upper : Facing::lower;
}

FaceRanges sort_faces(mesh::Mesh& m, std::span<const std::uint8_t> depth, mesh::Mesh& scratch) {
  const std::size_t quads = m.indices.size() / 6;
  assert(m.vertices.size() == quads * 4);
  // First pass: each quad's side, kept in the scratch indices' first slots, and the counts.
  scratch.vertices.resize(m.vertices.size());
  scratch.indices.resize(m.indices.size());
  std::array<std::size_t, kFacings> count{};
  for (std::size_t q = 0; q < quads; ++q) {
    const base::Vertex* v = m.vertices.data() + q * 4;
    const auto side = static_cast<std::size_t>(facing(v[0], v[1], v[2], depth));
    scratch.indices[q] = static_cast<std::uint16_t>(side);
    ++count[side];
  }
  FaceRanges ranges{};
  std::array<std::size_t, kFacings> next{};
  for (std::size_t k = 0; k < kFacings; ++k) {
    next[k] = ranges[k];
    ranges[k + 1] = static_cast<std::uint16_t>(ranges[k] + count[k]);
  }
  // Second pass: the quads' vertices into their side's slots, in their old order, and each
  // slot's six indices wound so that the face is counter-clockwise seen from outside.
  for (std::size_t q = 0; q < quads; ++q) {
    const auto side = static_cast<Facing>(scratch.indices[q]);
    const std::size_t slot = next[static_cast<std::size_t>(side)]++;
    std::copy_n(m.vertices.data() + q * 4, 4, scratch.vertices.data() + slot * 4);
  }
  for (std::size_t k = 0; k < kFacings; ++k) {
    const bool turn = k == static_cast<std::size_t>(Facing::top) ||
                      k == static_cast<std::size_t>(Facing::left) ||
                      k == static_cast<std::size_t>(Facing::lower);
    for (std::size_t slot = ranges[k]; slot < ranges[k + 1]; ++slot) {
      const auto v = static_cast<std::uint16_t>(slot * 4);
      const auto v1 = static_cast<std::uint16_t>(v + 1), v2 = static_cast<std::uint16_t>(v + 2),
                 v3 = static_cast<std::uint16_t>(v + 3);
      std::uint16_t* out = scratch.indices.data() + slot * 6;
      const std::array<std::uint16_t, 6> six = turn ? std::array<std::uint16_t, 6>{v, v2, v1, v, v3, v2}
                                                    : std::array<std::uint16_t, 6>{v, v1, v2, v, v2, v3};
      std::copy(six.begin(), six.end(), out);
    }
  }
  std::swap(m.vertices, scratch.vertices);
  std::swap(m.indices, scratch.indices);
  return ranges;
}

bool GameView::same_relief(const lib::Machine& machine, Picture picture) {
  machine.depth_into(next_depth_);
  if (next_depth_ != depth_) return false;
  for (std::size_t i = 0; i < depth_.size(); ++i) {
    if (!std::equal(picture.data() + i * 4, picture.data() + i * 4 + 3, tops_.data() + i * 4)) return false;
  }
  return true;
}

void GameView::rebuild(shell::Shell& shell, lib::Machine& machine, Picture picture, const Sides& sides) {
  for (std::bitset<256>& levels : tile_levels_) levels.reset();
  for (int y = 0; y < kPictureH; ++y) {
    for (int x = 0; x < kPictureW; ++x) {
      const auto i = static_cast<std::size_t>(y * kPictureW + x);
      std::copy_n(picture.data() + i * 4, 3, tops_.data() + i * 4);
      tops_[i * 4 + 3] = depth_[i];
      tile_levels_[static_cast<std::size_t>(y / kTileH * kTilesX + x / kTileW)].set(depth_[i]);
    }
  }
  keyed_ = tops_texture_ != 0 && shell.update_texture(tops_texture_, tops_).has_value();
  shell.forget_meshes();
  ranges_.clear();
  if (keyed_) {
    // Every wall is read from the texture: only where each line's walls lie is worked out.
    for (auto& side : line_walls_)
      for (auto& line : side) line.fill({});
    const auto height = [&](int x, int y) {
      return x < 0 || x >= kPictureW || y < 0 || y >= kPictureH
                 ? 0
                 : static_cast<int>(depth_[static_cast<std::size_t>(y * kPictureW + x)]);
    };
    const auto note = [&](Facing side, int line, int along, int low, int high) {
      LineWalls& w = line_walls_[static_cast<std::size_t>(side == Facing::lower ? 3 : static_cast<int>(side))]
                                [static_cast<std::size_t>(line)][static_cast<std::size_t>(along / kStretch)];
      w.first = std::min(w.first, along);
      w.last = std::max(w.last, along);
      w.low = std::min(w.low, low);
      w.high = std::max(w.high, high);
    };
    for (int y = 0; y < kPictureH; ++y) {
      for (int x = 0; x < kPictureW; ++x) {
        const int d = height(x, y);
        if (const int h = height(x - 1, y); h < d) note(Facing::left, x, y, h, d);
        if (const int h = height(x + 1, y); h < d) note(Facing::right, x, y, h, d);
        if (const int h = height(x, y - 1); h < d) note(Facing::upper, y, x, h, d);
        if (const int h = height(x, y + 1); h < d) note(Facing::lower, y, x, h, d);
      }
    }
  } else {
    build_meshes(shell, picture, sides);
  }
  meshes_frame_ = machine.frame();
  built_sides_ = sides;
  ++mesh_builds_;
}

void GameView::build_meshes(shell::Shell& shell, Picture picture, const Sides& sides) {
  // Each mesh is sorted and handed to the shell to keep as soon as it is built, so only one
  // mesh's storage lives here; the shell's copy is drawn until the next rebuild.
  const auto keep = [&](mesh::Mesh& m) {
    const FaceRanges sorted = sort_faces(m, depth_, scratch_mesh_);
    // Only the sides in view go to the shell, still in side order; the others' ranges are empty.
    FaceRanges kept{};
    std::size_t out = 0;
    kept_mesh_.vertices.resize(m.vertices.size());
    kept_mesh_.indices.resize(m.indices.size());
    for (std::size_t k = 0; k < kFacings; ++k) {
      kept[k] = static_cast<std::uint16_t>(out);
      if (!sides[k]) continue;
      for (std::size_t q = sorted[k]; q < sorted[k + 1]; ++q, ++out) {
        std::copy_n(m.vertices.data() + q * 4, 4, kept_mesh_.vertices.data() + out * 4);
        for (std::size_t j = 0; j < 6; ++j) {
          kept_mesh_.indices[out * 6 + j] =
              static_cast<std::uint16_t>(m.indices[q * 6 + j] - q * 4 + out * 4);
        }
      }
    }
    kept[kFacings] = static_cast<std::uint16_t>(out);
    kept_mesh_.vertices.resize(out * 4);
    kept_mesh_.indices.resize(out * 6);
    // The shell numbers kept meshes 0, 1, ... in keep order, so mesh i's sides are ranges_[i].
    if (out > 0 && shell.keep_mesh(kept_mesh_.vertices, kept_mesh_.indices)) ranges_.push_back(kept);
  };
  mesh::surface_each(picture, depth_, batch_, keep,
                     tops_texture_ != 0 ? mesh::Faces::walls : mesh::Faces::all);
}

void GameView::draw_voxel(shell::Shell& shell, lib::Machine& machine, shell::Rect game) {
  const shell::Input& in = shell.input();
  if (in.mouse_in(game.x, game.y, game.w, game.h)) {
    if (in.left_held) {
      orbit_.yaw = std::clamp(orbit_.yaw + (in.mouse_x - last_x_) * 0.007f, -kMaxYaw, kMaxYaw);
      orbit_.pitch = std::clamp(orbit_.pitch + (in.mouse_y - last_y_) * 0.007f, -kMaxPitch, kMaxPitch);
    }
    orbit_.zoom = std::clamp(orbit_.zoom + in.wheel_y * 0.03f, kMinZoom, kMaxZoom);
  }
  shell::Camera camera = orbit_camera(orbit_, game, in.height);
  // The camera always looks down on the relief, so a face seen from behind is always covered.
  camera.cull_back = true;
  // Only the sides the camera can see are kept and drawn: the tops, and of each pair of
  // opposite walls the one turned towards the camera (both while it looks along their plane).
  const float dx = camera.position[0] - camera.target[0], dy = camera.position[1] - camera.target[1];
  const float edge = 1e-3f * std::hypot(dx, dy, camera.position[2] - camera.target[2]);
  const bool left = dx<edge, right = dx> - edge, upper = dy > -edge, lower = dy < edge;
  const auto at = [](Facing f) { return static_cast<std::size_t>(f); };
  Sides sides{};
  sides[at(Facing::left)] = left;
  sides[at(Facing::right)] = right;
  sides[at(Facing::upper)] = upper;
  sides[at(Facing::lower)] = lower;
  sides[at(Facing::top)] = true;
  // Keyed walls are worked out for every side, so only the meshes depend on the camera's side.
  if (!meshes_frame_ || (!keyed_ && sides != built_sides_)) {
    machine.depth_into(depth_);
    rebuild(shell, machine, machine.pixels(), sides);
  } else if (*meshes_frame_ != machine.frame()) {
    // A game that advanced but shows the very same picture and depth (a still scene, a
    // menu) keeps its meshes: building them again would give the same ones.
    const Picture picture = machine.pixels();
    if (same_relief(machine, picture)) {
      meshes_frame_ = machine.frame();
    } else {
      std::swap(depth_, next_depth_);  // the depth same_relief just worked out
      rebuild(shell, machine, picture, sides);
    }
  }

  shell.begin_3d(camera);
  if (keyed_) draw_keyed_walls(shell, sides);
  for (std::size_t i = 0; i < ranges_.size(); ++i) {
    const FaceRanges& r = ranges_[i];
    const auto draw = [&](std::size_t first, std::size_t last) {  // quads [first, last)
      if (first < last) (void)shell.draw_kept(i, first * 6, (last - first) * 6);
    };
    draw(r[left ? at(Facing::left) : at(Facing::right)],
         r[right ? at(Facing::right) + 1 : at(Facing::left) + 1]);
    draw(r[upper ? at(Facing::upper) : at(Facing::top)],
         r[lower ? at(Facing::lower) + 1 : at(Facing::top) + 1]);
  }
  // The tops, level by level from the highest: the tiles that hold a level, at its height,
  // keeping the pixels of that level, where the surface's top runs of it lie.
  if (tops_texture_ != 0) {
    const auto x = [](int px) { return static_cast<float>(px - kPictureW / 2); };
    const auto y = [](int py) { return static_cast<float>(kPictureH / 2 - py); };
    const auto u = [](int px) { return static_cast<float>(px) / kPictureW; };
    const auto v = [](int py) { return static_cast<float>(py) / kPictureH; };
    for (std::size_t level = 256; level-- > 0;) {
      const auto z = static_cast<float>(mesh::kLevelHeight * static_cast<double>(level));
      level_quads_.clear();
      for (int ty = 0; ty < kTilesY; ++ty) {
        for (int tx = 0; tx < kTilesX; ++tx) {
          if (!tile_levels_[static_cast<std::size_t>(ty * kTilesX + tx)][level]) continue;
          // A run of tiles along the row that all hold the level is one quad.
          int end = tx + 1;
          while (end < kTilesX && tile_levels_[static_cast<std::size_t>(ty * kTilesX + end)][level]) ++end;
          const int left = tx * kTileW, right = end * kTileW, top = ty * kTileH, bottom = (ty + 1) * kTileH;
          // Counter-clockwise seen from above, as the surface's tops are wound for culling.
          level_quads_.push_back({x(left), y(top), z, u(left), v(top)});
          level_quads_.push_back({x(left), y(bottom), z, u(left), v(bottom)});
          level_quads_.push_back({x(right), y(bottom), z, u(right), v(bottom)});
          level_quads_.push_back({x(right), y(top), z, u(right), v(top)});
          tx = end - 1;
        }
      }
      if (!level_quads_.empty())
        (void)shell.keyed_quads(tops_texture_, level_quads_, static_cast<std::uint8_t>(level));
    }
  }
  shell.end_3d();
}

void GameView::draw_keyed_walls(shell::Shell& shell, const Sides& sides) {
  constexpr float kW = kPictureW, kH = kPictureH;
  // A 200th of a level above and below, as the shell keeps it, so the seams leave no crack.
  const auto z = [](int level, float spare) {
    return static_cast<float>(mesh::kLevelHeight * (static_cast<double>(level) + spare));
  };
  struct Side {
    Facing facing;
    std::size_t slot;
    shell::WallKeys keys;
  };
  const auto level_height = static_cast<float>(mesh::kLevelHeight);
  const Side all[] = {
      {Facing::left,
       0,
       {.step_u = -1 / kW, .step_v = 0, .shade = mesh::kShadeLeft, .level_height = level_height}},
      {Facing::right,
       1,
       {.step_u = 1 / kW, .step_v = 0, .shade = mesh::kShadeRight, .level_height = level_height}},
      {Facing::upper,
       2,
       {.step_u = 0, .step_v = -1 / kH, .shade = mesh::kShadeUpper, .level_height = level_height}},
      {Facing::lower,
       3,
       {.step_u = 0, .step_v = 1 / kH, .shade = mesh::kShadeLower, .level_height = level_height}},
  };
  for (const Side& side : all) {
    if (!sides[static_cast<std::size_t>(side.facing)]) continue;
    level_quads_.clear();
    const int lines = side.facing == Facing::left || side.facing == Facing::right ? kPictureW : kPictureH;
    for (int stretch = 0; stretch < kStretches * lines; ++stretch) {
      const int line = stretch / kStretches;
      const LineWalls& w = line_walls_[side.slot][static_cast<std::size_t>(line)]
                                      [static_cast<std::size_t>(stretch % kStretches)];
      if (w.last < 0) continue;
      const float z0 = z(w.low, -0.01f), z1 = z(w.high, 0.01f);
      const float a = static_cast<float>(w.first), b = static_cast<float>(w.last + 1);  // along the line
      const float owner = static_cast<float>(line) + 0.5f;  // the owners' texel centre across it
      // Each strip wound counter-clockwise seen from the side it faces.
      switch (side.facing) {
        case Facing::left: {
          const float x = static_cast<float>(line) - kW / 2, u = owner / kW;
          const float y0 = kH / 2 - b, y1 = kH / 2 - a;
          level_quads_.push_back({x, y1, z0, u, a / kH});
          level_quads_.push_back({x, y0, z0, u, b / kH});
          level_quads_.push_back({x, y0, z1, u, b / kH});
          level_quads_.push_back({x, y1, z1, u, a / kH});
          break;
        }
        case Facing::right: {
          const float x = static_cast<float>(line + 1) - kW / 2, u = owner / kW;
          const float y0 = kH / 2 - b, y1 = kH / 2 - a;
          level_quads_.push_back({x, y0, z0, u, b / kH});
          level_quads_.push_back({x, y1, z0, u, a / kH});
          level_quads_.push_back({x, y1, z1, u, a / kH});
          level_quads_.push_back({x, y0, z1, u, b / kH});
          break;
        }
        case Facing::upper: {
          const float y = kH / 2 - static_cast<float>(line), v = owner / kH;
          const float x0 = a - kW / 2, x1 = b - kW / 2;
          level_quads_.push_back({x1, y, z0, b / kW, v});
          level_quads_.push_back({x0, y, z0, a / kW, v});
          level_quads_.push_back({x0, y, z1, a / kW, v});
          level_quads_.push_back({x1, y, z1, b / kW, v});
          break;
        }
        default: {  // lower
          const float y = kH / 2 - static_cast<float>(line + 1), v = owner / kH;
          const float x0 = a - kW / 2, x1 = b - kW / 2;
          level_quads_.push_back({x0, y, z0, a / kW, v});
          level_quads_.push_back({x1, y, z0, b / kW, v});
          level_quads_.push_back({x1, y, z1, b / kW, v});
          level_quads_.push_back({x0, y, z1, a / kW, v});
          break;
        }
      }
    }
    (void)shell.keyed_walls(tops_texture_, level_quads_, side.keys);
  }
}

std::optional<std::uint64_t> GameView::draw_browser(shell::Shell& shell, const lib::Machine& machine,
                                                    shell::Rect game) {
  const std::span<const std::uint8_t> chr = machine.chr();
  const std::uint64_t tiles = chr.size() / nes::kTileBytes;
  const std::uint64_t page_bytes = kTilesPerPage * nes::kTileBytes;
  const unsigned pages =
      static_cast<unsigned>(std::max<std::uint64_t>(1, (chr.size() + page_bytes - 1) / page_bytes));
  if (page_ >= pages) page_ = 0;
  const BrowserLayout l = browser_layout(game);
  if (button(shell, "Prev", false, l.prev)) page_ = (page_ + pages - 1) % pages;
  if (button(shell, "Next", false, l.next)) page_ = (page_ + 1) % pages;
  put(shell, scratch_.format("CHR   {}/{}   Pick tile", page_ + 1, pages), l.caption, color::kWhite);

  const shell::Input& in = shell.input();
  static constexpr shell::Color kPixel[4] = {color::kBackground, color::kMint, color::kLilac, color::kWhite};
  std::optional<std::uint64_t> chosen;
  for (unsigned i = 0; i < kTilesPerPage; ++i) {
    const std::uint64_t tile = std::uint64_t{page_} * kTilesPerPage + i;
    if (tile >= tiles) break;
    const shell::Rect cell = l.cell(i);
    if (in.mouse_in(cell.x, cell.y, cell.w, cell.h)) {
      shell.rect(cell, color::kGrey);
      if (in.left_pressed && !chosen) chosen = tile;
    } else if (tile == machine.tile()) {
      shell.rect(cell, color::kSelectedTile);
    }
    const std::uint8_t* bytes = chr.data() + tile * nes::kTileBytes;
    for (int r = 0; r < 8; ++r) {
      for (int k = 0; k < 8; ++k) {
        shell.rect(l.tile_pixel(cell, r, k), kPixel[nes::tile_pixel(bytes[r], bytes[r + 8], k)]);
      }
    }
  }
  return chosen;
}

void GameView::draw_hud(shell::Shell& shell, const lib::Machine& machine, TextSpot at,
                        std::string_view live) {
  const observe::Observer& observer = machine.observer();
  const observe::Entity* player = observer.player();
  char id[24] = "-";
  if (player) fmt::format_to_n(id, sizeof id - 1, "{}", player->id).out[0] = '\0';
  put(shell,
      scratch_.format("I  {} groups   P{}   L  {}", observer.entities.size(), std::string_view(id), live), at,
      color::kMint);
}

void GameView::draw_overlay(shell::Shell& shell, const lib::Machine& machine, shell::Rect game) {
  const observe::Observer& observer = machine.observer();
  const std::size_t lines = std::min(observer.entities.size(), kOverlayEntities);
  const OverlayLayout l = overlay_layout(game, lines);
  shell.rect(l.box, color::kOverlay, 0.94f);
  put(shell, scratch_.format("OAM / {} probes   {} contacts", observer.probes, observer.overlap_entries),
      l.heading, color::kMint);
  for (std::size_t i = 0; i < lines; ++i) {
    const observe::Entity& e = observer.entities[i];
    const std::string_view label = machine.meaning().label(e);
    put(shell, scratch_.format("#{}   {}   {}x{}   {} parts", e.id, label, e.w, e.h, e.parts), l.entity(i),
        e.is_player() ? color::kMint : color::kWhite);
  }
  char hp[16] = "?", score[16] = "?";
  std::string_view slow;
  std::string_view outcome = "unknown";
  const meaning::Meaning& meaning = machine.meaning();
  if (meaning.health.learned) fmt::format_to_n(hp, sizeof hp - 1, "~{}", meaning.health.value).out[0] = '\0';
  if (meaning.score.learned)
    fmt::format_to_n(score, sizeof score - 1, "~{}", meaning.score.value).out[0] = '\0';
  if (meaning.outcome) outcome = *meaning.outcome;
  if (machine.remix().assist_active(meaning)) slow = "SLOW";
  put(shell, scratch_.format("HP {}    Score {}   {}", std::string_view(hp), std::string_view(score), slow),
      l.summary[0], color::kMint);
  put(shell, scratch_.format("Outcome   {}", outcome), l.summary[1], color::kGrey);
  put(shell, "I  Inspect     L  Toggle agent", l.summary[2], color::kGrey);
}

void GameView::end_frame(const shell::Input& input) {
  last_x_ = input.mouse_x;
  last_y_ = input.mouse_y;
}

}  // namespace app
