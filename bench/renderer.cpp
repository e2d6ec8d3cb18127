// One frame of 5,000 textured 32 x 32 quads from one texture into the 1520 x 720 screen image: through Graphics
// and the renderer's batch, against a minimal hand-written GLES batch of the same quads.
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image_surface.h"
#include "platform/gl_batch.h"
#include "platform/gl_context.h"
#include "platform/gl_framebuffer.h"
#include "platform/gl_texture.h"

namespace {

using namespace qxn;

constexpr int kQuads = 5000;
constexpr int kSize = 32;

struct World {
  std::unique_ptr<platform::GlContext> context;
  std::shared_ptr<gfx::ImageSurface> screen;
  std::shared_ptr<gfx::ImageSurface> sprite;
  std::shared_ptr<gfx::Graphics> graphics;
};

World& world() {
  static World* w = [] {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    auto* made = new World;
    made->context = std::make_unique<platform::GlContext>(
        platform::GlContext::Options{.title = "bench", .width = 64, .height = 64, .hidden = true, .vsync = false});
    gfx::GpuRenderer::init();
    made->screen = gfx::ImageSurface::createMutable(1520, 720);
    made->sprite = gfx::ImageSurface::createMutable(kSize, kSize);
    gfx::Graphics g(made->sprite);
    g.setColor(0x3366CC);
    g.fillRoundRect(0, 0, kSize, kSize, 12, 12);
    gfx::GpuRenderer::flush();
    made->graphics = std::make_shared<gfx::Graphics>(made->screen);
    return made;
  }();
  return *w;
}

float quadX(int i) { return static_cast<float>((i * 37) % (1520 - kSize)); }
float quadY(int i) { return static_cast<float>((i * 53) % (720 - kSize)); }

// The Graphics path: the screen Graphics binds its target and every quad goes through the renderer's clipped,
// counted, ordered batch.
void BM_GraphicsPath(benchmark::State& state) {
  World& w = world();
  auto texture = w.sprite->texture();
  int64_t calls0 = gfx::GpuRenderer::batch().renderCalls();
  int64_t frames = 0;
  for (auto _ : state) {
    w.graphics->reset();
    w.graphics->bindTarget();
    for (int i = 0; i < kQuads; ++i)
      gfx::GpuRenderer::drawTextureRegion(*texture, kSize, kSize, true, 0, 0, kSize, kSize, kSize, kSize, 0, quadX(i),
                                          quadY(i), w.graphics->clipEdges(), gfx::GpuRenderer::whitePacked());
    gfx::GpuRenderer::flush();
    glFinish();
    ++frames;
  }
  double perFrame = static_cast<double>(gfx::GpuRenderer::batch().renderCalls() - calls0) / static_cast<double>(frames);
  state.counters["draw_calls"] = perFrame;
}

// The reference: one vertex array filled by hand and drawn with one call.
struct RawBatch {
  GLuint program = 0, vbo = 0, ibo = 0;
  GLint aPos, aColor, aUv, uProj, uTex;
  std::vector<platform::GlVertex> vertices;

