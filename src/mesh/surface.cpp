#include "mesh/surface.hpp"

#include <algorithm>

namespace mesh {

namespace {

constexpr int kWidth = nes::kScreenWidth;
constexpr int kHeight = nes::kScreenHeight;

// Wall shades are in hundredths (surface.hpp), so that 200 x 0.55 is exactly 110 and not 109.99.

using Colour = std::array<std::uint8_t, 4>;

Colour shade(const std::uint8_t* rgb, unsigned hundredths) {
  auto channel = [hundredths](std::uint8_t value) {
    const unsigned scaled = value * hundredths / 100;
    return static_cast<std::uint8_t>(scaled > 255 ? 255 : scaled);
  };
  return {channel(rgb[0]), channel(rgb[1]), channel(rgb[2]), 255};
}

struct Corner {
  int px, py, level;
};

void put(base::Vertex& v, Corner corner, const Colour& colour) {
  v.x = static_cast<float>(corner.px - kWidth / 2);
  v.y = static_cast<float>(kHeight / 2 - corner.py);
  // Rounded to float once: 1.55f x 3 in float arithmetic would land one step below 4.65.
  v.z = static_cast<float>(kLevelHeight * corner.level);
  v.u = 0.0f;
  v.v = 0.0f;
  v.rgba = colour;
  v.normal = {0, 0, 0, 0};
}

// Quad `q` of a mesh sized for it: its four corners and six indices, all written anew (a caller
// may have rewound or reordered the mesh it was given).
void write_quad(Mesh& m, std::size_t q, const Colour& colour, Corner a, Corner b, Corner c, Corner d) {
  base::Vertex* out = m.vertices.data() + q * 4;
  put(out[0], a, colour);
  put(out[1], b, colour);
  put(out[2], c, colour);
  put(out[3], d, colour);
  const auto v = static_cast<std::uint16_t>(q * 4);
  std::uint16_t* index = m.indices.data() + q * 6;
  index[0] = v;
  index[1] = static_cast<std::uint16_t>(v + 1);
  index[2] = static_cast<std::uint16_t>(v + 2);
  index[3] = v;
  index[4] = static_cast<std::uint16_t>(v + 2);
  index[5] = static_cast<std::uint16_t>(v + 3);
}

void make_full(Mesh& m) {
  if (m.vertices.size() != kMeshVertices) m.vertices.resize(kMeshVertices);
  if (m.indices.size() != kMeshIndices) m.indices.resize(kMeshIndices);
}

// Fills a list of meshes in place: every mesh but the last is full (800 quads), so the
// storage of a reused list is written over without growing or clearing it.
class ListBuilder {
 public:
  explicit ListBuilder(std::vector<Mesh>& meshes) : meshes_(meshes) {}

  void quad(const Colour& colour, Corner a, Corner b, Corner c, Corner d) {
    if (current_ == nullptr || quads_ == kMeshQuads) begin_mesh();
    write_quad(*current_, quads_++, colour, a, b, c, d);
  }

  void finish() {
    meshes_.resize(used_);
    if (current_ != nullptr) {
      current_->vertices.resize(quads_ * 4);
      current_->indices.resize(quads_ * 6);
    }
  }

 private:
  void begin_mesh() {
    if (used_ == meshes_.size()) meshes_.emplace_back();
    current_ = &meshes_[used_++];
    quads_ = 0;
    make_full(*current_);
  }

  std::vector<Mesh>& meshes_;
  Mesh* current_ = nullptr;
  std::size_t used_ = 0;
  std::size_t quads_ = 0;  // in the current mesh
};

// Fills one mesh again and again, handing each one over as it is complete.
class BatchBuilder {
 public:
  BatchBuilder(Mesh& batch, BatchSink sink, void* context) : batch_(batch), sink_(sink), context_(context) {
    make_full(batch_);
  }

  void quad(const Colour& colour, Corner a, Corner b, Corner c, Corner d) {
    if (quads_ == kMeshQuads) hand_over();
    write_quad(batch_, quads_++, colour, a, b, c, d);
  }

