// The trace hook: printf-style texts for a debugger's output window. It
// compiles to nothing in release builds.
#pragma once

#ifdef NDEBUG
inline void DebugTrace(const char*, ...) {}
#else
void DebugTrace(const char* pszFormat, ...);
#endif
