// SPDX-License-Identifier: Apache-2.0
// The progress line of a run, on standard error and only when that is a
// terminal: what runs now and, for a long group, its calls and time so far.
#pragma once

#include <string>

#include "isolated_run.h"

namespace conform {

class Progress {
 public:
  Progress();
  bool on() const { return on_; }
  void show(const std::string& what);
  // show_work: a long group's calls and time so far, against its limit.
  void show_work(const std::string& head, const GroupProgress& p);
  void clear();

 private:
  bool on_;
};

}  // namespace conform
