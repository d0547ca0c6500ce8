// SPDX-License-Identifier: MIT
// Counts the heap allocations of the whole process: a program that links
// count_malloc.cpp has its malloc family replaced by counting forwarders
// to the C library's allocator. Not for sanitizer builds, which bring
// their own allocator.
#pragma once

long HeapAllocations();
