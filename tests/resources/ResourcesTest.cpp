// Conformance of the executable's resources: the exe named on the command line
// is loaded as data and every resource is read back field by field, from the
// bytes, so that nothing the platform would tolerate hides a wrong encoding.
#include <gtest/gtest.h>

#include <windows.h>
#include <winver.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "resource.h"

namespace {

// main fills both pointers from the command line before the tests run. They point into argv, so
// nothing here frees them. The suites' one-time set-up and the package test assert that they are
// not null before using them.
const char* g_pszExePath = nullptr;
const char* g_pszPackageName = nullptr;

// MAKELANGID puts the sublanguage above bit 10 and the primary language below it: Traditional
// Chinese is sublanguage 1 of language 4, so 1 * 1024 + 4 = 1028, and US English is 1 * 1024 + 9 =
// 1033.
const WORD LANG_ID_NEUTRAL = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);           // 0
const WORD LANG_ID_ZH_TW = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL); // 1028
const WORD LANG_ID_EN_US = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);          // 1033
// A dialog template may name a predefined window class by an ordinal, written after a 0xFFFF word,
// instead of by a string. These are the two ordinals the expected control table uses.
const WORD ATOM_BUTTON = 0x0080;
const WORD ATOM_STATIC = 0x0082;

// The size follows from the picture: a 40-byte header and 93 rows of 204 bytes, 40 + 18972 =
// 19012. A logo of other dimensions needs this number changed together with the header checks in
// its test.
const DWORD LOGO_RESOURCE_SIZE = 19012;
// Header, palette, colour rows and mask rows of one 96 by 96 image: 40 + 1024 + 9216 + 1152 =
// 11432. The icon test compares it with the group's entry and with the image resource itself.
const DWORD ICON_IMAGE_SIZE = 11432;

// Widens each char to one wchar_t without any code page conversion, so it gives the right text
// only for ASCII, which is what the expected strings here are. The pointer must not be null.
std::wstring Wide(const char* psz) {
    return std::wstring(psz, psz + strlen(psz));
}

// Style words compare as hex text, so a failure shows which bits differ.
std::string Hex(DWORD dw) {
    // The longest result is 0x and eight digits with a terminator, 11 bytes, so 16 leave room.
    char sz[16];
    snprintf(sz, sizeof(sz), "0x%08lX", static_cast<unsigned long>(dw));
    return sz;
}

// Reads a resource front to back. Every read checks the bounds, so a short or
// malformed resource fails the parse instead of reading past its end.
class ResourceReader {
public:
    // The reader keeps the pointer and copies nothing, so the bytes must stay mapped for as long
    // as it is used.
    ResourceReader(const void* pv, DWORD cb) : m_pb(static_cast<const BYTE*>(pv)), m_cb(cb) {}

    // Copies the next sizeof(T) bytes into the value, so T must be a plain type that can be filled
    // bytewise. When too few bytes remain, both the value and the position stay as they were,
    // which lets an error message report where the failing field begins.
    template <class T>
    bool Read(T* pValue) {
        // m_off never exceeds m_cb, since each step forward is checked first, so this subtraction
        // of unsigned values cannot wrap.
        if (m_cb - m_off < sizeof(T))
            return false;
        // Fields in a template need not be aligned for their type, so they are copied rather than
        // read through a cast pointer.
        memcpy(pValue, m_pb + m_off, sizeof(T));
        m_off += sizeof(T);
        return true;
    }

    // Collects UTF-16 units up to the terminating zero, which is consumed but not stored. If the
    // data ends first it returns false, and the text holds the part that was read.
    bool ReadString(std::wstring* pText) {
        pText->clear();
        for (;;) {
            WCHAR ch;
            if (!Read(&ch))
                return false;
            if (ch == 0)
                return true;
            pText->push_back(ch);
        }
    }

    // Dialog items start on a 32-bit boundary of the template.
    bool AlignDWord() {
        // Adding 3 and clearing the two low bits rounds up to a multiple of four: 26 becomes 28,
        // and 28 stays 28. The offset counts from the start of the template, not from an address
        // in memory.
        size_t off = (m_off + 3) & ~size_t(3);
        // Rounding up can step past a resource whose size is not a multiple of four. The position
        // is left alone then, which keeps it within the data.
        if (off > m_cb)
            return false;
        m_off = off;
        return true;
    }

    size_t Offset() const { return m_off; }
    size_t Remaining() const { return m_cb - m_off; }

private:
    const BYTE* m_pb;
    size_t m_cb;
    // Position of the next unread byte. It stays between 0 and m_cb, and the unsigned subtractions
    // in Read and Remaining depend on that.
    size_t m_off = 0;
};

// A template field that holds nothing, an ordinal or a string.
struct SzOrOrd {
    // Tells which of the other two members counts: the ordinal when true, the text when false. An
    // empty field is false with an empty text, so a test for nothing has to check both.
    bool bOrdinal = false;
    WORD wOrdinal = 0;
    std::wstring text;
};

// The first word decides the form. 0xFFFF announces an ordinal in the next word, so FFFF 0080
// gives ordinal 0x0080; zero is an empty field of just that word; anything else is already the
// first character of a string.
bool ReadSzOrOrd(ResourceReader& reader, SzOrOrd* pField) {
    WORD wFirst;
    if (!reader.Read(&wFirst))
        return false;
    // The flag and the text are set on each successful first read, so a field that is reused does
    // not keep the form of its previous content.
    pField->bOrdinal = wFirst == 0xFFFF;
    pField->text.clear();
    if (pField->bOrdinal)
        return reader.Read(&pField->wOrdinal);
    if (wFirst == 0)
        return true;
    std::wstring rest;
    if (!reader.ReadString(&rest))
        return false;
    // The first character was consumed while the form was being decided, so it is put back in
    // front of the remainder.
    pField->text = WCHAR(wFirst) + rest;
    return true;
}

// One control, with members in the order the template stores them. The structure cannot be copied
// from the bytes in one piece, because the class and title vary in length, so the parser fills it
// member by member.
struct DialogItemEx {
    DWORD helpID, exStyle, style;
    short x, y, cx, cy;
    DWORD id;
    SzOrOrd windowClass, title;
    WORD extraCount;
};

// A decoded extended dialog template. The members from pointsize to typeface have a meaning only
// when the style contains DS_SETFONT, because the template stores no font otherwise.
struct DialogEx {
    WORD dlgVer, signature;
    DWORD helpID, exStyle, style;
    WORD cDlgItems;
    short x, y, cx, cy;
    SzOrOrd menu, windowClass;
    std::wstring title;
    WORD pointsize, weight;
    BYTE italic, charset;
    std::wstring typeface;
    std::vector<DialogItemEx> items;
    // Bytes left over after the last control. Up to three can be padding to a 32-bit boundary;
    // more would mean that the control count and the data disagree.
    size_t cbTrailing;
};

::testing::AssertionResult Truncated(const char* pszWhat, const ResourceReader& reader) {
    // Read does not move the position when it fails, so the offset in the message is that of the
    // first field that could not be read.
    return ::testing::AssertionFailure()
           << "template ends inside " << pszWhat << " at offset " << reader.Offset();
}

