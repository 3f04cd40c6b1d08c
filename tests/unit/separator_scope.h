// Sets the decimal separator for one test and puts the previous one back.
#pragma once

#include "frame/HostFunc.h"

class SeparatorScope {
 public:
  explicit SeparatorScope(char c) : saved_(orv::DecimalSeparator) { orv::DecimalSeparator = c; }
  ~SeparatorScope() { orv::DecimalSeparator = saved_; }

 private:
  char saved_;
};
