/*
 * Translates the parsed flags into the front door's options and bundles flags, options and printer
 * by value into one context.
 */
#include "run_context.h"

#include <string>
#include <string_view>

namespace arvelin::tool {

Options optionsFromFlags(const Flags& flags, const Printer& printer) {
  Options options;
  options.TurdSize = flags.turdsize;
  // Any number is passed on: one outside the named policies turns left.
  options.TurnPolicy = static_cast<TurnPolicy>(flags.turnpolicy);
  options.AlphaMax = flags.alphamax;
  options.OptiCurve = !flags.noOpticurve;
  options.OptTolerance = flags.opttolerance;
  // The first flag set wins: faithful with color gives Faithful, color with centerline gives
  // ColourLayers, and none of them gives Mono.
  options.Mode = flags.faithful     ? Mode::Faithful
                 : flags.color      ? Mode::ColourLayers
                 : flags.centerline ? Mode::Centreline
                                    : Mode::Mono;
  options.BlackLevel = flags.blacklevel;
  options.ForceBlack = flags.forceBlack;
  options.BgDilation = flags.bgDilation;
  // Captures the printer by copy, so the callback stays valid after the caller's reference is
  // gone.
  options.Messages = [printer](std::string_view text) { return printer.LibraryError(text); };
  return options;
}

RunContext makeRunContext(const Flags& flags, const Printer& printer) {
  return RunContext{flags, optionsFromFlags(flags, printer), printer};
}

}  // namespace arvelin::tool