::testing::AssertionResult ParseDialogEx(const void* pv, DWORD cb, DialogEx* pDialog) {
    // Decodes a whole template and reports the section in which it ends too early. Controls are
    // appended to the dialog's list, so the caller passes a fresh DialogEx.
    ResourceReader reader(pv, cb);
    DialogEx& d = *pDialog;
    // The order of these reads is the stored layout, and exchanging two of them would shift the
    // meaning of the fields after them. The chain stops at the first failure, so the reported
    // offset belongs to that field.
    if (!reader.Read(&d.dlgVer) || !reader.Read(&d.signature) || !reader.Read(&d.helpID) ||
        !reader.Read(&d.exStyle) || !reader.Read(&d.style) || !reader.Read(&d.cDlgItems) ||
        !reader.Read(&d.x) || !reader.Read(&d.y) || !reader.Read(&d.cx) || !reader.Read(&d.cy))
        return Truncated("the header", reader);
    // Version 1 with signature 0xFFFF marks the extended format. The older template begins with
    // its style instead and has other field sizes, so decoding must not go on without this pair.
    if (d.dlgVer != 1 || d.signature != 0xFFFF)
        return ::testing::AssertionFailure()
               << "not an extended template: version " << d.dlgVer << ", signature " << d.signature;
    if (!ReadSzOrOrd(reader, &d.menu) || !ReadSzOrOrd(reader, &d.windowClass) ||
        !reader.ReadString(&d.title))
        return Truncated("the menu, class or caption", reader);
    // The font fields exist in the template only when this style bit is set. Reading them without
    // it would consume the start of the first control.
    if (d.style & DS_SETFONT) {
        if (!reader.Read(&d.pointsize) || !reader.Read(&d.weight) || !reader.Read(&d.italic) ||
            !reader.Read(&d.charset) || !reader.ReadString(&d.typeface))
            return Truncated("the font", reader);
    }
    // The count comes from the resource itself. One that is too large ends in a failed read rather
    // than an overrun, and one that is too small shows up in cbTrailing. Alignment comes before
    // each control, so padding after the last one is not consumed.
    for (WORD i = 0; i < d.cDlgItems; ++i) {
        DialogItemEx item;
        if (!reader.AlignDWord() || !reader.Read(&item.helpID) || !reader.Read(&item.exStyle) ||
            !reader.Read(&item.style) || !reader.Read(&item.x) || !reader.Read(&item.y) ||
            !reader.Read(&item.cx) || !reader.Read(&item.cy) || !reader.Read(&item.id) ||
            !ReadSzOrOrd(reader, &item.windowClass) || !ReadSzOrOrd(reader, &item.title) ||
            !reader.Read(&item.extraCount))
            return Truncated("a control", reader);
        // Creation data follows the count; the template is expected to have none, but a
        // parse that skips it still reports the items after it.
        for (WORD skipped = 0; skipped < item.extraCount; ++skipped) {
            // extraCount is a number of bytes. Skipping them one at a time sends each through the
            // reader's bounds check.
            BYTE b;
            if (!reader.Read(&b))
                return Truncated("creation data", reader);
        }
        d.items.push_back(item);
    }
    d.cbTrailing = reader.Remaining();
    return ::testing::AssertionSuccess();
}

// What one control of the settings dialog must hold. With a class atom the class name is null, and
// with atom 0 the class name must be set, because the comparison then passes it to Wide.
struct ExpectedControl {
    DWORD id;
    const char* pszName;
    WORD wClassAtom;          // 0: the class is given by name
    const char* pszClassName; // exactly as stored
    const char* pszText;      // nullptr: our own wording, checked on its own
    DWORD style;
    short x, y, cx, cy;
};

// The rows stand in the order of the template, because the test compares by index. The license
// note has to stay last: its own test takes the last control. Positions and sizes are in dialog
// units, not pixels.
const ExpectedControl kControls[] = {
    {IDOK, "IDOK", ATOM_BUTTON, nullptr, "OK", 0x50010001, 213, 240, 50, 16},
    {IDC_LOGO, "IDC_LOGO", ATOM_STATIC, nullptr, "", 0x5000000E, 210, 9, 15, 13},
    {IDC_SPATIAL, "IDC_SPATIAL", ATOM_BUTTON, nullptr, "Virelo Vadev Erudu Rodorozo", 0x50010003,
     50, 90, 110, 10},
    {IDC_NATURAL_BASS, "IDC_NATURAL_BASS", ATOM_BUTTON, nullptr, "Natural Bass", 0x50010003, 50,
     120, 56, 10},
    {IDC_BASS_BOOST, "IDC_BASS_BOOST", 0, "msctls_trackbar32", "", 0x50010018, 102, 148, 126, 15},
    {IDC_BASS_BOOST_LABEL, "IDC_BASS_BOOST_LABEL", ATOM_STATIC, nullptr, "Bass Boost", 0x50020000,
     61, 151, 36, 8},
    {IDC_BASS_BOOST_VALUE, "IDC_BASS_BOOST_VALUE", ATOM_STATIC, nullptr, "", 0x50020000, 232, 150,
     21, 11},
    {IDC_LICENSE_NOTE, "IDC_LICENSE_NOTE", ATOM_STATIC, nullptr, nullptr, 0x50020000, 9, 244, 184,
     8},
};

// Points into the loaded module and owns nothing, so it is valid until the suite's tear-down frees
// the module.
struct ResourceData {
    const BYTE* pb = nullptr;
    DWORD cb = 0;
};

// Lists the languages under which one resource is stored. The enumeration's own result is not
// looked at: a resource that does not exist gives an empty list, which then fails the caller's
// comparison.
std::vector<WORD> LanguagesOf(HMODULE hModule, LPCSTR pszType, WORD wId) {
    std::vector<WORD> languages;
    EnumResourceLanguagesA(
        hModule, pszType, MAKEINTRESOURCEA(wId),
        [](HMODULE, LPCSTR, LPCSTR, WORD wLanguage, LONG_PTR lParam) -> BOOL {
            // The API takes a plain function pointer, so the lambda can capture nothing, and the
            // address of the list travels through lParam.
            reinterpret_cast<std::vector<WORD>*>(lParam)->push_back(wLanguage);
            // TRUE asks for the next language. FALSE would end the enumeration after the first and
            // hide a second copy of the resource.
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&languages));
    return languages;
}

// Collects the identifiers of the resources of one type, so that a test can require an exact set.
// An extra resource fails that comparison just as a lacking one does.
std::set<ULONG_PTR> NamesOf(HMODULE hModule, LPCSTR pszType) {
    std::set<ULONG_PTR> names;
    EnumResourceNamesA(
        hModule, pszType,
        [](HMODULE, LPCSTR, LPSTR pszName, LONG_PTR lParam) -> BOOL {
            // A named resource shows up as a value no identifier of ours can have.
            reinterpret_cast<std::set<ULONG_PTR>*>(lParam)->insert(
                IS_INTRESOURCE(pszName) ? reinterpret_cast<ULONG_PTR>(pszName) : ~ULONG_PTR(0));
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&names));
    return names;
}

// Attributes of the first element <pszElement .../> in xml, or nothing.
std::map<std::string, std::string> AttributesOf(const std::string& xml, const char* pszElement) {
    // A plain text search, not an XML parser. The space after the element's name keeps dpiAware
    // from matching dpiAwareness, and it also means that an element without attributes is not
    // found. Values must stand in double quotes.
    std::map<std::string, std::string> attributes;
    size_t start = xml.find(std::string("<") + pszElement + " ");
    if (start == std::string::npos)
        return attributes;
    size_t end = xml.find('>', start);
    if (end == std::string::npos)
        return attributes;
    std::string tag = xml.substr(start, end - start);
    // Each round finds an equals sign with its quote, then walks back to the name and forward to
    // the closing quote. In the tag text <a b="cd" eq is 4, nameStart 3 and valueEnd 8, so the
    // name is b and the value has 8 - 4 - 2 = 2 characters, cd.
    for (size_t eq = tag.find("=\""); eq != std::string::npos; eq = tag.find("=\"", eq + 1)) {
        size_t nameStart = tag.rfind(' ', eq) + 1;
        size_t valueEnd = tag.find('"', eq + 2);
        if (valueEnd == std::string::npos)
            break;
        attributes[tag.substr(nameStart, eq - nameStart)] = tag.substr(eq + 2, valueEnd - eq - 2);
        // Moves to the closing quote, so that the next search starts behind this value and an
        // equals sign inside it is not taken for another attribute.
        eq = valueEnd;
    }
    return attributes;
}

