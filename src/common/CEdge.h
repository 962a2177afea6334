// The one way an exported C function runs its C++ body: whatever the body throws ends here as
// the function's documented failure value, and nothing unwinds into the host.
#pragma once

#include <exception>
#include <new>

namespace cedge {

// What reached the edge; `what` lives only while the handler runs.
struct Thrown {
  bool outOfMemory;
  const char* what;
};

// Runs body(); if it throws, returns onThrow(Thrown) instead. onThrow must not throw.
template <class Body, class OnThrow>
auto guardWith(Body&& body, OnThrow&& onThrow) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc& e) {
    return onThrow(Thrown{true, e.what()});
  } catch (const std::exception& e) {
    return onThrow(Thrown{false, e.what()});
  } catch (...) {
    return onThrow(Thrown{false, "unknown exception"});
  }
}

// One failure value for every throw.
template <class Failure, class Body>
auto guard(Failure failure, Body&& body) noexcept -> decltype(body()) {
  return guardWith(body, [&](const Thrown&) { return failure; });
}

// A distinct value for running out of memory, where the interface documents one.
template <class Failure, class Body>
auto guard(Failure failure, Failure outOfMemory, Body&& body) noexcept -> decltype(body()) {
  return guardWith(body, [&](const Thrown& t) { return t.outOfMemory ? outOfMemory : failure; });
}

// An export without a result: a throw is dropped.
template <class Body>
void guard(Body&& body) noexcept {
  guardWith(body, [](const Thrown&) {});
}

}  // namespace cedge
