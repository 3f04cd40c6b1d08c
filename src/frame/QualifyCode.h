// The market-qualified stock code: "SH", "SZ" or "S0" followed by the code.
#pragma once

#include <string>
#include <string_view>

namespace orv {

// Takes a trimmed code; never fails ("SH" on any failure).
std::string QualifyCode(std::string_view code);

// The same, appended to out: what keys and file names are built from without a copy.
void AppendQualifiedCode(std::string& out, std::string_view code);

// The market letters of the qualified code ("SH", "SZ" or "S0", two bytes) and whether the code
// follows them; "SH" alone on any failure.
const char* MarketLetters(std::string_view code, bool& codeFollows) noexcept;

}  // namespace orv