// The result includes the opening marker but not the closing one. Keeping the opening tag lets
// AttributesOf and TextOf work on the element that was cut out. It is empty when either marker is
// not found.
std::string Between(const std::string& text, const char* pszOpen, const char* pszClose) {
    size_t start = text.find(pszOpen);
    if (start == std::string::npos)
        return "";
    size_t end = text.find(pszClose, start);
    return end == std::string::npos ? "" : text.substr(start, end - start);
}

// The text of the first element <pszElement ...>text</pszElement> in xml, or nothing.
std::string TextOf(const std::string& xml, const char* pszElement) {
    // Between yields the opening tag and the text, such as <dpiAware xmlns="..."> followed by
    // true, and what follows the first closing bracket is the text. As in AttributesOf, the
    // element must carry an attribute to be found.
    const std::string element = Between(xml, (std::string("<") + pszElement + " ").c_str(),
                                        (std::string("</") + pszElement + ">").c_str());
    const size_t end = element.find('>');
    return end == std::string::npos ? "" : element.substr(end + 1);
}

#pragma pack(push, 2)
struct GroupIconDir {
    WORD idReserved, idType, idCount;
};
// The members add up to 4 + 4 + 4 + 2 = 14 bytes. Default alignment would pad the structure to 16,
// and the size comparisons against the resource would then fail. nId is the identifier of the
// RT_ICON resource that holds the picture.
struct GroupIconDirEntry {
    BYTE bWidth, bHeight, bColorCount, bReserved;
    WORD wPlanes, wBitCount;
    DWORD dwBytesInRes;
    WORD nId;
};
#pragma pack(pop)
static_assert(sizeof(GroupIconDirEntry) == 14, "the group icon entry is packed");

} // namespace

// Loads the exe once for the whole suite and shares the handle among the tests, which only read
// from it. A failed load is remembered and reported by SetUp, so each test fails with the error
// code instead of running on a null module.
class ResourcesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(g_pszExePath, nullptr);
        // Plants a recognisable value before the call. If that value appears in a failure message,
        // the call failed without setting an error code, and no older error is mistaken for its
        // own.
        SetLastError(0xdeadbeef);
        // Mapped as data, the exe's code does not run and its imports are not resolved, so the
        // test needs none of the libraries the program uses.
        s_hModule = LoadLibraryExA(g_pszExePath, nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        // Taken directly after the load, because later API calls may overwrite it. It has a
        // meaning only when the handle is null.
        s_dwLoadError = GetLastError();
    }

    static void TearDownTestSuite() {
        if (s_hModule)
            FreeLibrary(s_hModule);
        // After this, the pointers handed out by Find are no longer valid.
        s_hModule = nullptr;
    }

    // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies can rely on a
    // loaded module.
    void SetUp() override {
        ASSERT_NE(s_hModule, nullptr)
            << "cannot load " << g_pszExePath << " as data, error " << s_dwLoadError;
    }

    // The resource filed under exactly this type, identifier and language.
    static ::testing::AssertionResult Find(LPCSTR pszType, WORD wId, WORD wLanguage,
                                           ResourceData* pData) {
        SetLastError(0xdeadbeef);
        HRSRC hResource = FindResourceExA(s_hModule, pszType, MAKEINTRESOURCEA(wId), wLanguage);
        if (!hResource)
            return ::testing::AssertionFailure()
                   << "resource " << wId << " of language " << wLanguage << " not found, error "
                   << GetLastError();
        HGLOBAL hData = LoadResource(s_hModule, hResource);
        // The size has to be asked for separately, since the locked pointer carries no length and
        // the data has no terminator.
        pData->cb = SizeofResource(s_hModule, hResource);
        // Locking only yields the address inside the module. There is nothing to unlock or free,
        // and the module's lifetime is the data's.
        pData->pb = static_cast<const BYTE*>(LockResource(hData));
        if (!pData->pb || pData->cb == 0)
            return ::testing::AssertionFailure() << "resource " << wId << " has no data";
        return ::testing::AssertionSuccess();
    }

    // The version resource, with room past it: VerQueryValueA converts
    // strings into it, as GetFileVersionInfoA would have left it.
    static ::testing::AssertionResult VersionBlock(std::vector<BYTE>* pBlock) {
        ResourceData data;
        ::testing::AssertionResult found = Find(RT_VERSION, 1, LANG_ID_ZH_TW, &data);
        if (found) {
            // A private, writable copy. On a failed lookup the block stays untouched and the
            // caller receives Find's failure.
            pBlock->assign(data.pb, data.pb + data.cb);
            // The added bytes are zero. A resource of 800 bytes gets a block of 800 * 3 + 4 =
            // 2404. Query results point into this vector, so it must be neither resized nor
            // destroyed while they are in use.
            pBlock->resize(data.cb * 3 + 4);
        }
        return found;
    }

    static HMODULE s_hModule;
    static DWORD s_dwLoadError;
};

HMODULE ResourcesTest::s_hModule = nullptr;
DWORD ResourcesTest::s_dwLoadError = 0;

TEST_F(ResourcesTest, EachResourceIsFiledUnderItsOneLanguage) {
    ResourceData icon;
    ASSERT_TRUE(Find(RT_GROUP_ICON, IDI_MAIN_ICON, LANG_ID_ZH_TW, &icon));
    // At least one entry must be present before it is copied out. The exact count is the icon
    // test's concern.
    ASSERT_GE(icon.cb, sizeof(GroupIconDir) + sizeof(GroupIconDirEntry));
    GroupIconDirEntry entry;
    memcpy(&entry, icon.pb + sizeof(GroupIconDir), sizeof(entry));

    // The picture's identifier is taken from the group's entry rather than written here, so it may
    // change without touching this table.
    const struct {
        LPCSTR pszType;
        const char* pszTypeName;
        WORD wId;
        WORD wLanguage;
    } kCases[] = {
        {RT_DIALOG, "RT_DIALOG", IDD_SETTINGS, LANG_ID_ZH_TW},
        {RT_BITMAP, "RT_BITMAP", IDB_LOGO_SOUND_ROOM, LANG_ID_NEUTRAL},
        {RT_BITMAP, "RT_BITMAP", IDB_LOGO_HOME_THEATER, LANG_ID_NEUTRAL},
        {RT_GROUP_ICON, "RT_GROUP_ICON", IDI_MAIN_ICON, LANG_ID_ZH_TW},
        {RT_ICON, "RT_ICON", entry.nId, LANG_ID_ZH_TW},
        {RT_MANIFEST, "RT_MANIFEST", 1, LANG_ID_EN_US},
        {RT_VERSION, "RT_VERSION", 1, LANG_ID_ZH_TW},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.pszTypeName) + " " + std::to_string(c.wId));
        // Comparing with a list of one covers both mistakes: a resource that is absent gives an
        // empty list, and one stored under a second language gives two entries.
        EXPECT_EQ(LanguagesOf(s_hModule, c.pszType, c.wId), std::vector<WORD>{c.wLanguage});
        ResourceData data;
        EXPECT_TRUE(Find(c.pszType, c.wId, c.wLanguage, &data));
    }
}

