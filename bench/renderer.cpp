// Frames into the 1520 x 720 screen image through Graphics and the renderer's batch, against a minimal
// hand-written GLES batch of the same quads: 5,000 textured 32 x 32 quads from one texture, and a mixed UI frame
// (a framed panel and 24 rows of a fill, an icon and a line of text) that uses one atlas page.
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bundle.h"
#include "gfx/font.h"
#include "gfx/glyph_font.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image.h"
#include "gfx/image_surface.h"
#include "gfx/texture_atlas.h"
#include "platform/gl_batch.h"
#include "platform/gl_context.h"
#include "platform/gl_framebuffer.h"
#include "platform/gl_texture.h"

namespace {

using namespace qxn;

// RawBatch numbers its vertices in 16 bits. 5,000 quads need 20,000 of them, which fits; above
// 16,384 quads the indices would wrap.
constexpr int kQuads = 5000;
constexpr int kSize = 32;

// What the four benchmarks share: one GL context, the 1520 x 720 target they draw into, the sprite
// used as the texture of the 5,000 quads, and a Graphics on the screen.
struct World {
  std::unique_ptr<platform::GlContext> context;
  std::shared_ptr<gfx::ImageSurface> screen;
  std::shared_ptr<gfx::ImageSurface> sprite;
  std::shared_ptr<gfx::Graphics> graphics;
};

// Built on the first call and never deleted, so no GL object is torn down during static
// destruction. The context is made first because the surfaces and drawing after it need GL.
World& world() {
  static World* w = [] {
    // The last argument 0 keeps a driver already set in the environment. The call has to come
    // before the context is created, or it would have no effect on it.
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
    // Sends the rounded rectangle to the sprite now, so that its pixels are there before a
    // benchmark samples it as a texture.
    gfx::GpuRenderer::flush();
    made->graphics = std::make_shared<gfx::Graphics>(made->screen);
    return made;
  }();
  return *w;
}

// Both paths take their positions from these two functions, so they draw the same quads. The
// modulo keeps each quad inside the screen: x is at most 1487, and 1487 + 32 = 1519. Quad 41 lands
// at x = 1517 % 1488 = 29 and y = 2173 % 688 = 109.
float quadX(int i) { return static_cast<float>((i * 37) % (1520 - kSize)); }
float quadY(int i) { return static_cast<float>((i * 53) % (720 - kSize)); }

// The Graphics path: the screen Graphics binds its target and every quad goes through the renderer's clipped,
// counted, ordered batch.
void BM_GraphicsPath(benchmark::State& state) {
  World& w = world();
  auto texture = w.sprite->texture();
  // The batch's counter runs on across benchmarks and repetitions, so the start value is kept and
  // only the difference is divided by the frames.
  int64_t calls0 = gfx::GpuRenderer::batch().renderCalls();
  int64_t frames = 0;
  for (auto _ : state) {
    w.graphics->reset();
    w.graphics->bindTarget();
    for (int i = 0; i < kQuads; ++i)
      gfx::GpuRenderer::drawTextureRegion(*texture, kSize, kSize, true, 0, 0, kSize, kSize, kSize, kSize, 0, quadX(i),
                                          quadY(i), w.graphics->clipEdges(), gfx::GpuRenderer::whitePacked());
    gfx::GpuRenderer::flush();
    // Waits until the GL work is finished, so the measured time includes the drawing and not just
    // the queuing of commands. The raw loops end the same way, which keeps the ratios fair.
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
  // Needs a current GL context, which is why both users call world() before creating one. The
  // index buffer is filled once for kQuads quads and never changes; only vertices are uploaded per
  // frame.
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
      // Two triangles sharing the diagonal from corner 0 to corner 2. Quad 1 has base 4 and gets
      // 4, 5, 6, 6, 7, 4, so each quad's vertices must be pushed in order around its edge.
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
  // Static, so repeated calls reuse the program and buffers, and shader compilation stays out of
  // the timed loop.
  static RawBatch* raw = new RawBatch;
  auto texture = w.sprite->texture();
  platform::GlFrameBuffer& fb = w.screen->frameBuffer();
  float proj[16];
  // Maps x from 0 to 1520 and y from 0 to 720, so vertices can be given in screen pixels.
  platform::orthoProjection(proj, 0, 1520, 720, 0, -1, 1);
  uint32_t white = platform::packRgba(255, 255, 255, 255);
  for (auto _ : state) {
    fb.bind();
    glUseProgram(raw->program);
    glUniformMatrix4fv(raw->uProj, 1, GL_FALSE, proj);
    glUniform1i(raw->uTex, 0);
    glEnable(GL_BLEND);
    // Blending for premultiplied colours: the source is added as it is, and the target is scaled
    // by one minus the source's alpha.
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
    // With a buffer bound, the last argument is a byte offset into the vertex: position at 0,
    // colour at 8 after two floats, texture coordinates at 12 after four colour bytes. A change to
    // GlVertex's layout must be carried over here and in BM_MixedRaw. GL_TRUE on the colour turns
    // bytes 0 to 255 into 0.0 to 1.0.
    glVertexAttribPointer(static_cast<GLuint>(raw->aPos), 2, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(static_cast<GLuint>(raw->aColor));
    glVertexAttribPointer(static_cast<GLuint>(raw->aColor), 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<const void*>(8));
    glEnableVertexAttribArray(static_cast<GLuint>(raw->aUv));
    glVertexAttribPointer(static_cast<GLuint>(raw->aUv), 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(12));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture->id());
    // The null pointer means offset 0 in the bound index buffer; 5,000 quads take 30,000 indices.
    glDrawElements(GL_TRIANGLES, kQuads * 6, GL_UNSIGNED_SHORT, nullptr);
    platform::GlFrameBuffer::unbind();
    glFinish();
  }
  state.counters["draw_calls"] = 1;
}

// ---- the mixed UI frame ----

constexpr int kRows = 24;

struct Mixed {
  std::vector<std::shared_ptr<gfx::Image>> icons;
  std::vector<std::u16string> texts;
};

// Both mixed benchmarks read these same icons and texts, so they show the same frame. Built once
// and never deleted.
Mixed& mixed() {
  static Mixed* m = [] {
    auto* made = new Mixed;
    for (int k = 0; k < 6; ++k) {
      // A pixel is opaque while x + y < 30 + k, so the cut corner shrinks from icon to icon. In
      // icon 0, the pixel at x = 10, y = 19 (sum 29) is opaque with colour 0xFF0031D2, and the one
      // below it (sum 30) is transparent.
      std::vector<int32_t> px(24 * 24);
      for (int i = 0; i < 24 * 24; ++i)
        // a corner cut off, so each icon has transparent pixels too
        px[static_cast<size_t>(i)] = static_cast<int32_t>(
            (i % 24 + i / 24 < 30 + k) ? 0xFF000000u | (0x31u * (k + 1) << 8) | static_cast<uint32_t>(i & 0xFF) : 0u);
      made->icons.push_back(gfx::Image::createRGBImage(px, 24, 24, true));
    }
    // Letter and digits vary by row, so the lines differ: row 0 reads "Item A - gold 0250, level
    // 10" and row 13 "Item N - gold 3250, level 16".
    for (int r = 0; r < kRows; ++r)
      made->texts.push_back(u"Item " + std::u16string(1, static_cast<char16_t>(u'A' + r)) + u" - gold " +
                            std::u16string(1, static_cast<char16_t>(u'0' + r % 10)) + u"250, level 1" +
                            std::u16string(1, static_cast<char16_t>(u'0' + r % 7)));
    return made;
  }();
  return *m;
}

// The height is 24 rows of 26 pixels plus 8 above and below, 640 in all. The panel ends at x =
// 1120 and y = 680, so it lies wholly on the screen.
constexpr int kPanelX = 400, kPanelY = 40, kPanelW = 720, kPanelH = kRows * 26 + 16;

// What a list screen draws: a framed panel, then per row a fill, an icon and a line of text.
void drawMixed(gfx::Graphics& g) {
  // Any change to the places, colours or order here must be repeated in mixedQuads, or the two
  // benchmarks no longer draw the same frame.
  Mixed& m = mixed();
  g.setColor(0x102030);
  g.fillRect(kPanelX, kPanelY, kPanelW, kPanelH);
  g.setColor(0xC0A060);
  // The outline reaches one pixel beyond the width and height given, hence the - 1: it covers
  // columns 400 to 1119. The inner one, with - 5, covers 402 to 1117, two pixels in on both sides.
  g.drawRect(kPanelX, kPanelY, kPanelW - 1, kPanelH - 1);
  g.drawRect(kPanelX + 2, kPanelY + 2, kPanelW - 5, kPanelH - 5);
  for (int r = 0; r < kRows; ++r) {
    const int y = kPanelY + 8 + r * 26;
    g.setColor(r % 2 ? 0x283848 : 0x304050);
    g.fillRect(kPanelX + 8, y, kPanelW - 16, 24);
    g.drawImage(m.icons[static_cast<size_t>(r) % m.icons.size()], kPanelX + 12, y, 0);
    g.setColor(0xFFFFFF);
    g.drawString(m.texts[static_cast<size_t>(r)], kPanelX + 44, y + 1, 0);
  }
}

// The same frame as plain quads, worked out here from the images' atlas places and the glyphs: what a batch
// that knew its quads in advance would draw.
struct Quad {
  unsigned texture;
  platform::GlVertex v[4];
};

// Call this only after drawMixed has run and been flushed, since it reads the icons' atlas pages
// and places. The quads come out in painting order, which matters because later ones cover earlier
// ones.
std::vector<Quad> mixedQuads() {
  Mixed& m = mixed();
  std::vector<Quad> out;
  auto box = [&](unsigned tex, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
                 uint32_t colour) {
    out.push_back(Quad{tex,
                       {{x0, y1, colour, u0, v1}, {x0, y0, colour, u0, v0}, {x1, y0, colour, u1, v0},
                        {x1, y1, colour, u1, v1}}});
  };
  const gfx::TextureAtlas& page = *m.icons[0]->surface()->atlasPage();
  const unsigned pageId = page.texture()->id();
  // A fill uses one white point of the icons' page for all four corners, so the vertex colour
  // alone decides the result. Sharing that page lets fills and icons stay in one run.
  const float wu = gfx::TextureAtlas::WHITE_U, wv = gfx::TextureAtlas::WHITE_V;
  auto fill = [&](int x, int y, int w, int h, int rgb) {
    box(pageId, static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + w), static_cast<float>(y + h),
        wu, wv, wu, wv, gfx::GpuRenderer::packColor(static_cast<int32_t>(0xFF000000u | static_cast<uint32_t>(rgb))));
  };
  // Four strips one pixel thick. Top and bottom take the corners and the sides leave them out, so
  // no pixel is drawn twice. The outer frame, with h = 639, has its edges at y = 40 and 679 and
  // sides from 41 to 678.
  auto frame = [&](int x, int y, int w, int h, int rgb) {
    fill(x, y, w + 1, 1, rgb);
    fill(x, y + h, w + 1, 1, rgb);
    fill(x, y + 1, 1, h - 1, rgb);
    fill(x + w, y + 1, 1, h - 1, rgb);
  };
  fill(kPanelX, kPanelY, kPanelW, kPanelH, 0x102030);
  frame(kPanelX, kPanelY, kPanelW - 1, kPanelH - 1, 0xC0A060);
  frame(kPanelX + 2, kPanelY + 2, kPanelW - 5, kPanelH - 5, 0xC0A060);
  auto font = gfx::Font::getDefaultFont();
  gfx::GlyphFont& gf = *font->glyphFont();
  const uint32_t white = gfx::GpuRenderer::whitePacked();
  for (int r = 0; r < kRows; ++r) {
    const int y = kPanelY + 8 + r * 26;
    fill(kPanelX + 8, y, kPanelW - 16, 24, r % 2 ? 0x283848 : 0x304050);
    const gfx::ImageSurface& icon = *m.icons[static_cast<size_t>(r) % m.icons.size()]->surface();
    // Turns atlas pixels into texture coordinates from 0 to 1.
    const float k = 1.0f / gfx::TextureAtlas::PAGE_SIZE;
    box(icon.atlasPage()->texture()->id(), static_cast<float>(kPanelX + 12), static_cast<float>(y),
        static_cast<float>(kPanelX + 36), static_cast<float>(y + 24), static_cast<float>(icon.atlasX()) * k,
        static_cast<float>(icon.atlasY()) * k, static_cast<float>(icon.atlasX() + 24) * k,
        static_cast<float>(icon.atlasY() + 24) * k, white);
    // Uses the same y + 1 as drawString in drawMixed, with the top left anchor written out.
    const int baseline = gfx::Graphics::textBaseline(static_cast<float>(font->getHeight()), gf.capHeight(),
                                                     gfx::Graphics::TOP | gfx::Graphics::LEFT, y + 1);
    float pen = static_cast<float>(kPanelX + 44);
    for (char16_t c : m.texts[static_cast<size_t>(r)]) {
      const gfx::Glyph& g = gf.glyph(c);
      // A character with no page or no width gives no quad, but the pen still moves on below.
      if (g.page && g.width > 0) {
        // Only the drawn position is rounded to a whole pixel: a pen at 444.6 draws from 445. The
        // pen itself keeps its fraction, so rounding errors don't add up along the line.
        const float gx = std::floor(pen + 0.5f) + static_cast<float>(g.left);
        const float gy = static_cast<float>(baseline - g.top);
        box(g.page->texture()->id(), gx, gy, gx + static_cast<float>(g.width), gy + static_cast<float>(g.height),
            g.uLeft, g.vTop, g.uRight, g.vBottom, gfx::GpuRenderer::packColor(static_cast<int32_t>(0xFFFFFFFFu)));
      }
      // Advances are in 64ths of a pixel: 672 moves the pen by 10.5.
      pen += static_cast<float>(gf.advance(c)) / 64.0f;
    }
  }
  return out;
}

void BM_MixedGraphics(benchmark::State& state) {
  World& w = world();
  gfx::Graphics g(w.screen);
  drawMixed(g);  // icons and glyphs reach the atlas
  gfx::GpuRenderer::flush();
  // Read after the warm-up frame was flushed, so its draw calls are not counted.
  int64_t calls0 = gfx::GpuRenderer::batch().renderCalls();
  int64_t frames = 0;
  for (auto _ : state) {
    g.reset();
    drawMixed(g);
    gfx::GpuRenderer::flush();
    glFinish();
    ++frames;
  }
  state.counters["draw_calls"] =
      static_cast<double>(gfx::GpuRenderer::batch().renderCalls() - calls0) / static_cast<double>(frames);
}

// Set by BM_MixedRaw and read by main for its last line. If that benchmark is filtered out this
// stays 0, but the line is not printed then either.
int gMixedTextures = 0;

void BM_MixedRaw(benchmark::State& state) {
  World& w = world();
  static RawBatch* raw = new RawBatch;
  {
    // Puts icons and glyphs into the atlas before mixedQuads asks for their places. The flush
    // completes that frame ahead of the timed loop.
    gfx::Graphics g(w.screen);
    drawMixed(g);
    gfx::GpuRenderer::flush();
  }
  const std::vector<Quad> quads = mixedQuads();
  std::set<unsigned> textures;
  for (const Quad& q : quads) textures.insert(q.texture);
  gMixedTextures = static_cast<int>(textures.size());
  platform::GlFrameBuffer& fb = w.screen->frameBuffer();
  float proj[16];
  platform::orthoProjection(proj, 0, 1520, 720, 0, -1, 1);
  int64_t draws = 0, frames = 0;
  for (auto _ : state) {
    fb.bind();
    glUseProgram(raw->program);
    glUniformMatrix4fv(raw->uProj, 1, GL_FALSE, proj);
    glUniform1i(raw->uTex, 0);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glBindBuffer(GL_ARRAY_BUFFER, raw->vbo);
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
    // runs of one texture, in order
    for (size_t i = 0; i < quads.size();) {
      // Takes the longest stretch of quads with one texture from i on. Order is kept, so textures
      // A, A, B, A make three draws although only two are distinct. Quad i matches itself, so j
      // ends at least one past i and the loop always advances.
      size_t j = i;
      raw->vertices.clear();
      while (j < quads.size() && quads[j].texture == quads[i].texture) {
        raw->vertices.insert(raw->vertices.end(), quads[j].v, quads[j].v + 4);
        ++j;
      }
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(raw->vertices.size() * sizeof(platform::GlVertex)),
                   raw->vertices.data(), GL_STREAM_DRAW);
      glBindTexture(GL_TEXTURE_2D, quads[i].texture);
      // Each run is uploaded to the start of the buffer, so the indices from 0 fit it. A run may
      // not exceed the kQuads quads indexed; this frame has at most 729 (9 for the panel, 30 for
      // each row).
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>((j - i) * 6), GL_UNSIGNED_SHORT, nullptr);
      ++draws;
      i = j;
    }
    platform::GlFrameBuffer::unbind();
    glFinish();
    ++frames;
  }
  state.counters["draw_calls"] = static_cast<double>(draws) / static_cast<double>(frames);
  state.counters["quads"] = static_cast<double>(quads.size());
}

