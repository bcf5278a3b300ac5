/*
 * Drives the settings dialog, with its real template and window procedure, through messages and
 * keys, and watches what comes out at the other end. Clicks and slider moves pass through the
 * dialog to the controller and on to the scripted driver, where they show as set requests; a close
 * shows as a quit message together with a raised g_bStopJackSense. The fixture opens the link and
 * reads the endpoint before it makes the window, then clears the request log, so that a test
 * starts from an empty one. A separate fake of the annotation service, installed for a single
 * window creation, shows how the slider gets its accessible name.
 */
#include <gtest/gtest.h>

#include "ScriptedController.h"

#include <oleacc.h>
#include <string>
#include <vector>
#include "AccessibleName.h"
#include "JackSense.h"
#include "SettingsDlg.h"
#include "TestDialog.h"

namespace {

// The annotation service as the tests stand in for it: it records what the
// dialog asks of it and answers as it is told.
class FakeAnnotationService : public IAccPropServices {
public:
    // Static because Create is called through a plain function pointer. It must point at a live
    // service before Create is installed, as Create uses it unchecked once s_hrCreate is a
    // success.
    static FakeAnnotationService* s_pCurrent;
    static HRESULT s_hrCreate;

    HRESULT hrAnswer = S_OK;
    // The service lives on the test's stack, so Release only counts. It starts at 0 and must be
    // back at 0 when the dialog is done with it.
    LONG cRefs = 0;
    int cCreated = 0;
    int cNamed = 0;
    HWND hwnd = nullptr;
    DWORD idObject = 0;
    // Starts at a value that is not CHILDID_SELF, which is 0; otherwise a naming call that never
    // came would look like a correct one.
    DWORD idChild = ~0u;
    GUID idProp = {};
    std::wstring name;

