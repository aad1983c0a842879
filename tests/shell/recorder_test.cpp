#include "shell/recorder.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

using shell::Color;
using shell::Key;
using shell::Recorder;
using shell::Shell;

const Color kMint = Color::rgb(99, 239, 195);
const Color kBackground = Color::rgb(12, 16, 29);

std::vector<shell::Vertex> vertices(std::size_t n) {
  return std::vector<shell::Vertex>(n, shell::Vertex{0, 0, 0, 0, 0, {255, 255, 255, 255}, {0, 0, 0, 0}});
}

std::vector<std::uint16_t> triangles(std::size_t n, std::uint16_t top) {
  std::vector<std::uint16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint16_t>(i % (top + 1u));
  return out;
}

shell::Camera camera() {
  shell::Camera c;
  c.position = {0, 0, 480};
  c.target = {0, 0, 6};
  c.extent = 292;
  c.aspect = 1.5f;
  c.near_plane = 0.01f;
  c.far_plane = 1200;
  c.viewport = {20, 72, 750, 608};
  return c;
}

TEST(RecorderInput, ScriptedInputReachesTheRoutine) {
  Recorder rec;
  rec.resize(739, 760);
  rec.set_frame_time(1.0f);
  rec.key_down(Key::Left);
  rec.tap(Key::S);
  rec.type("ok");
  rec.move_mouse(30, 40);
  rec.scroll(2);
  shell::Input seen;
  rec.step([&](Shell& sh) {
    seen = sh.input();
    return true;
  });
  EXPECT_EQ(seen.width, 739);
  EXPECT_EQ(seen.height, 760);
  EXPECT_EQ(seen.frame_seconds, 1.0f);
  EXPECT_TRUE(seen.is_held(Key::Left));
  EXPECT_TRUE(seen.was_pressed(Key::Left));
  EXPECT_TRUE(seen.was_pressed(Key::S));
  EXPECT_FALSE(seen.is_held(Key::S));
  EXPECT_EQ(seen.typed, "ok");
  EXPECT_EQ(seen.mouse_x, 30);
  EXPECT_EQ(seen.wheel_y, 2);

  rec.click(100, 200);
  rec.step([&](Shell& sh) {
    seen = sh.input();
    return true;
  });
  EXPECT_TRUE(seen.is_held(Key::Left)) << "held keys stay held";
  EXPECT_FALSE(seen.was_pressed(Key::Left));
  EXPECT_FALSE(seen.was_pressed(Key::S));
  EXPECT_TRUE(seen.left_pressed);
  EXPECT_FALSE(seen.left_held);
  EXPECT_EQ(seen.mouse_x, 100);
  EXPECT_EQ(seen.mouse_y, 200);
  EXPECT_EQ(seen.typed, "");
  EXPECT_EQ(seen.frame_seconds, 1.0f) << "the frame time stays as set";
  EXPECT_EQ(rec.frames(), 2);
}

TEST(RecorderInput, DefaultsAreThePlayersWindow) {
  Recorder rec;
  rec.step([](Shell& sh) {
    EXPECT_EQ(sh.input().width, 1100);
    EXPECT_EQ(sh.input().height, 760);
    EXPECT_FLOAT_EQ(sh.input().frame_seconds, 1.0f / 60.0f);
    return true;
  });
}

TEST(RecorderInput, RunStopsWhenTheRoutineSaysSo) {
  Recorder rec;
  int calls = 0;
  EXPECT_EQ(rec.run([&](Shell&) { return ++calls < 3; }, 10), 3);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(rec.run([](Shell&) { return true; }, 4), 4);
  EXPECT_EQ(rec.frames(), 7);
}

