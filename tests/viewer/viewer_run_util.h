// Helpers of the suites that run the built VantEscp against writer processes: starting
// the viewer, waiting, and reading back what it printed.
#pragma once

#include <gtest/gtest.h>
#include <os/machine.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "EsClient.h"

namespace teskpx::test {

inline HANDLE StartViewer(const std::vector<std::string>& args) {
    std::string commandLine = "VantEscp";
    for (const auto& arg : args) commandLine += " \"" + arg + "\"";
    std::vector<char> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    std::string program = os::ToWindowsPath(VANTESCP_PATH);
    if (!CreateProcessA(program.c_str(), buffer.data(), NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info)) {
        return NULL;
    }
    CloseHandle(info.hThread);
    return info.hProcess;
}

template <typename Condition>
inline bool WaitFor(Condition condition, int timeoutMs = 20000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (condition()) return true;
        Sleep(10);
    }
    return condition();
}

struct ReadLine {
    uint32_t pid;
    uint32_t sequence;
    char kind;
    int writer, thread, line;
};

struct ViewerOutput {
    std::vector<ReadLine> lines;
    std::vector<std::string> notes;
};

// Entry lines read "[-]SSSSS.UUUUUU PID SEQ K TEXT"; the viewer's notes begin "-- ".
inline ViewerOutput ParseOutput(const std::string& path) {
    ViewerOutput output;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        if (text.rfind("-- ", 0) == 0) {
            output.notes.push_back(text);
            continue;
        }
        size_t start = text.find_first_not_of(" -");
        if (start == std::string::npos) continue;
        std::istringstream fields(text.substr(start));
        std::string time;
        ReadLine line{};
        if (!(fields >> time >> line.pid >> line.sequence >> line.kind)) continue;
        size_t at = text.rfind("writer ");
        int consumed = 0;
        if (at == std::string::npos ||
            std::sscanf(text.c_str() + at, "writer %d thread %d line %d%n", &line.writer, &line.thread, &line.line,
                        &consumed) != 3 ||
            at + static_cast<size_t>(consumed) != text.size()) {
            continue;
        }
        output.lines.push_back(line);
    }
    return output;
}

inline bool HasNote(const ViewerOutput& output, const std::string& part) {
    for (const auto& note : output.notes) {
        if (note.find(part) != std::string::npos) return true;
    }
    return false;
}

inline char KindOfLine(int n) { return n % 5 == 0 ? 'e' : n % 5 == 1 ? 'w' : 't'; }

// Checks that no line was read twice, that each writer thread's lines came in order
// (by line number and by sequence) and with their class; returns how many were read.
inline size_t CheckOnceAndInOrder(const ViewerOutput& output) {
    std::map<std::pair<int, int>, std::pair<int, uint32_t>> last;  // (writer, thread) -> (line, sequence)
    for (const ReadLine& read : output.lines) {
        auto key = std::make_pair(read.writer, read.thread);
        EXPECT_EQ(read.kind, KindOfLine(read.line));
        auto it = last.find(key);
        if (it != last.end()) {
            EXPECT_GT(read.line, it->second.first) << "writer " << read.writer << " thread " << read.thread;
            EXPECT_GT(read.sequence, it->second.second);
        }
        last[key] = {read.line, read.sequence};
    }
    return output.lines.size();
}

}  // namespace teskpx::test
