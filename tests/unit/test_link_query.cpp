// The snapshot block and the account query: names, the 11 attempts, the reader count, the walk
// with its read-before-request order, and the selector table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <limits>

#include "link/Query.h"
#include "link/Snapshot.h"
#include "link_fixture.h"

namespace {

using orv::TAccountSnapshot;

class Query : public LinkTest {
 protected:
  // Publishes the block of window w and block number n, filled in with BlockNumber n.
  TAccountSnapshot* Publish(plat::Window w, std::int64_t n, std::uint32_t size = orv::kSnapshotSize) {
    auto* s = reinterpret_cast<TAccountSnapshot*>(plat::native::PublishBlock(orv::SnapshotName(w, n), size));
    if (size >= orv::kSnapshotSize) s->BlockNumber = static_cast<float>(n);
    return s;
  }
  float Get(Opt selector, Opt block, const std::string& code = "600000") {
    LinkCall call;
    call.p1 = selector;
    call.p2 = block;
    call.code = code;
    return call.Run(OrvGET);
  }
};

void SetText(char* area, std::size_t size, const std::string& text) {
  std::memset(area, 0, size);
  std::memcpy(area, text.data(), std::min(size, text.size()));
}

TEST_F(Query, SnapshotNames) {
  EXPECT_EQ(orv::SnapshotName(66052, 1), "Orv660521");
  EXPECT_EQ(orv::SnapshotName(6605, 21), "Orv660521");
  EXPECT_EQ(orv::SnapshotName(0xFFFFFFFFu, 0), "Orv42949672950");
}

TEST_F(Query, ReadSnapshotAttemptsElevenTimesAndRestoresTheReaderCount) {
  TAccountSnapshot copy;
  EXPECT_FALSE(orv::ReadSnapshot(0x10010, 3, copy));
  EXPECT_EQ(plat::native::OpenAttempts("Orv655523"), orv::kSnapshotAttempts);
  EXPECT_EQ(orv::kSnapshotAttempts, 11);

  Publish(0x10010, 4, orv::kSnapshotSize - 1);  // smaller than the block
  EXPECT_FALSE(orv::ReadSnapshot(0x10010, 4, copy));
  EXPECT_EQ(plat::native::OpenAttempts("Orv655524"), 11);

  TAccountSnapshot* shared = Publish(0x10010, 5);
  shared->ReaderCount = 2;
  shared->Value3 = 12.5f;
  std::memset(shared->RecordText, 'x', sizeof shared->RecordText);  // no zero in the area
  EXPECT_TRUE(orv::ReadSnapshot(0x10010, 5, copy));
  EXPECT_EQ(plat::native::OpenAttempts("Orv655525"), 1);
  EXPECT_EQ(shared->ReaderCount, 2);
  EXPECT_EQ(copy.ReaderCount, 3);  // the copy was taken while counted in
  EXPECT_EQ(copy.Value3, 12.5f);
  EXPECT_EQ(orv::AreaText(copy.RecordText).size(), 40961u);
  EXPECT_EQ(orv::AreaText(copy.CodeText1).size(), 0u);
  EXPECT_EQ(plat::native::OpenViews(), 0);
}

TEST_F(Query, RequestTexts) {
  EXPECT_EQ(orv::RequestText(3, 1), "0,1,2,3,4,1,5");
  EXPECT_EQ(orv::RequestText(5, 0), "0,1,2,3,4,0,5");
  EXPECT_EQ(orv::RequestText(6, 12), "0,1,2,3,4,12,6");
  EXPECT_EQ(orv::RequestText(99, 7), "0,1,2,3,4,7,6");
}

TEST_F(Query, SelectorTable) {
  TAccountSnapshot s{};
  s.Value0 = 0.1f;  // just above 0.1: answers
  s.Value1 = 0.05f;
  s.Value2 = 0;
  s.Value3 = 10000;
  s.Value4 = 0;
  SetText(s.RecordText, sizeof s.RecordText,
          "600000*1000*12.5*800*12.9,000001*500*8.0*500*8.2,600001*2*3*2.5*0,600002*1*1*0*1");
  SetText(s.CodeText1, sizeof s.CodeText1, "1600000,300001");
  SetText(s.CodeText2, sizeof s.CodeText2, "000001");
  struct {
    std::int64_t selector;
    const char* code;
    std::optional<float> answer;
  } cases[] = {
      {0, "600000", 0.1f},
      {1, "600000", std::nullopt},
      {2, "600000", 0.0f},
      {3, "600000", 10000.0f},
      {4, "600000", std::nullopt},
      {5, "600000", static_cast<float>(static_cast<float>(12.5f * 12.9f) + static_cast<float>(8.0f * 8.2f)) + 1.0f},
      {6, "600000", 800.0f},
      {6, "600001", 2.0f},  // 2.5 rounded to even
      {6, "600002", std::nullopt},  // field 3 holds 0
      {7, "600000", 12.0f},  // 12.5 rounded to even
      {8, "600000", 1000.0f},
      {8, "999999", std::nullopt},
      {9, "600000", 1.0f},  // by substring
      {9, "000001", std::nullopt},
      {9, "", std::nullopt},
      {10, "000001", 1.0f},
      {12, "600000", std::nullopt},
      {-1, "600000", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "selector " << c.selector << " code " << c.code);
    EXPECT_EQ(orv::Answer(c.selector, s, c.code), c.answer);
  }
  // Selector 11: Value3 less the sum of field 1 times field 3, to two decimals.
  SetText(s.RecordText, sizeof s.RecordText, "a*1*0*2345.678*0");
  EXPECT_EQ(orv::Answer(11, s, ""), 7654.32f);
  SetText(s.RecordText, sizeof s.RecordText, "a*1*0*2345.678*0,b*1*1");  // a short record: sum 0
  EXPECT_EQ(orv::Answer(11, s, ""), 10000.0f);
  s.Value3 = 0.1f;
  SetText(s.RecordText, sizeof s.RecordText, "");
  EXPECT_EQ(orv::Answer(11, s, ""), 0.1f);
  s.Value3 = 0.09f;
  EXPECT_EQ(orv::Answer(11, s, ""), std::nullopt);
  EXPECT_EQ(orv::Answer(3, s, ""), std::nullopt);
}

TEST_F(Query, AnswersFromTheBlockAsItStoodBeforeTheRequest) {
  std::vector<std::string> requests;
  TAccountSnapshot* block = nullptr;
  plat::native::SimWindow t;
  t.title = TraderTitle();
  t.className = "TForm1";
  // The trading application rewrites its block when the request arrives.
  t.onCopyData = [&](const std::string& bytes) {
    requests.push_back(bytes);
    block->Value3 = 6000;
  };
  block = Publish(plat::native::AddWindow(t), 1);
  block->Value3 = 5000;
  EXPECT_EQ(Get(3, 1), 5000.0f);
  EXPECT_EQ(Get(3, 1), 6000.0f);
  EXPECT_EQ(requests, (std::vector<std::string>{std::string("0,1,2,3,4,1,5", 14), std::string("0,1,2,3,4,1,5", 14)}));
  EXPECT_EQ(block->ReaderCount, 0);
}

TEST_F(Query, WalkOverWindowsAndBlocks) {
  const plat::Window noBlock = AddTrader(TraderTitle("1"));
  const plat::Window wrongNumber = AddTrader(TraderTitle("2"));
  const plat::Window answering = AddTrader(TraderTitle("3"));
  const plat::Window after = AddTrader(TraderTitle("4"));
  Publish(wrongNumber, 1)->BlockNumber = 7;
  Publish(answering, 1)->Value0 = 55;
  Publish(after, 1)->Value0 = 66;
  EXPECT_EQ(Get(0, 1), 55.0f);
  // The window without a block gets no request; the one with a wrong number does; the walk ends
  // at the first answer.
  const auto& sent = plat::native::SentMessages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].window, wrongNumber);
  EXPECT_EQ(sent[1].window, answering);
  EXPECT_EQ(plat::native::OpenAttempts(orv::SnapshotName(noBlock, 1)), 11);
  EXPECT_EQ(plat::native::OpenAttempts(orv::SnapshotName(after, 1)), 0);

  // Selector 12 asks every window with a readable block and answers nothing.
  EXPECT_EQ(Get(12, 1), -10000.0f);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[4].window, after);
  EXPECT_EQ(sent[4].bytes, std::string("0,1,2,3,4,1,6", 14));
  EXPECT_EQ(plat::native::OpenViews(), 0);
}

