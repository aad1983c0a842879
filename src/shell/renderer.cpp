#include "shell/renderer.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <string>
#include <utility>

namespace shell {

namespace {

constexpr std::size_t kBatchQuads = 16384;  // 65536 vertices: the most 16-bit indices reach
// The 3D buffers start at eight full meshes and then follow what a pass really draws, with an
// eighth to spare, so a window that never leaves 2D holds none and a voxel frame holds its own.
constexpr std::size_t kMeshStartVertices = 8 * 3200;
constexpr std::size_t kMeshStartIndices = 8 * 4800;
constexpr std::size_t kMeshGrain = 4096;
constexpr int kMeshesPerFlush = 8;
constexpr GLuint64 kFenceWaitNs = 1'000'000'000;  // a batch still not drawn after a second is left to the swap

std::size_t with_room(std::size_t n) {
  const std::size_t wanted = n + n / 8;
  return (wanted + kMeshGrain - 1) / kMeshGrain * kMeshGrain;
}

// Buffer sizes (vertices, indices) for what a pass or a build used: grown when it ran over,
// shrunk when it used under half, never under the start sizes. Equal to the present sizes when
// the storage can stay: fresh storage costs software GL a new allocation and its page faults.
std::pair<std::size_t, std::size_t> fitted(std::size_t v, std::size_t i, std::size_t cap_v, std::size_t cap_i) {
  if (v <= cap_v && i <= cap_i && v * 2 >= cap_v && i * 2 >= cap_i) return {cap_v, cap_i};
  return {std::max(with_room(v), kMeshStartVertices), std::max(with_room(i), kMeshStartIndices)};
}

constexpr const char* kVertex2D = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
uniform mat4 u_proj;
out vec2 v_uv;
out vec4 v_color;
void main() {
  gl_Position = u_proj * vec4(a_pos, 0.0, 1.0);
  v_uv = a_uv;
  v_color = a_color;
}
)";

// One fragment shader per kind of quad. A single shader that chose by a per-vertex mode would
// make software GL sample both textures for every pixel of every quad (it runs both sides of a
// branch that varies between primitives), which made a plain 2D frame cost most of a core.
constexpr const char* kFragmentSolid = R"(#version 330 core
in vec2 v_uv;
in vec4 v_color;
out vec4 o_color;
void main() { o_color = v_color; }
)";

constexpr const char* kFragmentImage = R"(#version 330 core
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D u_image;
out vec4 o_color;
void main() { o_color = texture(u_image, v_uv) * v_color; }
)";

// A picture scaled by any factor with hard pixel edges that all come out the same width:
// inside a texel the colour is flat, and across each texel edge it blends over one screen
// pixel (fwidth gives the texels one screen pixel spans). The texture is read through a
// linear sampler, so one fetch at the shifted coordinate does the blend.
constexpr const char* kFragmentSharp = R"(#version 330 core
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D u_image;
out vec4 o_color;
void main() {
  vec2 size = vec2(textureSize(u_image, 0));
  vec2 p = v_uv * size;
  vec2 per_pixel = max(fwidth(p), vec2(1e-6));
  vec2 edge = floor(p + 0.5);
  vec2 w = clamp((p - edge) / per_pixel + 0.5, 0.0, 1.0);
  o_color = texture(u_image, (edge - 0.5 + w) / size) * v_color;
}
)";

constexpr const char* kFragmentGlyph = R"(#version 330 core
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D u_atlas;
out vec4 o_color;
void main() { o_color = vec4(v_color.rgb, v_color.a * texture(u_atlas, v_uv).r); }
)";

constexpr const char* kVertex3D = R"(#version 330 core
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec4 a_color;
uniform mat4 u_mvp;
out vec4 v_color;
void main() {
  gl_Position = u_mvp * vec4(a_pos, 1.0);
  v_color = a_color;
}
)";

constexpr const char* kFragment3D = R"(#version 330 core
in vec4 v_color;
out vec4 o_color;
void main() { o_color = v_color; }
)";

// A textured quad in the 3D pass that keeps only the texels whose alpha byte is the key, and a
// 200th of a texel round them: GL snaps the corners of geometry beside it to its sub-pixel
// grid but not the texel a pixel centre falls in, and without the margin a pixel centre on the
// seam could land outside both and show through.
constexpr const char* kVertexKeyed = R"(#version 330 core
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec2 a_uv;
uniform mat4 u_mvp;
out vec2 v_uv;
void main() {
  gl_Position = u_mvp * vec4(a_pos, 1.0);
  v_uv = a_uv;
}
)";

