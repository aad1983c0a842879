// The real window under a display (Xvfb in scripts/test): skipped when there is none.
#include "shell/window.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "alloc_count.hpp"

namespace {

using shell::Color;

struct Pixel {
  int r, g, b;
};

class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    shell::Config config;
    config.vsync = false;  // nothing to wait for in a test
    auto w = shell::Window::open(config);
    ASSERT_TRUE(w.has_value()) << w.error();
    window_ = std::move(*w);
  }

  Pixel at(int x, int y) {
    const auto px = window_->read_pixels(x, y, 1, 1);
    return {px[0], px[1], px[2]};
  }

  std::unique_ptr<shell::Window> window_;
};

testing::AssertionResult near(Pixel p, int r, int g, int b, int tolerance = 2) {
  if (std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance && std::abs(p.b - b) <= tolerance)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "pixel (" << p.r << ", " << p.g << ", " << p.b << ") is not near ("
                                     << r << ", " << g << ", " << b << ")";
}

TEST_F(WindowTest, OpensAsThePlayerAsksFor) {
  EXPECT_EQ(window_->title(), "Tandry Games    /    NES Brambix");
  EXPECT_EQ(window_->width(), 1100);
  EXPECT_EQ(window_->height(), 760);
  EXPECT_TRUE(window_->resizable());
  EXPECT_FALSE(window_->fullscreen());
  EXPECT_FALSE(window_->multisampled());
  EXPECT_EQ(window_->framebuffer_width(), 1100) << "no high-DPI framebuffer";
  EXPECT_EQ(window_->framebuffer_height(), 760);
  ASSERT_TRUE(window_->begin_frame());
  EXPECT_EQ(window_->input().width, 1100);
  EXPECT_EQ(window_->input().height, 760);
  EXPECT_GT(window_->input().frame_seconds, 0);
  window_->end_frame();
}

TEST_F(WindowTest, RectanglesLandWhereAndHowTheyAreAsked) {
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(window_->begin_frame());
    window_->clear(Color::rgb(12, 16, 29));
    window_->rect({100, 100, 50, 40}, Color::rgb(99, 239, 195));
    window_->rect({300, 100, 40, 40}, shell::kWhite, 0.5f);
    window_->rect({400, 100, 40, 40}, Color::rgb(255, 0, 0));
    window_->rect({420, 100, 40, 40}, Color::rgb(0, 0, 255), 0.94f);
    if (frame < 2) {
      window_->end_frame();
      continue;
    }
    EXPECT_TRUE(near(at(125, 120), 99, 239, 195));
    EXPECT_TRUE(near(at(100, 100), 99, 239, 195)) << "the top-left pixel is inside";
    EXPECT_TRUE(near(at(149, 139), 99, 239, 195)) << "the bottom-right pixel is inside";
    EXPECT_TRUE(near(at(150, 120), 12, 16, 29)) << "x + w is outside";
    EXPECT_TRUE(near(at(125, 140), 12, 16, 29)) << "y + h is outside";
    EXPECT_TRUE(near(at(99, 120), 12, 16, 29));
    // White at half opacity over the background.
    EXPECT_TRUE(near(at(320, 120), (255 + 12) / 2, (255 + 16) / 2, (255 + 29) / 2, 3));
    // Later rectangles cover earlier ones, blended by their opacity.
    EXPECT_TRUE(near(at(410, 120), 255, 0, 0));
    EXPECT_TRUE(near(at(430, 120), static_cast<int>(255 * 0.06), 0, static_cast<int>(255 * 0.94), 3));
    window_->end_frame();
  }
}

