#include "link/WindowLink.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace orv {

const char kProductName[] = "Orv\xB9\xC9\xC6\xB1\xD7\xD4\xB6\xAF\xBD\xBB\xD2\xD7\xCF\xB5\xCD\xB3";

namespace {

// Both texts are read into 256-byte buffers with a limit of 255, so at most 254 characters count.
constexpr int kTextBuffer = 256;
constexpr int kTextLimit = 255;

// A count of 300 gives a view of 254 characters. The count must not be negative, since the cast
// would make it a huge size; IsTradingWindow returns before that.
std::string_view Counted(const char* buf, int count) {
  return std::string_view(buf, static_cast<std::size_t>(std::min(count, kTextLimit - 1)));
}

bool Holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

bool IsTradingWindow(plat::Window w) {
  char title[kTextBuffer];
  const int titleCount = plat::WindowText(w, title, kTextLimit);
  if (titleCount <= 0) return false;
  char cls[kTextBuffer];
  const int classCount = plat::WindowClass(w, cls, kTextLimit);
  if (classCount <= 0) return false;
  const std::string_view t = Counted(title, titleCount);
  return Holds(Counted(cls, classCount), "TForm1") && Holds(t, "[") && Holds(t, kProductName);
}

// The closing zero is copied and counted too: "abc" makes 4 bytes, an empty text 1.
CopyData::CopyData(const std::string& text)
    : bytes_(new char[text.size() + 1]), size_(static_cast<std::uint32_t>(text.size() + 1)) {
  std::memcpy(bytes_.get(), text.c_str(), text.size() + 1);
}

plat::SendResult SendTo(plat::Window w, const CopyData& d) {
  const unsigned limit = plat::WindowInThisProcess(w) ? 0 : kSendTimeoutMs;
  return plat::SendCopyData(w, d.data(), d.size(), limit);
}

Delivery SendCommand(const std::string& text) {
  const CopyData d(text);
  Delivery out;
  for (plat::Window w = plat::FirstTopWindow(); w != 0; w = plat::NextWindow(w))
    if (IsTradingWindow(w)) {
      ++out.windows;
      switch (SendTo(w, d)) {
        case plat::SendResult::Delivered: ++out.delivered; break;
        case plat::SendResult::TimedOut: ++out.timedOut; break;
        default: ++out.failed; break;
      }
    }
  return out;
}

}  // namespace orv