TEST_F(ResourcesTest, DialogHeaderMatchesTheWindow) {
    ResourceData data;
    ASSERT_TRUE(Find(RT_DIALOG, IDD_SETTINGS, LANG_ID_ZH_TW, &data));
    DialogEx d;
    ASSERT_TRUE(ParseDialogEx(data.pb, data.cb, &d));

    EXPECT_EQ(d.helpID, 0u);
    static_assert(WS_EX_APPWINDOW == 0x00040000, "");
    // Ties the literal to the named styles at compile time, so the hex value compared below cannot
    // drift from the flags it stands for.
    static_assert((WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT |
                   DS_FIXEDSYS) == 0x90C800C8,
                  "");
    EXPECT_EQ(Hex(d.exStyle), Hex(0x00040000));
    EXPECT_EQ(Hex(d.style), Hex(0x90C800C8));
    // Must agree with the number of rows in kControls, which the next test checks against the
    // controls actually parsed.
    EXPECT_EQ(d.cDlgItems, 8);
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, 0);
    EXPECT_EQ(d.cx, 270);
    EXPECT_EQ(d.cy, 263);
    // Not an ordinal and no text together mean that the template leaves the menu empty. The window
    // class below is checked in the same way.
    EXPECT_FALSE(d.menu.bOrdinal);
    EXPECT_EQ(d.menu.text, L"");
    EXPECT_FALSE(d.windowClass.bOrdinal);
    EXPECT_EQ(d.windowClass.text, L"");
    EXPECT_EQ(d.title, L"Virelo Setting");
    EXPECT_EQ(d.pointsize, 8);
    EXPECT_EQ(d.weight, 0);
    EXPECT_EQ(d.italic, 0);
    EXPECT_EQ(d.charset, 1); // DEFAULT_CHARSET
    EXPECT_EQ(d.typeface, L"MS Shell Dlg");
    // Fewer than four bytes can be padding to a 32-bit boundary. Four or more would be data that
    // the control count does not cover.
    EXPECT_LT(d.cbTrailing, 4u) << "bytes after the last control";
}

TEST_F(ResourcesTest, DialogControlsMatchTheTableInOrder) {
    ResourceData data;
    ASSERT_TRUE(Find(RT_DIALOG, IDD_SETTINGS, LANG_ID_ZH_TW, &data));
    DialogEx d;
    ASSERT_TRUE(ParseDialogEx(data.pb, data.cb, &d));
    // Fatal on purpose: the loop below indexes kControls by the position in the parsed list, and a
    // longer list would read past the table.
    ASSERT_EQ(d.items.size(), std::size(kControls));

    for (size_t i = 0; i < d.items.size(); ++i) {
        const ExpectedControl& want = kControls[i];
        const DialogItemEx& item = d.items[i];
        SCOPED_TRACE(std::to_string(i) + ": " + want.pszName);
        EXPECT_EQ(item.id, want.id);
        EXPECT_EQ(item.helpID, 0u);
        EXPECT_EQ(Hex(item.exStyle), Hex(0));
        EXPECT_EQ(Hex(item.style), Hex(want.style));
        EXPECT_EQ(item.x, want.x);
        EXPECT_EQ(item.y, want.y);
        EXPECT_EQ(item.cx, want.cx);
        EXPECT_EQ(item.cy, want.cy);
        // The stored form matters as well as the class. A Button written out as a string creates
        // the same control, but it fails here because the table asks for the ordinal.
        if (want.wClassAtom) {
            EXPECT_TRUE(item.windowClass.bOrdinal)
                << "class stored as \"" << item.windowClass.text << "\", not as an atom";
            EXPECT_EQ(item.windowClass.wOrdinal, want.wClassAtom);
        } else {
            EXPECT_FALSE(item.windowClass.bOrdinal);
            EXPECT_EQ(item.windowClass.text, Wide(want.pszClassName));
        }
        EXPECT_FALSE(item.title.bOrdinal);
        // A null text stands for wording that the table does not fix. It must not reach Wide,
        // which needs a string; the license note has its own test.
        if (want.pszText) {
            EXPECT_EQ(item.title.text, Wide(want.pszText));
        }
        EXPECT_EQ(item.extraCount, 0) << "creation data";
    }
}

TEST_F(ResourcesTest, LicenseNoteIsOneLineThatFitsItsControl) {
    ResourceData data;
    ASSERT_TRUE(Find(RT_DIALOG, IDD_SETTINGS, LANG_ID_ZH_TW, &data));
    DialogEx d;
    ASSERT_TRUE(ParseDialogEx(data.pb, data.cb, &d));
    ASSERT_EQ(d.items.size(), std::size(kControls));
    // A reference into the dialog's list, so d has to stay alive and unchanged. The identifier
    // check that follows confirms that the last control really is the note.
    const DialogItemEx& note = d.items.back();
    ASSERT_EQ(note.id, DWORD(IDC_LICENSE_NOTE));

    const std::wstring& text = note.title.text;
    // An empty note would pass both the character loop and the width check, so it is ruled out
    // first. The loop then admits printable ASCII, which leaves out line breaks and tabs.
    ASSERT_FALSE(text.empty());
    for (WCHAR ch : text)
        EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "character " << unsigned(ch);

    // Measure the way the dialog manager lays out: horizontal dialog units
    // from the template font's average character width.
    HDC hdc = CreateCompatibleDC(nullptr);
    ASSERT_NE(hdc, nullptr);
    // A negative height asks for the size of the characters without internal leading, as point
    // sizes are meant. For 8 points at 96 dots per inch, 8 * 96 / 72 rounds to 11, so the height
    // passed is -11.
    HFONT hFont =
        CreateFontW(-MulDiv(d.pointsize, GetDeviceCaps(hdc, LOGPIXELSY), 72), 0, 0, 0, d.weight,
                    d.italic, FALSE, FALSE, d.charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, d.typeface.c_str());
    ASSERT_NE(hFont, nullptr);
    HGDIOBJ hOld = SelectObject(hdc, hFont);
    static const WCHAR kAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // Zeroed so that a failed measurement leaves a width of 0, which the check of baseX then
    // catches.
    SIZE alphabet = {}, extent = {};
    EXPECT_TRUE(GetTextExtentPoint32W(hdc, kAlphabet, 52, &alphabet));
    EXPECT_TRUE(GetTextExtentPoint32W(hdc, text.c_str(), int(text.size()), &extent));
    // The original font goes back first, because a font should not be deleted while a device
    // context still has it selected.
    SelectObject(hdc, hOld);
    DeleteObject(hFont);
    DeleteDC(hdc);

    // Halves the width per letter pair with rounding. If the 52 letters take 312 pixels, 312 / 26
    // is 12 and (12 + 1) / 2 gives 6. A horizontal unit is a quarter of that base, so a control of
    // 184 units is 184 * 6 / 4 = 276 pixels wide.
    int baseX = (alphabet.cx / 26 + 1) / 2;
    ASSERT_GT(baseX, 0);
    // Wider than its control, the left-aligned static would wrap it onto a
    // second line that the 8-unit height cuts off.
    EXPECT_LE(extent.cx, MulDiv(note.cx, baseX, 4)) << "too wide for " << note.cx << " units";
}