TEST_F(WindowTest, TextureIsDrawnScaledWithNearestFiltering) {
  ASSERT_TRUE(window_->begin_frame());
  auto id = window_->create_texture(2, 2);
  ASSERT_TRUE(id.has_value()) << id.error();
  const std::vector<std::uint8_t> pixels = {255, 0, 0,   255, 0,   255, 0, 255,   // red, green
                                            0,   0, 255, 255, 255, 255, 0, 255};  // blue, yellow
  ASSERT_TRUE(window_->update_texture(*id, pixels).has_value());
  window_->clear(Color::rgb(0, 0, 0));
  window_->texture(*id, {200, 300, 100, 100});
  EXPECT_TRUE(near(at(200, 300), 255, 0, 0));
  EXPECT_TRUE(near(at(249, 349), 255, 0, 0)) << "nearest filtering: no blend up to the middle";
  EXPECT_TRUE(near(at(250, 349), 0, 255, 0));
  EXPECT_TRUE(near(at(249, 350), 0, 0, 255));
  EXPECT_TRUE(near(at(299, 399), 255, 255, 0));
  EXPECT_TRUE(near(at(300, 350), 0, 0, 0));
  // Updating in place changes what the next draw shows; drawn items before it keep theirs.
  const std::vector<std::uint8_t> grey = {128, 128, 128, 255, 128, 128, 128, 255,
                                          128, 128, 128, 255, 128, 128, 128, 128};
  ASSERT_TRUE(window_->update_texture(*id, grey).has_value());
  window_->texture(*id, {400, 300, 100, 100}, Color{1, 1, 1, 1});
  EXPECT_TRUE(near(at(425, 325), 128, 128, 128));
  EXPECT_TRUE(near(at(475, 375), 64, 64, 64)) << "texture alpha blends over what is below";
  // A tint multiplies the texture's colour.
  window_->texture(*id, {600, 300, 100, 100}, Color{1, 0.5f, 0, 1});
  EXPECT_TRUE(near(at(625, 325), 128, 64, 0));
  EXPECT_TRUE(near(at(220, 320), 255, 0, 0)) << "the earlier draw kept the old pixels";
  window_->end_frame();
}

TEST_F(WindowTest, SharpFilterBlendsEachTexelEdgeOverOnePixelAtMost) {
  ASSERT_TRUE(window_->begin_frame());
  auto id = window_->create_texture(2, 1);
  ASSERT_TRUE(id.has_value()) << id.error();
  const std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0, 0, 255, 255};  // red, blue
  ASSERT_TRUE(window_->update_texture(*id, pixels).has_value());
  window_->clear(Color::rgb(0, 0, 0));
  struct Case {
    float scale;
    const char* why;
  };
  for (const Case c : {Case{2.5f, "the edge falls in the middle of a pixel"}, Case{10.3f, "a large scale"},
                       Case{3.0f, "a whole number: no blended pixel"}}) {
    SCOPED_TRACE(c.why);
    window_->clear(Color::rgb(0, 0, 0));
    window_->texture(*id, {100, 100, 2 * c.scale, 40}, shell::kWhite, shell::Filter::Sharp);
    const int width = static_cast<int>(std::ceil(2 * c.scale));
    int red = 0, blue = 0, blended = 0;
    for (int x = 100; x < 100 + width; ++x) {
      const Pixel p = at(x, 120);
      if (near(p, 255, 0, 0)) {
        ++red;
        EXPECT_EQ(blue + blended, 0) << "red first, at x " << x;
      } else if (near(p, 0, 0, 255)) {
        ++blue;
      } else if (p.r + p.b > 200 && p.g < 10) {
        ++blended;
        EXPECT_EQ(blue, 0) << "the blend lies between, at x " << x;
      }
    }
    EXPECT_LE(blended, 1);
    EXPECT_LE(std::abs(red - blue), 1) << "both texels as wide";
    EXPECT_GE(red + blue + blended, width - 1);
    if (c.scale == 3.0f) {
      EXPECT_EQ(blended, 0);
      EXPECT_EQ(red, 3);
    }
    if (c.scale == 2.5f) {
      EXPECT_EQ(blended, 1) << "the pixel the edge halves is a blend, not one texel";
    }
  }
  window_->end_frame();
}

