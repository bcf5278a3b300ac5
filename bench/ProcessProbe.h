// What a process holds (kernel handles, GDI and USER objects, private bytes),
// read from inside it or from another process.
//
// Wine 8 answers GetProcessHandleCount, GetGuiResources and PrivateUsage with
// 0, so each figure falls back to a count that Wine does keep: the system
// handle list, the process's GDI handle table, its windows, and its private
// committed pages. Each figure says where it came from.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct Footprint {
    DWORD dwHandles = 0;
    DWORD dwGdiObjects = 0;
    DWORD dwUserObjects = 0;
    SIZE_T cbPrivate = 0;

    // How each figure was taken, for the printout.
    const char* pszHandlesFrom = "";
    const char* pszGdiFrom = "";
    const char* pszUserFrom = "";
    const char* pszPrivateFrom = "";

    // What the documented calls themselves answered.
    DWORD dwReportedHandles = 0;
    DWORD dwReportedGdi = 0;
    DWORD dwReportedUser = 0;
    SIZE_T cbReportedPrivate = 0;
};

// hProcess needs PROCESS_QUERY_INFORMATION and PROCESS_VM_READ. False when a
// figure could not be taken at all.
bool MeasureFootprint(HANDLE hProcess, DWORD dwProcessId, Footprint* pFootprint);

// The values of the process's open handles, from the system handle list.
std::vector<ULONG_PTR> HandleValues(DWORD dwProcessId);

// "File \\Device\\...", "Event", ...: what a handle of this process is.
std::string DescribeOwnHandle(ULONG_PTR ulHandle);

// CPU time (kernel and user) that the process has used, in 100 ns units, from
// the system's process list: Wine 8 answers GetProcessTimes for another
// process with figures that do not move.
bool ProcessCpuTime(DWORD dwProcessId, ULONGLONG* pull100ns);

// The figures and their sources on one line.
std::string DescribeFootprint(const Footprint& footprint);
