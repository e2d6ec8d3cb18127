// The log tee: everything to the console, the first 4 MiB to the file, then the marker line.
#include "app/tee.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "support/capture_stream.h"
#include "support/temp_dir.h"

namespace qxn::app {
namespace {

using Recorder = qxn::test::CaptureStream;

std::string readFile(const std::filesystem::path& p) {
  auto bytes = platform::Files::readAll(p);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

int openFile(const std::filesystem::path& p) { return ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); }

TEST(TeeTest, FileIsCutAtExactlyFourMebibytesThenTheMarkerLine) {
  // Chunk sizes: one that crosses the limit inside a write, one that meets it exactly, single bytes at the end.
  for (size_t chunk : {size_t{1000}, size_t{0x100000}, size_t{4194303}}) {
    SCOPED_TRACE(chunk);
    test::TempDir dir;
    auto console = std::make_shared<Recorder>();
    Tee tee(console, openFile(dir.path() / "log"));
    std::string all;
    uint8_t next = 0;
    while (all.size() < 4194304 + 5000) {
      std::string piece(chunk, '\0');
      for (char& ch : piece) ch = static_cast<char>('a' + (next++ % 26));
      tee.write(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
      all += piece;
      if (chunk == 4194303 && all.size() == chunk) {
        tee.write(uint8_t{'Z'});  // the single byte that reaches the limit
        all += 'Z';
      }
    }
    EXPECT_FALSE(tee.fileOpen());
    EXPECT_EQ(console->text(), all);  // the console keeps getting everything
    std::string file = readFile(dir.path() / "log");
    ASSERT_EQ(file.size(), 4194304 + Tee::DAU_QUA_TRAN.size());
    EXPECT_EQ(file.compare(0, 4194304, all, 0, 4194304), 0);
    EXPECT_EQ(file.substr(4194304), "\n[log] QUA TRAN 4 MB \xE2\x80\x94 thoi ghi tep\n");
  }
}

TEST(TeeTest, AFailingFileWriteStopsOnlyTheFileCopy) {
  auto console = std::make_shared<Recorder>();
  Tee tee(console, ::open("/dev/full", O_WRONLY));
  ASSERT_TRUE(tee.fileOpen());
  tee.write("first line\n");
  EXPECT_FALSE(tee.fileOpen());
  tee.write("second line\n");
  tee.flush();
  EXPECT_EQ(console->text(), "first line\nsecond line\n");
  EXPECT_GE(console->flushCount(), 1);
}

}  // namespace
}  // namespace qxn::app
