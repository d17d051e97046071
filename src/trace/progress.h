#pragma once

#include <atomic>

#include "arvelin/trace.h"

namespace arvelin::detail {

// Progress of the whole trace or of one stage. SubEnd is the end fraction of a
// stage whose reporting was switched off; LastValue the last value reported.
struct progressState {
  void (*Callback)(double progress, void* data) = nullptr;
  void* Data = nullptr;
  double Min = 0.0;
  double Max = 1.0;
  double Epsilon = 0.0;
  double SubEnd = 0.0;
  double LastValue = 0.0;
};

// The caller's request to stop (Progress::Stop). Long stages ask often enough that a
// stop takes effect within a fraction of a second; the load is relaxed because the
// flag orders nothing else.
struct StopCheck {
  const std::atomic<bool>* flag = nullptr;     // the caller's
  const std::atomic<bool>* give_up = nullptr;  // the library's own, when a sibling failed

  bool requested() const {
    return (flag != nullptr && flag->load(std::memory_order_relaxed)) ||
           (give_up != nullptr && give_up->load(std::memory_order_relaxed));
  }
};

inline StopCheck stop_check(const Config& config) {
  return StopCheck{config.Progress.Stop, nullptr};
}

// Reports fraction d (0..1) of the current stage. A null state reports nothing.
// The state of a caller's progress request before its first report.
progressState progress_from(const Progress& request);

// The part [from, to] of a caller's progress request, reported through the same callback.
// The range is divided as progress_subrange_start divides it, so that parts meet exactly.
Progress progress_part(const Progress& request, double from, double to);

void progress_update(progressState* state, double d);
// Makes child report the fractions a..b of the parent's range.
void progress_subrange_start(progressState* parent, progressState* child, double a, double b);
void progress_subrange_end(progressState* parent, progressState* child);

}  // namespace arvelin::detail
