/*
 * Checks the X11 window listing against a private Xvfb display, and its fallback when no display
 * can be reached. Each fixture test starts a fresh server in SetUp, creates real windows through
 * helper child processes or raw xcb calls, calls plat::listTopLevelWindows and finds its windows
 * by handle. The listing is expected to report title, class, pid, visibility, kind and owner from
 * window properties. It must also put a managed client in place of its frame and list windows top
 * first. Without a display, a process running under the prefix shows up as one pseudo window keyed
 * by its pid.
 */
#include "platform/xwindows.h"

#include "tests/support/fixture_prefix.h"
#include "tests/support/proc_fake_program.h"
#include "tests/support/xvfb_server.h"
#include "tests/support/xvfb_window.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace {

// Searches the list in order for the handle. The pointer points into `list`, so that vector must
// outlive it. Returns nullptr when the window is not listed, which the tests assert against first.
const plat::WindowEntry* byHandle(const std::vector<plat::WindowEntry>& list, uint32_t handle) {
    for (const auto& w : list)
        if (w.handle == handle)
            return &w;
    return nullptr;
}

class XWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping before any server is created keeps machines without Xvfb from failing every
        // test.
        if (!ktest::XvfbServer::installed())
            GTEST_SKIP() << "Xvfb is not installed";
        // Each test gets a new server, so windows left over from one test never show up in the
        // next test's listing.
        server = std::make_unique<ktest::XvfbServer>();
        ASSERT_TRUE(server->ok()) << server->error();
    }
    std::unique_ptr<ktest::XvfbServer> server;
};

TEST_F(XWindowsTest, FindsARealWindowWithItsTitleAndProcess) {
    ktest::XWindowChild child(ktest::XWindowSpec::titled("Kestrune probe \xC3\xBCnic\xC3\xB6"
                                                         "de \xE2\x9C\x93"));
    ASSERT_TRUE(child.ok());
    // With the server up, the display must count as reachable, the opposite of what the no-display
    // test below expects.
    EXPECT_TRUE(plat::displayAvailable());
    const auto list = plat::listTopLevelWindows();
    const auto* w = byHandle(list, child.window());
    ASSERT_NE(w, nullptr);
    // The expected title is the same byte string that was set on the window, so the multibyte
    // title must come back byte for byte.
    EXPECT_EQ(w->title, "Kestrune probe \xC3\xBCnic\xC3\xB6"
                        "de \xE2\x9C\x93");
    EXPECT_EQ(w->pid, child.pid());
    EXPECT_EQ(w->windowClass, "KTestWindow");
    EXPECT_TRUE(w->visible);
    EXPECT_EQ(w->kind, plat::WindowKind::Normal);
    EXPECT_EQ(w->owner, 0u);
    EXPECT_FALSE(w->pseudo);
}

TEST_F(XWindowsTest, WindowFactsFromTheirProperties) {
    ktest::XWindowChild main(ktest::XWindowSpec::titled("Main window"));
    ASSERT_TRUE(main.ok());
    // T only shortens the table. Each spec is then refined by the modifiers chained onto it.
    auto T = [](const char* t) { return ktest::XWindowSpec::titled(t); };
    struct Case {
        ktest::XWindowSpec spec;
        const char* title;
        bool visible;
        plat::WindowKind kind;
        bool owned;
        bool hasPid;
    };
    // Owned cases name `main` as owner and expect its handle and title back. A transient window
    // without a type still counts as a dialog, a utility type counts as Other, and a window
    // without a pid reports 0. The first case sets only WM_NAME and expects a different byte
    // string back, so that title is converted, not copied.
    const Case cases[] = {
        {T("Caf\xE9").wmNameOnly(), "Caf\xC3\xA9", true, plat::WindowKind::Normal, false, true},
        {T("").wmNameOnly(), "", true, plat::WindowKind::Normal, false, true},
        {T("Hidden").unmapped(), "Hidden", false, plat::WindowKind::Normal, false, true},
        {T("Dialog").ofType("dialog").ownedBy(main.window()), "Dialog", true, plat::WindowKind::Dialog, true, true},
        {T("Transient").ownedBy(main.window()), "Transient", true, plat::WindowKind::Dialog, true, true},
        {T("Tool").ofType("utility"), "Tool", true, plat::WindowKind::Other, false, true},
        {T("Plain").ofType("normal"), "Plain", true, plat::WindowKind::Normal, false, true},
        {T("No pid").withoutPid(), "No pid", true, plat::WindowKind::Normal, false, false},
    };
    for (const auto& c : cases) {
        // Each child lives for one iteration only, so the listing taken in that iteration holds
        // `main` and this case's window.
        ktest::XWindowChild child(c.spec);
        ASSERT_TRUE(child.ok());
        const auto list = plat::listTopLevelWindows();
        const auto* w = byHandle(list, child.window());
        ASSERT_NE(w, nullptr) << c.title;
        EXPECT_EQ(w->title, c.title);
        EXPECT_EQ(w->visible, c.visible) << c.title;
        EXPECT_EQ(w->kind, c.kind) << c.title;
        EXPECT_EQ(w->owner, c.owned ? main.window() : 0u) << c.title;
        EXPECT_EQ(w->ownerTitle, c.owned ? "Main window" : "") << c.title;
        EXPECT_EQ(w->pid, c.hasPid ? child.pid() : 0) << c.title;
    }
}