    static HRESULT WINAPI Create(REFCLSID rclsid, LPUNKNOWN pOuter, DWORD dwContext, REFIID riid,
                                 void** ppv) {
        // The identifiers as the platform's documentation gives them.
        const CLSID kAccPropServices = {
            0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
        const IID kIAccPropServices = {
            0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
        *ppv = nullptr;
        // The identifiers must match exactly and aggregation is refused, but the context need only
        // contain the in-process bit; other bits may be set beside it.
        if (!IsEqualGUID(rclsid, kAccPropServices) || !IsEqualGUID(riid, kIAccPropServices) ||
            pOuter != nullptr || (dwContext & CLSCTX_INPROC_SERVER) == 0) {
            return REGDB_E_CLASSNOTREG;
        }
        if (FAILED(s_hrCreate)) {
            return s_hrCreate;
        }
        ++s_pCurrent->cCreated;
        s_pCurrent->AddRef();
        *ppv = static_cast<IAccPropServices*>(s_pCurrent);
        return S_OK;
    }

    HRESULT WINAPI QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        // The comma expression takes the reference, fills the pointer and yields S_OK. IUnknown
        // alone is granted.
        return riid == IID_IUnknown ? (AddRef(), *ppv = this, S_OK) : E_NOINTERFACE;
    }
    ULONG WINAPI AddRef() override { return ULONG(++cRefs); }
    ULONG WINAPI Release() override { return ULONG(--cRefs); }

    HRESULT WINAPI SetHwndPropStr(HWND hwndIn, DWORD idObjectIn, DWORD idChildIn,
                                  MSAAPROPID idPropIn, LPCWSTR psz) override {
        ++cNamed;
        hwnd = hwndIn;
        idObject = idObjectIn;
        idChild = idChildIn;
        idProp = idPropIn;
        // A wide string cannot be built from a null pointer, so a null name is kept as readable
        // text that fails the comparison.
        name = psz != nullptr ? psz : L"(null)";
        return hrAnswer;
    }

    // Nothing else is asked of the service.
    HRESULT WINAPI SetPropValue(const BYTE*, DWORD, MSAAPROPID, VARIANT) override { return Bad(); }
    HRESULT WINAPI SetPropServer(const BYTE*, DWORD, const MSAAPROPID*, int, IAccPropServer*,
                                 AnnoScope) override {
        return Bad();
    }
    HRESULT WINAPI ClearProps(const BYTE*, DWORD, const MSAAPROPID*, int) override { return Bad(); }
    HRESULT WINAPI SetHwndProp(HWND, DWORD, DWORD, MSAAPROPID, VARIANT) override { return Bad(); }
    HRESULT WINAPI SetHwndPropServer(HWND, DWORD, DWORD, const MSAAPROPID*, int, IAccPropServer*,
                                     AnnoScope) override {
        return Bad();
    }
    HRESULT WINAPI ClearHwndProps(HWND, DWORD, DWORD, const MSAAPROPID*, int) override {
        return Bad();
    }
    HRESULT WINAPI ComposeHwndIdentityString(HWND, DWORD, DWORD, BYTE**, DWORD*) override {
        return Bad();
    }
    HRESULT WINAPI DecomposeHwndIdentityString(const BYTE*, DWORD, HWND*, DWORD*, DWORD*) override {
        return Bad();
    }
    HRESULT WINAPI SetHmenuProp(HMENU, DWORD, MSAAPROPID, VARIANT) override { return Bad(); }
    HRESULT WINAPI SetHmenuPropStr(HMENU, DWORD, MSAAPROPID, LPCWSTR) override { return Bad(); }
    HRESULT WINAPI SetHmenuPropServer(HMENU, DWORD, const MSAAPROPID*, int, IAccPropServer*,
                                      AnnoScope) override {
        return Bad();
    }
    HRESULT WINAPI ClearHmenuProps(HMENU, DWORD, const MSAAPROPID*, int) override { return Bad(); }
    HRESULT WINAPI ComposeHmenuIdentityString(HMENU, DWORD, BYTE**, DWORD*) override {
        return Bad();
    }
    HRESULT WINAPI DecomposeHmenuIdentityString(const BYTE*, DWORD, HMENU*, DWORD*) override {
        return Bad();
    }

    int cOtherCalls = 0;

private:
    // Shared end of the methods the dialog has no use for: the count lets a test assert that none
    // of them was called.
    HRESULT Bad() {
        ++cOtherCalls;
        return E_NOTIMPL;
    }
};
FakeAnnotationService* FakeAnnotationService::s_pCurrent = nullptr;
HRESULT FakeAnnotationService::s_hrCreate = S_OK;

} // namespace

// Screen and window are halved separately, each rounding down: 1920 / 2 - 411 / 2 = 960 - 205 =
// 755, where halving the difference would give 754. The 0xFFFF case shows that the low 16 bits
// count as unsigned: 65535 / 2 - 1 / 2 = 32767, while a signed reading would start from -1.
TEST(CentredPosition, HalvesOfScreenAndWindow) {
    const struct {
        int cxScreen, cyScreen, cx, cy;
        LONG x, y;
    } cases[] = {
        {1920, 1080, 411, 455, 755, 313},
        {1024, 768, 411, 455, 307, 157},
        {800, 600, 1001, 455, -100, 73},            // wider than the screen: negative x
        {0x10000 + 1920, 1080, 411, 455, 755, 313}, // metrics count by their low 16 bits
        {0xFFFF, 0xFFFF, 1, 1, 32767, 32767},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cxScreen << "x" << c.cyScreen);
        const POINT pt = CentredPosition(c.cxScreen, c.cyScreen, c.cx, c.cy);
        EXPECT_EQ(pt.x, c.x);
        EXPECT_EQ(pt.y, c.y);
    }
}

// The real template and SettingsDlgProc, with a controller over a scripted
// driver; whether a handler ran shows as a set request.
class SettingsDlgTest : public ScriptedControllerTest {
protected:
    HWND hDlg = nullptr;