TEST_F(ResourcesTest, LogosAre67By93TwentyFourBitBottomUp) {
    std::vector<std::vector<BYTE>> pixels;
    // The casts give both identifiers one type, which the braced list needs in order to be
    // deduced.
    for (WORD wId : {WORD(IDB_LOGO_SOUND_ROOM), WORD(IDB_LOGO_HOME_THEATER)}) {
        SCOPED_TRACE(wId);
        ResourceData data;
        ASSERT_TRUE(Find(RT_BITMAP, wId, LANG_ID_NEUTRAL, &data));
        // Fatal before the header is copied, so the copy and the pixel range below stay inside the
        // resource.
        ASSERT_EQ(data.cb, LOGO_RESOURCE_SIZE);
        BITMAPINFOHEADER bih;
        memcpy(&bih, data.pb, sizeof(bih));
        EXPECT_EQ(bih.biSize, 40u);
        EXPECT_EQ(bih.biWidth, 67);
        EXPECT_EQ(bih.biHeight, 93) << "positive: rows stored bottom-up";
        EXPECT_EQ(bih.biPlanes, 1);
        EXPECT_EQ(bih.biBitCount, 24);
        EXPECT_EQ(bih.biCompression, DWORD(BI_RGB));
        // Rows of a bitmap are padded to a multiple of four bytes: 67 pixels of 3 bytes are 201,
        // stored as 204.
        EXPECT_EQ(bih.biSizeImage, 93u * 204u);
        EXPECT_EQ(bih.biClrUsed, 0u) << "no colour table before the pixels";
        EXPECT_EQ(sizeof(bih) + bih.biSizeImage, data.cb);
        // Copies the bytes after the header for the comparison below. With no colour table in
        // between, they are the pixels alone.
        pixels.emplace_back(data.pb + sizeof(bih), data.pb + data.cb);
    }
    ASSERT_EQ(pixels.size(), 2u);
    EXPECT_NE(pixels[0], pixels[1]) << "the two tiers show the same picture";
}

TEST_F(ResourcesTest, IconGroupHoldsOne96By96TwoHundredFiftySixColourImage) {
    EXPECT_EQ(NamesOf(s_hModule, RT_GROUP_ICON), std::set<ULONG_PTR>{IDI_MAIN_ICON})
        << "the exe's only icon";

    ResourceData group;
    ASSERT_TRUE(Find(RT_GROUP_ICON, IDI_MAIN_ICON, LANG_ID_ZH_TW, &group));
    // Exact equality leaves room for one entry and nothing after it, so the two copies below stay
    // inside the data.
    ASSERT_EQ(group.cb, sizeof(GroupIconDir) + sizeof(GroupIconDirEntry));
    GroupIconDir dir;
    GroupIconDirEntry entry;
    memcpy(&dir, group.pb, sizeof(dir));
    memcpy(&entry, group.pb + sizeof(dir), sizeof(entry));
    EXPECT_EQ(dir.idReserved, 0);
    EXPECT_EQ(dir.idType, 1) << "icon, not cursor";
    ASSERT_EQ(dir.idCount, 1);
    EXPECT_EQ(entry.bWidth, 96);
    EXPECT_EQ(entry.bHeight, 96);
    EXPECT_EQ(entry.bColorCount, 0) << "256 colours are written as 0";
    EXPECT_EQ(entry.bReserved, 0);
    EXPECT_EQ(entry.wPlanes, 1);
    EXPECT_EQ(entry.wBitCount, 8);
    // A copy: EXPECT_EQ takes references, and the packed member is not DWORD-aligned.
    EXPECT_EQ(DWORD(entry.dwBytesInRes), ICON_IMAGE_SIZE);

    ResourceData image;
    ASSERT_TRUE(Find(RT_ICON, entry.nId, LANG_ID_ZH_TW, &image));
    // Links the group's entry to the picture it names: both the size the entry states and the size
    // of the resource must equal this constant.
    ASSERT_EQ(image.cb, ICON_IMAGE_SIZE);
    BITMAPINFOHEADER bih;
    memcpy(&bih, image.pb, sizeof(bih));
    EXPECT_EQ(bih.biSize, 40u);
    EXPECT_EQ(bih.biWidth, 96);
    // In an icon the header counts the colour picture and the mask as one bitmap, so the height is
    // 192 for a picture of 96 rows.
    EXPECT_EQ(bih.biHeight, 2 * 96) << "colour rows and mask rows";
    EXPECT_EQ(bih.biPlanes, 1);
    EXPECT_EQ(bih.biBitCount, 8);
    EXPECT_EQ(bih.biCompression, DWORD(BI_RGB));
    // For 8 bits per pixel, 0 means the full palette of 256 entries, so both spellings describe
    // the same data and the size sum below holds for either.
    EXPECT_TRUE(bih.biClrUsed == 0 || bih.biClrUsed == 256) << bih.biClrUsed;
    // header, 256-entry palette, 8-bit colour rows, 1-bit mask rows of 12 bytes
    EXPECT_EQ(40u + 256u * 4u + 96u * 96u + 96u * 12u, image.cb);

    // The shell picks this image for the group and can build an icon from it.
    SetLastError(0xdeadbeef);
    // The function returns the identifier of the entry that suits the wanted size best, or 0 on
    // failure. The cast only satisfies its signature, which takes a pointer to non-const bytes.
    EXPECT_EQ(LookupIconIdFromDirectoryEx(const_cast<BYTE*>(group.pb), TRUE, 96, 96, 0),
              int(entry.nId))
        << "error " << GetLastError();
    SetLastError(0xdeadbeef);
    HICON hIcon = CreateIconFromResourceEx(const_cast<BYTE*>(image.pb), image.cb, TRUE, 0x00030000,
                                           96, 96, 0);
    ASSERT_NE(hIcon, nullptr) << "error " << GetLastError();
    // Starts with null bitmaps, so if GetIconInfo fails, the check of the colour bitmap fails
    // cleanly and the two deletions are skipped.
    ICONINFO info = {};
    EXPECT_TRUE(GetIconInfo(hIcon, &info));
    BITMAP colour = {};
    EXPECT_TRUE(info.hbmColor && GetObjectW(info.hbmColor, sizeof(colour), &colour));
    EXPECT_EQ(colour.bmWidth, 96);
    EXPECT_EQ(colour.bmHeight, 96);
    // GetIconInfo creates new bitmaps that belong to the caller. They are deleted here, separately
    // from the icon.
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    if (info.hbmMask)
        DeleteObject(info.hbmMask);
    DestroyIcon(hIcon);
}

