// The market-qualified stock code: "SH", "SZ" or "S0" followed by the code.
#pragma once

#include <string>

namespace orv {

// Takes a trimmed code; never fails ("SH" on any failure).
std::string QualifyCode(const std::string& code);

// The same, appended to out: what keys and file names are built from without a copy.
void AppendQualifiedCode(std::string& out, const std::string& code);

}  // namespace orv
