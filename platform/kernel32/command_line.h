// Windows command lines: splitting one into arguments and quoting arguments into one.
#pragma once

#include <string>
#include <vector>

namespace k32 {

// Splits a command line by the rules of the C runtime: white space separates
// arguments outside quotes; 2n backslashes before a quote give n backslashes and the
// quote toggles quoting; 2n+1 give n backslashes and a literal quote; "" inside quotes
// is a literal quote. The first argument (the program) takes no backslash rules.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Quotes one argument so that SplitCommandLine gives it back unchanged.
std::string QuoteArgument(const std::string& argument);

}  // namespace k32
