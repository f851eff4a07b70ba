// Delivery of debugger output to the machine's sink (see os::SetDebugSink).
#pragma once

namespace os {

// Hands `text` to the capture function when one is set, else to standard error when
// TESKPX_DEBUG_OUTPUT=stderr, else drops it.
void DeliverDebugOutput(const char* text);

// True when debugger output goes anywhere.
bool HasDebugListener();

}  // namespace os
