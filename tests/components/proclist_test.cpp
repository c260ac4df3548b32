/*
 * Exercises the process list and the window list against fixed inputs and against real processes
 * and windows. Small builders write just enough of an MZ, PE, NE or LE header for ShellExeType,
 * whose result ExeTypeText turns into text. The static TWinList rules (task-bar style, style
 * mapping, filtering) are checked case by case. Real-process tests start fake programs under a
 * fixture prefix and call Refresh, while window tests run a private Xvfb server and fork this
 * binary as window children. TWinList's change detection is shared static state, so the order of
 * Refresh calls across lists decides what Changed reports.
 */
#include "components/FindProc.h"
#include "components/FindWin.h"
#include "components/gui/WinListTimer.h"
#include "platform/xwindows.h"

#include "tests/components/qt_app.h"
#include "tests/support/fixture_prefix.h"
#include "tests/support/proc_fake_program.h"
#include "tests/support/xvfb_server.h"
#include "tests/support/xvfb_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

// This binary doubles as the program behind test windows (started under a mail client's name).
static const bool kWindowChild = ktest::runXWindowChildIfAsked();

namespace {

namespace fs = std::filesystem;

// Windows-style argv[0] given to fake programs and window children; one test also writes a PE file
// at this path inside the prefix so its type can be read.
const char* kOeArgv0 = "C:\\Program Files\\Outlook Express\\msimn.exe";

using comptest::app;

// Resolved through /proc so window children can re-execute this same test binary.
std::string selfExe() {
    return fs::read_symlink("/proc/self/exe").string();
}

// Executable headers: just enough of each format for the type query.
std::string dosStub(uint32_t lfanew) {
    // Puts "MZ" at offset 0 and the next header's offset little-endian at 0x3C: lfanew 64 gives
    // byte 0x40 there and zeros in the three bytes above it. For dosStub(0), which points back at
    // itself, the tests expect "MS-Dos".
    std::string h(64, '\0');
    h[0] = 'M';
    h[1] = 'Z';
    for (int i = 0; i < 4; ++i)
        h[0x3C + i] = static_cast<char>((lfanew >> (8 * i)) & 0xFF);
    return h;
}

// Appends a PE header right after the 64-byte stub: 24 bytes of signature and file header, then
// optional-header bytes with the OS major version at 48, the minor at 50 and the subsystem's low
// byte at 68. Every other byte stays zero.
std::string peFile(uint16_t subsystem, uint8_t major, uint8_t minor) {
    std::string f = dosStub(64);
    std::string pe(24 + 96, '\0');
    pe[0] = 'P';
    pe[1] = 'E';
    std::string opt(96, '\0');
    pe[24 + 48] = static_cast<char>(major);
    pe[24 + 50] = static_cast<char>(minor);
    pe[24 + 68] = static_cast<char>(subsystem & 0xFF);
    return f + pe;
}

// neFile(3, 10) stores 10 at 0x3E and 3 at 0x3F, the version 0x030A that ExeTypeText reports as
// "16-Bit".
std::string neFile(uint8_t major, uint8_t minor) {
    std::string f = dosStub(64);
    std::string ne(64, '\0');
    ne[0] = 'N';
    ne[1] = 'E';
    ne[0x3E] = static_cast<char>(minor);
    ne[0x3F] = static_cast<char>(major);
    return f + ne;
}

std::string leFile() {
    std::string f = dosStub(64);
    std::string le(64, '\0');
    le[0] = 'L';
    le[1] = 'E';
    return f + le;
}

// ---- TProcList ----

TEST(ProcListTexts, PriorityText) {
    struct Case {
        int32_t pri;
        const char* text;
    };
    // Only 4, 8, 13 and 24 have names, padded to eight characters inside the brackets. Neighbours
    // such as 6 or 10, and values of zero or below, give "[Unknown]" without padding.
    const Case cases[] = {{4, "[Idle    ]"}, {8, "[Normal  ]"}, {13, "[High    ]"}, {24, "[RealTime]"},
                          {6, "[Unknown]"},  {10, "[Unknown]"}, {0, "[Unknown]"},   {-1, "[Unknown]"}};
    for (const auto& c : cases)
        EXPECT_EQ(TProcList::PriorityText(c.pri), c.text) << c.pri;
}

TEST(ProcListTexts, ExeTypeText) {
    // The low word holds the header signature and the high word the version. 0x0400 reads as
    // 32-Bit, 0x0300 and 0x030A as 16-Bit, and other versions print in decimal, so 0x0500 gives
    // "hi:1280". LE is "Vxd" whatever the high word, and MZ alone is "MS-Dos". An unknown low word
    // prints in decimal even with a version set: 0x1234 gives "lo:4660". Zero gives the empty
    // text.
    constexpr uint32_t PE = 0x4550, NE = 0x454E, LE = 0x454C, MZ = 0x5A4D;
    struct Case {
        uint32_t type;
        const char* text;
    };
    const Case cases[] = {
        {0, ""},
        {PE | 0x0400u << 16, "32-Bit"},
        {NE | 0x0400u << 16, "32-Bit"},
        {0x0400u << 16, "32-Bit"},
        {PE | 0x0300u << 16, "16-Bit"},
        {NE | 0x030Au << 16, "16-Bit"},
        {0x030Au << 16, "16-Bit"},
        {PE, "hi:0"},                     // console program
        {PE | 0x0500u << 16, "hi:1280"},  // version 5.0
        {NE | 0x0200u << 16, "hi:512"},
        {LE, "Vxd"},
        {LE | 0x0400u << 16, "Vxd"},
        {MZ, "MS-Dos"},
        {0x1234, "lo:4660"},
        {0x1234 | 0x0400u << 16, "lo:4660"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TProcList::ExeTypeText(c.type), c.text) << std::hex << c.type;
}

// Round-trips each header through a real file, so the builders' offsets must match the reader's.
// peFile(2, 6, 1) gives high word 0x0601 = 1537, hence "hi:1537". The console subsystem (3) gives
// a zero high word. A bare "MZ" and a batch file count as MS-Dos, and a missing file gives 0.
TEST(ProcListTexts, ShellExeTypeReadsTheHeader) {
    fs::path dir = ktest::makeTempDir("exetype");
    struct Case {
        const char* name;
        std::string content;
        const char* text;
    };
    const Case cases[] = {
        {"gui4.exe", peFile(2, 4, 0), "32-Bit"},
        {"gui5.exe", peFile(2, 5, 0), "hi:1280"},
        {"gui6.exe", peFile(2, 6, 1), "hi:1537"},
        {"console.exe", peFile(3, 4, 0), "hi:0"},
        {"win31.exe", neFile(3, 10), "16-Bit"},
        {"driver.vxd", leFile(), "Vxd"},
        {"dos.exe", dosStub(0), "MS-Dos"},
        {"short.exe", "MZ", "MS-Dos"},
        {"run.bat", "@echo off\r\n", "MS-Dos"},
        {"elf",
         "\x7f"
         "ELF\x02\x01\x01",
         ""},
        {"empty.exe", "", ""},
    };
    for (const auto& c : cases) {
        // The temporary stream is destroyed, and so flushed, at the end of this statement, before
        // ShellExeType reads the file.
        std::ofstream(dir / c.name, std::ios::binary) << c.content;
        EXPECT_EQ(TProcList::ExeTypeText(ShellExeType((dir / c.name).string())), c.text) << c.name;
    }
    EXPECT_EQ(ShellExeType((dir / "missing.exe").string()), 0u);
    fs::remove_all(dir);
}

// AddProcessInfo keeps one item per base name, compared without case, in case-insensitive order.
// The first process added under a name wins, so pids 32 and 34 are dropped. The base name is cut
// at either slash or backslash, which gives "zsh".
TEST(ProcListTable, OneSortedEntryPerNameWithoutRegardToCase) {
    TProcList list;
    struct Add {
        const char* exe;
        uint32_t pid;
    };
    const Add adds[] = {{"C:\\Mail\\msimn.exe", 30}, {"/usr/bin/zsh", 31},     {"C:\\x\\MSIMN.EXE", 32},
                        {"C:\\a\\Agent.exe", 33},    {"C:\\b\\agent.exe", 34}, {"b.exe", 35}};
    for (const auto& a : adds) {
        TProcessInfo info;
        info.ExeFile = a.exe;
        info.ProcessID = a.pid;
        list.AddProcessInfo(info);
    }
    std::vector<std::string> names;
    for (const auto& item : list.ProcessList)
        names.push_back(item.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"Agent.exe", "b.exe", "msimn.exe", "zsh"}));
    EXPECT_EQ(list.GetProcessID(list.IndexOf("MSIMN.exe")), 30u);  // the first of that name
    EXPECT_EQ(list.GetProcessID(list.IndexOf("agent.EXE")), 33u);
    EXPECT_EQ(list.IndexOf("outlook.exe"), -1);
    EXPECT_EQ(list.IndexOf(""), -1);
    // Four items exist, so 4 is the first index past the end. Any index outside the list gives 0.
    for (int bad : {-1, 4, 1000})
        EXPECT_EQ(list.GetProcessID(bad), 0u) << bad;  // never read outside
    EXPECT_TRUE(list.ModuleList.empty());
}

