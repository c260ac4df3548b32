// The agent's error box on a real X server: a window of the agent's own, closed by OK or by the
// window manager's close request.
#include "platform/xwindows.h"
#include "tests/agent/agent_harness.h"
#include "tests/support/fixture_prefix.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

using namespace agenttest;

namespace {

// Looks up the atom for name, creating it on the server if it does not exist yet (only_if_exists
// is 0). A failed reply yields atom 0, and the reply buffer xcb allocated is freed here.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
}

// Sends an event and waits until the server has handled the request.
void send(xcb_connection_t* c, uint32_t window, uint32_t mask, const void* event) {
    xcb_generic_error_t* e =
        xcb_request_check(c, xcb_send_event_checked(c, 0, window, mask, static_cast<const char*>(event)));
    // An error reply belongs to the caller, so it is reported with its code and then freed;
    // freeing a null pointer does nothing.
    EXPECT_EQ(e, nullptr) << "X error " << (e ? int(e->error_code) : 0);
    std::free(e);
}

// Sends what a window manager sends to close a window: a WM_PROTOCOLS client message whose first
// 32-bit data word is WM_DELETE_WINDOW. With an empty event mask the X server delivers it to the
// client that created the window, which here is the agent.
void sendCloseRequest(xcb_connection_t* c, uint32_t window) {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = window;
    m.type = internAtom(c, "WM_PROTOCOLS");
    m.data.data32[0] = internAtom(c, "WM_DELETE_WINDOW");
    send(c, window, XCB_EVENT_MASK_NO_EVENT, &m);
}

void clickOk(xcb_connection_t* c, uint32_t window) {
    // The OK button sits in the middle, 64 to 90 pixels from the top.
    auto* geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    ASSERT_NE(geo, nullptr);
    // Only a left-button release is sent, with no press before it, and its position is relative to
    // the box window.
    xcb_button_release_event_t b{};
    b.response_type = XCB_BUTTON_RELEASE;
    b.detail = 1;
    b.event = window;
    // Horizontally the button's centre is half the window width, and y 75 falls inside the 64 to
    // 90 band. The geometry reply is freed before sending because only the width is needed.
    b.event_x = static_cast<int16_t>(geo->width / 2);
    b.event_y = 75;
    b.same_screen = 1;
    std::free(geo);
    send(c, window, XCB_EVENT_MASK_BUTTON_RELEASE, &b);
}

}  // namespace

TEST(WardmereErrorBox, ShownAsAWindowOfTheAgentAndClosedByTheUser) {
    if (!ktest::XvfbServer::installed())
        GTEST_SKIP() << "no Xvfb";
    struct Case {
        const char* name;
        void (*close)(xcb_connection_t*, uint32_t);
    } cases[] = {{"OK button", clickOk}, {"close request", sendCloseRequest}};

    // Each case gets a fresh X server, fixture prefix and program folder, so the box and agent of
    // one case never meet the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ktest::XvfbServer x;
        ASSERT_TRUE(x.ok()) << x.error();
        ktest::FixturePrefix prefix;
        ProgramFolder folder(false, true);
        // A daily schedule (period 1, interval 1) whose last run was two days ago, so the agent's
        // first check is due.
        const double last = localNow() - 2;
        writeSchedule(last, 1, 1);
        // A 20 ms tick shortens the wait before the agent's first check.
        AgentProcess agent(folder.agent(), {"KESTRUNE_AGENT_TICK_MS=20"});

        plat::WindowEntry box;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Polls for up to 20 seconds. A failed window listing counts as an empty list and is
        // simply tried again.
        while (box.handle == 0 && std::chrono::steady_clock::now() < end) {
            for (const auto& w : plat::listXWindows(x.display()).value_or(std::vector<plat::WindowEntry>{}))
                if (w.pid == agent.pid() && w.title == "Error!")
                    box = w;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_NE(box.handle, 0u) << agent.errorOutput();
        EXPECT_TRUE(box.visible);
        EXPECT_EQ(box.kind, plat::WindowKind::Dialog);
        // The agent waits for the box.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The agent is still running 200 ms after the box appeared, so the open box is holding it.
        EXPECT_TRUE(agent.running());

        int screen = 0;
        // A second client of the same display sends the close. It can disconnect at once because
        // send already waited for the server.
        xcb_connection_t* conn = xcb_connect(x.display().c_str(), &screen);
        ASSERT_FALSE(xcb_connection_has_error(conn));
        c.close(conn, box.handle);
        xcb_disconnect(conn);

        EXPECT_EQ(agent.waitExit(10000), 0) << agent.errorOutput();
        EXPECT_EQ(agent.errorOutput(), "");  // the text went to the box, not to stderr
        // The base date stays where it was, which is what happens when a start fails.
        EXPECT_EQ(lastBackupDate(), last);
    }
}
