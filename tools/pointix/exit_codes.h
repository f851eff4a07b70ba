// What pointix's exit status means; --help lists them.
#pragma once

namespace pointix {

inline constexpr int kExitHeld = 0;         // every expectation held (or the command did its work)
inline constexpr int kExitFailed = 1;       // an expectation failed, or a registry change was refused
inline constexpr int kExitUnusable = 2;     // the command line, a scenario or a model database cannot be used
inline constexpr int kExitNoMachine = 3;    // the simulated machine could not start
inline constexpr int kExitInterrupted = 130;  // stopped by Ctrl-C (or SIGTERM) between steps

}  // namespace pointix
