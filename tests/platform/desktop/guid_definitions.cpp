// Defines a GUID through <initguid.h>; device_tree_test.cpp only declares it, so the
// suite links only when DEFINE_GUID declares and defines as on Windows.
#include <windows.h>

#include <initguid.h>

DEFINE_GUID(GUID_DESKTEST_MOUSE_INTERFACE, 0xF117B9B3, 0x6E65, 0x11D2, 0xA1, 0x48, 0x00, 0x00, 0x1C, 0x20, 0x53, 0xDE);