constexpr const char* kFragmentKeyed = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_image;
uniform float u_key;
out vec4 o_color;
bool keyed(vec4 texel) { return abs(texel.a * 255.0 - u_key) < 0.5; }
void main() {
  vec2 size = vec2(textureSize(u_image, 0));
  vec4 texel = texture(u_image, v_uv);
  if (!keyed(texel)) {
    // Only within the margin of a texel's edge can a neighbour's key be the one.
    vec2 inside = fract(v_uv * size);
    vec2 edge = min(inside, 1.0 - inside);
    if (min(edge.x, edge.y) >= 0.005) discard;
    vec2 margin = 0.005 / size;
    texel = texture(u_image, v_uv + vec2(margin.x, 0.0));
    if (!keyed(texel)) texel = texture(u_image, v_uv - vec2(margin.x, 0.0));
    if (!keyed(texel)) texel = texture(u_image, v_uv + vec2(0.0, margin.y));
    if (!keyed(texel)) texel = texture(u_image, v_uv - vec2(0.0, margin.y));
    if (!keyed(texel)) discard;
  }
  o_color = vec4(texel.rgb, 1.0);
}
)";

// Walls read from a picture whose alpha bytes are heights: the texel under the fragment owns
// the wall, the one a step away is its lower neighbour (0 outside), and the wall stands between
// their heights, in the owner's colour shaded in hundredths, truncated as the relief's are.
constexpr const char* kVertexWalls = R"(#version 330 core
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec2 a_uv;
uniform mat4 u_mvp;
out vec2 v_uv;
out float v_z;
void main() {
  gl_Position = u_mvp * vec4(a_pos, 1.0);
  v_uv = a_uv;
  v_z = a_pos.z;
}
)";

constexpr const char* kFragmentWalls = R"(#version 330 core
in vec2 v_uv;
in float v_z;
uniform sampler2D u_image;
uniform vec2 u_step;
uniform float u_shade;
uniform float u_level_height;
out vec4 o_color;
bool wall(vec2 uv, float level, out vec3 colour) {
  vec4 owner = texture(u_image, uv);
  vec2 at = uv + u_step;
  float low = 0.0;
  if (at.x >= 0.0 && at.x <= 1.0 && at.y >= 0.0 && at.y <= 1.0) low = floor(texture(u_image, at).a * 255.0 + 0.5);
  float high = floor(owner.a * 255.0 + 0.5);
  colour = owner.rgb;
  return low < high && level >= low - 0.005 && level <= high + 0.005;
}
void main() {
  float level = v_z / u_level_height;
  vec3 colour;
  if (!wall(v_uv, level, colour)) {
    // As for the keyed quads: within a 200th of a texel's edge the neighbour's wall counts too.
    vec2 size = vec2(textureSize(u_image, 0));
    vec2 inside = fract(v_uv * size);
    vec2 edge = min(inside, 1.0 - inside);
    if (min(edge.x, edge.y) >= 0.002) discard;
    vec2 margin = 0.002 / size;
    if (!wall(v_uv + vec2(margin.x, 0.0), level, colour) && !wall(v_uv - vec2(margin.x, 0.0), level, colour) &&
        !wall(v_uv + vec2(0.0, margin.y), level, colour) && !wall(v_uv - vec2(0.0, margin.y), level, colour))
      discard;
  }
  vec3 shaded = floor((floor(colour * 255.0 + 0.5) * u_shade + 0.5) / 100.0);
  o_color = vec4(min(shaded, vec3(255.0)) / 255.0, 1.0);
}
)";

base::Result<GLuint> compile(GLenum kind, const char* source) {
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;
  char log[1024] = {};
  glGetShaderInfoLog(shader, sizeof log, nullptr, log);
  glDeleteShader(shader);
  return std::unexpected(std::string("Shader compilation failed: ") + log);
}

base::Result<GLuint> link(const char* vertex, const char* fragment) {
  auto vs = compile(GL_VERTEX_SHADER, vertex);
  if (!vs) return std::unexpected(vs.error());
  auto fs = compile(GL_FRAGMENT_SHADER, fragment);
  if (!fs) {
    glDeleteShader(*vs);
    return std::unexpected(fs.error());
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, *vs);
  glAttachShader(program, *fs);
  glLinkProgram(program);
  glDeleteShader(*vs);
  glDeleteShader(*fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok == GL_TRUE) {
    // Every program reads its picture from texture unit 0 and the glyph atlas from unit 1.
    glUseProgram(program);
    if (const GLint image = glGetUniformLocation(program, "u_image"); image >= 0) glUniform1i(image, 0);
    if (const GLint atlas = glGetUniformLocation(program, "u_atlas"); atlas >= 0) glUniform1i(atlas, 1);
    glUseProgram(0);
    return program;
  }
  char log[1024] = {};
  glGetProgramInfoLog(program, sizeof log, nullptr, log);
  glDeleteProgram(program);
  return std::unexpected(std::string("Shader link failed: ") + log);
}

