/*
 * Converts between a Windows command line and separate arguments, in both directions. The splitter
 * takes the program name by simpler rules than the arguments after it, and the quoter writes what
 * those later rules read back. GetCommandLineA joins the two forms: on first use it reads this
 * process's NUL-separated arguments from /proc, quotes them into one line and keeps that line for
 * later calls.
 */
#include "kernel32/command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include <windows.h>

namespace k32 {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& line) {
    std::vector<std::string> arguments;
    size_t at = 0;
    size_t size = line.size();
    while (at < size && IsBlank(line[at])) ++at;
    if (at >= size) return arguments;

    // The program: up to the closing quote, or up to white space.
    std::string program;
    if (line[at] == '"') {
        ++at;
        while (at < size && line[at] != '"') program += line[at++];
        // A missing closing quote lets the program run to the end of the line. Text right after
        // the closing quote starts the next argument, so "a"b gives a and b.
        if (at < size) ++at;
    } else {
        while (at < size && !IsBlank(line[at])) program += line[at++];
    }
    arguments.push_back(program);

    for (;;) {
        while (at < size && IsBlank(line[at])) ++at;
        if (at >= size) break;
        std::string argument;
        bool quoted = false;
        // Quotes may open and close within an argument, so a" "b is one argument, and "" alone
        // yields an empty one.
        while (at < size && (quoted || !IsBlank(line[at]))) {
            if (line[at] == '\\') {
                size_t slashes = 0;
                while (at < size && line[at] == '\\') ++slashes, ++at;
                if (at < size && line[at] == '"') {
                    argument.append(slashes / 2, '\\');
                    // An odd count uses up the quote here. After an even count the quote stays for
                    // the next round, which toggles or doubles it.
                    if (slashes % 2) {
                        argument += '"';
                        ++at;
                    }
                } else {
                    argument.append(slashes, '\\');
                }
                continue;
            }
            if (line[at] == '"') {
                if (quoted && at + 1 < size && line[at + 1] == '"') {
                    argument += '"';
                    at += 2;
                    continue;
                }
                quoted = !quoted;
                ++at;
                continue;
            }
            argument += line[at++];
        }
        arguments.push_back(argument);
    }
    return arguments;
}

std::string QuoteArgument(const std::string& argument) {
    // Backslashes alone need no quoting, as the splitter keeps them literal unless a quote
    // follows.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    size_t slashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') {
            quoted.append(slashes * 2 + 1, '\\');
        } else {
            quoted.append(slashes, '\\');
        }
        slashes = 0;
        quoted += c;
    }
    quoted.append(slashes * 2, '\\');
    return quoted + "\"";
}

}  // namespace k32

extern "C" {

// The command line of this process, rebuilt from its arguments.
LPSTR WINAPI GetCommandLineA(void) {
    static std::once_flag once;
    static std::string* line = nullptr;
    std::call_once(once, [] {
        // Never freed here, so the returned pointer stays valid; all callers share one writable
        // buffer.
        line = new std::string;
        int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        std::string raw;
        char buffer[4096];
        ssize_t count;
        while ((count = ::read(fd, buffer, sizeof(buffer))) > 0) raw.append(buffer, static_cast<size_t>(count));
        ::close(fd);
        size_t start = 0;
        bool first = true;
        while (start < raw.size()) {
            size_t end = raw.find('\0', start);
            if (end == std::string::npos) end = raw.size();
            std::string argument = raw.substr(start, end - start);
            // The program is only wrapped in quotes, since escaping would add backslashes that the
            // splitter keeps.
            if (!first) *line += ' ';
            *line += first && argument.find_first_of(" \t") != std::string::npos ? "\"" + argument + "\""
                     : first                                                    ? argument
                                                                                : k32::QuoteArgument(argument);
            first = false;
            start = end + 1;
        }
    });
    return line->data();
}

}  // extern "C"