  void finish() {
    if (quads_ > 0) hand_over();
  }

 private:
  void hand_over() {
    batch_.vertices.resize(quads_ * 4);
    batch_.indices.resize(quads_ * 6);
    sink_(context_, batch_);
    quads_ = 0;
    make_full(batch_);
  }

  Mesh& batch_;
  BatchSink sink_;
  void* context_;
  std::size_t quads_ = 0;
};

bool same_rgb(const std::uint8_t* a, const std::uint8_t* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

template <class Out>
void build(std::span<const std::uint8_t, nes::kRgbaBytes> picture,
           std::span<const std::uint8_t, nes::kFramePixels> depth, Out& out, Faces faces = Faces::all) {
  // A neighbour outside the picture stands at height 0, so the border gets walls down to it.
  auto level_at = [&](int x, int y) -> int {
    if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return 0;
    return depth[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)];
  };
  for (int y = 0; y < kHeight; ++y) {
    const std::size_t line = static_cast<std::size_t>(y) * kWidth;
    for (int x = 0; x < kWidth; ++x) {
      const std::size_t i = line + static_cast<std::size_t>(x);
      const int d = depth[i];
      const std::uint8_t* rgb = picture.data() + i * 4;

      // Top faces are merged into runs of equal height and colour; the run is emitted at its first pixel.
      if (faces == Faces::all && (x == 0 || depth[i - 1] != d || !same_rgb(rgb - 4, rgb))) {
        int n = 1;
        while (x + n < kWidth && depth[i + static_cast<std::size_t>(n)] == d && same_rgb(rgb + 4 * n, rgb))
          ++n;
        const Colour top{rgb[0], rgb[1], rgb[2], 255};
        out.quad(top, {x, y, d}, {x + n, y, d}, {x + n, y + 1, d}, {x, y + 1, d});
      }

      if (const int h = level_at(x - 1, y); h < d) {
        out.quad(shade(rgb, kShadeLeft), {x, y, d}, {x, y + 1, d}, {x, y + 1, h}, {x, y, h});
      }
      if (const int h = level_at(x + 1, y); h < d) {
        out.quad(shade(rgb, kShadeRight), {x + 1, y, d}, {x + 1, y + 1, d}, {x + 1, y + 1, h}, {x + 1, y, h});
      }
      if (const int h = level_at(x, y - 1); h < d) {
        out.quad(shade(rgb, kShadeUpper), {x, y, d}, {x + 1, y, d}, {x + 1, y, h}, {x, y, h});
      }
      if (const int h = level_at(x, y + 1); h < d) {
        out.quad(shade(rgb, kShadeLower), {x, y + 1, d}, {x + 1, y + 1, d}, {x + 1, y + 1, h}, {x, y + 1, h});
      }
    }
  }
  out.finish();
}

}  // namespace

void surface_into(std::span<const std::uint8_t, nes::kRgbaBytes> picture,
                  std::span<const std::uint8_t, nes::kFramePixels> depth, std::vector<Mesh>& meshes) {
  ListBuilder out(meshes);
  build(picture, depth, out);
}

void surface_each(std::span<const std::uint8_t, nes::kRgbaBytes> picture,
                  std::span<const std::uint8_t, nes::kFramePixels> depth, Mesh& batch, BatchSink sink,
                  void* context, Faces faces) {
  BatchBuilder out(batch, sink, context);
  build(picture, depth, out, faces);
}

std::vector<Mesh> surface(std::span<const std::uint8_t, nes::kRgbaBytes> picture,
                          std::span<const std::uint8_t, nes::kFramePixels> depth) {
  std::vector<Mesh> meshes;
  surface_into(picture, depth, meshes);
  return meshes;
}

std::size_t quads(std::span<const Mesh> meshes) {
  std::size_t total = 0;
  for (const Mesh& m : meshes) total += m.indices.size() / 6;
  return total;
}

}  // namespace mesh