TEST_F(XWindowsTest, TitleChangesShowInTheNextListing) {
    ktest::XWindowChild child(ktest::XWindowSpec::titled("Before"));
    ASSERT_TRUE(child.ok());
    // setTitle must complete before the listing, which then has to read the property again rather
    // than reuse an earlier title.
    ASSERT_TRUE(child.setTitle("After"));
    const auto list = plat::listTopLevelWindows();
    const auto* w = byHandle(list, child.window());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->title, "After");
}

// A window manager's frame around a client: the client (with WM_STATE) stands for the frame.
TEST_F(XWindowsTest, ClientWindowStandsInForItsFrame) {
    // With a null name, xcb connects to the display named by DISPLAY.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // Interns the atom, creating it if absent (only_if_exists is 0), and frees the reply that xcb
    // allocated.
    auto atom = [&](const char* name) {
        auto* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        xcb_atom_t a = r->atom;
        std::free(r);
        return a;
    };
    // Builds root > frame > inner > client, the nesting a reparenting window manager makes, and
    // puts WM_NAME and WM_STATE only on the client. wmState is the ICCCM state (1 normal, 3
    // iconic). With mapClient false, only the inner window is mapped, as for a minimized client
    // whose frame is hidden.
    auto makeFramed = [&](const std::string& title, uint32_t wmState, bool mapClient) {
        xcb_window_t frame = xcb_generate_id(c), inner = xcb_generate_id(c), client = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, frame, screen->root, 0, 0, 300, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, inner, frame, 0, 20, 300, 180, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, client, inner, 0, 0, 300, 180, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(title.size()), title.data());
        // WM_STATE holds two 32-bit values: the state and an icon window, here none.
        uint32_t state[2] = {wmState, 0};
        xcb_atom_t ws = atom("WM_STATE");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, ws, ws, 32, 2, state);
        if (mapClient)
            xcb_map_window(c, client);
        xcb_map_window(c, inner);
        if (mapClient)
            xcb_map_window(c, frame);
        return std::make_pair(frame, client);
    };
    auto [frame, client] = makeFramed("Framed client", 1, true);
    auto [iconFrame, iconClient] = makeFramed("Minimized client", 3, false);
    // xcb only queues requests. Waiting for this reply forces a round trip, so the server has
    // processed every window and property above before the listing runs.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    const auto list = plat::listTopLevelWindows();
    // Neither frame carries WM_STATE, so neither may be listed; their clients must stand in for
    // them.
    EXPECT_EQ(byHandle(list, frame), nullptr);
    EXPECT_EQ(byHandle(list, iconFrame), nullptr);
    const auto* w = byHandle(list, client);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->title, "Framed client");
    EXPECT_TRUE(w->visible);
    const auto* m = byHandle(list, iconClient);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->title, "Minimized client");
    EXPECT_TRUE(m->visible) << "a minimized window counts as visible";
    xcb_disconnect(c);
}

TEST_F(XWindowsTest, TopmostWindowComesFirst) {
    ktest::XWindowChild lower(ktest::XWindowSpec::titled("Lower"));
    // Created after `lower`, so `upper` is mapped later and sits above it in the stacking order.
    ktest::XWindowChild upper(ktest::XWindowSpec::titled("Upper"));
    ASSERT_TRUE(lower.ok() && upper.ok());
    const auto list = plat::listTopLevelWindows();
    // Returns the index of a handle in the listing, or -1 when absent. A smaller index means
    // higher in the stack.
    auto pos = [&](uint32_t h) {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].handle == h)
                return static_cast<long>(i);
        return -1L;
    };
    ASSERT_GE(pos(lower.window()), 0);
    EXPECT_LT(pos(upper.window()), pos(lower.window()));
}

// A plain test rather than a fixture test, so it runs without Xvfb.
TEST(XWindowsNoDisplay, EachProcessOfThePrefixIsOnePseudoWindow) {
    ktest::FixturePrefix prefix;
    // A fake process whose environment names the temporary prefix and whose argument is a Windows
    // path.
    ktest::FakeProgram oe("msimn.exe", {"WINEPREFIX=" + prefix.dir().string()},
                          "C:\\Program Files\\Outlook Express\\msimn.exe");
    ASSERT_TRUE(oe.ok());
    // setenv overwrites DISPLAY for the whole process, and DISPLAY is removed at the end.
    for (const char* display : {"", ":64999"}) {  // none, and one that cannot be reached
        ::setenv("DISPLAY", display, 1);
        EXPECT_FALSE(plat::displayAvailable()) << display;
        const plat::WindowEntry* w = nullptr;
        std::vector<plat::WindowEntry> list;
        // The fake process may not be up yet. The loop retries up to 200 times, 10 ms apart (about
        // two seconds), until the entry carries the expected title.
        for (int i = 0; i < 200; ++i, ::usleep(10000)) {
            list = plat::listTopLevelWindows();
            // A pseudo window's handle is the process id, so the pid serves as the lookup key.
            w = byHandle(list, static_cast<uint32_t>(oe.pid()));
            if (w && w->title == "msimn.exe")
                break;
        }
        ASSERT_NE(w, nullptr) << display;
        EXPECT_EQ(w->title, "msimn.exe");
        EXPECT_EQ(w->pid, oe.pid());
        EXPECT_TRUE(w->visible);
        EXPECT_TRUE(w->pseudo);
        EXPECT_EQ(w->kind, plat::WindowKind::Normal);
    }
    // The lister for a named display must also report failure for the unreachable display,
    // alongside the fallback above.
    EXPECT_FALSE(plat::listXWindows(":64999"));
    ::unsetenv("DISPLAY");
}

}  // namespace