TEST_F(WindowTest, TextIsDrawnAboveItsBaselineAtItsMeasuredWidth) {
  ASSERT_TRUE(window_->begin_frame());
  window_->clear(Color::rgb(0, 0, 0));
  const float width = window_->text_width("WWWW", 40);
  window_->text("WWWW", 100, 200, 40, shell::kWhite);
  const auto area = window_->read_pixels(90, 140, static_cast<int>(width) + 40, 80);
  const int stride = (static_cast<int>(width) + 40) * 4;
  int lit_above = 0, lit_below = 0, min_x = 100000, max_x = -1;
  for (int row = 0; row < 80; ++row)
    for (int col = 0; col < stride / 4; ++col) {
      if (area[static_cast<std::size_t>(row * stride + col * 4)] < 128) continue;
      (140 + row < 200 ? lit_above : lit_below) += 1;
      min_x = std::min(min_x, 90 + col);
      max_x = std::max(max_x, 90 + col);
    }
  EXPECT_GT(lit_above, 200) << "the glyphs are drawn";
  EXPECT_EQ(lit_below, 0) << "W has no descender: nothing below the baseline";
  EXPECT_NEAR(min_x, 100, 2) << "the text starts at x";
  EXPECT_NEAR(max_x, 100 + width, 3) << "and ends at its measured width";
  window_->end_frame();
}

int lit(const std::vector<std::uint8_t>& rgba) {
  int n = 0;
  for (std::size_t i = 0; i < rgba.size(); i += 4) n += rgba[i] > 128;
  return n;
}

TEST_F(WindowTest, TextSurvivesTheGlyphAtlasFillingUpMidFrame) {
  ASSERT_TRUE(window_->begin_frame());
  window_->clear(Color::rgb(0, 0, 0));
  window_->text("H", 20, 300, 256, shell::kWhite);
  // Enough large glyphs, drawn off-screen, to overflow the atlas and make it start afresh.
  std::string many;
  for (char32_t cp = 0xC0; cp < 0x17F; ++cp) {
    many += static_cast<char>(0xC0 | (cp >> 6));
    many += static_cast<char>(0x80 | (cp & 0x3F));
  }
  window_->text(many, -100000, 300, 256, shell::kWhite);
  window_->text("H", 400, 300, 256, shell::kWhite);
  const int first = lit(window_->read_pixels(0, 0, 350, 320));
  const int second = lit(window_->read_pixels(380, 0, 350, 320));
  EXPECT_GT(first, 5000) << "the H drawn before the atlas restarted";
  EXPECT_NEAR(first, second, first / 50) << "both H's look the same";
  window_->end_frame();
}

shell::Vertex vertex(float x, float y, float z, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return {x, y, z, 0, 0, {r, g, b, 255}, {0, 0, 0, 0}};
}

// Looking straight down -z at a 400 x 400 game area at (100, 80) of the 760-high window,
// counted from the bottom: 400 world units over 400 pixels, one unit per pixel.
shell::Camera square_camera() {
  shell::Camera cam;
  cam.position = {0, 0, 480};
  cam.target = {0, 0, 6};
  cam.extent = 400;
  cam.aspect = 1;
  cam.near_plane = 0.01f;
  cam.far_plane = 1200;
  cam.viewport = {100, 760 - 80 - 400, 400, 400};
  return cam;
}

TEST_F(WindowTest, MeshesUseTheCameraViewportAndDepth) {
  // Two squares facing the camera: green near (z 10), red far (z 2) and drawn after it.
  const std::vector<shell::Vertex> v = {vertex(-50, -50, 10, 0, 255, 0),  vertex(50, -50, 10, 0, 255, 0),
                                        vertex(50, 50, 10, 0, 255, 0),    vertex(-50, 50, 10, 0, 255, 0),
                                        vertex(-100, -100, 2, 255, 0, 0), vertex(100, -100, 2, 255, 0, 0),
                                        vertex(100, 100, 2, 255, 0, 0),   vertex(-100, 100, 2, 255, 0, 0)};
  const std::vector<std::uint16_t> ix = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
  const shell::Camera cam = square_camera();
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(window_->begin_frame());
    window_->clear(Color::rgb(12, 16, 29));
    window_->rect({100, 80, 400, 400}, Color::rgb(6, 10, 20));
    window_->begin_3d(cam);
    ASSERT_TRUE(window_->mesh(v, ix).has_value());
    window_->end_3d();
    window_->rect({110, 90, 20, 20}, Color::rgb(99, 239, 195));
    if (frame == 2) {
      // Viewport centre (300, 280): the near green square wins although red came later.
      EXPECT_TRUE(near(at(300, 280), 0, 255, 0));
      EXPECT_TRUE(near(at(300 - 75, 280), 255, 0, 0)) << "red shows around the green square";
      EXPECT_TRUE(near(at(300 - 150, 280), 6, 10, 20)) << "outside both squares";
      EXPECT_TRUE(near(at(300, 280 - 75), 255, 0, 0)) << "world +y is up on screen";
      EXPECT_TRUE(near(at(50, 280), 12, 16, 29)) << "nothing outside the viewport";
      EXPECT_TRUE(near(at(115, 95), 99, 239, 195)) << "2D after end_3d draws on top";
      EXPECT_GE(window_->draw_calls(), 3);
    }
    window_->end_frame();
  }
}