TEST_F(ResourcesTest, ManifestAsksForCommonControls6AndTheUsersRights) {
    // Requires the exact set, so a second manifest under another identifier fails too.
    EXPECT_EQ(NamesOf(s_hModule, RT_MANIFEST), std::set<ULONG_PTR>{1})
        << "one manifest, the one the loader reads at process start";
    ResourceData data;
    ASSERT_TRUE(Find(RT_MANIFEST, 1, LANG_ID_EN_US, &data));
    // The resource has no terminating zero, so the length must be passed explicitly.
    std::string xml(reinterpret_cast<const char*>(data.pb), data.cb);

    // The manifest holds more than one assemblyIdentity element and AttributesOf takes the first.
    // Cutting out the dependency makes sure that the library's identity is read rather than the
    // exe's own.
    std::string dependency = Between(xml, "<dependentAssembly>", "</dependentAssembly>");
    ASSERT_FALSE(dependency.empty()) << xml;
    // Comparing whole maps catches an additional attribute as well as an absent or wrong one. The
    // order of the attributes in the file does not matter.
    EXPECT_EQ(AttributesOf(dependency, "assemblyIdentity"),
              (std::map<std::string, std::string>{
                  {"type", "win32"},
                  {"name", "Microsoft.Windows.Common-Controls"},
                  {"version", "6.0.0.0"},
                  {"processorArchitecture", "*"},
                  {"publicKeyToken", "6595b64144ccf1df"},
                  {"language", "*"},
              }));

    // The opening marker stops before the bracket, so the element may carry attributes of its own.
    std::string trust = Between(xml, "<trustInfo", "</trustInfo>");
    ASSERT_FALSE(trust.empty()) << xml;
    EXPECT_EQ(AttributesOf(trust, "requestedExecutionLevel"),
              (std::map<std::string, std::string>{{"level", "asInvoker"}, {"uiAccess", "false"}}));

    // The exe's own identity comes first; the loader refuses a mismatched
    // architecture.
    std::map<std::string, std::string> own = AttributesOf(xml, "assemblyIdentity");
    // Indexing the map with an attribute that is not there yields an empty string, so a lacking
    // attribute fails the comparison instead of ending the test.
    EXPECT_EQ(own["type"], "win32");
    EXPECT_EQ(own["version"], "1.0.1.0");
    EXPECT_EQ(own["processorArchitecture"], "amd64");
    EXPECT_FALSE(own["name"].empty());
}

// Windows 10 from 1607 reads dpiAwareness and ignores dpiAware; earlier
// versions know only dpiAware. Each is read in its own namespace only.
TEST_F(ResourcesTest, ManifestDeclaresDpiAwarenessToEveryWindowsVersion) {
    ResourceData data;
    ASSERT_TRUE(Find(RT_MANIFEST, 1, LANG_ID_EN_US, &data));
    std::string xml(reinterpret_cast<const char*>(data.pb), data.cb);

    EXPECT_EQ(AttributesOf(xml, "application")["xmlns"], "urn:schemas-microsoft-com:asm.v3");
    std::string settings = Between(xml, "<windowsSettings>", "</windowsSettings>");
    ASSERT_FALSE(settings.empty()) << xml;
    const struct {
        const char* pszElement;
        const char* pszNamespace;
        const char* pszText;
    } cases[] = {
        {"dpiAware", "http://schemas.microsoft.com/SMI/2005/WindowsSettings", "true"},
        {"dpiAwareness", "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
         "PerMonitorV2, system"},
    };
    // The attribute map must hold xmlns and nothing else, so a setting placed in the other
    // namespace fails. The text is compared without trimming, so stray spaces or line breaks
    // around it count as a difference.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszElement);
        EXPECT_EQ(AttributesOf(settings, c.pszElement),
                  (std::map<std::string, std::string>{{"xmlns", c.pszNamespace}}));
        EXPECT_EQ(TextOf(settings, c.pszElement), c.pszText);
    }
}

TEST_F(ResourcesTest, VersionResourceIs1010WithEnglishStrings) {
    std::vector<BYTE> block;
    ASSERT_TRUE(VersionBlock(&block));

    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT cb = 0;
    SetLastError(0xdeadbeef);
    // The root query returns the fixed, language-independent part. The pointer leads into the
    // block and is not to be freed.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&pFixed), &cb))
        << "error " << GetLastError();
    ASSERT_EQ(cb, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(pFixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(pFixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(pFixed->dwFileVersionLS, 0x00010000u);
    EXPECT_EQ(pFixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(pFixed->dwProductVersionLS, 0x00010000u);
    EXPECT_EQ(pFixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(pFixed->dwFileFlags, 0u);
    EXPECT_EQ(pFixed->dwFileOS, DWORD(VOS__WINDOWS32));
    EXPECT_EQ(pFixed->dwFileType, DWORD(VFT_APP));
    EXPECT_EQ(pFixed->dwFileSubtype, 0u);

    WORD* pTranslation = nullptr;
    SetLastError(0xdeadbeef);
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&pTranslation), &cb))
        << "error " << GetLastError();
    // Each translation is a pair of 16-bit words, language and code page, so four bytes mean
    // exactly one pair. It also makes the two reads that follow stay inside the value.
    ASSERT_EQ(cb, 4u) << "one translation";
    // The two words written as hex digits form 040904e4, the name of the string block queried
    // below. If they differ, programs that follow the translation look for the strings under
    // another name.
    EXPECT_EQ(pTranslation[0], 0x0409);
    EXPECT_EQ(pTranslation[1], 0x04E4);

    const struct {
        const char* pszKey;
        const char* pszValue; // nullptr: ours to word, present and not empty
    } kStrings[] = {
        {"FileDescription", "Virelo Setting"},
        {"ProductName", "Virelo Setting"},
        {"FileVersion", "1.0.1.0"},
        {"ProductVersion", "1.0.1.0"},
        {"OriginalFilename", "Tandrel64.exe"},
        {"InternalName", nullptr},
        {"CompanyName", nullptr},
        {"LegalCopyright", nullptr},
    };
    for (const auto& s : kStrings) {
        SCOPED_TRACE(s.pszKey);
        std::string query = std::string("\\StringFileInfo\\040904e4\\") + s.pszKey;
        char* pszValue = nullptr;
        SetLastError(0xdeadbeef);
        ASSERT_TRUE(
            VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void**>(&pszValue), &cb))
            << "error " << GetLastError();
        ASSERT_NE(pszValue, nullptr);
        // Without a fixed value the string only has to be there and not be empty.
        if (s.pszValue) {
            EXPECT_STREQ(pszValue, s.pszValue);
        } else {
            EXPECT_STRNE(pszValue, "");
        }
    }
}

// The release package is named NAME-VERSION-win64 after the same project
// version that the build writes into the version resource and the manifest.
TEST_F(ResourcesTest, VersionResourceAndManifestCarryThePackagesVersion) {
    ASSERT_NE(g_pszPackageName, nullptr);
    const std::string package = g_pszPackageName;
    const std::string prefix = "VireloSetting-", suffix = "-win64";
    // Guarantees at least one character of version between prefix and suffix, and keeps the
    // subtractions below from wrapping on a short name.
    ASSERT_GT(package.size(), prefix.size() + suffix.size()) << package;
    ASSERT_EQ(package.compare(0, prefix.size(), prefix), 0) << package;
    ASSERT_EQ(package.compare(package.size() - suffix.size(), suffix.size(), suffix), 0) << package;
    const std::string version =
        package.substr(prefix.size(), package.size() - prefix.size() - suffix.size());

    std::vector<BYTE> block;
    ASSERT_TRUE(VersionBlock(&block));
    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT cb = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&pFixed), &cb));
    ASSERT_EQ(cb, sizeof(VS_FIXEDFILEINFO));
    const struct {
        const char* pszWhat;
        DWORD dwMS, dwLS;
    } kNumbers[] = {
        {"FILEVERSION", pFixed->dwFileVersionMS, pFixed->dwFileVersionLS},
        {"PRODUCTVERSION", pFixed->dwProductVersionMS, pFixed->dwProductVersionLS},
    };
    for (const auto& n : kNumbers) {
        char sz[64];
        // The numbers are written with four parts, so the package's version must have four parts
        // too; 1.0.1 would not equal 1.0.1.0. Four numbers of at most five digits and three dots
        // fit the buffer easily.
        snprintf(sz, sizeof(sz), "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(n.dwMS)),
                 static_cast<unsigned long>(LOWORD(n.dwMS)),
                 static_cast<unsigned long>(HIWORD(n.dwLS)),
                 static_cast<unsigned long>(LOWORD(n.dwLS)));
        // The right side is a std::string, so this compares the characters and not the address of
        // the buffer.
        EXPECT_EQ(sz, version) << n.pszWhat << " against " << package;
    }
    for (const char* pszKey : {"FileVersion", "ProductVersion"}) {
        std::string query = std::string("\\StringFileInfo\\040904e4\\") + pszKey;
        char* pszValue = nullptr;
        ASSERT_TRUE(
            VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void**>(&pszValue), &cb))
            << pszKey;
        EXPECT_EQ(std::string(pszValue), version) << pszKey << " against " << package;
    }

    ResourceData manifest;
    ASSERT_TRUE(Find(RT_MANIFEST, 1, LANG_ID_EN_US, &manifest));
    std::string xml(reinterpret_cast<const char*>(manifest.pb), manifest.cb);
    // The exe's own identity is the first in the manifest, so searching the whole text finds that
    // one and not the dependency's.
    EXPECT_EQ(AttributesOf(xml, "assemblyIdentity")["version"], version)
        << "the manifest against " << package;
}

