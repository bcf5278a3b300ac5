// The real program at the display scale of its prefix, measured from
// outside, against the same program measured in a 96-DPI prefix:
//   dpi_tests EXE --record=FILE    in a 96-DPI prefix: the window as the
//                                  template and the bitmaps make it, its
//                                  measures written to FILE
//   dpi_tests EXE --against=FILE   in a prefix of another DPI: the window laid
//                                  out natively at that scale, against FILE's
// The test itself is per-monitor aware, so that it sees the window in the
// display's own pixels whatever the program declares.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AppProcess.h"
#include "SimClient.h"
#include "resource.h"

namespace {

std::string g_exePath;
std::string g_recordPath;
std::string g_againstPath;

// The controls that show a text, with the part of their width that the
// text may take: all of it for a static, less the box and the gap beside it
// for a checkbox (13 and 3 px at 96 DPI), less the edges for a push button
// (3 px each side).
struct TextControl {
    int id;
    int nReservedAt96;
};
const TextControl kTextControls[] = {
    {IDOK, 6},
    {IDC_SPATIAL, 16},
    {IDC_NATURAL_BASS, 16},
    {IDC_BASS_BOOST_LABEL, 0},
    {IDC_BASS_BOOST_VALUE, 0},
    {IDC_LICENSE_NOTE, 0},
};

// Measures of the window, as seen from outside.
struct Measures {
    UINT uDpi = 0;       // GetDpiForWindow; 0 where there is none
    SIZE client = {};    // the dialog's client area
    SIZE logo = {};      // the logo control, which takes its bitmap's size
    int nColours = 0;    // distinct colours of the client area, logo left out
    SIZE ink = {};       // what the license note's text covers on the screen
    int nFontHeight = 0; // the dialog font's height at the window's DPI
    // Per text control: the text's width in that font, and the room for it.
    std::map<int, std::pair<int, int>> texts;
    std::map<int, std::string> names;
};

// The user32 functions of later Windows versions than the one the tests
// build for, loaded where they exist.
UINT WindowDpi(HWND hWnd) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    auto pfn = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
    return pfn != nullptr ? pfn(hWnd) : 0;
}

void BecomeDpiAware() {
    using SetContextFn = BOOL(WINAPI*)(HANDLE);
    auto pfn = reinterpret_cast<SetContextFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("user32.dll"), "SetProcessDpiAwarenessContext")));
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    if (pfn == nullptr || !pfn(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) {
        SetProcessDPIAware();
    }
}

UINT SystemDpi() {
    HDC hScreen = GetDC(nullptr);
    const int nDpi = GetDeviceCaps(hScreen, LOGPIXELSY);
    ReleaseDC(nullptr, hScreen);
    return static_cast<UINT>(nDpi);
}

