// The named-object namespace of the simulated machine. Names of kernel objects map onto
// files in the prefix's "objects" folder, so two machines never meet and a machine's
// leftovers go with its folder.
#pragma once

#include <string>

namespace os {

// The file ("<prefix>/objects/<kind>-<scope>-<name>") of the Win32 object `win32Name`
// of `kind` ("map", ...). "Local\" names and names without a namespace are one space;
// "Global\" names are another. Returns an empty string for an empty name. The folder
// exists once this returns.
std::string NamedObjectPath(const std::string& kind, const std::string& win32Name);

// The key of this machine (a hash of its prefix), for names of other kinds of object.
std::string MachineKey();

}  // namespace os