// Whether every pixel of an RGBA picture has full alpha, so drawing it needs no blending.
bool all_opaque(std::span<const std::uint8_t> rgba) {
  // Without an early exit the loop vectorises: the game picture, updated every frame, is
  // opaque throughout and is scanned whole either way.
  std::uint8_t alpha = 255;
  for (std::size_t i = 3; i < rgba.size(); i += 4) alpha &= rgba[i];
  return alpha == 255;
}

std::uint8_t channel(float f) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f));
}

void pack(Color c, float opacity, std::uint8_t out[4]) {
  out[0] = channel(c.r);
  out[1] = channel(c.g);
  out[2] = channel(c.b);
  out[3] = channel(c.a * opacity);
}

}  // namespace

base::Result<std::unique_ptr<Renderer>> Renderer::create(Font& font) {
  std::unique_ptr<Renderer> r(new Renderer(font));
  if (base::Status ok = r->init(); !ok) return std::unexpected(ok.error());
  return r;
}

base::Status Renderer::init() {
  const char* fragments[kKinds] = {kFragmentSolid, kFragmentImage, kFragmentGlyph, kFragmentSharp};
  for (std::size_t k = 0; k < kKinds; ++k) {
    auto p2 = link(kVertex2D, fragments[k]);
    if (!p2) return std::unexpected(p2.error());
    programs_2d_[k].name = *p2;
  }
  const struct {
    const char* vertex;
    const char* fragment;
    unsigned* program;
  } others[] = {{kVertex3D, kFragment3D, &program_3d_},
                {kVertexKeyed, kFragmentKeyed, &program_keyed_},
                {kVertexWalls, kFragmentWalls, &program_walls_}};
  for (const auto& o : others) {
    auto p = link(o.vertex, o.fragment);
    if (!p) return std::unexpected(p.error());
    *o.program = *p;
  }
  // Every shader is built now; the compiler's own tables (megabytes in software GL) can go.
  if (epoxy_gl_version() >= 41 || epoxy_has_gl_extension("GL_ARB_ES2_compatibility")) glReleaseShaderCompiler();
  for (Program2D& p : programs_2d_) p.proj = glGetUniformLocation(p.name, "u_proj");
  u_mvp_3d_ = glGetUniformLocation(program_3d_, "u_mvp");
  u_mvp_keyed_ = glGetUniformLocation(program_keyed_, "u_mvp");
  u_key_ = glGetUniformLocation(program_keyed_, "u_key");
  u_mvp_walls_ = glGetUniformLocation(program_walls_, "u_mvp");
  u_step_ = glGetUniformLocation(program_walls_, "u_step");
  u_shade_ = glGetUniformLocation(program_walls_, "u_shade");
  u_level_height_ = glGetUniformLocation(program_walls_, "u_level_height");

  // 2D: one dynamic vertex stream, quads indexed by a fixed pattern.
  glGenVertexArrays(1, &vao_2d_);
  glBindVertexArray(vao_2d_);
  glGenBuffers(1, &vbo_2d_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_2d_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(kBatchQuads * 4 * sizeof(Vertex2D)), nullptr,
               GL_STREAM_DRAW);
  std::vector<std::uint16_t> pattern(kBatchQuads * 6);
  for (std::size_t q = 0; q < kBatchQuads; ++q) {
    const auto v = static_cast<std::uint16_t>(q * 4);
    const std::uint16_t six[6] = {v, static_cast<std::uint16_t>(v + 1), static_cast<std::uint16_t>(v + 2),
                                  v, static_cast<std::uint16_t>(v + 2), static_cast<std::uint16_t>(v + 3)};
    std::copy(six, six + 6, pattern.begin() + static_cast<std::ptrdiff_t>(q * 6));
  }
  glGenBuffers(1, &ibo_2d_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_2d_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(pattern.size() * 2), pattern.data(),
               GL_STATIC_DRAW);
  constexpr GLsizei s2 = sizeof(Vertex2D);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, s2, reinterpret_cast<void*>(offsetof(Vertex2D, x)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, s2, reinterpret_cast<void*>(offsetof(Vertex2D, u)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, s2,
                        reinterpret_cast<void*>(offsetof(Vertex2D, rgba)));

  glBindVertexArray(0);

  // Glyph coverage atlas, one byte per texel.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGenTextures(1, &atlas_);
  glBindTexture(GL_TEXTURE_2D, atlas_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, Font::kAtlasSize, Font::kAtlasSize, 0, GL_RED, GL_UNSIGNED_BYTE,
               font_.atlas().data());
  font_.mark_clean();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

  const std::uint8_t white[4] = {255, 255, 255, 255};
  glGenTextures(1, &white_);
  glBindTexture(GL_TEXTURE_2D, white_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

  glGenSamplers(1, &linear_sampler_);
  glSamplerParameteri(linear_sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(linear_sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(linear_sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(linear_sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

  batch_.reserve(kBatchQuads * 4);
  if (GLenum e = glGetError(); e != GL_NO_ERROR)
    return std::unexpected("OpenGL setup failed: error " + std::to_string(e));
  return {};
}

Renderer::~Renderer() {
  drop_fences();
  for (const TextureInfo& t : textures_)
    if (t.name) glDeleteTextures(1, &t.name);
  glDeleteTextures(1, &atlas_);
  glDeleteTextures(1, &white_);
  glDeleteSamplers(1, &linear_sampler_);
  glDeleteBuffers(1, &vbo_2d_);
  glDeleteBuffers(1, &ibo_2d_);
  glDeleteBuffers(1, &vbo_3d_);
  glDeleteBuffers(1, &ibo_3d_);
  glDeleteBuffers(1, &vbo_kept_);
  glDeleteBuffers(1, &ibo_kept_);
  glDeleteVertexArrays(1, &vao_kept_);
  glDeleteVertexArrays(1, &vao_2d_);
  glDeleteVertexArrays(1, &vao_3d_);
  for (const Program2D& p : programs_2d_) glDeleteProgram(p.name);
  glDeleteProgram(program_3d_);
  glDeleteProgram(program_keyed_);
  glDeleteProgram(program_walls_);
  glDeleteBuffers(1, &vbo_keyed_);
  glDeleteVertexArrays(1, &vao_keyed_);
}

void Renderer::begin_frame(int w, int h, int fb_w, int fb_h) {
  w_ = std::max(w, 1);
  h_ = std::max(h, 1);
  fb_w_ = std::max(fb_w, 1);
  fb_h_ = std::max(fb_h, 1);
  batch_.clear();
  batch_image_ = 0;
  in_3d_ = false;
  draw_calls_ = 0;
  glViewport(0, 0, fb_w_, fb_h_);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

int Renderer::to_fb_x(float x) const {
  return static_cast<int>(std::lround(x * fb_w_ / w_));
}
int Renderer::to_fb_y(float y) const {
  return static_cast<int>(std::lround(y * fb_h_ / h_));
}

void Renderer::upload_atlas() {
  if (font_.dirty_begin() == font_.dirty_end()) return;
  const int y0 = font_.dirty_begin(), rows = font_.dirty_end() - font_.dirty_begin();
  glBindTexture(GL_TEXTURE_2D, atlas_);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y0, Font::kAtlasSize, rows, GL_RED, GL_UNSIGNED_BYTE,
                  font_.atlas().data() + static_cast<std::size_t>(y0) * Font::kAtlasSize);
  font_.mark_clean();
}

void Renderer::flush() {
  upload_atlas();
  if (batch_.empty()) return;
  glBindVertexArray(vao_2d_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_2d_);
  // Fresh storage sized to this batch: the driver never waits for an earlier draw to finish.
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(batch_.size() * sizeof(Vertex2D)), batch_.data(),
               GL_STREAM_DRAW);
  const glm::mat4 proj = glm::ortho(0.0f, static_cast<float>(w_), static_cast<float>(h_), 0.0f, -1.0f, 1.0f);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, batch_image_ ? batch_image_ : white_);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, atlas_);
  glActiveTexture(GL_TEXTURE0);
  // Runs of quads of one kind, in drawing order, each with its own shader; opaque runs (solid
  // colours, pictures without transparency) skip blending, which software GL would otherwise
  // do for every pixel.
  std::array<bool, kKinds> proj_set{};
  bool blending = true;
  glEnable(GL_BLEND);
  const std::size_t quads = batch_.size() / 4;
  for (std::size_t first = 0; first < quads;) {
    const Vertex2D& lead = batch_[first * 4];
    const bool opaque = opaque_quad(lead);
    std::size_t end = first + 1;
    while (end < quads && shader_of(batch_[end * 4].kind) == shader_of(lead.kind) &&
           opaque_quad(batch_[end * 4]) == opaque) {
      ++end;
    }
    const std::size_t shader = shader_of(lead.kind);
    Program2D& program = programs_2d_[shader];
    glUseProgram(program.name);
    glBindSampler(0, shader == kSharp ? linear_sampler_ : 0);
    if (!proj_set[shader]) {
      glUniformMatrix4fv(program.proj, 1, GL_FALSE, glm::value_ptr(proj));
      proj_set[shader] = true;
    }
    if (opaque == blending) {
      blending = !opaque;
      if (blending) {
        glEnable(GL_BLEND);
      } else {
        glDisable(GL_BLEND);
      }
    }
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>((end - first) * 6), GL_UNSIGNED_SHORT,
                   reinterpret_cast<void*>(first * 6 * sizeof(std::uint16_t)));
    ++draw_calls_;
    first = end;
  }
  if (!blending) glEnable(GL_BLEND);
  glBindSampler(0, 0);
  batch_.clear();
  batch_image_ = 0;
}

void Renderer::quad(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
                    const std::uint8_t rgba[4], std::uint8_t kind) {
  if (batch_.size() + 4 > kBatchQuads * 4) flush();
  const auto vertex = [&](float x, float y, float u, float v) {
    Vertex2D out{x, y, u, v, {rgba[0], rgba[1], rgba[2], rgba[3]}, kind};
    batch_.push_back(out);
  };
  vertex(x0, y0, u0, v0);
  vertex(x1, y0, u1, v0);
  vertex(x1, y1, u1, v1);
  vertex(x0, y1, u0, v1);
}

void Renderer::clear(Color color) {
  end_3d();
  flush();
  glDisable(GL_SCISSOR_TEST);
  glClearColor(color.r, color.g, color.b, color.a);
  glDepthMask(GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void Renderer::rect(Rect r, Color color, float opacity) {
  end_3d();
  if (!(r.w > 0) || !(r.h > 0)) return;
  std::uint8_t rgba[4];
  pack(color, opacity, rgba);
  if (rgba[3] == 0) return;
  quad(r.x, r.y, r.x + r.w, r.y + r.h, 0, 0, 1, 1, rgba, kSolid);
}

void Renderer::text(std::string_view utf8, float x, float baseline, float size, Color color) {
  end_3d();
  std::uint8_t rgba[4];
  pack(color, 1, rgba);
  const int pixels = Font::pixel_size(size);
  // Glyphs sit on whole pixels so their coverage maps one-to-one onto the screen.
  float pen = std::round(x);
  const float base = std::round(baseline);
  constexpr float texel = 1.0f / Font::kAtlasSize;
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = next_code_point(utf8, i);
    const Glyph* g = font_.rasterise(cp, pixels);
    if (!g) {
      // Atlas full: draw what uses the old layout, then start the atlas afresh.
      flush();
      font_.reset_atlas();
      g = font_.rasterise(cp, pixels);
      if (!g) continue;
    }
    if (g->width > 0 && g->height > 0) {
      const float gx = pen + static_cast<float>(g->left), gy = base - static_cast<float>(g->top);
      quad(gx, gy, gx + static_cast<float>(g->width), gy + static_cast<float>(g->height),
           static_cast<float>(g->atlas_x) * texel, static_cast<float>(g->atlas_y) * texel,
           static_cast<float>(g->atlas_x + g->width) * texel,
           static_cast<float>(g->atlas_y + g->height) * texel, rgba, kGlyph);
    }
    pen += g->advance;
  }
}

base::Result<TextureId> Renderer::create_texture(int w, int h) {
  if (base::Status ok = check_texture_size(w, h); !ok) return std::unexpected(ok.error());
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(w) * h * 4, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, zeros.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  textures_.push_back({name, w, h});
  return static_cast<TextureId>(textures_.size());
}

base::Status Renderer::check_texture(TextureId id) const {
  if (id == 0 || id > textures_.size()) return std::unexpected("Unknown texture");
  return {};
}

base::Status Renderer::check_update(TextureId id, std::size_t bytes) const {
  if (base::Status known = check_texture(id); !known) return known;
  const TextureInfo& t = textures_[id - 1];
  return check_texture_bytes(t.w, t.h, bytes);
}

base::Status Renderer::check_draw_kept(std::size_t mesh, std::size_t first, std::size_t count) const {
  return check_kept_draw(kept_.size(), mesh, mesh < kept_.size() ? kept_[mesh].indices : 0, first, count);
}

base::Status Renderer::update_texture(TextureId id, std::span<const std::uint8_t> rgba) {
  if (base::Status ok = check_update(id, rgba.size()); !ok) return ok;
  const TextureInfo& t = textures_[id - 1];
  // Draws batched before the update must still show the old pixels.
  if (batch_image_ == t.name) flush();
  glBindTexture(GL_TEXTURE_2D, t.name);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t.w, t.h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  textures_[id - 1].opaque = all_opaque(rgba);
  return {};
}

void Renderer::texture(TextureId id, Rect dest, Color tint, Filter filter) {
  end_3d();
  if (!check_texture(id)) return;
  const TextureInfo& info = textures_[id - 1];
  if (batch_image_ != 0 && batch_image_ != info.name) flush();
  batch_image_ = info.name;
  std::uint8_t rgba[4];
  pack(tint, 1, rgba);
  quad(dest.x, dest.y, dest.x + dest.w, dest.y + dest.h, 0, 0, 1, 1, rgba,
       filter == Filter::Sharp ? (info.opaque && rgba[3] == 255 ? kOpaqueSharp : kSharp)
                               : (info.opaque && rgba[3] == 255 ? kOpaqueImage : kImage));
}

// A vertex array over a new vertex and index buffer pair laid out as Vertex3D.
void Renderer::make_mesh_buffers(unsigned& vao, unsigned& vbo, unsigned& ibo) {
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glGenBuffers(1, &ibo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  point_mesh_attributes();
  if (staging_.empty()) staging_.resize(kMaxMeshVertices);
}

// The bound vertex array reads position and colour from the bound vertex buffer.
void Renderer::point_mesh_attributes() {
  constexpr GLsizei s3 = sizeof(Vertex3D);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, s3, reinterpret_cast<void*>(offsetof(Vertex3D, x)));
  glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, s3,
                        reinterpret_cast<void*>(offsetof(Vertex3D, rgba)));
}

void Renderer::make_3d_buffers() {
  if (!vao_3d_) make_mesh_buffers(vao_3d_, vbo_3d_, ibo_3d_);
}

// New storage for both buffers; the draws already issued keep the old one.
void Renderer::size_3d_buffers(std::size_t vertices, std::size_t indices) {
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices * sizeof(Vertex3D)), nullptr,
               GL_STREAM_DRAW);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices * 2), nullptr, GL_STREAM_DRAW);
  vertices_3d_cap_ = vertices;
  indices_3d_cap_ = indices;
  vertices_3d_used_ = indices_3d_used_ = 0;
}