// Each test gets its own prefix directory; inPrefix builds the environment assignment that places
// a fake program in it.
class ProcListTest : public ::testing::Test {
protected:
    ktest::FixturePrefix prefix;
    std::string inPrefix() const { return "WINEPREFIX=" + prefix.dir().string(); }
};

TEST_F(ProcListTest, RefreshListsRealProcessesOfThePrefixOnly) {
    // A real PE header inside the prefix lets Refresh report the first program's type as 32-Bit.
    prefix.writeFile(kOeArgv0, peFile(2, 4, 0));
    fs::path other = ktest::makeTempDir("otherprefix");
    ktest::FakeProgram first("msimn.exe", {inPrefix()}, kOeArgv0);
    ktest::FakeProgram second("msimn.exe", {inPrefix()}, "C:\\Other\\MSIMN.EXE");
    ktest::FakeProgram foreign("outlook.exe", {"WINEPREFIX=" + other.string()}, "C:\\Office\\outlook.exe");
    ASSERT_TRUE(first.ok() && second.ok() && foreign.ok());
    // Refresh must only run once each child shows its final argv[0].
    ktest::waitForExec(first.pid(), kOeArgv0);
    ktest::waitForExec(second.pid(), "C:\\Other\\MSIMN.EXE");
    ktest::waitForExec(foreign.pid(), "C:\\Office\\outlook.exe");

    TProcList list;
    list.Refresh();
    EXPECT_EQ(list.IndexOf("outlook.exe"), -1) << "a process of another prefix";
    const int i = list.IndexOf("msimn.exe");
    ASSERT_GE(i, 0);
    // Both programs share a name when case is ignored, so exactly one item may exist for them.
    const int count =
        static_cast<int>(std::count_if(list.ProcessList.begin(), list.ProcessList.end(), [](const TProcItem& p) {
            return p.Name == "msimn.exe" || p.Name == "MSIMN.EXE";
        }));
    EXPECT_EQ(count, 1);
    // The lower pid is expected to be the one kept. Only when that is the first program do the
    // path, type and icon of kOeArgv0 apply, because the second program runs under another path.
    const uint32_t firstPid = static_cast<uint32_t>(std::min(first.pid(), second.pid()));
    EXPECT_EQ(list.GetProcessID(i), firstPid);
    const TProcessInfo& info = list.ProcessList[static_cast<size_t>(i)].Info;
    if (firstPid == static_cast<uint32_t>(first.pid())) {
        EXPECT_EQ(info.ExeFile, kOeArgv0);
        EXPECT_EQ(info.ExeType, "32-Bit");
        EXPECT_EQ(info.Icon, prefix.host(kOeArgv0).string());
    }
    EXPECT_EQ(info.Priority, "[Normal  ]");
    // The fake programs are single-threaded children of this test process.
    EXPECT_EQ(info.Threads, 1u);
    EXPECT_EQ(info.ParentProcessID, static_cast<uint32_t>(::getpid()));
    // Refresh keeps the same case-insensitive name order as AddProcessInfo.
    EXPECT_TRUE(
        std::is_sorted(list.ProcessList.begin(), list.ProcessList.end(), [](const TProcItem& a, const TProcItem& b) {
            return strcasecmp(a.Name.c_str(), b.Name.c_str()) < 0;
        }));

    // A second Refresh starts afresh: an ended program is gone from the list.
    ::kill(first.pid(), SIGKILL);
    ::kill(second.pid(), SIGKILL);
    // Waits up to 5000 ms for each killed child, so the rebuilding Refresh no longer finds it.
    first.waitEnded(5000);
    second.waitEnded(5000);
    list.Refresh();
    EXPECT_EQ(list.IndexOf("msimn.exe"), -1);
    fs::remove_all(other);
}

