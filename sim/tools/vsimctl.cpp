// vsimctl: puts the audio driver stand-in into a state from the shell.
// Run "vsimctl help" for the commands. Exit code 0 on success, 1 when the
// stand-in refused or is not running, 2 for a command line it cannot read.
#include <windows.h>
#include <winioctl.h>
#include <fcntl.h>
#include <io.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "DeviceInstall.h"
#include "SimClient.h"

namespace {

// Goes to stdout for "help", and to stderr when the command is missing or unknown. The commands
// are matched by name in Run and RunCommand, so a new one needs an entry here as well.
const char kUsage[] =
    "usage: vsimctl COMMAND [ARG]\n"
    "\n"
    "  install             register the stand-in's root devices (then start its service)\n"
    "  uninstall           remove them\n"
    "  ping                succeed when the stand-in answers\n"
    "  ready               succeed when it answers and both interface devices started\n"
    "  status              state, replies and the plain record\n"
    "  reset               everything back to the defaults, log emptied\n"
    "\n"
    "  plug | unplug       headphones in (jack word 1) or out (0)\n"
    "  level N             Bass Boost level N in every record\n"
    "  tier home-theater|sound-room|none\n"
    "                      platform flags 4, 8 or 0 and the matching ulPlatform\n"
    "  flags VALUE         platform flags word as given (e.g. 0xFFFFFFFF)\n"
    "  fail-flags [STATUS] the platform flags query fails\n"
    "  version N           driver version word\n"
    "  fail-version [STATUS]\n"
    "\n"
    "  refuse N | accept N path \\\\.\\AUXCTLN (1..4) refuses or accepts opens\n"
    "  paths MASK          bit N-1 set: AUXCTLN opens (0xF all, 0 none)\n"
    "  hide WHICH | show WHICH\n"
    "                      interface members absent or present; WHICH is\n"
    "                      control, platform or all\n"
    "  lock WHICH | unlock WHICH\n"
    "                      present members refuse or accept opens\n"
    "  vanish | appear     every device gone / every device back\n"
    "\n"
    "  empty-gets | short-gets N | full-gets\n"
    "                      settings gets return 0, N or all bytes\n"
    "  fail-gets [STATUS] | fail-sets [STATUS]\n"
    "                      settings gets or sets fail (STATUS \"off\" to stop)\n"
    "  record [plain|template|last|ENDPOINT-ID]\n"
    "                      print a stored record\n"
    "  word OFFSET VALUE   set one word in every record\n"
    "\n"
    "  log [FIRST]         print the request log (from sequence FIRST)\n"
    "  clear-log           empty it\n"
    "\n"
    "STATUS: an NTSTATUS in hex, or unsuccessful (default), not-ready, busy,\n"
    "access-denied, invalid-parameter.\n";

// Set where exit code 2 comes with the whole usage text, so that main does not add its own message
// about unreadable arguments.
bool g_bUsageShown = false;

struct NamedStatus {
    const char* pszName;
    LONG lStatus;
};

// The first entry is what ParseStatus takes when no STATUS is given, so "unsuccessful" has to stay
// in front. "off" stands for status 0, which Status shows as a reply that does not fail.
const NamedStatus kStatuses[] = {
    {"unsuccessful", static_cast<LONG>(0xC0000001)},
    {"not-ready", static_cast<LONG>(0xC00000A3)},
    {"busy", static_cast<LONG>(0x80000011)},
    {"access-denied", static_cast<LONG>(0xC0000022)},
    {"invalid-parameter", static_cast<LONG>(0xC000000D)},
    {"off", 0},
};

// Reads a whole string as a 32-bit word. Base 0 lets the prefix choose: "16" and "0x10" are both
// 16, and "010" is 8. A missing or empty argument, trailing characters or a value out of range
// give false and leave *pulValue alone, which the commands turn into exit code 2.
bool ParseNumber(const char* psz, ULONG* pulValue) {
    if (psz == nullptr || *psz == '\0') {
        return false;
    }
    char* pszEnd = nullptr;
    const unsigned long long ull = strtoull(psz, &pszEnd, 0);
    // strtoull wraps a negative number around in 64 bits: "-3" becomes 0xFFFFFFFFFFFFFFFD, is too
    // large for a word and so reaches the signed reading below, which stores 0xFFFFFFFD. Text
    // without digits gets here too and fails there again, because pszEnd stays at its start.
    if (*pszEnd != '\0' || ull > 0xFFFFFFFFull) {
        // A negative level is a signed word.
        const long long ll = strtoll(psz, &pszEnd, 0);
        // A positive number that was too large for an unsigned word is above this limit as well,
        // so it is refused and not cut off.
        if (*pszEnd != '\0' || ll < -0x80000000ll || ll > 0x7FFFFFFFll) {
            return false;
        }
        *pulValue = static_cast<ULONG>(static_cast<LONG>(ll));
        return true;
    }
    *pulValue = static_cast<ULONG>(ull);
    return true;
}

// STATUS may be left out, be a name from kStatuses or be a number. Names are compared exactly,
// case included, before the text is tried as a number.
bool ParseStatus(const char* psz, LONG* plStatus) {
    if (psz == nullptr) {
        *plStatus = kStatuses[0].lStatus;
        return true;
    }
    for (const NamedStatus& named : kStatuses) {
        if (strcmp(psz, named.pszName) == 0) {
            *plStatus = named.lStatus;
            return true;
        }
    }
    ULONG ulValue;
    if (!ParseNumber(psz, &ulValue)) {
        return false;
    }
    *plStatus = static_cast<LONG>(ulValue);
    return true;
}

// Turns WHICH into a mask of interface bits. Unlike STATUS it has no default: a missing word is
// refused like an unknown one.
bool ParseInterfaces(const char* psz, ULONG* pulMask) {
    if (psz == nullptr) {
        return false;
    }
    if (strcmp(psz, "control") == 0) {
        *pulMask = SIM_INTERFACE_CONTROL;
    } else if (strcmp(psz, "platform") == 0) {
        *pulMask = SIM_INTERFACE_PLATFORM;
    } else if (strcmp(psz, "all") == 0) {
        *pulMask = SIM_INTERFACES_ALL;
    } else {
        return false;
    }
    return true;
}

// Makes an endpoint ID printable on a byte stream: each UTF-16 unit outside printable ASCII
// becomes one '?', so the length stays the same.
std::string Narrow(const std::wstring& text) {
    std::string result;
    for (wchar_t ch : text) {
        result += (ch >= 0x20 && ch < 0x7F) ? static_cast<char>(ch) : '?';
    }
    return result;
}

std::wstring Widen(const char* psz) {
    std::wstring result;
    for (; *psz != '\0'; ++psz) {
        // The step through unsigned char keeps a byte above 0x7F from being sign-extended where
        // char is signed: 0xE9 becomes 0x00E9, not 0xFFE9. Bytes are widened one by one without a
        // code page, so ASCII text comes through unchanged.
        result += static_cast<wchar_t>(static_cast<unsigned char>(*psz));
    }
    return result;
}

// Prints the named fields first and then the whole settings block as raw hex words, so that words
// without a name here can be seen too. bTrailer adds what is stored beside the settings.
void PrintRecord(const SimRecord& record, bool bTrailer) {
    const EFFECT_SETTINGS& s = record.Settings;
    printf("  platform %lu, headphone %lu (companions %lu %lu), spatial %lu, natural bass %lu,\n"
           "  level %ld, jack %lu\n",
           s.ulPlatform, s.ulHeadphoneEnable, s.ulHeadphoneCompanion1, s.ulHeadphoneCompanion2,
           s.ulSseEnable, s.ulNaturalBassEnable, static_cast<LONG>(s.ulBassBoostLevel),
           s.ulHeadphoneJack);
    printf("  words:");
    const ULONG* pulWords = reinterpret_cast<const ULONG*>(&s);
    for (size_t i = 0; i < EFFECT_SETTINGS_SIZE / 4; ++i) {
        // The line break comes before words 0, 8, 16 and so on, which puts eight words on a line
        // and leaves the heading on its own.
        printf("%s %lx", i % 8 == 0 ? "\n   " : "", pulWords[i]);
    }
    printf("\n");
    if (bTrailer) {
        printf("  trailer:");
        for (BYTE b : record.abTrailer) {
            printf(" %02x", b);
        }
        printf("\n  last set address: 0x%llx\n", record.ullLastSetAddress);
    }
}

// Shows bit i as the digit i + 1 and a clear bit as '-': mask 0x5 with a count of 4 prints "1 - 3
// -". One character per bit limits ulCount to 9.
void PrintMask(const char* pszName, ULONG ulMask, ULONG ulCount) {
    printf("%-22s", pszName);
    for (ULONG i = 0; i < ulCount; ++i) {
        printf(" %c", (ulMask & (1u << i)) ? '1' + static_cast<char>(i) : '-');
    }
    printf("\n");
}

int Status(CSimClient& sim) {
    SIM_STATE state;
    SimRecord record;
    // Both answers are fetched before anything is printed, so a refusal leaves stdout empty and
    // Run reports the error.
    if (!sim.GetState(&state) || !sim.GetRecord(&record)) {
        return 1;
    }
    printf("version                %lu\n", state.ulVersion);
    printf("platform flags         0x%lx\n", state.ulPlatformFlags);
    PrintMask("paths open (asked)", state.ulPathsOpen, 4);
    PrintMask("paths linked", state.ulPathsLinked, 4);
    printf("interfaces             control / platform\n");
    printf("  started              %s / %s\n",
           (state.ulInterfacesStarted & SIM_INTERFACE_CONTROL) ? "yes" : "no",
           (state.ulInterfacesStarted & SIM_INTERFACE_PLATFORM) ? "yes" : "no");
    printf("  present (asked)      %s / %s\n",
           (state.ulInterfacesPresent & SIM_INTERFACE_CONTROL) ? "yes" : "no",
           (state.ulInterfacesPresent & SIM_INTERFACE_PLATFORM) ? "yes" : "no");
    printf("  open (asked)         %s / %s\n",
           (state.ulInterfacesOpen & SIM_INTERFACE_CONTROL) ? "yes" : "no",
           (state.ulInterfacesOpen & SIM_INTERFACE_PLATFORM) ? "yes" : "no");
    printf("  enabled / linked     %s %s / %s %s\n",
           (state.ulInterfacesEnabled & SIM_INTERFACE_CONTROL) ? "yes" : "no",
           (state.ulInterfacesLinked & SIM_INTERFACE_CONTROL) ? "yes" : "no",
           (state.ulInterfacesEnabled & SIM_INTERFACE_PLATFORM) ? "yes" : "no",
           (state.ulInterfacesLinked & SIM_INTERFACE_PLATFORM) ? "yes" : "no");
    printf("endpoints seen         %lu\n", state.ulEndpointCount);
    printf("log                    %lu entries, next sequence %lu\n", state.ulLogCount,
           state.ulNextSequence);
    printf("replies:\n");
    for (const SIM_REPLY& reply : state.aReplies) {
        printf("  %-28s", CSimClient::RequestName(reply.ulCode));
        // The status is looked at first, because a byte count means something only for a reply
        // that succeeds. With status 0, a count of 16 prints "returns 16 bytes", and
        // SIM_BYTE_COUNT_FULL prints "normal".
        if (reply.lStatus != 0) {
            printf(" fails 0x%08lx", static_cast<ULONG>(reply.lStatus));
        } else if (reply.ulByteCount == SIM_BYTE_COUNT_FULL) {
            printf(" normal");
        } else {
            printf(" returns %lu bytes", reply.ulByteCount);
        }
        printf("\n");
    }
    printf("plain record:\n");
    PrintRecord(record, false);
    return 0;
}

// Prints the entries that ReadLog returns for ulFirst, each on one line followed by a hex dump of
// its input. An empty log prints nothing and is a success.
int PrintLog(CSimClient& sim, ULONG ulFirst) {
    std::vector<SimLogEntry> entries;
    if (!sim.ReadLog(&entries, ulFirst)) {
        return 1;
    }
    for (const SimLogEntry& entry : entries) {
        printf("%6lu %-18s %-7s", entry.ulSequence, CSimClient::DeviceName(entry.ulDevice),
               CSimClient::KindName(entry.ulKind));
        // Requests and creates have details of their own; an entry of another kind ends after its
        // sequence number, device and kind.
        if (entry.ulKind == SIM_KIND_REQUEST) {
            printf(" %s (0x%lx) in %lu out %lu -> 0x%08lx, %lu bytes",
                   CSimClient::RequestName(entry.ulCode), entry.ulCode, entry.ulInputLength,
                   entry.ulOutputLength, static_cast<ULONG>(entry.lStatus), entry.ulBytesReturned);
        } else if (entry.ulKind == SIM_KIND_CREATE) {
            printf(" share 0x%lx -> 0x%08lx", entry.ulShareAccess,
                   static_cast<ULONG>(entry.lStatus));
        }
        printf("\n");
        // The entry holds at most SIM_LOG_INPUT_BYTES of the input while ulInputLength is the
        // length that was sent. The smaller of the two keeps the loop inside abInput; the "in"
        // figure above still shows the full length.
        const ULONG cbShown =
            entry.ulInputLength < SIM_LOG_INPUT_BYTES ? entry.ulInputLength : SIM_LOG_INPUT_BYTES;
        for (ULONG i = 0; i < cbShown; ++i) {
            // Rows of 32 bytes: the first of a row gets the indent, the others a space. 40 bytes
            // make a row of 32 and one of 8, and without input there is no row at all.
            printf("%s%02x", i % 32 == 0 ? "         " : " ", entry.abInput[i]);
            if (i % 32 == 31 || i + 1 == cbShown) {
                printf("\n");
            }
        }
    }
    return 0;
}

// Picks the record by keyword, with the plain one as the default. Other text is taken as an
// endpoint ID, so a mistyped keyword ends as "no such record" with exit code 1 and not as a usage
// error.
int PrintStoredRecord(CSimClient& sim, const char* pszWhich) {
    SimRecord record;
    ULONG ulTarget = SIM_TARGET_PLAIN;
    std::wstring endpointId;
    if (pszWhich == nullptr || strcmp(pszWhich, "plain") == 0) {
        ulTarget = SIM_TARGET_PLAIN;
    } else if (strcmp(pszWhich, "template") == 0) {
        ulTarget = SIM_TARGET_TEMPLATE;
    } else if (strcmp(pszWhich, "last") == 0) {
        ulTarget = SIM_TARGET_LAST_GET;
    } else {
        ulTarget = SIM_TARGET_ENDPOINT;
        endpointId = Widen(pszWhich);
    }
    // endpointId is still empty here unless the target is SIM_TARGET_ENDPOINT.
    if (!sim.GetRecord(&record, ulTarget, endpointId.c_str())) {
        // Run checks for this same error and then stays quiet, so the two have to be changed
        // together.
        if (sim.LastError() == ERROR_NOT_FOUND) {
            fprintf(stderr, "vsimctl: no such record\n");
        }
        return 1;
    }
    if (!record.endpointId.empty()) {
        printf("endpoint %s\n", Narrow(record.endpointId).c_str());
    }
    PrintRecord(record, ulTarget != SIM_TARGET_PLAIN);
    return 0;
}

// A tier is a pair that has to match: the platform flags word and ulPlatform in the records. An
// unknown or missing name returns 2 before anything is sent; otherwise the flags go first, the
// record word follows only if they were accepted, and a refusal of either returns 1.
int SetTier(CSimClient& sim, const char* pszTier) {
    ULONG ulFlags, ulPlatform;
    if (pszTier == nullptr) {
        return 2;
    }
    if (strcmp(pszTier, "home-theater") == 0) {
        ulFlags = VIRELO_FLAG_HOME_THEATER;
        ulPlatform = VIRELO_PLATFORM_QUILL_VIRELO_HOME_THEATER;
    } else if (strcmp(pszTier, "sound-room") == 0) {
        ulFlags = VIRELO_FLAG_SOUND_ROOM;
        ulPlatform = VIRELO_PLATFORM_QUILL_VIRELO_SOUND_ROOM;
    } else if (strcmp(pszTier, "none") == 0) {
        ulFlags = 0;
        ulPlatform = VIRELO_PLATFORM_NONE;
    } else {
        return 2;
    }
    return sim.SetPlatformFlags(ulFlags) &&
                   sim.SetWord(VIRELO_OFFSET_OF(EFFECT_SETTINGS, ulPlatform), ulPlatform)
               ? 0
               : 1;
}

// The driver takes the mask of open paths as a whole, so one path is changed by reading the
// current mask and writing it back with a single bit altered. Refusing path 3 clears bit 2: 0xF
// becomes 0xB.
int SetPath(CSimClient& sim, const char* pszPath, bool bOpen) {
    ULONG ulPath;
    SIM_STATE state;
    if (!ParseNumber(pszPath, &ulPath) || ulPath < 1 || ulPath > 4) {
        return 2;
    }
    if (!sim.GetState(&state)) {
        return 1;
    }
    const ULONG ulBit = 1u << (ulPath - 1);
    return sim.SetPathsOpen(bOpen ? (state.ulPathsOpen | ulBit) : (state.ulPathsOpen & ~ulBit)) ? 0
                                                                                                : 1;
}

// Serves hide and show through the "present" mask and lock and unlock through the "open" mask. As
// in SetPath the old mask is read first, so that hiding "control" keeps the platform bit as it
// was.
int SetInterfaceBits(CSimClient& sim, const char* pszWhich, bool bPresentMask, bool bOn) {
    ULONG ulMask;
    SIM_STATE state;
    if (!ParseInterfaces(pszWhich, &ulMask)) {
        return 2;
    }
    if (!sim.GetState(&state)) {
        return 1;
    }
    const ULONG ulOld = bPresentMask ? state.ulInterfacesPresent : state.ulInterfacesOpen;
    const ULONG ulNew = bOn ? (ulOld | ulMask) : (ulOld & ~ulMask);
    const bool bDone =
        bPresentMask ? sim.SetInterfacesPresent(ulNew) : sim.SetInterfacesOpen(ulNew);
    return bDone ? 0 : 1;
}

int Install() {
    bool bCreated = false;
    const char* pszStep = "";
    const DWORD dwError = InstallSimDevices(&bCreated, &pszStep);
    if (dwError != 0) {
        fprintf(stderr, "vsimctl: installing the devices failed at %s, error %lu\n", pszStep,
                dwError);
        return 1;
    }
    // Either message means exit code 0. A script that must know whether to restart the service has
    // to read the text.
    printf(bCreated ? "devices registered\n" : "devices already registered\n");
    return 0;
}

int Uninstall() {
    const char* pszStep = "";
    const DWORD dwError = RemoveSimDevices(&pszStep);
    if (dwError != 0) {
        fprintf(stderr, "vsimctl: removing the devices failed at %s, error %lu\n", pszStep,
                dwError);
        return 1;
    }
    // Also printed when there was nothing to remove, since RemoveSimDevices passes over devices it
    // cannot open.
    printf("devices removed\n");
    return 0;
}

int RunCommand(CSimClient& sim, const std::string& command, const char* pszArg,
               const char* pszArg2);

// Settles the commands that need no driver first, then connects and hands the rest to RunCommand.
// Returns the exit code and prints the error messages that the command functions leave to it.
int Run(int argc, char** argv) {
    if (argc < 2) {
        fputs(kUsage, stderr);
        g_bUsageShown = true;
        return 2;
    }
    const std::string command = argv[1];
    const char* pszArg = argc > 2 ? argv[2] : nullptr;
    const char* pszArg2 = argc > 3 ? argv[3] : nullptr;

    if (command == "help" || command == "--help" || command == "-h") {
        fputs(kUsage, stdout);
        return 0;
    }
    // Has to come before Connect: the devices are registered before the service is started, when
    // there is nothing yet to answer.
    if (command == "install") {
        return Install();
    }
    if (command == "uninstall") {
        return Uninstall();
    }

    CSimClient sim;
    if (!sim.Connect()) {
        // ping and ready answer by exit code alone, so a script can repeat them while it waits
        // without filling stderr.
        if (command != "ping" && command != "ready") {
            fprintf(stderr, "vsimctl: the stand-in does not answer (%s, error %lu)\n",
                    SIM_CONTROL_PATH, sim.LastError());
        }
        return 1;
    }
    const int iResult = RunCommand(sim, command, pszArg, pszArg2);
    // "record" has said which record it did not find.
    if (iResult == 1 && command != "ping" && command != "ready" &&
        sim.LastError() != ERROR_NOT_FOUND) {
        fprintf(stderr, "vsimctl: the stand-in refused \"%s\" (error %lu)\n", command.c_str(),
                sim.LastError());
    }
    return iResult;
}

// Matches the command and returns its exit code: 2 when an argument cannot be read, which is found
// before any change is requested, otherwise 0 or 1 by what the client call returns. A missing
// argument arrives as a null pointer and is judged by the parsers; surplus ones are ignored.
int RunCommand(CSimClient& sim, const std::string& command, const char* pszArg,
               const char* pszArg2) {
    ULONG ulValue = 0;
    LONG lStatus = 0;

    if (command == "ping") {
        SIM_STATE state;
        return sim.GetState(&state) ? 0 : 1;
    }
    if (command == "ready") {
        // The PnP manager has started both interface devices as well.
        SIM_STATE state;
        // Compares with the full mask, so one started interface is not enough.
        return sim.GetState(&state) && state.ulInterfacesStarted == SIM_INTERFACES_ALL ? 0 : 1;
    }
    if (command == "status") {
        return Status(sim);
    }
    if (command == "reset") {
        return sim.Reset() ? 0 : 1;
    }
    if (command == "plug" || command == "unplug") {
        return sim.SetJack(command == "plug" ? 1 : 0) ? 0 : 1;
    }
    if (command == "level") {
        // A negative level survives both casts: "-3" is parsed to 0xFFFFFFFD and becomes -3 again
        // here.
        return !ParseNumber(pszArg, &ulValue)             ? 2
               : sim.SetLevel(static_cast<LONG>(ulValue)) ? 0
                                                          : 1;
    }
    if (command == "tier") {
        return SetTier(sim, pszArg);
    }
    if (command == "flags") {
        return !ParseNumber(pszArg, &ulValue) ? 2 : sim.SetPlatformFlags(ulValue) ? 0 : 1;
    }
    if (command == "fail-flags") {
        return !ParseStatus(pszArg, &lStatus) ? 2 : sim.FailPlatformFlags(lStatus) ? 0 : 1;
    }
    if (command == "version") {
        return !ParseNumber(pszArg, &ulValue) ? 2 : sim.SetVersion(ulValue) ? 0 : 1;
    }
    if (command == "fail-version") {
        return !ParseStatus(pszArg, &lStatus) ? 2 : sim.FailVersion(lStatus) ? 0 : 1;
    }
    if (command == "refuse" || command == "accept") {
        return SetPath(sim, pszArg, command == "accept");
    }
    if (command == "paths") {
        return !ParseNumber(pszArg, &ulValue) ? 2 : sim.SetPathsOpen(ulValue) ? 0 : 1;
    }
    if (command == "hide" || command == "show") {
        // The flag before the last chooses the mask: true for presence, false for lock and unlock
        // below.
        return SetInterfaceBits(sim, pszArg, true, command == "show");
    }
    if (command == "lock" || command == "unlock") {
        return SetInterfaceBits(sim, pszArg, false, command == "unlock");
    }
    if (command == "vanish") {
        return sim.Vanish() ? 0 : 1;
    }
    if (command == "appear") {
        return sim.Appear() ? 0 : 1;
    }
    if (command == "empty-gets") {
        // Zero is a real count here, a get that succeeds with no data; SIM_BYTE_COUNT_FULL is the
        // value that brings back normal replies.
        return sim.SetGetByteCount(0) ? 0 : 1;
    }
    if (command == "short-gets") {
        return !ParseNumber(pszArg, &ulValue) ? 2 : sim.SetGetByteCount(ulValue) ? 0 : 1;
    }
    if (command == "full-gets") {
        return sim.SetGetByteCount(SIM_BYTE_COUNT_FULL) ? 0 : 1;
    }
    if (command == "fail-gets") {
        return !ParseStatus(pszArg, &lStatus) ? 2 : sim.FailGets(lStatus) ? 0 : 1;
    }
    if (command == "fail-sets") {
        return !ParseStatus(pszArg, &lStatus) ? 2 : sim.FailSets(lStatus) ? 0 : 1;
    }
    if (command == "record") {
        return PrintStoredRecord(sim, pszArg);
    }
    if (command == "word") {
        ULONG ulOffset;
        // Both arguments are required; without VALUE, pszArg2 is null and ParseNumber fails.
        if (!ParseNumber(pszArg, &ulOffset) || !ParseNumber(pszArg2, &ulValue)) {
            return 2;
        }
        return sim.SetWord(ulOffset, ulValue) ? 0 : 1;
    }
    if (command == "log") {
        ULONG ulFirst = 0;
        // Only a FIRST that was given can be wrong; without it the log is read from sequence 0.
        if (pszArg != nullptr && !ParseNumber(pszArg, &ulFirst)) {
            return 2;
        }
        return PrintLog(sim, ulFirst);
    }
    if (command == "clear-log") {
        return sim.ClearLog() ? 0 : 1;
    }
    fprintf(stderr, "vsimctl: unknown command \"%s\"\n\n%s", command.c_str(), kUsage);
    g_bUsageShown = true;
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Plain "\n" line ends: in text mode a pipe or a file would get "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
    // Both streams are switched before Run, ahead of the first output.
    _setmode(_fileno(stderr), _O_BINARY);
    const int iResult = Run(argc, argv);
    // argv[1] exists here: Run returns 2 without it only after showing the usage, which sets the
    // flag.
    if (iResult == 2 && !g_bUsageShown) {
        fprintf(stderr, "vsimctl: cannot read the arguments of \"%s\"; see vsimctl help\n",
                argv[1]);
    }
    return iResult;
}
