// Class lookups shared by the class and window sources of user32.
#pragma once

#include <windows.h>

#include <memory>

#include "user32/desktop_state.h"

namespace u32 {

// True when a class "name" is an atom (MAKEINTATOM) rather than a text.
bool IsAtomName(LPCSTR name);

// Finds a class by name or atom for an instance (caller holds Desktop::lock). `exact`
// asks for that very registration (name and instance, or a global class).
std::shared_ptr<WindowClass> FindClassLocked(Desktop& desktop, LPCSTR name, HINSTANCE instance, bool exact);

}  // namespace u32