    void SetUp() override {
        ASSERT_TRUE(info.m_Link.Open());
        ASSERT_EQ(info.GetDefaultDevEndpStringId(), S_OK);
        g_pEndpointInfo = &info;
        // An ASSERT inside NewDialog returns from NewDialog alone; this wrapper makes its failure
        // end the set-up too.
        ASSERT_NO_FATAL_FAILURE(NewDialog());
        // Drops what the set-up itself sent, so that tests look at their own requests.
        os.ioctls.clear();
    }
    void TearDown() override {
        // Cleared before the window goes, so that messages sent by its destruction find no
        // controller through this pointer. A thread handle a test left behind is therefore closed
        // here by hand.
        g_pEndpointInfo = nullptr;
        if (info.m_hThread != nullptr) {
            CloseHandle(info.m_hThread);
        }
        DestroyWindow(hDlg);
        // Takes the quit message of the destruction out of the queue, which would otherwise greet
        // the next test on this thread. The flag is lowered last, because the destruction raises
        // it.
        PumpMessages();
        g_bStopJackSense = 0;
    }

    // A fresh window, known to the controller as start-up makes it known.
    void NewDialog() {
        if (hDlg != nullptr) {
            DestroyWindow(hDlg); // runs the close sequence, whose quit is dropped
        }
        hDlg = CreateSettingsDialog(SettingsDlgProc);
        ASSERT_NE(hDlg, nullptr);
        info.m_hDlg = hDlg;
        PumpMessages();
        // Lowered after the old window's close sequence and the pumping, so a raised flag seen
        // later belongs to the new window.
        g_bStopJackSense = 0;
    }

    HWND Item(int id) const { return GetDlgItem(hDlg, id); }