namespace {

// The exe's file as the loader reads it: headers, section table, and the
// bytes behind a relative virtual address.
struct PeImage {
    // The file's bytes as they lie on disk. Offsets count from the start of the file, while the
    // tables inside refer to addresses in the mapped image, which OffsetOf translates through the
    // sections.
    std::vector<BYTE> file;
    IMAGE_FILE_HEADER header = {};
    IMAGE_OPTIONAL_HEADER64 optional = {};
    std::vector<IMAGE_SECTION_HEADER> sections;

    template <class T>
    bool ReadAt(size_t off, T* pValue) const {
        // The offset is compared first, since the subtraction would wrap for one beyond the end.
        // On failure the value is not touched.
        if (off > file.size() || file.size() - off < sizeof(T))
            return false;
        memcpy(pValue, file.data() + off, sizeof(T));
        return true;
    }

    // The file offset of cb bytes at rva, all in one section's data; 0 when they are not.
    size_t OffsetOf(DWORD rva, size_t cb) const {
        // With a section at address 0x1000 whose 0x400 bytes lie at file offset 0x600, address
        // 0x1010 gives 0x610. The stored size sets the limit, so the part of a section that is
        // only zero-filled in memory counts as not found.
        for (const IMAGE_SECTION_HEADER& section : sections) {
            if (rva >= section.VirtualAddress &&
                rva - section.VirtualAddress <= section.SizeOfRawData &&
                section.SizeOfRawData - (rva - section.VirtualAddress) >= cb)
                return section.PointerToRawData + (rva - section.VirtualAddress);
        }
        // Zero can stand for failure because offset 0 of the file is its DOS header, not the data
        // of a section.
        return 0;
    }

    template <class T>
    bool ReadRva(DWORD rva, T* pValue) const {
        const size_t off = OffsetOf(rva, sizeof(T));
        return off != 0 && ReadAt(off, pValue);
    }

    bool StringAt(DWORD rva, std::string* pText) const {
        pText->clear();
        // Reads one character at a time, so each is checked against the section's end. A string
        // that runs out of data returns false with the part read so far.
        for (char ch; ReadRva(rva, &ch); ++rva) {
            if (ch == '\0')
                return true;
            pText->push_back(ch);
        }
        return false;
    }

    IMAGE_DATA_DIRECTORY Directory(int iEntry) const {
        // The header states how many directory entries are valid. For one beyond that, the result
        // is address 0 and size 0, the same as for an empty entry.
        return DWORD(iEntry) < optional.NumberOfRvaAndSizes ? optional.DataDirectory[iEntry]
                                                            : IMAGE_DATA_DIRECTORY{};
    }
};

::testing::AssertionResult ReadPeImage(const char* pszPath, PeImage* pImage) {
    // Binary mode, since text mode would change line-end bytes and shift the offsets. The content
    // is appended, so the image passed in must be empty.
    FILE* pFile = fopen(pszPath, "rb");
    if (pFile == nullptr)
        return ::testing::AssertionFailure() << "cannot open " << pszPath;
    BYTE ab[4096];
    for (size_t cb; (cb = fread(ab, 1, sizeof(ab), pFile)) > 0;)
        pImage->file.insert(pImage->file.end(), ab, ab + cb);
    fclose(pFile);

    IMAGE_DOS_HEADER dos;
    DWORD dwSignature = 0;
    // The DOS header gives the offset of the PE signature. That field is signed, and a negative
    // value becomes a huge size_t that ReadAt rejects.
    if (!pImage->ReadAt(0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        !pImage->ReadAt(dos.e_lfanew, &dwSignature) || dwSignature != IMAGE_NT_SIGNATURE)
        return ::testing::AssertionFailure() << pszPath << " is not a PE file";
    const size_t offHeader = dos.e_lfanew + sizeof(dwSignature);
    const size_t offOptional = offHeader + sizeof(IMAGE_FILE_HEADER);
    // The declared size is checked before the fixed structure is read, so the structure does not
    // reach into the section table. The 32-bit optional header is shorter, so such an exe is
    // turned away here.
    if (!pImage->ReadAt(offHeader, &pImage->header) ||
        pImage->header.SizeOfOptionalHeader < sizeof(IMAGE_OPTIONAL_HEADER64) ||
        !pImage->ReadAt(offOptional, &pImage->optional) ||
        pImage->optional.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return ::testing::AssertionFailure() << pszPath << " has no 64-bit optional header";
    // The section table follows the optional header by its declared size, which may be larger than
    // the structure.
    size_t offSection = offOptional + pImage->header.SizeOfOptionalHeader;
    for (WORD i = 0; i < pImage->header.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER section;
        if (!pImage->ReadAt(offSection, &section))
            return ::testing::AssertionFailure() << "the section table ends early";
        pImage->sections.push_back(section);
        offSection += sizeof(section);
    }
    return ::testing::AssertionSuccess();
}

std::string SectionName(const IMAGE_SECTION_HEADER& section) {
    const char* psz = reinterpret_cast<const char*>(section.Name);
    // A section name of exactly eight characters has no terminating zero, so the length is limited
    // to the field. A shorter one such as .text ends at its first zero.
    return std::string(psz, strnlen(psz, sizeof(section.Name)));
}

// Every function imported by name, as "dll!function" with the DLL's name in lower case.
std::set<std::string> ImportsOf(const PeImage& image) {
    // Walks two nested tables, the DLLs and the functions of each, both ended by an empty entry.
    // Functions imported by number have no name and are left out. If the data runs out, the walk
    // stops and returns what it has, so callers check that the result is plausible.
    std::set<std::string> imports;
    DWORD rvaDescriptor = image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress;
    IMAGE_IMPORT_DESCRIPTOR descriptor;
    for (; image.ReadRva(rvaDescriptor, &descriptor) && descriptor.Name != 0;
         rvaDescriptor += sizeof(descriptor)) {
        std::string dll;
        if (!image.StringAt(descriptor.Name, &dll))
            break;
        // Windows ignores the case of DLL names and linkers write them either way, so they are
        // lowered for comparison. Function names keep their case. The cast matters because tolower
        // is undefined for negative values.
        for (char& ch : dll)
            ch = char(tolower(static_cast<unsigned char>(ch)));
        // The first table keeps the names. The second, which the loader overwrites with addresses
        // in memory, serves when the first is absent.
        DWORD rvaThunk =
            descriptor.OriginalFirstThunk ? descriptor.OriginalFirstThunk : descriptor.FirstThunk;
        ULONGLONG thunk;
        for (; image.ReadRva(rvaThunk, &thunk) && thunk != 0; rvaThunk += sizeof(thunk)) {
            std::string name;
            // By name: the RVA of a 16-bit hint and the name.
            if (!(thunk & IMAGE_ORDINAL_FLAG64) && image.StringAt(DWORD(thunk) + 2, &name))
                imports.insert(dll + "!" + name);
        }
    }
    return imports;
}

} // namespace

// The hardening the exe carries in its own headers: what the loader does
// with the image (where it maps it, whether its data can run) is decided by
// flags and tables the linker writes, so a changed flag or an older linker
// shows here.
class ImageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(g_pszExePath, nullptr);
        // The outcome is stored instead of asserted here, so that SetUp reports it in each test
        // and no body works on a half-read image.
        s_read = ReadPeImage(g_pszExePath, &s_image);
    }

