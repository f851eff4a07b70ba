// The named-object namespace of the simulated machine. Names of kernel objects map onto
// POSIX names that carry a key derived from the prefix, so two machines never meet.
#pragma once

#include <string>

namespace os {

// The POSIX shared-memory name ("/teskpx-<machine>-<kind>-<name>") of the Win32 object
// `win32Name` of `kind` ("map", "mutex", ...). "Local\" names and names without a
// namespace are one space; "Global\" names are another. Returns an empty string for an
// empty name.
std::string SharedObjectName(const std::string& kind, const std::string& win32Name);

// The key of this machine (a hash of its prefix), for names of other kinds of object.
std::string MachineKey();

}  // namespace os