// ---- TWinList: rules ----

plat::WindowEntry win(const std::string& title, bool visible, plat::WindowKind kind = plat::WindowKind::Normal,
                      uint32_t owner = 0) {
    // Every entry gets handle 1; the other fields come from the arguments or keep their defaults.
    plat::WindowEntry w;
    w.handle = 1;
    w.title = title;
    w.visible = visible;
    w.kind = kind;
    w.owner = owner;
    return w;
}

// A style without WS_POPUP always qualifies, even when disabled. A popup qualifies only with both
// the minimize box and the system menu, and without WS_DISABLED.
TEST(WinListRules, IsTaskBarWindow) {
    struct Case {
        uint32_t style;
        bool taken;
    };
    const Case cases[] = {
        {0, true},
        {WS_CAPTION | WS_SYSMENU, true},
        {WS_POPUP, false},
        {WS_POPUP | WS_MINIMIZEBOX | WS_SYSMENU, true},
        {WS_POPUP | WS_MINIMIZEBOX | WS_SYSMENU | WS_DISABLED, false},
        {WS_POPUP | WS_MINIMIZEBOX, false},
        {WS_POPUP | WS_SYSMENU, false},
        {WS_DISABLED, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TWinList::IsTaskBarWindow(c.style), c.taken) << std::hex << c.style;
}

TEST(WinListRules, StyleOfXWindows) {
    using K = plat::WindowKind;
    // A visible normal window maps to a full overlapped frame plus WS_VISIBLE. Dialogs become
    // captioned popups with no minimize box, so they fail the task-bar rule. Other kinds are bare
    // popups, and skipTaskbar sets only WS_EX_TOOLWINDOW.
    EXPECT_EQ(TWinList::StyleOf(win("a", true)),
              WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
    EXPECT_EQ(TWinList::StyleOf(win("a", false, K::Dialog)), WS_POPUP | WS_CAPTION | WS_SYSMENU);
    EXPECT_EQ(TWinList::StyleOf(win("a", true, K::Other)), WS_VISIBLE | WS_POPUP);
    auto tool = win("a", true);
    tool.skipTaskbar = true;
    EXPECT_EQ(TWinList::ExStyleOf(tool), WS_EX_TOOLWINDOW);
}

// Visibility must match the find mode, with id_All taking both. An empty caption needs EmptyNames.
// Under the task-bar rule, owned windows and popups failing IsTaskBarWindow are refused; without
// the rule the same windows are taken.
TEST(WinListRules, Qualifies) {
    using K = plat::WindowKind;
    struct Case {
        plat::WindowEntry w;
        TFind_ID find;
        bool emptyNames, taskBar, taken;
        const char* what;
    };
    const Case cases[] = {
        {win("Inbox", true), id_VisOnly, false, true, true, "a plain visible window"},
        {win("Inbox", false), id_VisOnly, false, true, false, "invisible, visible ones asked"},
        {win("Inbox", false), id_All, false, false, true, "id_All takes invisible windows with a caption"},
        {win("Inbox", false), id_InvisOnly, false, false, true, "invisible ones asked"},
        {win("Inbox", true), id_InvisOnly, false, false, false, "visible, invisible ones asked"},
        {win("", true), id_All, false, false, false, "empty caption skipped"},
        {win("", true), id_All, true, false, true, "empty caption with EmptyNames"},
        {win("Reply", true, K::Dialog, 7), id_All, false, true, false, "an owned window is never taken"},
        {win("Reply", true, K::Dialog, 7), id_All, false, false, true, "owned, without the task-bar rule"},
        {win("Find", true, K::Dialog), id_All, false, true, false, "popup without minimize box"},
        {win("Menu", true, K::Other), id_All, false, true, false, "popup"},
        {win("Menu", true, K::Other), id_All, false, false, true, "popup without the task-bar rule"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TWinList::Qualifies(c.w, c.find, c.emptyNames, c.taskBar), c.taken) << c.what;
}

// The timer starts disabled at 500 ms, and OnStateChange fires only when Enabled actually changes.
TEST(WinListRules, TimerProperties) {
    TWinList list;
    int notified = 0;
    list.Timer().OnStateChange = [&] { ++notified; };
    EXPECT_FALSE(list.EnableTimer());
    EXPECT_EQ(list.TimerIntval(), 500);
    list.SetEnableTimer(true);
    EXPECT_TRUE(list.Timer().Enabled);
    EXPECT_EQ(notified, 1);
    list.SetEnableTimer(true);  // unchanged: nothing happens
    EXPECT_EQ(notified, 1);
    list.SetTimerIntval(250);
    EXPECT_EQ(list.Timer().Interval, 250);
    EXPECT_TRUE(list.EnableTimer());
    // An interval below 1 disables the timer and still stores the value.
    list.SetTimerIntval(0);  // below 1 switches the timer off first
    EXPECT_FALSE(list.EnableTimer());
    EXPECT_FALSE(list.Timer().Enabled);
    EXPECT_EQ(list.TimerIntval(), 0);
}

// ---- TWinList: real windows ----

const TWinItem* byCaption(const TWinList& list, const std::string& caption) {
    // The pointer points into WindowList and is valid only until the next Refresh; nullptr when no
    // caption matches exactly.
    for (const auto& item : list.WindowList)
        if (item.Caption == caption)
            return &item;
    return nullptr;
}

class WinListXTest : public ::testing::Test {
protected:
    // Skips when Xvfb is missing; otherwise each test gets its own server, released with the
    // fixture.
    void SetUp() override {
        if (!ktest::XvfbServer::installed())
            GTEST_SKIP() << "Xvfb is not installed";
        server = std::make_unique<ktest::XvfbServer>();
        ASSERT_TRUE(server->ok()) << server->error();
    }
    ktest::FixturePrefix prefix;
    std::unique_ptr<ktest::XvfbServer> server;
};

TEST_F(WinListXTest, FindsTheWindowOfAMailProgramWithItsProcess) {
    // Runs this binary as the window's program with kOeArgv0 as argv[0]; kWindowChild handles that
    // role at start-up.
    ktest::XWindowChild oe(ktest::XWindowSpec::titled("Inbox - Outlook Express"), selfExe(), kOeArgv0);
    ASSERT_TRUE(oe.ok());
    // An owned window needs its owner's window id, so owners are created first.
    ktest::XWindowChild reply(ktest::XWindowSpec::titled("Re: hello").ofType("dialog").ownedBy(oe.window()));
    ktest::XWindowChild nameless(ktest::XWindowSpec::titled(""));
    ktest::XWindowChild child(ktest::XWindowSpec::titled("Child of nameless").ownedBy(nameless.window()));
    ASSERT_TRUE(reply.ok() && nameless.ok() && child.ok());

    // id_All without the task-bar rule keeps owned and invisible windows.
    TWinList list;  // as the close-programs check uses it
    list.WhatDoFind = id_All;
    list.TaskBarSty = false;
    list.Refresh();
    EXPECT_TRUE(TWinList::Changed());
    const auto* item = byCaption(list, "Inbox - Outlook Express");
    ASSERT_NE(item, nullptr);
    // GetProcessID and GetExeFileName take the item's offset in WindowList.
    const int index = static_cast<int>(item - list.WindowList.data());
    EXPECT_EQ(list.GetProcessID(index), static_cast<uint32_t>(oe.pid()));
    EXPECT_EQ(list.GetExeFileName(index), kOeArgv0);
    EXPECT_EQ(item->Info.Handle, oe.window());
    // An unowned window reports "Desktop" as parent, and an owner with an empty title reports
    // "NoName".
    EXPECT_EQ(item->Info.ParentCaption, "Desktop");
    EXPECT_EQ(item->Info.WindowClass, "KTestWindow");
    EXPECT_TRUE(item->Info.Style & WS_VISIBLE);

    const auto* r = byCaption(list, "Re: hello");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Info.ParentHandle, oe.window());
    EXPECT_EQ(r->Info.ParentCaption, "Inbox - Outlook Express");
    // A window forked from this test process is not a process of the prefix (its environment
    // predates the fixture), so it has no executable.
    EXPECT_EQ(r->Info.ExeFile, "");
    EXPECT_EQ(r->Info.ProcessID, static_cast<uint32_t>(reply.pid()));

    const auto* c = byCaption(list, "Child of nameless");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Info.ParentCaption, "NoName");
    // The nameless window itself stays out because EmptyNames is off by default.
    EXPECT_EQ(byCaption(list, ""), nullptr);
    // -1 and Count() lie just outside the valid range; both give 0 and an empty name.
    for (int bad : {-1, list.Count()}) {
        EXPECT_EQ(list.GetProcessID(bad), 0u);
        EXPECT_EQ(list.GetExeFileName(bad), "");
    }
}

TEST_F(WinListXTest, FiltersOnRealWindows) {
    ktest::XWindowChild main(ktest::XWindowSpec::titled("Main"));
    ktest::XWindowChild hidden(ktest::XWindowSpec::titled("Hidden").unmapped());
    ktest::XWindowChild owned(ktest::XWindowSpec::titled("Owned").ownedBy(main.window()));
    ktest::XWindowChild tool(ktest::XWindowSpec::titled("Tool").ofType("utility"));
    ktest::XWindowChild empty(ktest::XWindowSpec::titled(""));
    ASSERT_TRUE(main.ok() && hidden.ok() && owned.ok() && tool.ok() && empty.ok());

    // A new list per call makes each Refresh a first scan, independent of the previous filter.
    auto captions = [](TFind_ID find, bool taskBar, bool emptyNames) {
        TWinList list;  // a new list rebuilds on its first scan
        list.WhatDoFind = find;
        list.TaskBarSty = taskBar;
        list.EmptyNames = emptyNames;
        list.Refresh();
        std::vector<std::string> out;
        for (const auto& item : list.WindowList)
            out.push_back(item.Caption);
        std::sort(out.begin(), out.end());
        return out;
    };
    using V = std::vector<std::string>;
    // Under the task-bar rule only Main survives, and without it Owned and Tool return. Hidden
    // needs invisible windows to be asked for, and the empty title needs EmptyNames.
    EXPECT_EQ(captions(id_VisOnly, true, false), (V{"Main"}));
    EXPECT_EQ(captions(id_VisOnly, false, false), (V{"Main", "Owned", "Tool"}));
    EXPECT_EQ(captions(id_All, false, false), (V{"Hidden", "Main", "Owned", "Tool"}));
    EXPECT_EQ(captions(id_InvisOnly, false, false), (V{"Hidden"}));
    EXPECT_EQ(captions(id_VisOnly, true, true), (V{"", "Main"}));
}

// Refresh rebuilds only when the set of windows differs from the last scan, so a title change
// alone leaves the old caption in place.
TEST_F(WinListXTest, RebuildsOnlyWhenTheSetOfWindowsChanged) {
    ktest::XWindowChild a(ktest::XWindowSpec::titled("First"));
    ASSERT_TRUE(a.ok());
    TWinList list;
    list.Refresh();
    EXPECT_TRUE(TWinList::Changed());
    ASSERT_NE(byCaption(list, "First"), nullptr);

    // Same windows, new title: the list is left as it was, caption included.
    ASSERT_TRUE(a.setTitle("First renamed"));
    list.Refresh();
    EXPECT_FALSE(TWinList::Changed());
    EXPECT_NE(byCaption(list, "First"), nullptr);
    EXPECT_EQ(byCaption(list, "First renamed"), nullptr);

    // Another window: rebuilt, with the new title too.
    ktest::XWindowChild b(ktest::XWindowSpec::titled("Second"));
    ASSERT_TRUE(b.ok());
    list.Refresh();
    EXPECT_TRUE(TWinList::Changed());
    EXPECT_NE(byCaption(list, "First renamed"), nullptr);
    EXPECT_NE(byCaption(list, "Second"), nullptr);

    // The change detection is shared: a second list's first scan sees no change.
    TWinList other;  // creating a list resets the shared state
    // Creating the other list reset the shared state, so this scan counts as changed. The other
    // list's scan right after sees the same set, reports no change and builds nothing.
    list.Refresh();
    EXPECT_TRUE(TWinList::Changed());
    other.Refresh();
    EXPECT_FALSE(TWinList::Changed());
    EXPECT_TRUE(other.WindowList.empty());
}

// ---- TWinList without a display ----

TEST(WinListNoDisplay, EachProcessOfThePrefixIsAWindowNamedAfterIt) {
    ::unsetenv("DISPLAY");
    // With DISPLAY unset, Refresh lists each process of the prefix as a window captioned with its
    // base name under "Desktop". The unset lasts for the rest of the process.
    ktest::FixturePrefix prefix;
    ktest::FakeProgram oe("msimn.exe", {"WINEPREFIX=" + prefix.dir().string()}, kOeArgv0);
    ASSERT_TRUE(oe.ok());
    ktest::waitForExec(oe.pid(), kOeArgv0);
    TWinList list;
    list.WhatDoFind = id_All;
    list.TaskBarSty = false;
    list.Refresh();
    const auto* item = byCaption(list, "msimn.exe");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Info.ProcessID, static_cast<uint32_t>(oe.pid()));
    EXPECT_EQ(item->Info.ExeFile, kOeArgv0);
    EXPECT_EQ(item->Info.ParentCaption, "Desktop");
}

TEST(WinListNoDisplay, TimerTicksAndReportsChanges) {
    ::unsetenv("DISPLAY");
    // The driver's Qt timer needs a QApplication to exist first.
    app();
    ktest::FixturePrefix prefix;
    TWinList list;
    TWinListTimerDriver driver(list);
    int changes = 0;
    list.OnChanged = [&](TWinList* sender) {
        EXPECT_EQ(sender, &list);
        ++changes;
    };
    EXPECT_FALSE(driver.timer().isActive());
    list.SetTimerIntval(10);
    list.SetEnableTimer(true);
    EXPECT_TRUE(driver.timer().isActive());
    QElapsedTimer t;
    t.start();
    // Pumps events for up to 10 s until OnChanged has fired.
    while (changes == 0 && t.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(changes, 1);  // this process is a window of the prefix: the first tick rebuilds
    EXPECT_NE(byCaption(list, "components_tests"), nullptr);
    EXPECT_TRUE(driver.timer().isActive()) << "Refresh switches the timer on again";
    list.SetTimerIntval(0);
    // Dropping the interval to 0 stops the Qt timer through the driver as well.
    EXPECT_FALSE(driver.timer().isActive());
    EXPECT_FALSE(list.EnableTimer());
}

}  // namespace