TEST(RecorderDraws, RecordsEveryItemInOrderAndForgetsThemNextFrame) {
  Recorder rec;
  rec.step([](Shell& sh) {
    sh.clear(kBackground);
    sh.rect({24, 25, 5, 23}, kMint);
    sh.rect({30, 40, 328, 314}, {0.03f, 0.05f, 0.10f, 1}, 0.94f);
    sh.text("Open .nes", 58, 46, 19, shell::kWhite);
    return true;
  });
  ASSERT_EQ(rec.items().size(), 4u);
  EXPECT_TRUE(std::holds_alternative<shell::RecordedClear>(rec.items()[0]));
  EXPECT_EQ(rec.cleared(), kBackground);
  const auto rects = rec.rects();
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].rect, (shell::Rect{24, 25, 5, 23}));
  EXPECT_EQ(rects[0].color, kMint);
  EXPECT_EQ(rects[0].opacity, 1);
  EXPECT_EQ(rects[1].opacity, 0.94f);
  EXPECT_EQ(rects[1].color, (Color{0.03f, 0.05f, 0.10f, 1}));
  const auto text = rec.find_text("Open .nes");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->x, 58);
  EXPECT_EQ(text->baseline, 46);
  EXPECT_EQ(text->size, 19);
  EXPECT_EQ(text->color, shell::kWhite);
  EXPECT_EQ(text->width, rec.font().width("Open .nes", 19));
  EXPECT_GT(text->width, 0);
  EXPECT_TRUE(rec.find_text_containing(".nes"));
  EXPECT_FALSE(rec.find_text("Open"));

  rec.step([](Shell& sh) {
    sh.text("Library", 0, 10, 19, shell::kWhite);
    return true;
  });
  EXPECT_EQ(rec.items().size(), 1u);
  EXPECT_FALSE(rec.cleared());
  EXPECT_FALSE(rec.find_text("Open .nes"));
  EXPECT_TRUE(rec.find_text("Library"));
}

TEST(RecorderDraws, TextWidthIsTheFontsMeasurement) {
  Recorder rec;
  float w = 0, i = 0;
  rec.step([&](Shell& sh) {
    w = sh.text_width("W", 19);
    i = sh.text_width("i", 19);
    return true;
  });
  EXPECT_GT(w, i);
  EXPECT_EQ(w, rec.font().glyph(U'W', 19).advance);
}

TEST(RecorderTextures, CreatedUpdatedInPlaceAndDrawn) {
  Recorder rec;
  shell::TextureId id = 0;
  std::vector<std::uint8_t> picture(256 * 240 * 4);
  std::iota(picture.begin(), picture.end(), std::uint8_t{0});
  rec.step([&](Shell& sh) {
    auto made = sh.create_texture(256, 240);
    EXPECT_TRUE(made.has_value());
    id = *made;
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(sh.update_texture(id, picture).has_value());
    sh.texture(id, {20, 80, 512, 480});
    return true;
  });
  EXPECT_EQ(rec.textures_created(), 1);
  EXPECT_EQ(rec.texture_updates(id), 1);
  EXPECT_EQ(rec.frame_texture_updates(), 1);
  ASSERT_EQ(rec.texture_pixels(id).size(), picture.size());
  EXPECT_TRUE(std::equal(picture.begin(), picture.end(), rec.texture_pixels(id).begin()));
  const auto drawn = rec.textures();
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].id, id);
  EXPECT_EQ(drawn[0].width, 256);
  EXPECT_EQ(drawn[0].height, 240);
  EXPECT_EQ(drawn[0].dest, (shell::Rect{20, 80, 512, 480}));
  EXPECT_EQ(drawn[0].tint, shell::kWhite);

  rec.step([](Shell&) { return true; });
  EXPECT_EQ(rec.frame_texture_updates(), 0);
  EXPECT_EQ(rec.texture_updates(id), 1) << "counts over all frames stay";
}