// A kept mesh is drawn from the window's copy in later frames, after its owner's data is gone,
// also after more meshes than the first storage holds were kept (the copy onto new storage);
// after forget_meshes its number is refused.
// A keyed quad draws its texture where the texel's alpha is the key, with depth, and leaves
// the rest alone: a mesh drawn behind it afterwards shows there and only there.
TEST_F(WindowTest, KeyedQuadsDrawOnlyTheirKeysTexels) {
  auto id = window_->create_texture(2, 1);
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(window_->begin_frame());
  const std::vector<std::uint8_t> texels = {255, 0, 0, 5, 0, 0, 255, 7};  // red keyed 5, blue keyed 7
  ASSERT_TRUE(window_->update_texture(*id, texels));
  const std::vector<shell::TexturedCorner> quad = {
      {-100, 100, 2, 0, 0}, {-100, -100, 2, 0, 1}, {100, -100, 2, 1, 1}, {100, 100, 2, 1, 0}};
  const std::vector<shell::Vertex> behind = {
      vertex(-100, -100, 1, 255, 255, 0), vertex(100, -100, 1, 255, 255, 0), vertex(100, 100, 1, 255, 255, 0),
      vertex(-100, 100, 1, 255, 255, 0)};
  const std::vector<std::uint16_t> ix = {0, 1, 2, 0, 2, 3};
  EXPECT_EQ(window_->keyed_quads(*id, quad, 5).error(), "Mesh drawn without a 3D camera");
  window_->begin_3d(square_camera());
  EXPECT_EQ(window_->keyed_quads(*id + 1, quad, 5).error(), "Unknown texture");
  EXPECT_EQ(window_->keyed_quads(*id, std::span(quad).first(3), 5).error(),
            "Keyed quads need four corners each");
  window_->end_3d();
  struct Case {
    std::uint8_t key;
    Pixel left, right;
  };
  const Case cases[] = {
      {5, {255, 0, 0}, {255, 255, 0}}, {7, {255, 255, 0}, {0, 0, 255}}, {6, {255, 255, 0}, {255, 255, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.key});
    window_->clear(Color::rgb(12, 16, 29));
    window_->begin_3d(square_camera());
    ASSERT_TRUE(window_->keyed_quads(*id, quad, c.key).has_value());
    ASSERT_TRUE(window_->mesh(behind, ix).has_value());
    window_->end_3d();
    EXPECT_TRUE(near(at(300 - 50, 280), c.left.r, c.left.g, c.left.b));
    EXPECT_TRUE(near(at(300 + 50, 280), c.right.r, c.right.g, c.right.b));
  }
  window_->end_frame();
}

