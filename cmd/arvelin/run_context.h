#pragma once

#include "arvelin/front_door.h"
#include "flags.h"
#include "messages.h"

namespace arvelin::tool {

// What every step of a run reads: the flags as the run uses them, the front door's
// options they make, and the printer of the run's language. Made once, after parsing;
// afterwards only read, by every task at once.
struct RunContext {
  Flags flags;
  Options options;
  Printer printer;
};

// The trace options the flags ask for, the library's failures reported in the printer's
// language. No executor and no progress: the run adds those.
Options optionsFromFlags(const Flags& flags, const Printer& printer);

RunContext makeRunContext(const Flags& flags, const Printer& printer);

}  // namespace arvelin::tool
