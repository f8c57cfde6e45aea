// Failure injection for the library's heap allocations, which are all
// nothrow new: this test program replaces the global allocation functions.
#pragma once

namespace imdi_test {

// Makes the n-th nothrow allocation from now fail (1: the next one) and starts
// counting the nothrow allocations that stay unfreed; 0 only counts.
void arm_nothrow_failure(long n);
// Stops failing and counting.
void disarm_nothrow_failure();
// Nothrow allocations made since arming that are not yet freed.
long nothrow_outstanding();
// Nothrow allocations made since arming.
long nothrow_made();

}  // namespace imdi_test
