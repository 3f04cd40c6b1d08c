// Finding the trading application's windows and delivering a text to each: the window test, the
// desktop order, the copy-data bytes and the bounded wait.
#include <gtest/gtest.h>

#include "link/WindowLink.h"
#include "link_fixture.h"

namespace {

using plat::native::SimWindow;

// Checks that orv::SendCommand walks the simulated desktop from top to bottom, and that its text
// goes as copy-data bytes to the windows orv::IsTradingWindow accepts. A test first adds its
// windows, the upper ones first, then sends, then reads the log of sent messages, where an entry
// holds the receiver, the bytes and the time limit. The desktop and the log are shared simulator
// state, so windows must be in place before the send.
class WindowLink : public LinkTest {};

TEST_F(WindowLink, WindowTestRules) {
  // The title must hold both '[' and the product name, in either order, and the class must hold
  // TForm1 in exactly that case. Only the first 254 characters count: for the class, 248 + 6 = 254
  // still passes, while 249 + 6 = 255 loses the final 1 and fails.
  const std::string product = orv::kProductName;
  struct {
    const char* what;
    std::string title, cls;
    bool trading;
  } cases[] = {
      {"plain", TraderTitle(), "TForm1", true},
      {"class with text around TForm1", TraderTitle(), "XTForm1Main", true},
      {"title with text after the name", "x[" + product + " v2", "TForm1", true},
      {"no [", product + " 1", "TForm1", false},
      {"[ after the name", product + "[", "TForm1", true},
      {"class without TForm1", TraderTitle(), "TForm2", false},
      {"class case differs", TraderTitle(), "tform1", false},
      {"untitled", "", "TForm1", false},
      {"no class", TraderTitle(), "", false},
      {"name missing", "[1] Orv", "TForm1", false},
      {"name ends at character 254", std::string(254 - product.size(), '[') + product, "TForm1", true},
      {"name past character 254", std::string(255 - product.size(), '[') + product, "TForm1", false},
      {"class ends at character 254", TraderTitle(), std::string(248, 'x') + "TForm1", true},
      {"class past character 254", TraderTitle(), std::string(249, 'x') + "TForm1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Windows and texts left from the previous case would spoil the count below.
    plat::native::Reset();
    SimWindow w;
    w.title = c.title;
    w.className = c.cls;
    const plat::Window h = plat::native::AddWindow(w);
    EXPECT_EQ(orv::IsTradingWindow(h), c.trading);
    orv::SendCommand("0,0,0,0,3,2,7");
    EXPECT_EQ(Texts().size(), c.trading ? 1u : 0u);
  }
}

TEST_F(WindowLink, EveryTradingWindowInDesktopOrderWithCbDataLengthPlusOne) {
  const plat::Window upper = AddTrader(TraderTitle("1"));
  // The class would pass, so the title alone rules this window out. It stands between the two
  // receivers to show that the walk goes on past a refused window.
  AddTrader("Notepad", "TForm1");
  const plat::Window lower = AddTrader(TraderTitle("2"), "TForm1Sub");
  const std::string text = "1,600000,10.500,1000.0,0.000,0,0";
  orv::SendCommand(text);
  const auto& sent = plat::native::SentMessages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].window, upper);
  EXPECT_EQ(sent[1].window, lower);
  for (const auto& s : sent) EXPECT_EQ(s.bytes, text + '\0');  // cbData = 32 + 1
  EXPECT_EQ(sent[0].bytes.size(), text.size() + 1);
}

TEST_F(WindowLink, WalkFollowsTheLiveOrder) {
  const plat::Window first = AddTrader(TraderTitle("1"));
  plat::Window added = 0;
  // A window that appears during the walk, below the current one, is still served.
  plat::native::SetWalkHook([&](plat::Window current) {
    // A list of windows taken before the first send would miss this one. The test on added keeps
    // the hook from adding another.
    if (current == first && added == 0) added = AddTrader(TraderTitle("2"));
  });
  orv::SendCommand("0,0,0,0,0,1,8");
  const auto& sent = plat::native::SentMessages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].window, added);
}

TEST_F(WindowLink, HungReceiverIsBoundedAndTheNextWindowStillServed) {
  SimWindow hung;
  hung.title = TraderTitle("1");
  hung.className = "TForm1";
  hung.hung = true;
  plat::native::AddWindow(hung);
  // Copying keeps the title and class, so this receiver differs from the hung one only in the two
  // flags set next.
  SimWindow mine = hung;
  mine.hung = false;
  mine.inProcess = true;
  plat::native::AddWindow(mine);
  AddTrader(TraderTitle("3"));
  orv::SendCommand("0,0,0,0,3,2,7");
  const auto& sent = plat::native::SentMessages();
  // The hung window is logged as well: its send was tried, ran into its limit and did not end the
  // walk.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].timeoutMs, orv::kSendTimeoutMs);
  // A receiver in this process reads the buffer itself: it is never cut off by a time limit.
  EXPECT_EQ(sent[1].timeoutMs, 0u);
  EXPECT_EQ(sent[2].timeoutMs, orv::kSendTimeoutMs);
  EXPECT_GT(orv::kSendTimeoutMs, 1000u);
}

TEST_F(WindowLink, ReceiverSeesTheTextWhileTheSendLasts) {
  std::string got;
  SimWindow w;
  w.title = TraderTitle();
  w.className = "TForm1";
  // The bytes are copied here because copy-data memory is only valid while the receiver handles
  // the message.
  w.onCopyData = [&](const std::string& bytes) { got = bytes; };
  plat::native::AddWindow(w);
  orv::SendCommand("");
  EXPECT_EQ(got, std::string(1, '\0'));  // the empty text is one zero byte
}

}  // namespace
