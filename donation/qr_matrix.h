#pragma once
// A QR Code symbol under construction (level M, versions 1 to 10): the function patterns, the placed codewords
// and the data masks. Coordinates are (x, y) = (column, row) from the top-left module.
#include <cstdint>
#include <vector>

#include "donation/donation_qr.h"

namespace qxn::donation {

class QrMatrix {
 public:
  static constexpr int kMinVersion = 1, kMaxVersion = 10;

  // Level M figures of a version (1..10).
  static int totalCodewords(int version);
  static int eccPerBlock(int version);
  static int blockCount(int version);
  static int dataCodewords(int version);
  static const std::vector<int>& alignmentCentres(int version);

  // An empty symbol with its function patterns drawn and the format area reserved.
  explicit QrMatrix(int version);

  int version() const { return version_; }
  int size() const { return size_; }
  bool module(int x, int y) const { return (rows_[static_cast<size_t>(y)] >> x) & 1; }
  bool isFunction(int x, int y) const { return (functionRows_[static_cast<size_t>(y)] >> x) & 1; }

  void setFunctionModule(int x, int y, bool dark);
  void drawFinderPattern(int cx, int cy);
  void drawAlignmentPattern(int cx, int cy);
  void drawFormatBits(int mask);
  void drawVersion();
  // The interleaved codewords into the non-function modules, in the zigzag order; what is left stays light.
  void drawCodewords(const std::vector<uint8_t>& codewords);
  // Inverts the non-function modules that the mask pattern (0..7) selects; applying it twice undoes it.
  void applyMask(int mask);
  int penaltyScore() const;

  QrModules take() &&;

 private:
  void set(int x, int y, bool dark);
  // Bit x of row y and bit y of column x are module (x, y): rows and columns both, so that the penalty reads
  // either way by whole words (the largest symbol is 57 modules wide).
  int version_, size_;
  std::vector<uint64_t> rows_, columns_, functionRows_, functionColumns_;
};

}  // namespace qxn::donation