    // A key as the message loop hands it over: to the dialog manager first.
    void Key(HWND hTarget, UINT vk) {
        for (UINT uMsg : {WM_KEYDOWN, WM_KEYUP}) {
            MSG msg = {hTarget, uMsg, vk, 0, 0, {0, 0}};
            // A true result means the dialog manager has dealt with the key, and dispatching it as
            // well would deliver it twice.
            if (!IsDialogMessageA(hDlg, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            // PumpMessages stands first so that it runs even when a quit was seen already; the
            // other way round, || would skip it and leave messages waiting.
            bQuitSeen = PumpMessages() || bQuitSeen;
        }
    }

    // Key empties the queue itself, so a quit it meets is remembered here until Closed asks.
    bool bQuitSeen = false;
    // Wants both signs of a close, the quit message and the raised flag. It forgets the quit but
    // leaves the flag up, so a test that checks for a second close must lower the flag in between.
    bool Closed() {
        const bool bQuit = PumpMessages() || bQuitSeen;
        bQuitSeen = false;
        return bQuit && g_bStopJackSense.load() == 1;
    }
};

TEST_F(SettingsDlgTest, CentresItselfWhenCreated) {
    RECT rc;
    GetWindowRect(hDlg, &rc);
    // The expected place comes from CentredPosition, whose arithmetic has its own test; what is
    // checked here is that the window was really moved there, using its actual size.
    const POINT pt = CentredPosition(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                                     rc.right - rc.left, rc.bottom - rc.top);
    EXPECT_EQ(rc.left, pt.x);
    EXPECT_EQ(rc.top, pt.y);
}

TEST_F(SettingsDlgTest, OkCloses) {
    SendMessageA(hDlg, WM_COMMAND, IDOK, reinterpret_cast<LPARAM>(Item(IDOK)));
    EXPECT_TRUE(Closed());
    // Also false for a window that no longer exists, so this holds whether the close hides or
    // destroys it.
    EXPECT_FALSE(IsWindowVisible(hDlg));
    EXPECT_EQ(driver.CountSets(), 0u); // closing sends nothing
}

TEST_F(SettingsDlgTest, EnterClosesWhereverTheFocusIs) {
    for (int idFocus : {IDOK, IDC_SPATIAL, IDC_NATURAL_BASS, IDC_BASS_BOOST}) {
        SCOPED_TRACE(idFocus);
        // The previous pass closed its window, so each focus position starts with a new one.
        ASSERT_NO_FATAL_FAILURE(NewDialog());
        SetFocus(Item(idFocus));
        Key(Item(idFocus), VK_RETURN);
        EXPECT_TRUE(Closed());
    }
    // The log is not cleared between passes, so this covers them all: Enter on a check box must
    // close the dialog and not toggle the box.
    EXPECT_EQ(driver.CountSets(), 0u);
}

TEST_F(SettingsDlgTest, EscapeAndOtherCommandsDoNothing) {
    SetFocus(Item(IDC_NATURAL_BASS));
    // The dialog manager turns Escape into an IDCANCEL command, the same one the loop below sends
    // directly.
    Key(Item(IDC_NATURAL_BASS), VK_ESCAPE);
    EXPECT_FALSE(Closed());
    EXPECT_TRUE(IsWindowVisible(hDlg));

    // The low word of wParam names the control and the high word the notification, 0 being a
    // click. MAKEWPARAM(IDOK, 1) is 0x10001, which a look at the low word alone would take for OK.
    // The last value looks like a click on IDC_SPATIAL in its low 32 bits and differs above them,
    // so the whole value has to count.
    for (WPARAM wParam : {WPARAM(IDCANCEL), WPARAM(MAKEWPARAM(IDOK, 1)), WPARAM(1003),
                          WPARAM(MAKEWPARAM(IDC_SPATIAL, 1)), (WPARAM(1) << 32) | IDC_SPATIAL}) {
        SCOPED_TRACE(wParam);
        SendMessageA(hDlg, WM_COMMAND, wParam, 0);
        EXPECT_FALSE(Closed());
    }
    EXPECT_EQ(driver.CountSets(), 0u);
}

TEST_F(SettingsDlgTest, CloseButtonClosesOnceAndTheHandleOnlyOnce) {
    // An event takes the place of the polling thread's handle: any kernel handle will do to see
    // whether the close sequence closes it.
    HANDLE hThread = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    info.m_hThread = hThread;
    SendMessageA(hDlg, WM_CLOSE, 0, 0);
    EXPECT_EQ(info.m_hThread, nullptr);
    DWORD dwFlags;
    // The query fails on a closed handle. It has to come before another handle is made, since a
    // new one could take the same value and make the query succeed.
    EXPECT_FALSE(GetHandleInformation(hThread, &dwFlags));

    // The IDCANCEL that the default processing posts after WM_CLOSE does nothing.
    g_bStopJackSense = 0;
    // Delivers the posted IDCANCEL while the flag is down, so a second close sequence would show.
    // The quit of the first close is used up here too, which leaves Closed below to depend on the
    // second one.
    PumpMessages();
    EXPECT_EQ(g_bStopJackSense.load(), 0);

    // A second close sequence raises the flag again but closes no handle: a
    // new handle that may well reuse the old value stays open.
    HANDLE hOther = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    SendMessageA(hDlg, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(Closed());
    EXPECT_TRUE(GetHandleInformation(hOther, &dwFlags));
    CloseHandle(hOther);
}

// Destroying the window runs the close sequence too, alone or after the close
// button; the second time it raises the flag and posts the quit again but
// closes no handle.
TEST_F(SettingsDlgTest, DestroyingTheWindowRunsTheCloseSequence) {
    for (bool bClosedFirst : {false, true}) {
        SCOPED_TRACE(bClosedFirst ? "after the close button" : "alone");
        ASSERT_NO_FATAL_FAILURE(NewDialog());
        HANDLE hThread = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        info.m_hThread = hThread;
        DWORD dwFlags;
        if (bClosedFirst) {
            SendMessageA(hDlg, WM_CLOSE, 0, 0);
            // Closed uses up the quit of the close button and the flag is lowered after it, so the
            // check after DestroyWindow can be met only by the destruction itself.
            ASSERT_TRUE(Closed());
            EXPECT_FALSE(GetHandleInformation(hThread, &dwFlags));
            g_bStopJackSense = 0;
        }
        // Made while the thread's handle is open, or after it was closed and
        // may then take its value.
        HANDLE hOther = CreateEventA(nullptr, FALSE, FALSE, nullptr);

        DestroyWindow(hDlg);
        // The window is gone; with the handle cleared, the next NewDialog does not destroy it
        // again.
        hDlg = nullptr;
        EXPECT_TRUE(Closed()) << "no raised flag and quit message after the window's end";
        // After the close button this was checked already, and by now hOther may have been given
        // the old value, so asking again could report an open handle that is not the thread's.
        if (!bClosedFirst) {
            EXPECT_FALSE(GetHandleInformation(hThread, &dwFlags)) << "the thread's handle is open";
        }
        EXPECT_TRUE(GetHandleInformation(hOther, &dwFlags)) << "another handle was closed";
        CloseHandle(hOther);
    }
    EXPECT_EQ(driver.CountSets(), 0u);
}

TEST_F(SettingsDlgTest, ClicksReachTheHandlersOnlyWithAController) {
    SendMessageA(Item(IDC_NATURAL_BASS), BM_CLICK, 0, 0);
    EXPECT_EQ(driver.CountSets(), 1u);

    // Without a controller the check box still changes its own state, but the count stays at the 1
    // from the first click.
    g_pEndpointInfo = nullptr;
    const UINT uBefore = IsDlgButtonChecked(hDlg, IDC_SPATIAL);
    SendMessageA(Item(IDC_SPATIAL), BM_CLICK, 0, 0);
    EXPECT_NE(IsDlgButtonChecked(hDlg, IDC_SPATIAL), uBefore);
    EXPECT_EQ(driver.CountSets(), 1u);
}

// A drag writes each position it reaches as it goes, one set a thumb-track,
// and the last one again at its end; the slider's other moves within it
// write nothing.
TEST_F(SettingsDlgTest, ADragWritesEachPositionItReachesAndItsEnd) {
    HWND hSlider = Item(IDC_BASS_BOOST);
    // The low word is the minimum and the high word the maximum, giving positions 0 to 6.
    SendMessageA(hSlider, TBM_SETRANGE, FALSE, MAKELPARAM(0, 6));
    SendMessageA(hSlider, TBM_SETPOS, TRUE, 0);
    RECT rcChannel = {};
    RECT rcThumb = {};
    SendMessageA(hSlider, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&rcChannel));
    SendMessageA(hSlider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&rcThumb));
    const int y = (rcThumb.top + rcThumb.bottom) / 2;
    std::vector<ULONG> reached;
    {
        const HandDown hand({VK_LBUTTON});
        SendMessageA(hSlider, WM_LBUTTONDOWN, MK_LBUTTON,
                     MAKELPARAM((rcThumb.left + rcThumb.right) / 2, y));
        LRESULT lLast = 0;
        // One pixel at a time, so that no position is jumped over however narrow the channel is.
        // The drag starts at position 0, which is why lLast starts at 0 and the first entry in
        // reached is 1.
        for (int x = (rcThumb.left + rcThumb.right) / 2; x <= rcChannel.right; ++x) {
            SendMessageA(hSlider, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y));
            const LRESULT lPos = SendMessageA(hSlider, TBM_GETPOS, 0, 0);
            if (lPos != lLast) {
                reached.push_back(static_cast<ULONG>(lPos));
                lLast = lPos;
                char szText[16];
                GetDlgItemTextA(hDlg, IDC_BASS_BOOST_VALUE, szText, sizeof(szText));
                // The text beside the slider has to follow during the drag, not just at its end.
                EXPECT_EQ(atoi(szText), lPos);
            }
        }
        ASSERT_EQ(reached, (std::vector<ULONG>{1, 2, 3, 4, 5, 6})) << "the drag missed a position";
        // The high word of these messages is 0 while the slider stands at 6, so a set made from
        // the message instead of the slider would turn up below with level 0.
        for (WORD code : {TB_LINEUP, TB_LINEDOWN, TB_PAGEUP, TB_PAGEDOWN, TB_THUMBPOSITION, TB_TOP,
                          TB_BOTTOM}) {
            SendMessageA(hDlg, WM_HSCROLL, code, reinterpret_cast<LPARAM>(hSlider));
        }
        SendMessageA(hSlider, WM_LBUTTONUP, 0, MAKELPARAM(rcChannel.right, y));
    }
    const auto sets = driver.Requests(IOCTL_SET_EFFECT_SETTINGS);
    // Six positions were reached, so at least seven sets are needed: one for each and one for the
    // end.
    ASSERT_GT(sets.size(), reached.size()) << "no set at the drag's end";
    for (size_t i = 0; i < sets.size(); ++i) {
        SCOPED_TRACE(i);
        EFFECT_SETTINGS sent;
        // Copied out because the request is kept as plain bytes; the settings are read from its
        // start.
        memcpy(&sent, sets[i].input.data(), sizeof(sent));
        // Sets 0 to 5 must carry levels 1 to 6 in that order, and any from index 6 on must repeat
        // 6.
        EXPECT_EQ(sent.ulBassBoostLevel, i < reached.size() ? reached[i] : reached.back());
    }
}

