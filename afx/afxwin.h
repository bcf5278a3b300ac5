// The few application-framework pieces the program is built on: the
// application object's classes, a one-entry command map, and the start-up
// that calls InitInstance. Nothing beyond what the program uses.
#pragma once

#include <windows.h>

#define ID_HELP 0xE146

class CCmdTarget;
typedef void (CCmdTarget::*AFX_PMSG)();

struct AFX_MSGMAP_ENTRY {
    UINT nID; // command identifier; 0 ends the map
    AFX_PMSG pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* pBaseMap;
    const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                                                                      \
protected:                                                                                         \
    static const AFX_MSGMAP_ENTRY _messageEntries[];                                               \
    static const AFX_MSGMAP messageMap;                                                            \
                                                                                                   \
public:                                                                                            \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                     \
    const AFX_MSGMAP* theClass::GetMessageMap() const {                                            \
        return &theClass::messageMap;                                                              \
    }                                                                                              \
    const AFX_MSGMAP theClass::messageMap = {&baseClass::messageMap, theClass::_messageEntries};   \
    const AFX_MSGMAP_ENTRY theClass::_messageEntries[] = {
// &(Class::Member) would not be a pointer to member, so memberFxn stays bare.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define ON_COMMAND(id, memberFxn) {static_cast<UINT>(id), static_cast<AFX_PMSG>(&memberFxn)},
#define END_MESSAGE_MAP()                                                                          \
    { 0, nullptr }                                                                                 \
    }                                                                                              \
    ;

class CObject {
public:
    virtual ~CObject() = default;
};

class CCmdTarget : public CObject {
public:
    virtual const AFX_MSGMAP* GetMessageMap() const;
    // Routes a command through the maps, nearest class first. FALSE when no
    // map handles it.
    BOOL OnCmdMsg(UINT nID);

protected:
    static const AFX_MSGMAP messageMap;
};

class CWinThread : public CCmdTarget {};

class CWinApp : public CWinThread {
public:
    // Constructed before WinMain, so it must not throw.
    explicit CWinApp(LPCSTR pszAppName = nullptr) noexcept;

    virtual BOOL InitInstance();
    virtual int ExitInstance();

    // Sets the registry root of the profile functions; nothing is written.
    void SetRegistryKey(LPCSTR pszRegistryKey);
    void OnHelp();

    HINSTANCE m_hInstance;
    LPCSTR m_pszAppName;
    LPCSTR m_pszRegistryKey;
};

CWinApp* AfxGetApp();
// ActiveX hosting is not needed by any window of the program.
void AfxEnableControlContainer();
int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR pszCmdLine, int nCmdShow);
