// SPDX-License-Identifier: Apache-2.0
// A question put to a process forked from this one: a function that runs
// there and answers with a text, so that what it does to the process (a
// crash, a hang, state it sets up once) stays there.
#pragma once

#include <functional>
#include <string>

namespace conform {

struct ForkedAnswer {
  bool forked = false;    // a child could be started
  bool answered = false;  // the child ended on its own, in time
  int signal = 0;         // the signal that ended it; 0 when none
  std::string text;       // what it wrote; "" when it crashed or hung
};

// ask_forked runs |question| in a child forked from this process and
// returns its answer. |wait_ms| bounds the wait (a child that takes longer
// is killed); a negative one waits as long as it takes. Crashes in the child
// are its own: its fatal signals take their default action there, and it
// dies with this process's thread that forked it. Fork where no other
// thread holds a lock the question needs.
ForkedAnswer ask_forked(const std::function<std::string()>& question, int wait_ms);

// describe_ending: "killed by SIGSEGV", "no answer
// within 3 s", or "" for a child that answered.
std::string describe_ending(const ForkedAnswer& answer, int wait_ms);

}  // namespace conform
