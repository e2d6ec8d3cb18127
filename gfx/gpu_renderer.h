#pragma once
// The drawing engine under every Graphics, owned by the GL thread, and the GL task queue.
//
// All 2-D drawing becomes textured quads of one ordered batch with premultiplied colours, drawn into the
// framebuffer of the bound target surface. Clipping happens on the CPU against a float rectangle
// {left, top, right, bottom}, so a clip change never costs a flush. Solid fills sample the white block of the
// atlas page drawn from last, and glyphs live in the atlas pages too, so a mix of fills, small images and text
// stays one batch per page.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qxn::platform {
class GlTexture;
class GlFrameBuffer;
class GlQuadBatch;
}  // namespace qxn::platform

namespace qxn::gfx {

class ImageSurface;
class GlyphFont;
struct Glyph;

class GpuRenderer {
 public:
  using Task = std::function<void()>;
  static constexpr int BATCH_SPRITES = 4000;

  // GL thread, once the GL context is current: this thread becomes the GL thread; the batch and the white
  // texture are made (once per process).
  static void init();
  static bool isGlThread();
  // On the GL thread runs the task now (its exception reaches the caller); elsewhere queues it.
  static void post(Task task);
  // On the GL thread runs the task now; elsewhere queues it and blocks until it has run. A task's exception is
  // rethrown to the waiting caller.
  static void runAndWait(Task task);
  // GL thread: runs queued tasks until the queue is empty; a throwing task is counted and logged, the drain goes on.
  static void runQueuedTasks();
  // GL thread, once per frame.
  static void beginFrame();
  // GL thread: draws what is batched and unbinds the target.
  static void flush();

  // Tests: forget the GL thread and drop queued tasks.
  static void resetForTests();

  // Tasks that threw inside runQueuedTasks since the start.
  static int64_t failedTasks();
  // Tasks waiting in the queue.
  static size_t queuedTasks();

  // --- targets (GL thread) ---
  // Makes the surface's framebuffer the drawing target; flushes first when another one was bound. Off the GL
  // thread throws StateError (and counts it); an immutable surface throws from its framebuffer.
  static void bindTarget(const std::shared_ptr<ImageSurface>& surface);
  // One surface at a time may have a draw scale: one unit then covers `scale` target pixels.
  static void setTargetScale(const std::shared_ptr<ImageSurface>& surface, float scale);
  static bool isBound(const ImageSurface* surface);
  // Clears a framebuffer to an ARGB colour (premultiplied); afterwards no target is bound.
  static void clearFrameBuffer(platform::GlFrameBuffer& frameBuffer, int32_t argb);

  // --- drawing into the bound target (GL thread); clip = {x0, y0, x1, y1} in target units ---
  // ARGB -> packed premultiplied RGBA8.
  static uint32_t packColor(int32_t argb);
  static void fillRect(float x0, float y0, float x1, float y1, const float clip[4], uint32_t colour);
  // A convex polygon of n points {x, y, ...}; 3 <= n <= 128, any other n draws nothing.
  static void fillPolygon(const float* points, int n, const float clip[4], uint32_t colour);
  // The source rectangle in texels, scaled to drawW x drawH, then transformed (0..7, others as 0), top-left of
  // the result at (x, y). flipV for framebuffer textures, whose rows run bottom-up.
  static void drawTextureRegion(const platform::GlTexture& texture, int textureWidth, int textureHeight, bool flipV,
                                float srcX, float srcY, float srcW, float srcH, float drawW, float drawH,
                                int transform, float x, float y, const float clip[4], uint32_t colour);
  // Four arbitrary corners, culled against the clip but not clipped.
  static void drawQuad(const platform::GlTexture& texture, const float corners[8], const float texCoords[8],
                       const float clip[4], uint32_t colour);
  // The primitive under all axis-aligned drawing: u, v affine in the position, so a clipped quad samples exactly
  // the texels of its visible part.
  static void drawClippedQuad(const platform::GlTexture& texture, float x0, float y0, float x1, float y1,
                              float uStart, float dudx, float dudy, float vStart, float dvdx, float dvdy,
                              const float clip[4], uint32_t colour);
  // One Sutherland-Hodgman pass of n points {x, y} against an edge (axis 0 = x, 1 = y); the destination grows as
  // needed. Returns the number of points written.
  static int clipPolygon(const std::vector<float>& source, int n, std::vector<float>& destination, int axis,
                         float edge, bool keepGreater);

  // One glyph of a glyph font with its top-left at (x, y), from its page's texture.
  static void drawGlyph(const platform::GlTexture& texture, float x, float y, const Glyph& glyph, const float clip[4],
                        uint32_t colour);

  // --- textures (GL thread) ---
  static std::shared_ptr<platform::GlTexture> textureOf(ImageSurface& surface);
  static bool isMutable(const ImageSurface& surface);
  // The rendered glyph (rendered into an atlas page on first use).
  static const Glyph& glyphOf(GlyphFont& font, char16_t ch);
  // The atlas announces its page textures: fills sample their white block.
  static void addSharedPage(const platform::GlTexture* texture);
  static void removeSharedPage(const platform::GlTexture* texture);
  // A drawable copy of a region view, made once and kept by the region.
  static std::shared_ptr<ImageSurface> snapshotOf(ImageSurface& region);
  // Pooled upload for per-frame RGB drawing: the n-th call of a frame uses pool slot n. Only the top-left
  // width x height of the returned texture is meaningful. Reads outside argb throw IndexError.
  static std::shared_ptr<platform::GlTexture> uploadRgb(std::span<const int32_t> argb, int offset, int scanLength,
                                                        int width, int height, bool processAlpha);
  // A new texture owned by the caller, premultiplied by each pixel's alpha.
  static std::shared_ptr<platform::GlTexture> createTexture(std::span<const int32_t> argb, int width, int height);

  // --- for the host's presentation and the frame statistics ---
  static platform::GlQuadBatch& batch();
  static uint32_t whitePacked();
  // The 1 x 1 white texture fills use before any atlas page exists.
  static const std::shared_ptr<platform::GlTexture>& whiteTexture();
  // Per-kind counting of texture switches ("qxn.phanloaitex").
  static bool classifyTextures();
  static void setClassifyTextures(bool on);
  // Kind tags of textures (surfaces, glyph pages); GL thread.
  static void tagTexture(const platform::GlTexture* texture, const std::string& tag);
  static void untagTexture(const platform::GlTexture* texture);
  // Texture switches per kind since the last report; GL thread.
  static std::map<std::string, int32_t>& switchesByTag();
};

}  // namespace qxn::gfx