  static GLuint shader(GLenum kind, const char* src) {
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    return s;
  }
  RawBatch() {
    const char* vs =
        "attribute vec2 a_pos; attribute vec4 a_color; attribute vec2 a_uv; uniform mat4 u_proj;"
        "varying vec4 v_color; varying vec2 v_uv;"
        "void main() { v_color = a_color; v_uv = a_uv; gl_Position = u_proj * vec4(a_pos, 0.0, 1.0); }";
    const char* fs =
        "precision mediump float; varying vec4 v_color; varying vec2 v_uv; uniform sampler2D u_tex;"
        "void main() { gl_FragColor = v_color * texture2D(u_tex, v_uv); }";
    program = glCreateProgram();
    glAttachShader(program, shader(GL_VERTEX_SHADER, vs));
    glAttachShader(program, shader(GL_FRAGMENT_SHADER, fs));
    glLinkProgram(program);
    aPos = glGetAttribLocation(program, "a_pos");
    aColor = glGetAttribLocation(program, "a_color");
    aUv = glGetAttribLocation(program, "a_uv");
    uProj = glGetUniformLocation(program, "u_proj");
    uTex = glGetUniformLocation(program, "u_tex");
    std::vector<uint16_t> idx;
    for (int q = 0; q < kQuads; ++q) {
      auto b = static_cast<uint16_t>(q * 4);
      for (int k : {0, 1, 2, 2, 3, 0}) idx.push_back(static_cast<uint16_t>(b + k));
    }
    glGenBuffers(1, &vbo);
    glGenBuffers(1, &ibo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(idx.size() * 2), idx.data(), GL_STATIC_DRAW);
    vertices.reserve(kQuads * 4);
  }
};

void BM_RawBatch(benchmark::State& state) {
  World& w = world();
  static RawBatch* raw = new RawBatch;
  auto texture = w.sprite->texture();
  platform::GlFrameBuffer& fb = w.screen->frameBuffer();
  float proj[16];
  platform::orthoProjection(proj, 0, 1520, 720, 0, -1, 1);
  uint32_t white = platform::packRgba(255, 255, 255, 255);
  for (auto _ : state) {
    fb.bind();
    glUseProgram(raw->program);
    glUniformMatrix4fv(raw->uProj, 1, GL_FALSE, proj);
    glUniform1i(raw->uTex, 0);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    raw->vertices.clear();
    for (int i = 0; i < kQuads; ++i) {
      float x0 = quadX(i), y0 = quadY(i), x1 = x0 + kSize, y1 = y0 + kSize;
      // framebuffer texture: rows bottom-up
      raw->vertices.push_back({x0, y1, white, 0, 0});
      raw->vertices.push_back({x0, y0, white, 0, 1});
      raw->vertices.push_back({x1, y0, white, 1, 1});
      raw->vertices.push_back({x1, y1, white, 1, 0});
    }
    glBindBuffer(GL_ARRAY_BUFFER, raw->vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(raw->vertices.size() * sizeof(platform::GlVertex)),
                 raw->vertices.data(), GL_STREAM_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, raw->ibo);
    auto stride = static_cast<GLsizei>(sizeof(platform::GlVertex));
    glEnableVertexAttribArray(static_cast<GLuint>(raw->aPos));
    glVertexAttribPointer(static_cast<GLuint>(raw->aPos), 2, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(static_cast<GLuint>(raw->aColor));
    glVertexAttribPointer(static_cast<GLuint>(raw->aColor), 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<const void*>(8));
    glEnableVertexAttribArray(static_cast<GLuint>(raw->aUv));
    glVertexAttribPointer(static_cast<GLuint>(raw->aUv), 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(12));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture->id());
    glDrawElements(GL_TRIANGLES, kQuads * 6, GL_UNSIGNED_SHORT, nullptr);
    platform::GlFrameBuffer::unbind();
    glFinish();
  }
  state.counters["draw_calls"] = 1;
}

// The GPU here is a software rasteriser shared with whatever else runs: medians of several runs.
BENCHMARK(BM_GraphicsPath)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RawBatch)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps each run's time per frame for the ratio line.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> perFrame;
  std::map<std::string, double> drawCalls;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      perFrame[r.benchmark_name()] = r.GetAdjustedRealTime();
      auto it = r.counters.find("draw_calls");
      if (it != r.counters.end()) drawCalls[r.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ours = 0, raw = 0, calls = 0;
  for (const auto& [name, t] : reporter.perFrame) {
    if (name.find("BM_GraphicsPath") == 0) {
      ours = t;
      calls = reporter.drawCalls[name];
    }
    if (name.find("BM_RawBatch") == 0) raw = t;
  }
  if (ours > 0 && raw > 0) {
    int bound = (kQuads + gfx::GpuRenderer::BATCH_SPRITES - 1) / gfx::GpuRenderer::BATCH_SPRITES;
    std::printf("renderer: %d quads of %dx%d, draw calls per frame %.1f (bound %d), time %.2fx the raw batch (goal 1.10x)\n",
                kQuads, kSize, kSize, calls, bound, ours / raw);
  }
  benchmark::Shutdown();
  return 0;
}