// The program's resources, read as data.
class CExeResources {
public:
    explicit CExeResources(const std::string& exePath)
        : m_hModule(LoadLibraryExA(WindowsPath(exePath.c_str()).c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~CExeResources() {
        if (m_hModule != nullptr) {
            FreeLibrary(m_hModule);
        }
    }
    CExeResources(const CExeResources&) = delete;
    CExeResources& operator=(const CExeResources&) = delete;

    const BYTE* Find(int id, LPCWSTR pszType, DWORD* pcb = nullptr) const {
        HRSRC hInfo = m_hModule ? FindResourceW(m_hModule, MAKEINTRESOURCEW(id), pszType) : nullptr;
        HGLOBAL hData = hInfo ? LoadResource(m_hModule, hInfo) : nullptr;
        if (pcb != nullptr) {
            *pcb = hInfo ? SizeofResource(m_hModule, hInfo) : 0;
        }
        return hData ? static_cast<const BYTE*>(LockResource(hData)) : nullptr;
    }

    // A bitmap resource's size; zero when there is none.
    SIZE BitmapSize(int id) const {
        SIZE size = {};
        const BYTE* pb = Find(id, MAKEINTRESOURCEW(2)); // RT_BITMAP
        if (pb != nullptr) {
            BITMAPINFOHEADER header;
            memcpy(&header, pb, sizeof(header));
            size.cx = header.biWidth;
            size.cy = header.biHeight < 0 ? -header.biHeight : header.biHeight;
        }
        return size;
    }

    // The dialog template's font (an extended template with DS_SETFONT):
    // its point size and face; false when it has none.
    bool DialogFont(int id, int* pnPoints, std::wstring* pFace) const {
        DWORD cb = 0;
        const BYTE* pb = Find(id, MAKEINTRESOURCEW(5), &cb); // RT_DIALOG
        if (pb == nullptr || cb < 26) {
            return false;
        }
        WORD aw[2];
        memcpy(aw, pb, sizeof(aw));
        DWORD dwStyle;
        memcpy(&dwStyle, pb + 12, sizeof(dwStyle));
        if (aw[0] != 1 || aw[1] != 0xFFFF || !(dwStyle & DS_SETFONT)) {
            return false;
        }
        // After the fixed part: menu, class (each none, an ordinal or a
        // string), the title, then the font.
        std::vector<WCHAR> words((cb - 26) / sizeof(WCHAR));
        memcpy(words.data(), pb + 26, words.size() * sizeof(WCHAR));
        size_t i = 0;
        auto skip = [&](bool bMayBeOrdinal) {
            if (i < words.size() && bMayBeOrdinal && words[i] == 0xFFFF) {
                i += 2;
                return;
            }
            while (i < words.size() && words[i] != 0) {
                ++i;
            }
            ++i;
        };
        skip(true);
        skip(true);
        skip(false);
        if (i + 3 >= words.size()) {
            return false;
        }
        *pnPoints = words[i];
        i += 3; // points, weight, italic and charset
        pFace->clear();
        while (i < words.size() && words[i] != 0) {
            *pFace += words[i++];
        }
        return !pFace->empty();
    }

private:
    HMODULE m_hModule;
};

// A control's place in the dialog's client area.
RECT ClientPlace(HWND hDlg, HWND hControl) {
    RECT rc = {};
    GetWindowRect(hControl, &rc);
    MapWindowPoints(nullptr, hDlg, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

// The dialog's client area as the screen shows it, one 0x00RRGGBB a pixel.
struct Capture {
    int cx = 0, cy = 0;
    std::vector<DWORD> pixels;
    DWORD At(int x, int y) const { return pixels[static_cast<size_t>(y) * cx + x] & 0xFFFFFF; }
};

bool CaptureClient(HWND hDlg, Capture* pCapture) {
    RECT rc = {};
    GetClientRect(hDlg, &rc);
    POINT origin = {0, 0};
    ClientToScreen(hDlg, &origin);
    const int cx = rc.right, cy = rc.bottom;
    if (cx <= 0 || cy <= 0) {
        return false;
    }
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof(header);
    header.biWidth = cx;
    header.biHeight = -cy;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    HDC hScreen = GetDC(nullptr);
    void* pvBits = nullptr;
    HBITMAP hBitmap = CreateDIBSection(hScreen, reinterpret_cast<BITMAPINFO*>(&header),
                                       DIB_RGB_COLORS, &pvBits, nullptr, 0);
    bool bDone = false;
    if (hBitmap != nullptr) {
        HDC hMemory = CreateCompatibleDC(hScreen);
        HGDIOBJ hOld = SelectObject(hMemory, hBitmap);
        bDone = BitBlt(hMemory, 0, 0, cx, cy, hScreen, origin.x, origin.y, SRCCOPY) != FALSE;
        GdiFlush();
        const auto* pdw = static_cast<const DWORD*>(pvBits);
        pCapture->cx = cx;
        pCapture->cy = cy;
        pCapture->pixels.assign(pdw, pdw + static_cast<size_t>(cx) * cy);
        SelectObject(hMemory, hOld);
        DeleteDC(hMemory);
        DeleteObject(hBitmap);
    }
    ReleaseDC(nullptr, hScreen);
    return bDone;
}

// Distinct colours outside a rectangle: a window drawn at the display's
// scale has the colours its drawing uses, one stretched from a smaller
// bitmap many blends of them.
int CountColours(const Capture& capture, const RECT& rcLeftOut) {
    std::set<DWORD> colours;
    for (int y = 0; y < capture.cy; ++y) {
        for (int x = 0; x < capture.cx; ++x) {
            if (x < rcLeftOut.left || x >= rcLeftOut.right || y < rcLeftOut.top ||
                y >= rcLeftOut.bottom) {
                colours.insert(capture.At(x, y));
            }
        }
    }
    return static_cast<int>(colours.size());
}

// The extent of what is drawn in a rectangle: every pixel that is not of
// its most common colour, the background.
SIZE InkExtent(const Capture& capture, const RECT& rc) {
    std::map<DWORD, int> counts;
    const int left = std::max(0L, rc.left), top = std::max(0L, rc.top);
    const int right = std::min<long>(capture.cx, rc.right);
    const int bottom = std::min<long>(capture.cy, rc.bottom);
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            ++counts[capture.At(x, y)];
        }
    }
    DWORD dwBackground = 0;
    int nMost = -1;
    for (const auto& count : counts) {
        if (count.second > nMost) {
            nMost = count.second;
            dwBackground = count.first;
        }
    }
    int x0 = right, y0 = bottom, x1 = left - 1, y1 = top - 1;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            if (capture.At(x, y) != dwBackground) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
    }
    if (x1 < x0) {
        return {0, 0}; // nothing drawn, or the rectangle is off the capture
    }
    return {x1 - x0 + 1, y1 - y0 + 1};
}

// The window's measures. The dialog's font lives in the program's process;
// the test makes the same one, from the template at the window's DPI, as
// the dialog manager does.
bool Measure(const CAppProcess& app, const CExeResources& resources, Measures* pM) {
    HWND hDlg = app.Dialog();
    pM->uDpi = WindowDpi(hDlg);
    RECT rc = {};
    GetClientRect(hDlg, &rc);
    pM->client = {rc.right, rc.bottom};
    const RECT rcLogo = ClientPlace(hDlg, app.Item(IDC_LOGO));
    pM->logo = {rcLogo.right - rcLogo.left, rcLogo.bottom - rcLogo.top};
    // Once it is drawn whole: the same picture twice, a quarter of a second
    // apart.
    Capture capture, previous;
    if (!WaitUntil(
            [&] {
                previous = std::move(capture);
                return CaptureClient(hDlg, &capture) && capture.cx == previous.cx &&
                       capture.cy == previous.cy && capture.pixels == previous.pixels;
            },
            kAppStuckMs, 250)) {
        ADD_FAILURE() << "no capture of the window that stays the same";
        return false;
    }
    pM->nColours = CountColours(capture, rcLogo);
    pM->ink = InkExtent(capture, ClientPlace(hDlg, app.Item(IDC_LICENSE_NOTE)));

    int nPoints = 0;
    std::wstring face;
    if (!resources.DialogFont(IDD_SETTINGS, &nPoints, &face)) {
        ADD_FAILURE() << "the dialog template names no font";
        return false;
    }
    const UINT uDpi = pM->uDpi != 0 ? pM->uDpi : 96;
    LOGFONTW lf = {};
    lf.lfHeight = -MulDiv(nPoints, static_cast<int>(uDpi), 72);
    lf.lfCharSet = DEFAULT_CHARSET;
    wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    pM->nFontHeight = -lf.lfHeight;
    HFONT hFont = CreateFontIndirectW(&lf);
    HDC hdc = CreateCompatibleDC(nullptr);
    HGDIOBJ hOld = SelectObject(hdc, hFont);
    for (const TextControl& control : kTextControls) {
        std::string text;
        if (!ReadText(app.Item(control.id), &text)) {
            ADD_FAILURE() << "control " << control.id << " did not answer";
            return false;
        }
        SIZE extent = {};
        GetTextExtentPoint32A(hdc, text.c_str(), static_cast<int>(text.size()), &extent);
        RECT rcControl = {};
        GetClientRect(app.Item(control.id), &rcControl);
        const int nRoom =
            rcControl.right - MulDiv(control.nReservedAt96, static_cast<int>(uDpi), 96);
        pM->texts[control.id] = {extent.cx, nRoom};
        pM->names[control.id] = text;
    }
    SelectObject(hdc, hOld);
    DeleteDC(hdc);
    DeleteObject(hFont);
    return true;
}

bool Write(const std::string& path, const Measures& m) {
    FILE* pf = fopen(WindowsPath(path.c_str()).c_str(), "w");
    if (pf == nullptr) {
        return false;
    }
    fprintf(pf, "dpi %u\nclient %ld %ld\nlogo %ld %ld\ncolours %d\nfont %d\nink %ld %ld\n", m.uDpi,
            m.client.cx, m.client.cy, m.logo.cx, m.logo.cy, m.nColours, m.nFontHeight, m.ink.cx,
            m.ink.cy);
    for (const auto& text : m.texts) {
        fprintf(pf, "text %d %d %d\n", text.first, text.second.first, text.second.second);
    }
    return fclose(pf) == 0;
}

bool Read(const std::string& path, Measures* pM) {
    FILE* pf = fopen(WindowsPath(path.c_str()).c_str(), "r");
    if (pf == nullptr) {
        return false;
    }
    char szLine[128];
    int cFields = 0;
    while (fgets(szLine, sizeof(szLine), pf) != nullptr) {
        int a = 0, b = 0, c = 0;
        cFields += sscanf(szLine, "dpi %u", &pM->uDpi) == 1;
        if (sscanf(szLine, "client %d %d", &a, &b) == 2) {
            pM->client = {a, b};
            ++cFields;
        }
        if (sscanf(szLine, "logo %d %d", &a, &b) == 2) {
            pM->logo = {a, b};
            ++cFields;
        }
        cFields += sscanf(szLine, "colours %d", &pM->nColours) == 1;
        cFields += sscanf(szLine, "font %d", &pM->nFontHeight) == 1;
        if (sscanf(szLine, "ink %d %d", &a, &b) == 2) {
            pM->ink = {a, b};
            ++cFields;
        }
        if (sscanf(szLine, "text %d %d %d", &a, &b, &c) == 3) {
            pM->texts[a] = {b, c};
        }
    }
    fclose(pf);
    return cFields == 6;
}

std::string Describe(const Measures& m) {
    char sz[200];
    snprintf(sz, sizeof(sz),
             "DPI %u, client %ldx%ld, logo %ldx%ld, %d colours, font %d px, license note drawn "
             "%ldx%ld",
             m.uDpi, m.client.cx, m.client.cy, m.logo.cx, m.logo.cy, m.nColours, m.nFontHeight,
             m.ink.cx, m.ink.cy);
    return sz;
}

// Within 4 % of a times the scale, at least 1 px: what the rounding of
// dialog units and font sizes leaves.
::testing::AssertionResult Scaled(const char* pszWhat, long lGot, long lAt96, double dScale) {
    const double dWant = lAt96 * dScale;
    const double dSlack = std::max(1.0, dWant * 0.04);
    if (std::fabs(lGot - dWant) <= dSlack) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << pszWhat << " is " << lGot << " px, " << lAt96
                                         << " px at 96 DPI; " << dWant << " wanted";
}

class DpiTest : public ::testing::Test {
protected:
    CSimClient sim;
    CAppProcess app;
    CExeResources resources{g_exePath};
    Measures m;

