// Shared libraries that ship with the engines: looked for first beside the library (or program)
// that holds this code, then by the system's ordinary search.
#pragma once

#include <string>

namespace platform {

// dlopen(RTLD_NOW | RTLD_LOCAL) of a file name; none when neither place has a usable copy, with
// the reason in why: the loader's error for a copy that is beside us but unusable (a missing
// dependency, say), else the error of the search.
void* openBesideOrSearch(const std::string& fileName, std::string& why);

}  // namespace platform