TEST(RecorderTextures, RefusesBadSizesAndUnknownTextures) {
  Recorder rec;
  rec.step([](Shell& sh) {
    struct Size {
      int w, h;
    } bad[] = {{0, 10}, {10, 0}, {-1, 5}, {4097, 1}, {1, 4097}};
    for (const Size& s : bad) {
      auto t = sh.create_texture(s.w, s.h);
      EXPECT_EQ(t, std::unexpected(std::string("Texture size out of range"))) << s.w << "x" << s.h;
    }
    auto id = sh.create_texture(2, 2);
    EXPECT_TRUE(id.has_value());
    const std::vector<std::uint8_t> short_data(15), right(16), long_data(17);
    EXPECT_EQ(sh.update_texture(*id, short_data).error(), "Texture data has the wrong size");
    EXPECT_EQ(sh.update_texture(*id, long_data).error(), "Texture data has the wrong size");
    EXPECT_TRUE(sh.update_texture(*id, right).has_value());
    EXPECT_EQ(sh.update_texture(0, right).error(), "Unknown texture");
    EXPECT_EQ(sh.update_texture(*id + 1, right).error(), "Unknown texture");
    return true;
  });
}

struct MeshCase {
  std::size_t vertices, indices;
  std::uint16_t top_index;  // largest index used
  const char* error;        // nullptr: drawn
  const char* why;
};

TEST(RecorderMeshes, PerDrawLimitsAndIndicesAreChecked) {
  const MeshCase cases[] = {
      {10000, 4998, 9999, nullptr, "exactly at the vertex limit"},
      {3200, 5000, 3199, nullptr, "exactly at the index limit"},
      {3200, 4800, 3199, nullptr, "a full voxel batch"},
      {10001, 3, 2, "Mesh has more than 10000 vertices", "one vertex too many"},
      {4, 5001, 3, "Mesh has more than 5000 indices", "one index too many"},
      {4, 6, 4, "Mesh index out of range", "an index past the last vertex"},
      {0, 0, 0, nullptr, "an empty mesh draws nothing and is fine"},
  };
  for (const MeshCase& c : cases) {
    SCOPED_TRACE(c.why);
    Recorder rec;
    rec.step([&](Shell& sh) {
      const auto v = vertices(c.vertices);
      auto ix = triangles(c.indices, c.top_index);
      if (c.indices > 0) ix.back() = c.top_index;
      sh.begin_3d(camera());
      const base::Status drawn = sh.mesh(v, ix);
      sh.end_3d();
      if (c.error) {
        EXPECT_EQ(drawn, std::unexpected(std::string(c.error)));
        EXPECT_TRUE(rec.meshes().empty()) << "a refused mesh is not recorded";
      } else {
        EXPECT_TRUE(drawn.has_value()) << drawn.error();
        const auto meshes = rec.meshes();
        EXPECT_EQ(meshes.size(), 1u);
        if (!meshes.empty()) {
          EXPECT_EQ(meshes[0].vertices, c.vertices);
          EXPECT_EQ(meshes[0].indices, c.indices);
        }
      }
      // The window applies the same check.
      EXPECT_EQ(shell::check_mesh(v, ix).has_value(), c.error == nullptr);
      return true;
    });
  }
}

TEST(RecorderMeshes, MeshesNeedA3DCameraAndCarryIt) {
  Recorder rec;
  const auto v = vertices(4);
  const std::vector<std::uint16_t> ix = {0, 1, 2, 0, 2, 3};
  rec.step([&](Shell& sh) {
    EXPECT_EQ(sh.mesh(v, ix).error(), "Mesh drawn without a 3D camera");
    sh.begin_3d(camera());
    EXPECT_TRUE(sh.mesh(v, ix).has_value());
    EXPECT_TRUE(sh.mesh(v, ix).has_value());
    sh.end_3d();
    EXPECT_EQ(sh.mesh(v, ix).error(), "Mesh drawn without a 3D camera") << "end_3d is back to 2D";
    sh.begin_3d(camera());
    sh.rect({0, 0, 1, 1}, kMint);
    EXPECT_FALSE(sh.mesh(v, ix).has_value()) << "2D drawing ends the 3D pass";
    sh.begin_3d(camera());
    return true;
  });
  const auto meshes = rec.meshes();
  ASSERT_EQ(meshes.size(), 2u);
  EXPECT_EQ(meshes[0].camera, camera());
  EXPECT_EQ(meshes[0].camera.viewport, (shell::Viewport{20, 72, 750, 608}));
  EXPECT_EQ(meshes[1].indices, 6u);
  EXPECT_TRUE(rec.in_3d()) << "the frame ended inside the 3D pass";
  rec.step([](Shell&) { return true; });
  EXPECT_FALSE(rec.in_3d()) << "each frame starts in 2D";
}

