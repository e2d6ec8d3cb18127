/*
 * Gathers textured quads in a CPU-side vertex list and issues each run of one texture as an
 * indexed draw call. The constructor builds the shader, the fixed index buffer and the vertex
 * buffer. begin() empties the list, draw() appends to it, and flush() does the GL work, which also
 * happens when the texture changes, the list is full or end() is called. GL state is set in
 * flush(), just before each draw call, rather than in begin().
 */
#include "platform/gl_batch.h"

#include <GLES2/gl2.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "platform/gl_shader.h"

namespace qxn::platform {
namespace {

const char* kVertex = R"(
attribute vec2 a_pos;
attribute vec4 a_color;
attribute vec2 a_uv;
uniform mat4 u_proj;
varying vec4 v_color;
varying vec2 v_uv;
void main() {
  v_color = a_color;
  v_uv = a_uv;
  gl_Position = u_proj * vec4(a_pos, 0.0, 1.0);
}
)";

// Colour and texel are multiplied with no further scaling, so both must already be premultiplied
// by alpha for the blend chosen in applyState().
const char* kFragment = R"(
precision mediump float;
varying vec4 v_color;
varying vec2 v_uv;
uniform sampler2D u_tex;
void main() {
  gl_FragColor = v_color * texture2D(u_tex, v_uv);
}
)";

}  // namespace

// Scales each axis to a length of 2 and shifts its centre to 0. With (0, 1, 1, 0, -1, 1), m[0] =
// 2, m[5] = -2, m[12] = -1 and m[13] = 1, so the point (0, 0) lands at (-1, 1), the top left.
// Opposite bounds must differ, or the divisions are by zero.
void orthoProjection(float m[16], float l, float r, float b, float t, float n, float f) {
  std::memset(m, 0, sizeof(float) * 16);
  m[0] = 2.0f / (r - l);
  m[5] = 2.0f / (t - b);
  m[10] = -2.0f / (f - n);
  m[12] = -(r + l) / (r - l);
  m[13] = -(t + b) / (t - b);
  m[14] = -(f + n) / (f - n);
  m[15] = 1.0f;
}

GlQuadBatch::GlQuadBatch(int maxQuads) : maxQuads_(maxQuads) {
  // Indices are 16-bit: 16383 quads have 65532 vertices, so the last index is 65531 and still fits
  // in uint16_t.
  if (maxQuads < 1 || maxQuads > 16383) throw std::invalid_argument("GlQuadBatch: 1..16383 quads");
  program_ = std::make_unique<GlShaderProgram>(kVertex, kFragment);
  aPos_ = program_->attribute("a_pos");
  aColor_ = program_->attribute("a_color");
  aUv_ = program_->attribute("a_uv");
  uProj_ = program_->uniform("u_proj");
  uTex_ = program_->uniform("u_tex");
  vertices_.reserve(static_cast<size_t>(maxQuads) * 4);
  std::vector<uint16_t> indices(static_cast<size_t>(maxQuads) * 6);
  // The index pattern is the same for every batch, so it is uploaded once; quad 1 gets 4, 5, 6, 6,
  // 7, 4.
  for (int q = 0; q < maxQuads; ++q) {
    auto base = static_cast<uint16_t>(q * 4);
    uint16_t* ix = &indices[static_cast<size_t>(q) * 6];
    ix[0] = base;
    ix[1] = static_cast<uint16_t>(base + 1);
    ix[2] = static_cast<uint16_t>(base + 2);
    ix[3] = static_cast<uint16_t>(base + 2);
    ix[4] = static_cast<uint16_t>(base + 3);
    ix[5] = base;
  }
  glGenBuffers(1, &vbo_);
  glGenBuffers(1, &ibo_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint16_t)), indices.data(),
               GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(static_cast<size_t>(maxQuads) * 4 * sizeof(GlVertex)),
               nullptr, GL_STREAM_DRAW);
  orthoProjection(projection_, 0, 1, 1, 0, -1, 1);
}

GlQuadBatch::~GlQuadBatch() {
  if (vbo_) glDeleteBuffers(1, &vbo_);
  if (ibo_) glDeleteBuffers(1, &ibo_);
}

void GlQuadBatch::setProjection(const float matrix[16]) {
  // Quads already gathered belong to the old matrix and have to be drawn before it is overwritten.
  if (drawing_) flush();
  std::memcpy(projection_, matrix, sizeof(projection_));
  if (drawing_) glUniformMatrix4fv(uProj_, 1, GL_FALSE, projection_);
}

void GlQuadBatch::applyState() {
  program_->use();
  glUniformMatrix4fv(uProj_, 1, GL_FALSE, projection_);
  glUniform1i(uTex_, 0);
  glActiveTexture(GL_TEXTURE0);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  // The attribute pointers below capture the buffer bound at this moment, and flush() fills the
  // same binding, so this has to come first.
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_);
  auto stride = static_cast<GLsizei>(sizeof(GlVertex));
  glEnableVertexAttribArray(static_cast<GLuint>(aPos_));
  glVertexAttribPointer(static_cast<GLuint>(aPos_), 2, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void*>(offsetof(GlVertex, x)));
  glEnableVertexAttribArray(static_cast<GLuint>(aColor_));
  // Normalised, so a byte of 255 reaches the shader as 1.0.
  glVertexAttribPointer(static_cast<GLuint>(aColor_), 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                        reinterpret_cast<const void*>(offsetof(GlVertex, color)));
  glEnableVertexAttribArray(static_cast<GLuint>(aUv_));
  glVertexAttribPointer(static_cast<GLuint>(aUv_), 2, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void*>(offsetof(GlVertex, u)));
}

void GlQuadBatch::begin() {
  if (drawing_) throw std::logic_error("GlQuadBatch: begin while drawing");
  drawing_ = true;
  vertices_.clear();
  texture_ = 0;
}

void GlQuadBatch::draw(unsigned textureId, const GlVertex quad[4]) {
  if (!drawing_) throw std::logic_error("GlQuadBatch: draw outside begin/end");
  if (textureId != texture_) {
    flush();
    texture_ = textureId;
  } else if (vertices_.size() >= static_cast<size_t>(maxQuads_) * 4) {
    flush();
  }
  vertices_.insert(vertices_.end(), quad, quad + 4);
}

void GlQuadBatch::flush() {
  if (vertices_.empty()) return;
  applyState();
  glBindTexture(GL_TEXTURE_2D, texture_);
  // a fresh store each time, so the driver never waits for the previous draw to finish reading it
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices_.size() * sizeof(GlVertex)), vertices_.data(),
               GL_STREAM_DRAW);
  // Four vertices become six indices: 3 quads are 12 vertices and 18 indices.
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(vertices_.size() / 4 * 6), GL_UNSIGNED_SHORT, nullptr);
  ++renderCalls_;
  vertices_.clear();
}

void GlQuadBatch::end() {
  if (!drawing_) return;
  flush();
  drawing_ = false;
}

}  // namespace qxn::platform