void Renderer::begin_3d(const Camera& c) {
  end_3d();
  flush();
  in_3d_ = true;
  // The viewport comes in logical pixels from the bottom-left; scale it to the framebuffer.
  const int vx = to_fb_x(static_cast<float>(c.viewport.x)), vy = to_fb_y(static_cast<float>(c.viewport.y));
  const int vw = std::max(0, to_fb_x(static_cast<float>(c.viewport.w)));
  const int vh = std::max(0, to_fb_y(static_cast<float>(c.viewport.h)));
  glViewport(vx, vy, vw, vh);
  glEnable(GL_SCISSOR_TEST);
  glScissor(vx, vy, vw, vh);
  glDepthMask(GL_TRUE);
  glClear(GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDisable(GL_BLEND);
  if (c.cull_back) {
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glCullFace(GL_BACK);
  } else {
    glDisable(GL_CULL_FACE);
  }
  const glm::vec3 eye(c.position[0], c.position[1], c.position[2]);
  const glm::vec3 target(c.target[0], c.target[1], c.target[2]);
  const glm::vec3 up(c.up[0], c.up[1], c.up[2]);
  const float half_h = c.extent / 2, half_w = half_h * c.aspect;
  const glm::mat4 mvp =
      glm::ortho(-half_w, half_w, -half_h, half_h, c.near_plane, c.far_plane) * glm::lookAt(eye, target, up);
  glUseProgram(program_3d_);
  glUniformMatrix4fv(u_mvp_3d_, 1, GL_FALSE, glm::value_ptr(mvp));
  std::copy_n(glm::value_ptr(mvp), mvp_3d_.size(), mvp_3d_.begin());

  make_3d_buffers();
  glBindVertexArray(vao_3d_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_3d_);
  // Sized by what the last pass drew (see fitted); otherwise each pass writes the same storage
  // again from the start, and a driver that still reads the old contents copies or waits for
  // the upload on its own.
  if (vertices_3d_cap_ == 0) {
    size_3d_buffers(kMeshStartVertices, kMeshStartIndices);
  } else if (const auto [v, i] = fitted(vertices_3d_pass_, indices_3d_pass_, vertices_3d_cap_, indices_3d_cap_);
             v != vertices_3d_cap_ || i != indices_3d_cap_) {
    size_3d_buffers(v, i);
  }
  vertices_3d_used_ = indices_3d_used_ = 0;
  vertices_3d_pass_ = indices_3d_pass_ = 0;
  meshes_3d_pass_ = 0;
}

base::Status Renderer::mesh(std::span<const Vertex> vertices, std::span<const std::uint16_t> indices) {
  if (!in_3d_) return std::unexpected("Mesh drawn without a 3D camera");
  if (base::Status ok = check_mesh(vertices, indices); !ok) return ok;
  if (indices.empty()) return {};
  // Only the vertices the indices reach are uploaded, so a caller may draw part of a mesh.
  const auto [low, high] = std::ranges::minmax(indices);
  const std::span<const Vertex> used = vertices.subspan(low, std::size_t{high} - low + 1);
  glBindVertexArray(vao_3d_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_3d_);
  vertices_3d_pass_ += used.size();
  indices_3d_pass_ += indices.size();
  if (vertices_3d_used_ + used.size() > vertices_3d_cap_ || indices_3d_used_ + indices.size() > indices_3d_cap_)
    size_3d_buffers(std::max(vertices_3d_cap_ * 2, with_room(vertices_3d_pass_)),
                    std::max(indices_3d_cap_ * 2, with_room(indices_3d_pass_)));
  // Only position and colour reach the shader: 16 bytes a vertex in the buffer instead of 28.
  for (std::size_t i = 0; i < used.size(); ++i) {
    const Vertex& v = used[i];
    staging_[i] = {v.x, v.y, v.z, v.rgba};
  }
  glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(vertices_3d_used_ * sizeof(Vertex3D)),
                  static_cast<GLsizeiptr>(used.size() * sizeof(Vertex3D)), staging_.data());
  glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLintptr>(indices_3d_used_ * 2),
                  static_cast<GLsizeiptr>(indices.size_bytes()), indices.data());
  glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_SHORT,
                           reinterpret_cast<void*>(indices_3d_used_ * 2),
                           static_cast<GLint>(vertices_3d_used_) - static_cast<GLint>(low));
  after_3d_draw();
  vertices_3d_used_ += used.size();
  indices_3d_used_ += indices.size();
  return {};
}

