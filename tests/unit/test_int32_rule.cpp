// One rule for the 32-bit integers of every export: where a rounded parameter is used as an
// operation code, a selector, a number (list, slot, memory, block, set, series, code form) or a
// bound, it is the low 32 bits of the rounded value (2^32 + 512 is 512, 2^31 is -2^31); a value
// that rounds to no 64-bit integer fails the call. Command texts carry the whole rounded value.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "link/Snapshot.h"
#include "link/WindowLink.h"
#include "memory_fixture.h"

namespace {

// Floats between 2^32 and 2^33 lie 512 apart, so 2^32 + 512 is the next value a parameter can hold
// after 2^32. The rows use number 512 for that reason: a smaller offset such as 2^32 + 3 would
// itself become 2^32.
constexpr float k2p32 = 4294967296.0f;     // 2^32: low 32 bits 0
constexpr float k2p32p512 = 4294967808.0f; // 2^32 + 512: low 32 bits 512
constexpr float k2p31 = 2147483648.0f;     // 2^31: low 32 bits -2^31
constexpr float k3e9 = 3e9f;               // low 32 bits -1294967296

using P = std::optional<float>;

// A parameter goes to the slot of its position in params; nullopt leaves a gap, as in the OrvSAVE
// row that gives a fourth parameter without a third.
struct Row {
  const char* what;
  ExportFn fn;
  std::vector<P> params;
  float answer;
  // What else must hold afterwards: "file:PATH" exists, "line:KIND:INDEX:TEXT" is a store line,
  // "sent:TEXT" is the last text sent, "" nothing.
  std::string effect;
  const char* code = "600000";
};

const std::string kBlock = "C:\\Host\\USERDATA\\block\\\xD7\xD4\xD1\xA1\xB9\xC9";  // ...\自选股
const std::string kData = "C:\\Host\\USERDATA\\OrvData\\";
const std::string kSelf = "C:\\Host\\USERDATA\\SelfData\\";

// The answer alone may not show which number was used: OrvBLK returns 1 for block 512 and block 5
// alike, so the effect names the file that must exist. The OrvMEMDATA1 reads that return 7 can do
// without one, since slot 512 alone holds that value.
const Row kRows[] = {
    {"OrvGET selector 2^32 is selector 0", OrvGET, {k2p32, 1}, 55, "sent:0,1,2,3,4,1,5"},
    {"OrvGET selector 2^32 + 512 is selector 512: kind 6, no answer", OrvGET, {k2p32p512, 1}, -10000, "sent:0,1,2,3,4,1,6"},
    {"OrvGET block 2^32 + 512 names block 512", OrvGET, {3, k2p32p512}, 66, "sent:0,1,2,3,4,512,5"},
    {"OrvGET block 3e9 names block -1294967296", OrvGET, {3, k3e9}, 77, "sent:0,1,2,3,4,-1294967296,5"},
    {"OrvMEMBLK operation 2^32 is 0: removes list 3's line", OrvMEMBLK, {k2p32, 3}, 1, "line:1:0:Orv512OrvSH600000"},
    {"OrvMEMBLK list 2^32 + 512 is list 512", OrvMEMBLK, {2, k2p32p512}, 1, ""},
    {"OrvMEMBLK last list -(2^32 + 512) counts as 512", OrvMEMBLK, {6, 512, -k2p32p512}, 1, ""},
    {"OrvMEMDATA1 slot 2^32 + 512 is slot 512", OrvMEMDATA1, {0, k2p32p512}, 7, ""},
    {"OrvMEMDATA1 operation 2^32 is 0: reads, writes nothing", OrvMEMDATA1, {k2p32, 512, 9}, 7, "line:2:512:7.000"},
    {"OrvMEMDATA1 slot 2^31 is -2^31: below 0, fails", OrvMEMDATA1, {0, k2p31}, -1, ""},
    {"OrvMEMDATA1 slot 1e19 rounds to no 64-bit integer: fails", OrvMEMDATA1, {0, 1e19f}, -1, ""},
    {"OrvMEMDATA2 memory 2^32 + 512 is memory 512", OrvMEMDATA2, {2, k2p32p512}, 8, ""},
    {"OrvMEMDATA2 operation 2^32 is 0: nothing", OrvMEMDATA2, {k2p32, 512}, 0, "line:3:0:Orv512OrvSH600000=8.000"},
    {"OrvBLK block 2^32 + 512 names block 512", OrvBLK, {1, k2p32p512}, 1, "file:" + kBlock + "512.BLK"},
    {"OrvBLK operation 2^32 is 0: removes", OrvBLK, {k2p32, 5}, 1, "file:" + kBlock + "5.BLK"},
    {"OrvBLK block 2^31 is below 0: no number in the name", OrvBLK, {1, k2p31}, 1, "file:" + kBlock + ".BLK"},
    {"OrvDIR set 2^32 + 512 is set 512", OrvDIR, {k2p32p512, 1}, 1, "file:" + kData + "512\\SH600000.orv"},
    {"OrvDIR set 3e9 is set -1294967296", OrvDIR, {k3e9, 1}, 1, "file:" + kData + "-1294967296\\SH600000.orv"},
    {"OrvDIR operation 2^32 is 0: unmarks", OrvDIR, {6, k2p32}, 0, "file:" + kData + "6"},
    {"OrvSAVE series 2^32 + 512 is series 512", OrvSAVE, {k2p32p512, 3.25f}, 1, "file:" + kSelf + "orv512\\SH600000.dat"},
    {"OrvSAVE code form 2^32 is form 0", OrvSAVE, {512, 3.25f, std::nullopt, k2p32}, 1, "file:" + kSelf + "orv512\\SH000001.dat", "000001"},
    {"OrvRDM bounds 2^32 + 512 are 512", OrvRDM, {k2p32p512, k2p32p512}, 512, ""},
    {"OrvRDM upper bound 2^31 is -2^31: nothing drawn", OrvRDM, {0, k2p31}, 0, ""},
    {"Orv carries the whole rounded action in its text", Orv, {k2p32p512, 100}, 1, "sent:4294967808,600000,10.500,100.0,0.000,0,0"},
    {"OrvSET carries the whole rounded setting in its text", OrvSET, {k2p32p512, 5}, 1, "sent:4294967808,600000,0,5,0,0,4"},
};

class Int32Rule : public MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    MakeDirs("C:\\Host\\USERDATA\\block");
    MakeDirs(kSelf + "orv512");
    std::string data1;
    // Slots count from 0, so 7.000 stands on the 513th line; the other 1999 lines are empty.
    for (int i = 0; i < 2000; ++i) data1 += (i == 512 ? "7.000" : "") + std::string("\r\n");
    PutFile(Path(orv::kMemData1), data1);
    PutFile(Path(orv::kMemData2), "Orv512OrvSH600000=8.000\r\n");
    PutFile(Path(orv::kMemBlk), "Orv3OrvSH600000\r\nOrv512OrvSH600000\r\n");
    // Comes after the three files are written, because the stores take their starting lines from
    // them.
    orv::LoadMemoryStores();
    plat::native::SimWindow t;
    t.title = std::string("[1] ") + orv::kProductName;
    t.className = "TForm1";
    window_ = plat::native::AddWindow(t);
    // Three different values show which block answered: selector 0 reads Value0 of block 1,
    // selector 3 reads Value3 of the other two.
    Publish(1, 1)->Value0 = 55;
    // The name takes the low 32 bits, 512, but BlockNumber holds the parameter as passed,
    // 4294967808. A block answers when its BlockNumber equals the unreduced parameter, so 512 here
    // would turn the row's 66 into -10000.
    Publish(512, k2p32p512)->Value3 = 66;
    Publish(-1294967296, k3e9)->Value3 = 77;
  }

  // Needs window_ to be set, as it is part of the block's name. The pointer leads into the
  // published block itself, so values set through it are what the export reads.
  orv::TAccountSnapshot* Publish(std::int64_t n, float blockNumber) {
    auto* s = reinterpret_cast<orv::TAccountSnapshot*>(
        plat::native::PublishBlock(orv::SnapshotName(window_, n), orv::kSnapshotSize));
    s->BlockNumber = blockNumber;
    return s;
  }

  void CheckEffect(const std::string& effect) {
    if (effect.empty()) return;
    // Split at the first colon: a path after "file:" has another one behind its drive letter.
    const std::size_t colon = effect.find(':');
    const std::string kind = effect.substr(0, colon), rest = effect.substr(colon + 1);
    if (kind == "file") {
      EXPECT_TRUE(Exists(rest)) << rest;
    } else if (kind == "sent") {
      const auto& sent = plat::native::SentMessages();
      ASSERT_FALSE(sent.empty());
      // The text goes out with a closing zero byte, which counts among the bytes sent.
      EXPECT_EQ(sent.back().bytes, rest + '\0');
    } else {
      // "2:512:7.000" gives store 2, index 512 and text 7.000.
      const std::size_t c2 = rest.find(':'), c3 = rest.find(':', c2 + 1);
      const auto lines = StoreLines(std::stoi(rest.substr(0, c2)));
      const std::size_t index = std::stoul(rest.substr(c2 + 1, c3 - c2 - 1));
      ASSERT_LT(index, lines.size());
      EXPECT_EQ(lines[index], rest.substr(c3 + 1));
    }
  }

  plat::Window window_ = 0;
};

TEST_F(Int32Rule, EveryExportTakesTheLow32BitsOfItsRoundedIntegers) {
  bool first = true;
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.what);
    // gtest runs SetUp before the first row and TearDown after the last, so this pair keeps the
    // calls balanced.
    if (!first) {  // every row starts from the same stores, files and blocks
      TearDown();
      SetUp();
    }
    first = false;
    HostRecord h;
    for (std::size_t i = 0; i < r.params.size(); ++i) h.param[i] = r.params[i];
    h.code = r.code;
    h.last.Price = 10.5f;
    h.last.Time = 1704159000;
    EXPECT_EQ(h.Run(r.fn), r.answer);
    CheckEffect(r.effect);
  }
}

}  // namespace