// The GPU here is a software rasteriser shared with whatever else runs: medians of several runs.
BENCHMARK(BM_GraphicsPath)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_RawBatch)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_MixedGraphics)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_MixedRaw)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(9)->ReportAggregatesOnly(true);

// Keeps each run's time per frame for the ratio line.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> perFrame;
  std::map<std::string, double> drawCalls;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Of the aggregates only the median is kept. A plain run passes too, so a run without
      // repetitions still yields a figure.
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
  bench::useBuildBundle();
  // The machine is shared: repetitions of all runs interleaved, so that a busy moment hits them alike.
  std::vector<char*> args(argv, argv + argc);
  // Must stay alive until Initialize has read the arguments, because args points into its
  // characters.
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Benchmark names carry their settings after a slash, so the lookup goes by prefix. The slash in
  // the prefix keeps a longer function name from matching. With no match the outputs keep their 0,
  // and the checks below then skip the line and its division.
  auto find = [&](const char* prefix, double& time, double& calls) {
    for (const auto& [name, t] : reporter.perFrame)
      if (name.rfind(std::string(prefix) + "/", 0) == 0) {
        time = t;
        calls = reporter.drawCalls[name];
      }
  };
  double ours = 0, raw = 0, calls = 0, rawCalls = 0;
  find("BM_GraphicsPath", ours, calls);
  find("BM_RawBatch", raw, rawCalls);
  if (ours > 0 && raw > 0) {
    // Division rounded up: a partly filled last batch still costs a whole draw call.
    int bound = (kQuads + gfx::GpuRenderer::BATCH_SPRITES - 1) / gfx::GpuRenderer::BATCH_SPRITES;
    std::printf("renderer: %d quads of %dx%d, draw calls per frame %.1f (bound %d), time %.2fx the raw batch "
                "(goal 1.10x)\n",
                kQuads, kSize, kSize, calls, bound, ours / raw);
  }
  double mixedOurs = 0, mixedRaw = 0, mixedCalls = 0, mixedRawCalls = 0;
  find("BM_MixedGraphics", mixedOurs, mixedCalls);
  find("BM_MixedRaw", mixedRaw, mixedRawCalls);
  if (mixedOurs > 0 && mixedRaw > 0)
    std::printf("renderer: mixed UI of %d rows (fill, icon, text) in a framed panel, draw calls per frame %.1f "
                "(distinct textures %d), time %.2fx the raw batch (goal 1.10x)\n",
                kRows, mixedCalls, gMixedTextures, mixedOurs / mixedRaw);
  benchmark::Shutdown();
  return 0;
}