TEST_F(WindowTest, KeptMeshesDrawInLaterFrames) {
  const shell::Camera cam = square_camera();
  ASSERT_TRUE(window_->begin_frame());
  {
    const std::vector<shell::Vertex> v = {vertex(-50, -50, 10, 0, 255, 0), vertex(50, -50, 10, 0, 255, 0),
                                          vertex(50, 50, 10, 0, 255, 0), vertex(-50, 50, 10, 0, 255, 0)};
    const std::vector<std::uint16_t> ix = {0, 1, 2, 0, 2, 3};
    ASSERT_EQ(window_->keep_mesh(v, ix), 0u);
    // Enough filler to outgrow the first storage, so the square is carried over to new storage.
    const std::vector<shell::Vertex> filler(3200, vertex(0, 0, 0, 9, 9, 9));
    const std::vector<std::uint16_t> none;
    for (std::size_t i = 1; i <= 12; ++i) ASSERT_EQ(window_->keep_mesh(filler, none), i);
    const std::vector<shell::Vertex> red = {vertex(-100, -100, 2, 255, 0, 0), vertex(100, -100, 2, 255, 0, 0),
                                            vertex(100, 100, 2, 255, 0, 0), vertex(-100, 100, 2, 255, 0, 0)};
    ASSERT_EQ(window_->keep_mesh(red, ix), 13u);
  }
  window_->end_frame();
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_TRUE(window_->begin_frame());
    window_->clear(Color::rgb(12, 16, 29));
    window_->begin_3d(cam);
    ASSERT_TRUE(window_->draw_kept(0, 0, 6).has_value());
    ASSERT_TRUE(window_->draw_kept(13, 0, 6).has_value());
    window_->end_3d();
    EXPECT_TRUE(near(at(300, 280), 0, 255, 0)) << "frame " << frame;
    EXPECT_TRUE(near(at(300 - 75, 280), 255, 0, 0)) << "frame " << frame;
    window_->end_frame();
  }
  window_->forget_meshes();
  ASSERT_TRUE(window_->begin_frame());
  window_->begin_3d(cam);
  EXPECT_EQ(window_->draw_kept(0, 0, 6).error(), "No such kept mesh");
  window_->end_3d();
  window_->end_frame();
}

TEST_F(WindowTest, BackFacesDropOnlyWhenTheCameraAsks) {
  // Left square counter-clockwise on screen (its front), right square clockwise (its back).
  const std::vector<shell::Vertex> v = {vertex(-90, -40, 5, 0, 255, 0), vertex(-10, -40, 5, 0, 255, 0),
                                        vertex(-10, 40, 5, 0, 255, 0),  vertex(-90, 40, 5, 0, 255, 0),
                                        vertex(10, -40, 5, 255, 0, 0),  vertex(90, -40, 5, 255, 0, 0),
                                        vertex(90, 40, 5, 255, 0, 0),   vertex(10, 40, 5, 255, 0, 0)};
  const std::vector<std::uint16_t> ix = {0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6};
  shell::Camera cam;
  cam.position = {0, 0, 480};
  cam.target = {0, 0, 6};
  cam.extent = 400;
  cam.aspect = 1;
  cam.far_plane = 1200;
  cam.viewport = {100, 760 - 80 - 400, 400, 400};  // centre (300, 280) in window pixels
  const struct {
    bool cull;
    bool back_shows;
  } cases[] = {{false, true}, {true, false}, {false, true}};
  for (const auto& c : cases) {
    cam.cull_back = c.cull;
    ASSERT_TRUE(window_->begin_frame());
    window_->clear(Color::rgb(12, 16, 29));
    window_->begin_3d(cam);
    ASSERT_TRUE(window_->mesh(v, ix).has_value());
    window_->end_3d();
    window_->rect({400, 100, 30, 30}, Color::rgb(99, 239, 195));  // 2D quads run clockwise on screen
    EXPECT_TRUE(near(at(300 - 50, 280), 0, 255, 0)) << "cull " << c.cull << ": the front face always shows";
    if (c.back_shows)
      EXPECT_TRUE(near(at(300 + 50, 280), 255, 0, 0)) << "without culling the back face shows";
    else
      EXPECT_TRUE(near(at(300 + 50, 280), 12, 16, 29)) << "the back face is dropped";
    EXPECT_TRUE(near(at(415, 115), 99, 239, 195))
        << "cull " << c.cull << ": 2D after the 3D pass is not culled";
    window_->end_frame();
  }
}

