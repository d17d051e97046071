#pragma once

// Out-of-memory tests make an allocation fail on purpose. Linking
// failing_allocations.cpp into a test program replaces the global operator new
// with one that counts allocations (on every thread) and throws std::bad_alloc
// when told to. Nothing fails until a test asks.

#include <cstddef>
#include <cstdint>

namespace arvelin::testing {

// What the allocations after the failing one do.
enum class AfterFailure {
  Recover,  // succeed again, as after a passing shortage
  StayOut,  // fail too, on every thread, until AllowAllocations()
};

// The allocation after `succeeding` more successful ones fails.
void FailAllocationAfter(std::int64_t succeeding, AfterFailure then = AfterFailure::Recover);

// Every allocation succeeds again; returns whether one failed since the last call
// of FailAllocationAfter (false: the work needed fewer allocations than allowed).
bool AllowAllocations();

// Starts counting allocations without failing any; CountedAllocations() then
// says how many were made, and stops counting.
void CountAllocations();
std::int64_t CountedAllocations();

// Starts noting the largest single allocation; LargestAllocation() then gives its size in
// bytes (0: none was made), and stops.
void WatchLargestAllocation();
std::size_t LargestAllocation();

}  // namespace arvelin::testing
