// How the viewer shows entries and its own notes: time, process id, sequence,
// class and text; errors and warnings coloured when the output is a terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "ring_reader.h"

namespace vantescp {

struct PrintOptions {
    bool color = false;                // ANSI colours for errors, warnings and notes
    bool errorsOnly = false;           // only errors and warnings
    std::optional<uint32_t> pid;       // only this process
};

class LinePrinter {
public:
    LinePrinter(std::FILE* out, PrintOptions options, int64_t counterFrequency);

    ~LinePrinter();
    LinePrinter(const LinePrinter&) = delete;
    LinePrinter& operator=(const LinePrinter&) = delete;

    // Prints the entry when the filters let it through; returns whether it did. Lines
    // are gathered and written to the stream in large pieces: Flush before the stream
    // is flushed or closed.
    bool Print(const Entry& entry);
    // Writes the lines gathered so far to the stream.
    void Flush();
    // A note of the viewer's own ("-- ..."), never filtered; written at once, after the
    // lines before it.
    void Note(const std::string& text);

    // The text of an entry made safe for a terminal: no trailing line end, control
    // characters shown as \xNN.
    static std::string Clean(const std::string& text);

private:
    std::FILE* m_out;
    PrintOptions m_options;
    int64_t m_frequency;
    std::optional<int64_t> m_firstCounter;  // times are shown relative to the first entry
    // Lines not yet written to the stream, printed straight into it: fewer than the
    // limit at which it is written out, with room for one more line behind them.
    std::unique_ptr<char[]> m_pending;
    size_t m_pendingSize = 0;
};

}  // namespace vantescp
