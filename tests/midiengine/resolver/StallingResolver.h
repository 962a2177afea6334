// A name lookup that the tests control: linking StallingResolver.cpp into a program puts its
// getaddrinfo in front of the C library's, for the web client's resolver thread too.
// Names ending in ".stall.test" stall until released (at most kLongestStall);
// names ending in ".notfound.test" are not found; every other name goes to the C library.
#pragma once

#include <chrono>

namespace stallresolver {

constexpr std::chrono::seconds kLongestStall{10};

// Lookups of a stalling name that have begun, and that have not returned yet.
int started();
int stalled();
// Lets every stalled lookup go on (as a failure) and every later one pass at once, until hold.
void releaseAll();
void hold();

}  // namespace stallresolver
