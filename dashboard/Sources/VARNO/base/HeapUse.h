#pragma once

// The C library's heap over a long run. The app's worker pools build what
// the GUI thread keeps (a decoded library, an engine's answer) and the GUI
// thread frees it later, into the arena of the thread that made it; each
// arena so holds free memory of its own that the others cannot use.
namespace HeapUse {

// Two malloc arenas at most, in place of eight per processor. Call once at
// start-up, before any other thread runs.
void limitArenas();

} // namespace HeapUse
