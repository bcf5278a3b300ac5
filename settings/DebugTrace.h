// The trace hook: printf-style texts for a debugger's output window. It
// compiles to nothing in release builds, where the compiler still checks its
// format strings against the arguments.
#pragma once

#define DEBUG_TRACE_FORMAT __attribute__((format(printf, 1, 2)))

#ifdef NDEBUG
DEBUG_TRACE_FORMAT inline void DebugTrace(const char*, ...) {}
#else
DEBUG_TRACE_FORMAT void DebugTrace(const char* pszFormat, ...);
#endif