TEST(RecorderMeshes, KeyedQuadsAreCheckedAndCarryTheirCorners) {
  Recorder rec;
  const std::vector<shell::TexturedCorner> quad = {
      {0, 0, 1, 0, 0}, {0, -1, 1, 0, 1}, {1, -1, 1, 1, 1}, {1, 0, 1, 1, 0}};
  rec.step([&](Shell& sh) {
    const auto id = sh.create_texture(2, 2);
    EXPECT_TRUE(id.has_value());
    EXPECT_EQ(sh.keyed_quads(*id, quad, 3).error(), "Mesh drawn without a 3D camera");
    sh.begin_3d(camera());
    EXPECT_EQ(sh.keyed_quads(*id + 1, quad, 3).error(), "Unknown texture");
    EXPECT_EQ(sh.keyed_quads(*id, std::span(quad).first(3), 3).error(), "Keyed quads need four corners each");
    EXPECT_TRUE(sh.keyed_quads(*id, quad, 3).has_value());
    return true;
  });
  const auto draws = rec.keyed_draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].corners, quad);
  EXPECT_EQ(draws[0].key, 3);
  EXPECT_EQ(draws[0].camera, camera());
}

// Kept meshes: numbered from 0 after each forget, checked like mesh() when kept, and a draw
// names a kept mesh and indices it has, inside a 3D pass; later frames still draw them.
TEST(RecorderMeshes, KeptMeshesAreNumberedCheckedAndDrawnInLaterFrames) {
  Recorder rec;
  const auto v = vertices(4);
  const std::vector<std::uint16_t> ix = {0, 1, 2, 0, 2, 3};
  const std::vector<std::uint16_t> bad = {0, 1, 4};
  rec.step([&](Shell& sh) {
    EXPECT_EQ(sh.keep_mesh(v, ix), 0u);
    EXPECT_EQ(sh.keep_mesh(v, ix), 1u);
    EXPECT_EQ(sh.keep_mesh(v, bad).error(), "Mesh index out of range");
    EXPECT_EQ(sh.draw_kept(0, 0, 6).error(), "Mesh drawn without a 3D camera");
    return true;
  });
  struct DrawCase {
    std::size_t mesh, first, count;
    const char* error;
  };
  const DrawCase cases[] = {
      {1, 0, 6, nullptr},  {0, 3, 3, nullptr}, {0, 6, 0, nullptr},
      {2, 0, 3, "No such kept mesh"},           {0, 3, 4, "Kept mesh has no such indices"},
      {0, 7, 0, "Kept mesh has no such indices"},
  };
  rec.step([&](Shell& sh) {
    sh.begin_3d(camera());
    for (const DrawCase& c : cases) {
      const base::Status drawn = sh.draw_kept(c.mesh, c.first, c.count);
      if (c.error)
        EXPECT_EQ(drawn, std::unexpected(std::string(c.error))) << c.mesh << " " << c.first << " " << c.count;
      else
        EXPECT_TRUE(drawn.has_value()) << drawn.error();
    }
    sh.end_3d();
    return true;
  });
  const auto meshes = rec.meshes();
  ASSERT_EQ(meshes.size(), 3u);
  EXPECT_EQ(meshes[0].kept, 1u);
  EXPECT_EQ(meshes[0].vertices, 4u);
  EXPECT_EQ(meshes[1].indices, 3u);
  EXPECT_EQ(rec.kept_meshes().size(), 2u);
  rec.step([&](Shell& sh) {
    sh.forget_meshes();
    sh.begin_3d(camera());
    EXPECT_EQ(sh.draw_kept(0, 0, 6).error(), "No such kept mesh");
    EXPECT_EQ(sh.keep_mesh(v, ix), 0u) << "numbers start again";
    return true;
  });
}

}  // namespace