// An end-track writes the slider's position, from a vertical slider's
// notification as from a horizontal one's.
TEST_F(SettingsDlgTest, EndTrackWritesThePositionHorizontalOrVertical) {
    HWND hSlider = Item(IDC_BASS_BOOST);
    SendMessageA(hSlider, TBM_SETRANGE, FALSE, MAKELPARAM(0, 6));
    for (UINT uMsg : {WM_HSCROLL, WM_VSCROLL}) {
        SCOPED_TRACE(uMsg);
        os.ioctls.clear();
        // Two different positions, so the vertical pass cannot succeed on the level the horizontal
        // one left behind.
        const int iPos = uMsg == WM_HSCROLL ? 2 : 5;
        SendMessageA(hSlider, TBM_SETPOS, TRUE, iPos);
        // Sent by hand, because setting the position with TBM_SETPOS does not notify the parent.
        SendMessageA(hDlg, uMsg, TB_ENDTRACK, reinterpret_cast<LPARAM>(hSlider));
        ASSERT_EQ(driver.CountSets(), 1u);
        EXPECT_EQ(info.m_Link.m_Settings.ulBassBoostLevel, ULONG(iPos));
    }
}

TEST_F(SettingsDlgTest, ArrowKeyOnTheSliderWritesWhenTheKeyComesUp) {
    HWND hSlider = Item(IDC_BASS_BOOST);
    SendMessageA(hSlider, TBM_SETRANGE, FALSE, MAKELPARAM(0, 6));
    SendMessageA(hSlider, TBM_SETPOS, TRUE, 2);
    SetFocus(hSlider);
    // Key would send press and release together; here they are apart so that the count can be
    // checked in between. The press moves the slider from 2 to 3 without a set, and the release
    // writes the 3.
    MSG down = {hSlider, WM_KEYDOWN, VK_RIGHT, 0, 0, {0, 0}};
    if (!IsDialogMessageA(hDlg, &down)) {
        DispatchMessageA(&down);
    }
    EXPECT_EQ(driver.CountSets(), 0u);
    MSG up = {hSlider, WM_KEYUP, VK_RIGHT, 0, 0, {0, 0}};
    if (!IsDialogMessageA(hDlg, &up)) {
        DispatchMessageA(&up);
    }
    ASSERT_EQ(driver.CountSets(), 1u);
    EXPECT_EQ(info.m_Link.m_Settings.ulBassBoostLevel, 3u);
}

