// The market letters of a code as first written: the first three characters searched in the
// prefix list as one text, position by position. Kept for the tests, which check the library's
// table of the list's digit texts against it code by code.
#pragma once

#include <string>
#include <string_view>

namespace orv {
namespace ref {

std::string QualifyCode(std::string_view code);

}  // namespace ref
}  // namespace orv
