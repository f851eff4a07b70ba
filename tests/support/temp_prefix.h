// A fresh simulated machine for one test process.
#pragma once

#include <string>

namespace teskpx::test {

// The prefix folder the test main made for this process (empty in a child process,
// which inherits its parent's prefix through TESKPX_PREFIX).
const std::string& ProcessPrefix();

// Makes a fresh, empty prefix folder under the test root and returns its path. The
// caller chooses when to switch to it with os::SetPrefix.
std::string MakeTempFolder(const std::string& tag);

}  // namespace teskpx::test
