// The one failure type of the core. Every export's exception guard turns it (and any other C++
// exception) into that export's exception value.
#pragma once

#include <stdexcept>
#include <string>

namespace orv {

struct Failure : std::runtime_error {
  explicit Failure(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace orv