TEST_F(Query, ParametersRoundingAndRejections) {
  const plat::Window w = AddTrader();
  Publish(w, 2)->Value1 = 3;
  TAccountSnapshot* one = Publish(w, 1);
  one->Value1 = 9;
  SetText(one->RecordText, sizeof one->RecordText, "600000*1*2*3*4");
  // 1.5 names block 2, whose BlockNumber 2 differs from 1.5: requested, no answer.
  EXPECT_EQ(Get(1, 1.5f), -10000.0f);
  ASSERT_EQ(Texts(), (std::vector<std::string>{"0,1,2,3,4,2,5"}));
  EXPECT_EQ(Get(1, 2), 3.0f);
  EXPECT_EQ(Get(5.4f, 1), 8.0f);  // selector 5, kind 5
  EXPECT_EQ(Get(5.5f, 1), 3.0f);  // selector 6, kind 6
  EXPECT_EQ(Texts().back(), "0,1,2,3,4,1,6");
  const std::size_t before = plat::native::SentMessages().size();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (auto p : {std::pair<Opt, Opt>{-1, 1}, {1, -0.5f}, {nan, 1}, {1, nan}, {{}, 1}, {1, {}}}) {
    EXPECT_EQ(Get(p.first, p.second), -10000.0f);
  }
  EXPECT_EQ(Get(std::numeric_limits<float>::infinity(), 1), -10000.0f);
  EXPECT_EQ(plat::native::SentMessages().size(), before);
}

