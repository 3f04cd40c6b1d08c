// The readers of the record list as first written from the rules: the whole list of records built
// as comma text, each record's spaces removed and asterisks replaced character by character and
// split again into a whole list of fields, every field read by strtold. Kept for the tests and
// fuzz targets, which check the one-pass readers against them call by call.
#pragma once

#include <string>
#include <vector>

#include "link/RecordList.h"

namespace orv {
namespace ref {

using Items = std::vector<std::string>;

// Comma text, step by step as the rule says (a NUL ends the text).
Items CommaText(std::string text);

// The records of a record text with all their fields, up to the first empty record: the text
// trimmed (bytes 0 to 32 at both ends) and split as comma text.
std::vector<Items> Records(const std::string& recordText);

// A field read as a number: the 64-bit value stored as a float; 0 when it does not convert.
float FieldNumber(const std::string& field);

TCodeRecord FindCodeRecord(const std::string& recordText, const std::string& code);
float SumProducts24(const std::string& recordText);
float SumProducts13(const std::string& recordText);

}  // namespace ref
}  // namespace orv
