// Timing, medians and the figure lines the benchmarks print.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct BenchOptions {
    std::string appPath;          // Tandrel64.exe
    std::string floorDialogPath;  // the minimal dialog program
    std::string floorStartupPath; // the minimal dialog with the steps start-up must take
    std::string only;             // run only this figure ("" for all)
    DWORD dwIdleSeconds = 60;
    int cRefreshPairs = 400;
    int cClickPairs = 1000;
    int cFootprintRefreshes = 10000;
    int cStartupRuns = 15;
};

// Microseconds since an arbitrary start.
double NowMicroseconds();

double Median(std::vector<double> samples);

// Prints one figure with its target and verdict; the run fails if any
// figure failed. A verdict reads a figure against the least its steps cost
// when done plainly, so a failure means a regression.
class CReport {
public:
    void Ratio(const char* pszName, const char* pszWhat, double dMeasured, const char* pszFloor,
               double dFloor, const char* pszUnit, double dTarget, const std::string& detail);
    // A ratio printed for information, with no verdict.
    void InfoRatio(const char* pszName, const char* pszWhat, double dMeasured, const char* pszFloor,
                   double dFloor, const char* pszUnit);
    void Check(const char* pszName, const std::string& text, bool bPass);
    void Info(const char* pszName, const std::string& text);
    void Skipped(const char* pszName, const std::string& reason);

    int ExitCode() const { return m_cFailed == 0 ? 0 : 1; }
    int Failed() const { return m_cFailed; }

private:
    int m_cFailed = 0;
};

std::string Format(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

void RunRefreshAndClick(const BenchOptions& options, CReport* pReport);
void RunFootprint(const BenchOptions& options, CReport* pReport);
void RunStartup(const BenchOptions& options, CReport* pReport);
void RunIdle(const BenchOptions& options, CReport* pReport);
void RunSize(const BenchOptions& options, CReport* pReport);