    void SetUp() override {
        ASSERT_TRUE(sim.Connect()) << "the driver stand-in is not running";
        ASSERT_TRUE(sim.Reset());
        // The window once it shows the driver's state: its logo is there.
        ASSERT_TRUE(app.Start(g_exePath));
        ASSERT_TRUE(WaitUntil(
            [&] {
                LRESULT lImage = 0;
                return SendWithin(app.Item(IDC_LOGO), STM_GETIMAGE, IMAGE_BITMAP, 0, &lImage) &&
                       lImage != 0;
            },
            kAppStuckMs))
            << "the window shows no logo";
        ASSERT_TRUE(Measure(app, resources, &m));
        printf("%s\n", Describe(m).c_str());
    }
    void TearDown() override {
        if (app.IsRunning()) {
            app.Close(kAppStuckMs);
        }
    }

    // The logo's size must be one of the bitmaps', scaled.
    ::testing::AssertionResult LogoIsABitmapScaledBy(double dScale) {
        for (int id : {IDB_LOGO_HOME_THEATER, IDB_LOGO_SOUND_ROOM}) {
            const SIZE bitmap = resources.BitmapSize(id);
            if (bitmap.cx != 0 && std::lround(bitmap.cx * dScale) == m.logo.cx &&
                std::lround(bitmap.cy * dScale) == m.logo.cy) {
                return ::testing::AssertionSuccess();
            }
        }
        const SIZE bitmap = resources.BitmapSize(IDB_LOGO_HOME_THEATER);
        return ::testing::AssertionFailure()
               << "the logo is " << m.logo.cx << "x" << m.logo.cy << " where its bitmap of "
               << bitmap.cx << "x" << bitmap.cy << " scaled by " << dScale << " would be "
               << std::lround(bitmap.cx * dScale) << "x" << std::lround(bitmap.cy * dScale);
    }
};

TEST_F(DpiTest, At96TheWindowIsLaidOutAsItsResources) {
    if (g_recordPath.empty()) {
        GTEST_SKIP() << "no --record=FILE: this prefix is checked against one at 96 DPI";
    }
    ASSERT_EQ(SystemDpi(), 96u) << "the reference run needs a 96-DPI prefix";
    EXPECT_EQ(m.uDpi, 96u);
    EXPECT_TRUE(LogoIsABitmapScaledBy(1.0));
    ASSERT_TRUE(Write(g_recordPath, m)) << "cannot write " << g_recordPath;
}

class ScaledDpiTest : public DpiTest {
protected:
    Measures at96;
    double dScale = 1.0;