TEST_F(WindowTest, FramesAllocateNothingAfterWarmUp) {
  if (!alloc_count::available()) GTEST_SKIP() << "allocations cannot be counted in this build";
  auto id = window_->create_texture(256, 240);
  ASSERT_TRUE(id.has_value());
  std::vector<std::uint8_t> picture(256 * 240 * 4, 200);
  // A voxel frame's worth of meshes: 30 batches of 3200 vertices and 4800 indices.
  std::vector<shell::Vertex> v(3200, vertex(0, 0, 0, 90, 120, 200));
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i].x = static_cast<float>(i % 64) * 4 - 128;
    v[i].y = static_cast<float>(i / 64) * 4 - 100;
    v[i].z = static_cast<float>(i % 7);
  }
  std::vector<std::uint16_t> ix(4800);
  constexpr int kQuad[6] = {0, 1, 2, 0, 2, 3};
  for (std::size_t q = 0; q < 800; ++q)
    for (int k = 0; k < 6; ++k)
      ix[q * 6 + static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(q * 4 + kQuad[k]);
  shell::Camera cam;
  cam.position = {0, 100, 460};
  cam.target = {0, 0, 6};
  cam.extent = 292;
  cam.aspect = 750.0f / 608;
  cam.far_plane = 1200;
  cam.viewport = {20, 72, 750, 608};
  const auto frame = [&](int n) {
    if (!window_->begin_frame()) return false;
    window_->clear(Color::rgb(12, 16, 29));
    for (int r = 0; r < 40; ++r)
      window_->rect({static_cast<float>(10 + r * 20), 20, 15, 30}, Color::rgb(43, 55, 81), 0.94f);
    window_->text("Ready  /  Arrow keys to move", 24, 728, 18, Color::rgb(99, 239, 195));
    window_->text("I  3 groups   P1   L  Local", 820, 605, 16, Color::rgb(99, 239, 195));
    picture[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(n);
    if (!window_->update_texture(*id, picture)) return false;
    window_->texture(*id, {20, 80, 512, 480});
    window_->begin_3d(cam);
    for (int m = 0; m < 30; ++m)
      if (!window_->mesh(v, ix)) return false;
    window_->end_3d();
    window_->text("HP ~3    Score ~120", 30, 120, 17, shell::kWhite);
    window_->end_frame();
    return true;
  };
  for (int n = 0; n < 5; ++n) ASSERT_TRUE(frame(n));
  alloc_count::start();
  bool ok = true;
  for (int n = 5; n < 15; ++n) ok = ok && frame(n);
  const long allocations = alloc_count::stop();
  EXPECT_TRUE(ok);
  EXPECT_EQ(allocations, 0) << "per-frame drawing reuses its buffers";
}

// A frame that asks for what the window shows already is not drawn again; any change (a
// rectangle, new texture pixels, kept geometry) or the window being shown anew is drawn, and
// the window goes on showing the last picture drawn.
TEST_F(WindowTest, AnUnchangedFrameIsNotDrawnAgain) {
  auto id = window_->create_texture(256, 240);
  ASSERT_TRUE(id.has_value());
  std::vector<std::uint8_t> picture(256 * 240 * 4, 255);
  Color corner = Color::rgb(99, 239, 195);
  const auto frame = [&] {
    if (!window_->begin_frame()) return false;
    window_->clear(Color::rgb(12, 16, 29));
    window_->rect({20, 20, 100, 50}, corner);
    window_->text("Paused", 30, 120, 18, shell::kWhite);
    if (!window_->update_texture(*id, picture)) return false;
    window_->texture(*id, {200, 200, 256, 240});
    window_->end_frame();
    return true;
  };
  struct Step {
    const char* why;
    std::function<void()> change;
    bool drawn;
  };
  const Step steps[] = {
      {"the first frame", [] {}, true},
      {"the same again", [] {}, false},
      {"and again", [] {}, false},
      {"the same pixels uploaded again", [&] { picture.assign(picture.size(), 255); }, false},
      {"one pixel of the texture changed", [&] { picture[4 * 1000] = 7; }, true},
      {"a rectangle's colour changed", [&] { corner = Color::rgb(188, 165, 255); }, true},
      {"unchanged after the change", [] {}, false},
      {"geometry kept for later frames", [&] { window_->forget_meshes(); }, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.why);
    s.change();
    const std::uint64_t before = window_->frames_drawn();
    ASSERT_TRUE(frame());
    EXPECT_EQ(window_->frames_drawn() - before, s.drawn ? 1u : 0u);
  }
  if (std::system("command -v xdotool >/dev/null 2>&1 && command -v import >/dev/null 2>&1") != 0) return;
  // What the display shows after frames that were not drawn: the last picture drawn.
  const std::string id_text = std::to_string(::getpid());
  const std::string shot = "/tmp/shell-window-" + id_text + ".ppm";
  const std::string find = "xdotool search --pid " + id_text + " --name 'Tandry Games' | head -1";
  std::string window_id;
  if (FILE* p = ::popen(find.c_str(), "r")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, p)) window_id = line;
    ::pclose(p);
  }
  while (!window_id.empty() && (window_id.back() == '\n' || window_id.back() == ' ')) window_id.pop_back();
  if (window_id.empty()) return;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(frame());
  ASSERT_EQ(std::system(("timeout 10 import -window " + window_id + " -depth 8 ppm:" + shot).c_str()), 0);
  std::FILE* f = std::fopen(shot.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  int w = 0, h = 0, max = 0;
  ASSERT_EQ(std::fscanf(f, "P6 %d %d %d", &w, &h, &max), 3);
  std::fgetc(f);
  std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
  ASSERT_EQ(std::fread(rgb.data(), 1, rgb.size(), f), rgb.size());
  std::fclose(f);
  std::remove(shot.c_str());
  const auto pixel = [&](int x, int y) {
    const std::size_t o = (static_cast<std::size_t>(y) * w + x) * 3;
    return Pixel{rgb[o], rgb[o + 1], rgb[o + 2]};
  };
  EXPECT_TRUE(near(pixel(60, 40), 188, 165, 255)) << "the rectangle as last drawn";
  EXPECT_TRUE(near(pixel(300, 300), 255, 255, 255)) << "the texture";
  EXPECT_TRUE(near(pixel(600, 40), 12, 16, 29)) << "the background";
  // Shown anew, the window may have lost its contents: the same frame is drawn again.
  ASSERT_EQ(
      std::system(
          ("xdotool windowunmap --sync " + window_id + " && xdotool windowmap --sync " + window_id).c_str()),
      0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::uint64_t before = window_->frames_drawn();
  ASSERT_TRUE(frame());
  EXPECT_EQ(window_->frames_drawn() - before, 1u) << "drawn after the window was shown again";
}

TEST_F(WindowTest, RefusedMeshesDrawNothing) {
  ASSERT_TRUE(window_->begin_frame());
  const std::vector<shell::Vertex> too_many(10001, vertex(0, 0, 0, 255, 255, 255));
  const std::vector<std::uint16_t> ix = {0, 1, 2};
  EXPECT_EQ(window_->mesh(too_many, ix).error(), "Mesh drawn without a 3D camera");
  shell::Camera cam;
  cam.viewport = {0, 0, 100, 100};
  window_->begin_3d(cam);
  EXPECT_EQ(window_->mesh(too_many, ix).error(), "Mesh has more than 10000 vertices");
  const std::vector<std::uint16_t> many(5001, 0);
  EXPECT_EQ(window_->mesh(std::span(too_many).first(3), many).error(), "Mesh has more than 5000 indices");
  const std::vector<std::uint16_t> past = {0, 1, 3};
  EXPECT_EQ(window_->mesh(std::span(too_many).first(3), past).error(), "Mesh index out of range");
  window_->end_3d();
  window_->end_frame();
}

}  // namespace

