// The special folders of the simulated machine (SHGetSpecialFolderPathA): Windows
// paths on drive C such as "C:\ProgramData" for CSIDL_COMMON_APPDATA.
#pragma once

#include <string>

namespace os {

// The Windows path of a special folder, or an empty text when the machine has none.
std::string SpecialFolderPath(int csidl);
// True when the folder is one of the machine's own (not set by SetSpecialFolder): like
// Windows' own folders it always exists, and is made on drive C when first asked for.
bool IsStandardSpecialFolder(int csidl);
// Gives the machine a folder under `csidl`, or takes it away with an empty path.
void SetSpecialFolder(int csidl, const std::string& windowsPath);
// Back to the machine's standard folders.
void ResetSpecialFolders();

}  // namespace os