    void SetUp() override {
        if (g_againstPath.empty()) {
            GTEST_SKIP() << "no --against=FILE of a 96-DPI run";
        }
        ASSERT_TRUE(Read(g_againstPath, &at96))
            << "no measures of the 96-DPI run in " << g_againstPath;
        ASSERT_NE(SystemDpi(), 96u) << "this prefix is not scaled: LogPixels is 96";
        dScale = SystemDpi() / 96.0;
        DpiTest::SetUp();
        printf("at 96 DPI: %s\n", Describe(at96).c_str());
    }
};

// Laid out by the program at the display's DPI, not drawn at 96 and
// stretched by the system.
TEST_F(ScaledDpiTest, TheWindowIsAtTheDisplaysDpi) {
    EXPECT_EQ(m.uDpi, SystemDpi()) << "the window is at another DPI than the display's";
}

// The text as drawn: the license note, the longest, covers 1.5 times the
// width and height it covers at 96 DPI.
TEST_F(ScaledDpiTest, ClientAreaAndTextScaleWithTheDisplay) {
    EXPECT_TRUE(Scaled("the client area's width", m.client.cx, at96.client.cx, dScale));
    EXPECT_TRUE(Scaled("the client area's height", m.client.cy, at96.client.cy, dScale));
    EXPECT_TRUE(Scaled("the license note's drawn width", m.ink.cx, at96.ink.cx, dScale));
    EXPECT_TRUE(Scaled("the license note's drawn height", m.ink.cy, at96.ink.cy, dScale));
}

// Each text inside its control. Wine measures "Bass Boost" wider than it
// draws it, 1 px past its label at 96 DPI already (see docs/wine10.md); a text
// that does not fit at 96 may not fit by as much, within the rounding.
TEST_F(ScaledDpiTest, TextsFitTheirControls) {
    for (const TextControl& control : kTextControls) {
        const auto& text = m.texts[control.id];
        const auto& text96 = at96.texts[control.id];
        const double dShare = double(text.first) / std::max(1, text.second);
        const double dShare96 = double(text96.first) / std::max(1, text96.second);
        EXPECT_TRUE(dShare <= 1.0 || dShare <= dShare96 * 1.04)
            << "\"" << m.names[control.id] << "\" (control " << control.id << ") is " << text.first
            << " px wide in " << text.second << " px; at 96 DPI " << text96.first << " in "
            << text96.second;
    }
}

TEST_F(ScaledDpiTest, LogoScalesWithTheDisplay) {
    EXPECT_TRUE(Scaled("the logo's width", m.logo.cx, at96.logo.cx, dScale));
    EXPECT_TRUE(Scaled("the logo's height", m.logo.cy, at96.logo.cy, dScale));
    EXPECT_TRUE(LogoIsABitmapScaledBy(dScale));
}

// A stretched bitmap blends every pair of neighbouring colours; a window
// drawn at the display's scale keeps about the colours it has at 96 DPI
// (its text's smoothing has the same steps at any size), here some 1.3
// times as many against 5 times as many stretched.
TEST_F(ScaledDpiTest, TheWindowIsCrisp) {
    EXPECT_LE(m.nColours, at96.nColours * 2)
        << "the window has " << m.nColours << " colours, " << at96.nColours << " at 96 DPI";
}

} // namespace

int main(int argc, char** argv) {
    BecomeDpiAware();
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--record=", 0) == 0) {
            g_recordPath = arg.substr(9);
        } else if (arg.rfind("--against=", 0) == 0) {
            g_againstPath = arg.substr(10);
        } else {
            g_exePath = arg;
        }
    }
    if (g_exePath.empty()) {
        fprintf(stderr, "usage: dpi_tests EXE --record=FILE | --against=FILE\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
