// Text to number, replacing, comma text and the text-line file form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// Accepts: spaces, optional sign, digits, optional separator and digits, optional E/e with
// optional sign and digits, spaces, end. The value is the text's exact value rounded to a 64-bit
// mantissa (ties to even), then stored as a 32-bit float (ties to even again), which is how every
// caller keeps it. It does not depend on the floating-point unit's state.
// Tolerant form: false (and value untouched) when the text does not convert.
bool TryTextToNumber(std::string_view text, float& value);
// Strict form: throws Failure when the text does not convert.
float TextToNumber(std::string_view text);

// Every occurrence, left to right, no overlaps, case-sensitive, double-byte characters whole.
// An empty pattern changes nothing.
std::string ReplaceAll(const std::string& text, const std::string& pattern, const std::string& with);
// The first occurrence alone.
std::string ReplaceFirst(const std::string& text, const std::string& pattern, const std::string& with);

// Splits a text into items: quoted items with doubled quotes, otherwise runs of bytes above 32
// other than ","; bytes 1 to 32 separate items as commas do.
std::vector<std::string> CommaText(const std::string& text);

// Reads one quoted item of comma text whose opening quote stands at text[at]: a pair of quotes
// inside stands for one quote, and an item without its closing quote loses the text's last byte.
// The item goes into out (emptied first); the answer is the index just past the item.
std::size_t ReadQuotedItem(std::string_view text, std::size_t at, std::string& out);

// The text-line form: lines end at CR LF, lone CR or lone LF; a NUL ends the text.
std::vector<std::string> SplitLines(const std::string& bytes);
// Every line followed by CR LF.
std::string JoinLines(const std::vector<std::string>& lines);

// Reads a text-line file whole; throws Failure when it cannot be read.
std::vector<std::string> ReadLinesFile(const std::string& path);
// Replaces a text-line file's content (atomically); throws Failure when it cannot be written.
void WriteLinesFile(const std::vector<std::string>& lines, const std::string& path);

}  // namespace orv
