// Counts the heap allocations made by this exe's own code: malloc, calloc
// and realloc through the linker's --wrap (operator new calls malloc, so it
// is counted too), and HeapAlloc through the driver link's seam. Allocations
// inside the system's DLLs are not seen.
#pragma once

// Allocations so far, on any thread.
long long AllocationCount();

// Routes g_DriverOs.HeapAlloc through the counter.
void CountDriverHeapAllocations();