void Renderer::after_3d_draw() {
  ++draw_calls_;
  if (++meshes_3d_pass_ % kMeshesPerFlush != 0) return;
  // Hands what is set up so far to the GPU (or software GL's rasteriser threads), so it draws
  // while the rest of a many-mesh pass is still being set up; but with at most two batches in
  // flight. Software GL holds every queued batch's binned triangles in memory, megabytes of
  // them when its rasteriser falls behind, so set-up waits for the oldest one instead.
  if (in_flight_[next_fence_] != nullptr) {
    GLsync oldest = static_cast<GLsync>(in_flight_[next_fence_]);
    glClientWaitSync(oldest, GL_SYNC_FLUSH_COMMANDS_BIT, kFenceWaitNs);
    glDeleteSync(oldest);
  }
  in_flight_[next_fence_] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  next_fence_ = (next_fence_ + 1) % in_flight_.size();
  glFlush();
}

void Renderer::drop_fences() {
  for (void*& f : in_flight_) {
    if (f != nullptr) glDeleteSync(static_cast<GLsync>(f));
    f = nullptr;
  }
  next_fence_ = 0;
}

void Renderer::make_kept_buffers() {
  if (!vao_kept_) make_mesh_buffers(vao_kept_, vbo_kept_, ibo_kept_);
}

