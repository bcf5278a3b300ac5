#include "DebugTrace.h"

#ifndef NDEBUG
#include <windows.h>
#include <stdarg.h>
#include <stdio.h>

void DebugTrace(const char* pszFormat, ...) {
    char szText[512];
    va_list args;
    va_start(args, pszFormat);
    // The runtime's own vsnprintf; %ls takes a wide string there as in C.
    _vsnprintf(szText, sizeof(szText) - 1, pszFormat, args);
    va_end(args);
    szText[sizeof(szText) - 1] = '\0';
    OutputDebugStringA(szText);
}
#endif