    void SetUp() override { ASSERT_TRUE(s_read); }

    static PeImage s_image;
    // Starts as a failure, so if the one-time set-up stops before reading, the tests fail instead
    // of passing judgement on an empty image.
    static ::testing::AssertionResult s_read;
};

PeImage ImageTest::s_image;
::testing::AssertionResult ImageTest::s_read = ::testing::AssertionFailure();

TEST_F(ImageTest, CarriesAslrHighEntropyNxAndTerminalServerFlags) {
    const struct {
        WORD wFlag;
        const char* pszName;
    } kFlags[] = {
        {IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE, "DYNAMIC_BASE"},
        {IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA, "HIGH_ENTROPY_VA"},
        {IMAGE_DLLCHARACTERISTICS_NX_COMPAT, "NX_COMPAT"},
        {IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE, "TERMINAL_SERVER_AWARE"},
    };
    // The checks are not fatal, so one run names each flag that is absent, along with the full
    // value.
    for (const auto& f : kFlags) {
        EXPECT_TRUE(s_image.optional.DllCharacteristics & f.wFlag)
            << f.pszName << " missing from DllCharacteristics "
            << Hex(s_image.optional.DllCharacteristics);
    }
    EXPECT_TRUE(s_image.header.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE)
        << "high-entropy addresses need a large-address-aware image";
}

// Random placement moves the image, which only its relocations make possible.
TEST_F(ImageTest, RelocationsLetTheLoaderMoveTheImage) {
    EXPECT_FALSE(s_image.header.Characteristics & IMAGE_FILE_RELOCS_STRIPPED);
    const IMAGE_DATA_DIRECTORY directory = s_image.Directory(IMAGE_DIRECTORY_ENTRY_BASERELOC);
    ASSERT_GT(directory.Size, 0u) << "no base relocations";
    size_t cAddresses = 0;
    // There is no step in the loop header: blocks vary in length, and off moves on by SizeOfBlock
    // at the end of the body.
    for (DWORD off = 0; off < directory.Size;) {
        IMAGE_BASE_RELOCATION block;
        ASSERT_TRUE(s_image.ReadRva(directory.VirtualAddress + off, &block)) << "block at +" << off;
        // A block counts its own 8-byte header in its size. This check guarantees progress, since
        // a size of 0 would repeat the same block without end.
        ASSERT_GE(block.SizeOfBlock, sizeof(block)) << "block at +" << off;
        // Keeps the block inside the directory, so off cannot pass the end or wrap.
        ASSERT_LE(block.SizeOfBlock, directory.Size - off) << "block at +" << off;
        EXPECT_LT(block.VirtualAddress, s_image.optional.SizeOfImage) << "block at +" << off;
        // The entries are 16-bit words after the header. A block of 12 bytes holds (12 - 8) / 2 =
        // 2 of them, the second of which may be padding.
        for (DWORD offEntry = sizeof(block); offEntry + sizeof(WORD) <= block.SizeOfBlock;
             offEntry += sizeof(WORD)) {
            // The top four bits are the type and the lower twelve the offset within the block's
            // page: 0xA018 is type 10, a 64-bit address, at offset 0x018.
            WORD wEntry;
            ASSERT_TRUE(s_image.ReadRva(directory.VirtualAddress + off + offEntry, &wEntry));
            // 64-bit addresses, and the padding that ends a block on 32 bits.
            const int iType = wEntry >> 12;
            EXPECT_TRUE(iType == IMAGE_REL_BASED_DIR64 || iType == IMAGE_REL_BASED_ABSOLUTE)
                << "type " << iType << " in the block at +" << off;
            // Adds 1 for a real address and 0 for padding, so a table made of padding alone still
            // fails at the end.
            cAddresses += iType == IMAGE_REL_BASED_DIR64;
        }
        off += block.SizeOfBlock;
    }
    EXPECT_GT(cAddresses, 0u) << "relocation blocks without an address to fix";
}

TEST_F(ImageTest, NoSectionIsBothWritableAndExecutable) {
    ASSERT_FALSE(s_image.sections.empty());
    // The executable sections are collected only to prove that the test saw some. Without them, an
    // empty second list would pass while saying nothing.
    std::vector<std::string> executable, both;
    for (const IMAGE_SECTION_HEADER& section : s_image.sections) {
        if (section.Characteristics & IMAGE_SCN_MEM_EXECUTE) {
            executable.push_back(SectionName(section));
            if (section.Characteristics & IMAGE_SCN_MEM_WRITE)
                both.push_back(SectionName(section));
        }
    }
    EXPECT_FALSE(executable.empty()) << "no code section found";
    EXPECT_TRUE(both.empty()) << "writable code in " << testing::PrintToString(both);
}

// Functions with arrays or address-taken locals check a canary before they
// return, against a guard that the stack protector's runtime seeds from the
// system's random source at start. The linker leaves that runtime out of an
// exe without canaries (or checked copies, which share it), so the import of
// the random source is their trace in the image.
TEST_F(ImageTest, StackCanariesAreSeededFromTheSystemsRandomSource) {
    // The keys join a lower-case DLL name and an exactly spelled function name, so the strings
    // searched for below must be written that way.
    const std::set<std::string> imports = ImportsOf(s_image);
    // Every exe imports from KERNEL32: without it, the table was misread.
    ASSERT_TRUE(std::any_of(
        imports.begin(), imports.end(),
        [](const std::string& import) { return import.rfind("kernel32.dll!", 0) == 0; }))
        << "the import table reads as " << testing::PrintToString(imports);
    EXPECT_TRUE(imports.count("advapi32.dll!CryptGenRandom"))
        << "no canaries: the exe does not seed a stack guard";
}

int main(int argc, char** argv) {
    // The exe under test and the release package's name come as the two
    // arguments left after GoogleTest's own. With this main defined, the
    // linker leaves gtest_main's out of the exe.
    ::testing::InitGoogleTest(&argc, argv);
    // GoogleTest removes the options it recognises from argv, so three are left: the program's
    // name, the exe and the package. An unknown option stays and is counted too, which leads to
    // the usage message.
    if (argc != 3) {
        fprintf(stderr, "usage: %s [gtest options] PATH-TO-EXE PACKAGE-NAME\n", argv[0]);
        // Differs from the 0 and 1 that RUN_ALL_TESTS returns, so a wrong call can be told from a
        // failed test.
        return 2;
    }
    // Both must be set before RUN_ALL_TESTS, because the suites load and read the exe in their
    // one-time set-up.
    g_pszExePath = argv[1];
    g_pszPackageName = argv[2];
    return RUN_ALL_TESTS();
}