// New storage for the kept buffers, with what is kept so far copied over when asked; draws
// already issued keep the old storage.
void Renderer::size_kept_buffers(std::size_t vertices, std::size_t indices, bool keep_contents) {
  const auto resize = [&](GLenum target, unsigned& name, std::size_t old_bytes, std::size_t bytes) {
    if (!keep_contents || old_bytes == 0) {
      glBindBuffer(target, name);
      glBufferData(target, static_cast<GLsizeiptr>(bytes), nullptr, GL_DYNAMIC_DRAW);
      return;
    }
    unsigned fresh = 0;
    glGenBuffers(1, &fresh);
    glBindBuffer(GL_COPY_WRITE_BUFFER, fresh);
    glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_COPY_READ_BUFFER, name);
    glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, static_cast<GLsizeiptr>(old_bytes));
    glDeleteBuffers(1, &name);
    name = fresh;
    glBindBuffer(target, name);
  };
  glBindVertexArray(vao_kept_);
  resize(GL_ARRAY_BUFFER, vbo_kept_, kept_vertices_ * sizeof(Vertex3D), vertices * sizeof(Vertex3D));
  resize(GL_ELEMENT_ARRAY_BUFFER, ibo_kept_, kept_indices_ * 2, indices * 2);
  // The vertex array names its vertex buffer per attribute: point them at the new one.
  point_mesh_attributes();
  kept_vertices_cap_ = vertices;
  kept_indices_cap_ = indices;
}