TEST_F(Query, FailureInOneWindowSkipsOnlyThatWindow) {
  const plat::Window first = AddTrader(TraderTitle("1"));
  const plat::Window second = AddTrader(TraderTitle("2"));
  TAccountSnapshot* b1 = Publish(first, 1);
  SetText(b1->RecordText, sizeof b1->RecordText, "600000*1*1*1e30*1");
  TAccountSnapshot* b2 = Publish(second, 1);
  SetText(b2->RecordText, sizeof b2->RecordText, "600000*1*1*4*1");
  EXPECT_EQ(Get(6, 1), 4.0f);  // 1e30 cannot be rounded: the first window is skipped
  EXPECT_EQ(plat::native::SentMessages().size(), 2u);
  // Selector 11: the float difference 3e38 - (-3e38) is infinite, its text INF does not read back,
  // so the first window does not answer and the second one does.
  b1->Value3 = 3e38f;
  SetText(b1->RecordText, sizeof b1->RecordText, "600000*-3e38*0*1");
  b2->Value3 = 50;
  SetText(b2->RecordText, sizeof b2->RecordText, "a*2*0*3");
  EXPECT_EQ(Get(11, 1), 44.0f);
  const auto& sent = plat::native::SentMessages();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2].window, first);
  EXPECT_EQ(sent[3].window, second);
}

TEST_F(Query, NoTradingApplicationAnswersNothing) {
  for (float sel = 0; sel <= 12; ++sel) EXPECT_EQ(Get(sel, 1), -10000.0f);
  EXPECT_TRUE(plat::native::SentMessages().empty());
}

}  // namespace

namespace {

class LinkConcurrency : public Query {};

TEST_F(LinkConcurrency, ParallelReadersOfOneBlockRestoreTheReaderCount) {
  const plat::Window w = AddTrader();
  TAccountSnapshot* block = Publish(w, 1);
  block->Value3 = 4321;
  block->ReaderCount = 5;
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        TAccountSnapshot copy;
        if (!orv::ReadSnapshot(w, 1, copy) || copy.Value3 != 4321 || copy.ReaderCount < 6) ++wrong;
      }
    });
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(__atomic_load_n(&block->ReaderCount, __ATOMIC_SEQ_CST), 5);
  EXPECT_EQ(plat::native::OpenViews(), 0);
}

}  // namespace