namespace {

// A small window for xdotool to drive, with a title of its own (this process's id in it) so
// that the search finds it and no other test's window on the display.
shell::Config xdotool_window(const std::string& name) {
  shell::Config config;
  config.title = name + " " + std::to_string(::getpid());
  config.width = 320;
  config.height = 240;
  config.vsync = false;
  return config;
}

// Real X events, sent by xdotool, arrive through SDL as this frame's input.
TEST(WindowInput, RealEventsArriveAsInput) {
  if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
  const shell::Config config = xdotool_window("shell input test");
  auto opened = shell::Window::open(config);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  shell::Window& window = **opened;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(window.begin_frame());
    window.end_frame();
  }
  bool pressed_z = false, clicked = false;
  std::string typed;
  float wheel = 0;
  shell::Input last;
  const auto accumulate = [&](const shell::Input& in) {
    pressed_z = pressed_z || in.was_pressed(shell::Key::Z);
    clicked = clicked || in.left_pressed;
    typed += in.typed;
    wheel += in.wheel_y;
    last = in;
  };
  // xdotool's "type" takes every argument after it, so each step is its own call.
  const std::string find = "xdotool search --sync --name '^" + config.title + "$' ";
  const std::string steps[] = {
      find + "windowmove --sync %1 0 0 windowraise %1",
      find + "windowfocus --sync %1 mousemove --window %1 40 30",
      "xdotool click 1",
      "xdotool click 4",
      find + "windowfocus --sync %1 key z",
      find + "windowfocus --sync %1 type hi",
      find + "windowsize --sync %1 400 300",
  };
  for (const std::string& step : steps) {
    ASSERT_EQ(std::system((step + " >/dev/null 2>&1").c_str()), 0) << step;
    // Let the window take each step in: SDL drops a click that comes within moments of the
    // focus arriving (the click that focuses a window is not meant for it).
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(window.begin_frame());
      accumulate(window.input());
      window.end_frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(window.begin_frame());
    accumulate(window.input());
    window.end_frame();
    if (pressed_z && clicked && typed.size() >= 3 && wheel > 0 && last.width == 400) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(pressed_z);
  EXPECT_FALSE(last.is_held(shell::Key::Z)) << "z was let go again";
  EXPECT_TRUE(clicked);
  EXPECT_FALSE(last.left_held);
  EXPECT_EQ(last.mouse_x, 40);
  EXPECT_EQ(last.mouse_y, 30);
  EXPECT_GT(wheel, 0) << "wheel up is positive y";
  EXPECT_EQ(typed, "zhi") << "typed text arrives as text, the z key's included";
  EXPECT_EQ(last.width, 400) << "resizing reaches the input";
  EXPECT_EQ(last.height, 300);
  EXPECT_EQ(window.width(), 400);
}

// While the loop stands still (a modal chooser runs), the keys, text and clicks that reach
// the window are dropped when it asks; a key let go meanwhile is let go, and what comes after
// arrives as usual.
TEST(WindowInput, InputQueuedWhileTheLoopStoodStillIsDropped) {
  if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
  const shell::Config config = xdotool_window("shell drop test");
  auto opened = shell::Window::open(config);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  shell::Window& window = **opened;
  const std::string find = "xdotool search --sync --name '^" + config.title + "$' ";
  const auto run = [](const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  };
  ASSERT_TRUE(run(find + "windowmove --sync %1 0 0 windowraise %1"));
  ASSERT_TRUE(run(find + "windowfocus --sync %1 mousemove --window %1 40 30"));
  struct Seen {
    bool l = false, clicked = false, x_held = false;
    std::string typed;
  };
  const auto frames = [&](int n) {
    Seen seen;
    for (int i = 0; i < n; ++i) {
      if (!window.begin_frame()) break;
      const shell::Input& in = window.input();
      seen.l = seen.l || in.was_pressed(shell::Key::L);
      seen.clicked = seen.clicked || in.left_pressed;
      seen.typed += in.typed;
      seen.x_held = in.is_held(shell::Key::X);
      window.end_frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return seen;
  };
  (void)frames(20);  // focus and pointer settled

  // X held before the loop stops; then, in the middle of a frame that stands still, l, typing,
  // a click and X let go.
  ASSERT_TRUE(run(find + "windowfocus --sync %1 keydown x"));
  ASSERT_TRUE(frames(10).x_held);
  ASSERT_TRUE(window.begin_frame());
  ASSERT_TRUE(run(find + "windowfocus --sync %1 key l"));
  ASSERT_TRUE(run(find + "windowfocus --sync %1 type ab"));
  ASSERT_TRUE(run("xdotool click 1"));
  ASSERT_TRUE(run(find + "windowfocus --sync %1 keyup x"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  window.drop_pending_input();
  window.end_frame();
  const Seen dropped = frames(20);
  EXPECT_FALSE(dropped.l);
  EXPECT_FALSE(dropped.clicked);
  EXPECT_EQ(dropped.typed, "");
  EXPECT_FALSE(dropped.x_held) << "the key let go meanwhile is not stuck down";

  // The same after the drop reaches the frames.
  ASSERT_TRUE(run(find + "windowfocus --sync %1 key l"));
  ASSERT_TRUE(run("xdotool click 1"));
  Seen later;
  for (int i = 0; i < 10 && !(later.l && later.clicked); ++i) {
    const Seen s = frames(10);
    later.l = later.l || s.l;
    later.clicked = later.clicked || s.clicked;
    later.typed += s.typed;
  }
  EXPECT_TRUE(later.l);
  EXPECT_TRUE(later.clicked);
  EXPECT_EQ(later.typed, "l");
}

}  // namespace
