#pragma once
// Running out of memory is fatal: the program says so in a message box and ends at once with
// exit code -1. Operations that can do without (packing a whole recording on the save's worker)
// catch std::bad_alloc themselves; only an allocation failure nobody catches ends the program.

namespace zaq {

// Call once, after the QApplication exists.
void installOutOfMemoryHandler();

}  // namespace zaq