void Renderer::forget_meshes() {
  if (!vao_kept_) return;
  // Sized by what was kept last time; otherwise the next meshes are written over the old ones.
  const auto [v, i] = fitted(kept_vertices_, kept_indices_, kept_vertices_cap_, kept_indices_cap_);
  kept_.clear();
  kept_vertices_ = kept_indices_ = 0;
  if (v != kept_vertices_cap_ || i != kept_indices_cap_) size_kept_buffers(v, i, false);
}

base::Result<std::size_t> Renderer::keep_mesh(std::span<const Vertex> vertices, std::span<const std::uint16_t> indices) {
  if (base::Status ok = check_mesh(vertices, indices); !ok) return std::unexpected(ok.error());
  make_kept_buffers();
  if (kept_vertices_cap_ == 0) size_kept_buffers(kMeshStartVertices, kMeshStartIndices, false);
  if (kept_vertices_ + vertices.size() > kept_vertices_cap_ || kept_indices_ + indices.size() > kept_indices_cap_)
    size_kept_buffers(std::max(kept_vertices_cap_ * 2, with_room(kept_vertices_ + vertices.size())),
                      std::max(kept_indices_cap_ * 2, with_room(kept_indices_ + indices.size())), true);
  glBindVertexArray(vao_kept_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_kept_);
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    const Vertex& v = vertices[i];
    staging_[i] = {v.x, v.y, v.z, v.rgba};
  }
  if (!vertices.empty())
    glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(kept_vertices_ * sizeof(Vertex3D)),
                    static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex3D)), staging_.data());
  if (!indices.empty())
    glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLintptr>(kept_indices_ * 2),
                    static_cast<GLsizeiptr>(indices.size_bytes()), indices.data());
  kept_.push_back({.first_vertex = kept_vertices_, .first_index = kept_indices_, .indices = indices.size()});
  kept_vertices_ += vertices.size();
  kept_indices_ += indices.size();
  if (in_3d_) glBindVertexArray(vao_3d_);
  return kept_.size() - 1;
}

