/*
 * Maps a stage's fraction onto its slice of the caller's range and holds back reports closer than
 * Epsilon; a child state borrows the parent's callback from start to end, where its last value
 * goes back to the parent.
 */
#include "trace/progress.h"

namespace arvelin::detail {

progressState progress_from(const Progress& request) {
  progressState state;
  state.Callback = request.Callback;
  state.Data = request.Data;
  state.Min = request.Min;
  state.Max = request.Max;
  state.Epsilon = request.Epsilon;
  state.SubEnd = 0;
  state.LastValue = request.Min;
  return state;
}

Progress progress_part(const Progress& request, double from, double to) {
  Progress part = request;
  part.Min = request.Min * (1 - from) + request.Max * from;
  part.Max = request.Min * (1 - to) + request.Max * to;
  return part;
}

void progress_update(progressState* state, double d) {
  if (state == nullptr || state->Callback == nullptr) return;
  // With Min 0.1 and Max 1.0, d = 0.5 gives 0.55.
  double value = state->Min * (1 - d) + state->Max * d;
  // A NaN value never passes the test; the stage's final report always does.
  if (d == 1.0 || value >= state->LastValue + state->Epsilon) {
    state->Callback(value, state->Data);
    state->LastValue = value;
  }
}

void progress_subrange_start(progressState* parent, progressState* child, double a, double b) {
  if (parent == nullptr || parent->Callback == nullptr) {
    // SubEnd can stay unset here, since progress_subrange_end returns early for such a parent.
    child->Callback = nullptr;
    return;
  }
  double lo = parent->Min * (1 - a) + parent->Max * a;
  double hi = parent->Min * (1 - b) + parent->Max * b;
  // A stage narrower than the granularity stays silent; its end is made up for
  // in progress_subrange_end.
  if (parent->Epsilon > hi - lo) {
    child->Callback = nullptr;
    child->SubEnd = b;
    return;
  }
  child->Callback = parent->Callback;
  child->Data = parent->Data;
  child->Epsilon = parent->Epsilon;
  child->Min = lo;
  child->Max = hi;
  // Epsilon keeps counting from the parent's last value, not afresh from lo.
  child->LastValue = parent->LastValue;
}

void progress_subrange_end(progressState* parent, progressState* child) {
  if (parent == nullptr || parent->Callback == nullptr) return;
  if (child->Callback != nullptr) {
    parent->LastValue = child->LastValue;
  } else {
    // This passes the Epsilon test against the parent's own LastValue, so several silent stages in
    // a row add up until one report is due.
    progress_update(parent, child->SubEnd);
  }
}

}  // namespace arvelin::detail
