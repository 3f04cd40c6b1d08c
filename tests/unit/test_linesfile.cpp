// Text-line files on disk: written with CR LF after every line, read back whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/error.h"
#include "frame/textparse.h"
#include "native_fixture.h"
#include "platform/platform.h"

namespace {

using Items = std::vector<std::string>;

class LinesFile : public NativeTest {
 protected:
  std::string path_ = "C:\\lines.txt";
};

TEST_F(LinesFile, WriteThenReadBack) {
  const Items lines = {"SH600000,1", "", "\xB9\xC9 x"};
  orv::WriteLinesFile(lines, path_);
  std::string bytes;
  ASSERT_TRUE(plat::ReadWholeFile(path_, bytes));
  // The empty item becomes a bare CR LF, and the closing CR LF adds no fourth item on reading.
  EXPECT_EQ(bytes, "SH600000,1\r\n\r\n\xB9\xC9 x\r\n");
  EXPECT_EQ(orv::ReadLinesFile(path_), lines);

  // An empty list replaces the earlier content with zero bytes; a list of one empty string would
  // leave a CR LF instead.
  orv::WriteLinesFile({}, path_);
  ASSERT_TRUE(plat::ReadWholeFile(path_, bytes));
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(orv::ReadLinesFile(path_), Items{});
}

TEST_F(LinesFile, FailuresThrow) {
  EXPECT_THROW(orv::ReadLinesFile(path_ + ".missing"), orv::Failure);
  // The folder does not exist, and writing fails rather than creating it.
  const std::string noDir = "C:\\no_such_dir\\x\\lines.txt";
  EXPECT_THROW(orv::WriteLinesFile({"a"}, noDir), orv::Failure);
}

}  // namespace
