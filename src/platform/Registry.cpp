// The registry of services. It starts with the stubs, so that a program which installed nothing
// fails cleanly instead of following a null pointer.
#include "Platform.h"

namespace platform {

Services& services() {
  static Services current = stubServices();
  return current;
}

Services install(const Services& replacement) {
  Services previous = services();
  services() = replacement;
  return previous;
}

}  // namespace platform
