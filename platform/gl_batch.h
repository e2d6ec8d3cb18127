#pragma once
// An ordered batch of textured four-vertex quads with per-vertex RGBA8 colour, blended as premultiplied alpha
// (ONE, ONE_MINUS_SRC_ALPHA). Quads are drawn in submission order; a texture change or a flush issues the quads
// gathered so far as one draw call. GL thread only.
#include <cstdint>
#include <memory>
#include <vector>

namespace qxn::platform {

class GlShaderProgram;

struct GlVertex {
  float x, y;
  uint32_t color;  // bytes R, G, B, A in memory order
  float u, v;
};
static_assert(sizeof(GlVertex) == 20);

// Packs four 8-bit channels into a GlVertex colour.
inline uint32_t packRgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16 | (a & 0xFF) << 24;
}

// Column-major orthographic projection, as glOrtho.
void orthoProjection(float out[16], float left, float right, float bottom, float top, float near, float far);

class GlQuadBatch {
 public:
  explicit GlQuadBatch(int maxQuads);
  ~GlQuadBatch();
  GlQuadBatch(const GlQuadBatch&) = delete;
  GlQuadBatch& operator=(const GlQuadBatch&) = delete;

  void setProjection(const float matrix[16]);
  // Sets the GL state the batch draws with; quads may be added until end().
  void begin();
  // Adds one quad of texture `textureId`; the four vertices form the triangles (0, 1, 2) and (2, 3, 0).
  void draw(unsigned textureId, const GlVertex quad[4]);
  // Issues what is gathered.
  void flush();
  // Flushes and stops drawing.
  void end();
  bool isDrawing() const { return drawing_; }
  // Draw calls issued since the batch was made.
  int64_t renderCalls() const { return renderCalls_; }
  int maxQuads() const { return maxQuads_; }

 private:
  void applyState();

  int maxQuads_;
  std::unique_ptr<GlShaderProgram> program_;
  unsigned vbo_ = 0, ibo_ = 0;
  int aPos_ = -1, aColor_ = -1, aUv_ = -1, uProj_ = -1, uTex_ = -1;
  std::vector<GlVertex> vertices_;
  unsigned texture_ = 0;
  float projection_[16];
  bool drawing_ = false;
  int64_t renderCalls_ = 0;
};

}  // namespace qxn::platform