base::Status Renderer::draw_kept(std::size_t mesh, std::size_t first, std::size_t count) {
  if (!in_3d_) return std::unexpected("Mesh drawn without a 3D camera");
  if (base::Status ok = check_kept_draw(kept_.size(), mesh, mesh < kept_.size() ? kept_[mesh].indices : 0, first, count);
      !ok)
    return ok;
  if (count == 0) return {};
  const Kept& k = kept_[mesh];
  glBindVertexArray(vao_kept_);
  glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(count), GL_UNSIGNED_SHORT,
                           reinterpret_cast<void*>((k.first_index + first) * 2), static_cast<GLint>(k.first_vertex));
  after_3d_draw();
  return {};
}

base::Result<bool> Renderer::begin_keyed(TextureId id, std::span<const TexturedCorner> corners,
                                         unsigned program, int mvp) {
  if (base::Status ok = check_keyed_quads(corners); !ok) return std::unexpected(ok.error());
  if (!in_3d_) return std::unexpected("Mesh drawn without a 3D camera");
  if (base::Status known = check_texture(id); !known) return std::unexpected(known.error());
  if (corners.empty()) return false;
  if (!vao_keyed_) {
    glGenVertexArrays(1, &vao_keyed_);
    glGenBuffers(1, &vbo_keyed_);
    glBindVertexArray(vao_keyed_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_keyed_);
    constexpr GLsizei stride = sizeof(TexturedCorner);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(offsetof(TexturedCorner, x)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(offsetof(TexturedCorner, u)));
  }
  glUseProgram(program);
  glUniformMatrix4fv(mvp, 1, GL_FALSE, mvp_3d_.data());
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, textures_[id - 1].name);
  return true;
}

void Renderer::end_keyed(std::span<const TexturedCorner> corners) {
  glBindVertexArray(vao_keyed_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_keyed_);
  keyed_triangles_.clear();
  for (std::size_t q = 0; q < corners.size(); q += 4) {
    for (const std::size_t k : {0, 1, 2, 0, 2, 3}) keyed_triangles_.push_back(corners[q + k]);
  }
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(keyed_triangles_.size() * sizeof(TexturedCorner)),
               keyed_triangles_.data(), GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(keyed_triangles_.size()));
  after_3d_draw();
  glUseProgram(program_3d_);  // the meshes of the pass draw with it
}

base::Status Renderer::keyed_quads(TextureId id, std::span<const TexturedCorner> corners, std::uint8_t key) {
  auto begun = begin_keyed(id, corners, program_keyed_, u_mvp_keyed_);
  if (!begun) return std::unexpected(begun.error());
  if (!*begun) return {};
  glUniform1f(u_key_, static_cast<float>(key));
  end_keyed(corners);
  return {};
}

base::Status Renderer::keyed_walls(TextureId id, std::span<const TexturedCorner> corners,
                                   const WallKeys& walls) {
  auto begun = begin_keyed(id, corners, program_walls_, u_mvp_walls_);
  if (!begun) return std::unexpected(begun.error());
  if (!*begun) return {};
  glUniform2f(u_step_, walls.step_u, walls.step_v);
  glUniform1f(u_shade_, static_cast<float>(walls.shade));
  glUniform1f(u_level_height_, walls.level_height);
  end_keyed(corners);
  return {};
}

void Renderer::end_3d() {
  if (!in_3d_) return;
  drop_fences();  // the swap or the next pass waits for the rest
  in_3d_ = false;
  glViewport(0, 0, fb_w_, fb_h_);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
}

std::vector<std::uint8_t> Renderer::read_pixels(int x, int y, int w, int h) {
  flush();
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(std::max(w, 0)) * std::max(h, 0) * 4);
  if (rows.empty()) return rows;
  glReadPixels(x, fb_h_ - y - h, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  // GL counts rows from the bottom; hand them out top first like every other picture here.
  std::vector<std::uint8_t> top_first(rows.size());
  const std::size_t stride = static_cast<std::size_t>(w) * 4;
  for (int r = 0; r < h; ++r)
    std::memcpy(&top_first[static_cast<std::size_t>(r) * stride],
                &rows[static_cast<std::size_t>(h - 1 - r) * stride], stride);
  return top_first;
}

}  // namespace shell
