#pragma once
// The device profile's image: a handle on an ImageSurface with its size. Mutable images are drawing targets;
// immutable ones come from encoded bytes, bundle resources, ARGB arrays, or are views of a region of another
// image with a transform. A missing or undecodable image never fails its caller: it is a 1 x 1 transparent image,
// counted in the frame statistics ("giaiMaHong") and not logged. Creation never touches the GPU; pixels are read
// back through a task on the GL thread.
#include <cstdint>
#include <istream>
#include <memory>
#include <span>
#include <string>

namespace qxn::gfx {

class Graphics;
class ImageSurface;

class Image {
 public:
  // Largest encoded image read from a stream or a resource.
  static constexpr size_t MAX_ENCODED_BYTES = 64u << 20;

  // Mutable, cleared to transparent on first draw; a size below 1 throws ArgumentError "Image.createImage(w,h)".
  static std::shared_ptr<Image> createImage(int width, int height);
  // Immutable from ARGB ints, pixel (i, j) at argb[width * j + i]; opaque unless processAlpha. A short array
  // throws IndexError; a zero size gives a 1 x 1 image.
  static std::shared_ptr<Image> createRGBImage(std::span<const int32_t> argb, int width, int height,
                                               bool processAlpha);
  // Immutable from PNG or JPEG bytes[offset .. offset + length); anything undecodable (a range outside the array
  // included) gives the transparent 1 x 1 image.
  static std::shared_ptr<Image> createImage(std::span<const uint8_t> bytes, int offset, int length);
  // A resource of the application bundle ("/a/b.png" or "a/b.png"). Names that would leave the bundle, missing
  // and undecodable files give the transparent 1 x 1 image.
  static std::shared_ptr<Image> createImage(const std::string& name);
  // Everything the stream yields, decoded; a read error throws FormatError.
  static std::shared_ptr<Image> createImage(std::istream& in);
  // The same image.
  static std::shared_ptr<Image> createImage(const std::shared_ptr<Image>& image);
  // A view of (x, y, w, h) of the image with a transform 0..7 (4..7 swap the displayed width and height); no
  // pixels are copied. The view keeps its source alive.
  static std::shared_ptr<Image> createImage(const std::shared_ptr<Image>& image, int x, int y, int width, int height,
                                            int transform);
  // The same with the displayed size given: drawing scales the region to it.
  static std::shared_ptr<Image> createTransformedRegion(const std::shared_ptr<Image>& image, int x, int y, int width,
                                                        int height, int transform, int displayWidth,
                                                        int displayHeight);

  explicit Image(std::shared_ptr<ImageSurface> surface);
  virtual ~Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  virtual int getWidth() const { return width_; }
  virtual int getHeight() const { return height_; }
  virtual bool isMutable() const;
  virtual const std::shared_ptr<ImageSurface>& surface() const { return surface_; }
  // A new Graphics on every call; an immutable image throws StateError "Image.getGraphics tren anh khong ve duoc".
  virtual std::shared_ptr<Graphics> getGraphics() const;
  // Un-premultiplied ARGB of (x, y, w, h) into argb[offset + scanLength * j + i]. From another thread it waits for
  // the GL thread, after every drawing call queued before it. A rectangle outside the image or an index outside
  // argb throws IndexError on the calling thread, before anything is queued.
  virtual void getRGB(std::span<int32_t> argb, int offset, int scanLength, int x, int y, int width, int height) const;

 private:
  std::shared_ptr<ImageSurface> surface_;
  int width_, height_;
};

}  // namespace qxn::gfx