TEST_F(SettingsDlgTest, WithoutAControllerTheSliderStillShowsItsPosition) {
    // With no controller the text must still come from the slider's own position, and nothing may
    // reach the driver.
    g_pEndpointInfo = nullptr;
    HWND hSlider = Item(IDC_BASS_BOOST);
    SendMessageA(hSlider, TBM_SETPOS, TRUE, 4);
    SendMessageA(hDlg, WM_HSCROLL, TB_ENDTRACK, reinterpret_cast<LPARAM>(hSlider));
    char szText[16];
    GetDlgItemTextA(hDlg, IDC_BASS_BOOST_VALUE, szText, sizeof(szText));
    EXPECT_STREQ(szText, "4");
    EXPECT_EQ(driver.CountSets(), 0u);
}

// The slider gets its name from the annotation service when the window is
// made; whatever the service answers, or when there is none, the window
// works as it does without it.
TEST_F(SettingsDlgTest, SliderIsNamedBassBoostForScreenReaders) {
    const GUID kPropIdAccName = {
        0x608d3df8, 0x8128, 0x4aa7, {0xa4, 0x28, 0xf5, 0x5e, 0x49, 0x26, 0x72, 0x91}};
    // In the first two cases the service is created and differs in its answer. In the last two the
    // creation fails, so hrAnswer plays no part.
    const struct {
        const char* pszCase;
        HRESULT hrCreate;
        HRESULT hrAnswer;
    } cases[] = {
        {"the service names it", S_OK, S_OK},
        {"the service answers E_NOTIMPL, as Wine's does", S_OK, E_NOTIMPL},
        {"no service", REGDB_E_CLASSNOTREG, S_OK},
        {"COM not ready", CO_E_NOTINITIALIZED, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        // A new service for each pass, so its counts start from 0.
        FakeAnnotationService service;
        service.hrAnswer = c.hrAnswer;
        FakeAnnotationService::s_pCurrent = &service;
        FakeAnnotationService::s_hrCreate = c.hrCreate;
        g_pfnCreateAnnotationService = FakeAnnotationService::Create;
        // The slider is named while the window is made, so the hook has to be in place before this
        // call. The result is asserted only after the real function is back, so a failed creation
        // does not leave the hook installed.
        NewDialog();
        g_pfnCreateAnnotationService = ::CoCreateInstance;
        ASSERT_NE(hDlg, nullptr);

        if (SUCCEEDED(c.hrCreate)) {
            EXPECT_EQ(service.cCreated, 1);
            EXPECT_EQ(service.cNamed, 1);
            EXPECT_EQ(service.hwnd, Item(IDC_BASS_BOOST));
            // OBJID_CLIENT is a negative LONG, so it is cast to compare with the unsigned value
            // the service received.
            EXPECT_EQ(service.idObject, DWORD(OBJID_CLIENT));
            EXPECT_EQ(service.idChild, DWORD(CHILDID_SELF));
            EXPECT_TRUE(IsEqualGUID(service.idProp, kPropIdAccName));
            EXPECT_EQ(service.name, L"Bass Boost");
        } else {
            EXPECT_EQ(service.cNamed, 0);
        }
        EXPECT_EQ(service.cOtherCalls, 0);
        EXPECT_EQ(service.cRefs, 0) << "the service is released";

        // The window as without the name: the template's label, the slider
        // writing the level, OK closing.
        char szLabel[32] = "";
        GetDlgItemTextA(hDlg, IDC_BASS_BOOST_LABEL, szLabel, sizeof(szLabel));
        EXPECT_STREQ(szLabel, "Bass Boost");
        EXPECT_TRUE(IsWindowEnabled(Item(IDC_BASS_BOOST)));
        // Each pass sends one set, so the log is cleared to let the count below be 1 every time.
        os.ioctls.clear();
        HWND hSlider = Item(IDC_BASS_BOOST);
        SendMessageA(hSlider, TBM_SETRANGE, FALSE, MAKELPARAM(0, 6));
        SendMessageA(hSlider, TBM_SETPOS, TRUE, 4);
        SendMessageA(hDlg, WM_HSCROLL, TB_ENDTRACK, reinterpret_cast<LPARAM>(hSlider));
        EXPECT_EQ(driver.CountSets(), 1u);
        EXPECT_EQ(info.m_Link.m_Settings.ulBassBoostLevel, 4u);
        SendMessageA(hDlg, WM_COMMAND, IDOK, reinterpret_cast<LPARAM>(Item(IDOK)));
        EXPECT_TRUE(Closed());
    }
    // The services were locals of the loop, so the static pointer must not outlive them.
    FakeAnnotationService::s_pCurrent = nullptr;
}
