/*
 * Reads the X server's window tree over XCB and turns each top-level window into a WindowEntry,
 * or, with no display, lists processes as windows. listXWindows connects, picks the screen's root,
 * interns its atoms once, maps each root child to its client window through clientWindows, then
 * sends every attribute and property request for all windows before reading any reply, so the
 * round trips overlap. Owner titles come in a second batched pass. requestWindowClose sends
 * WM_DELETE_WINDOW and _NET_CLOSE_WINDOW messages. Each function that talks to X opens its own
 * connection and closes it on return.
 */
#include "platform/xwindows.h"

#include "platform/process.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace plat {

namespace {

// Atom ids interned per connection; a field stays XCB_ATOM_NONE when no reply came, and
// clientWindows, for one, skips its WM_STATE search when wmState is NONE.
struct Atoms {
    xcb_atom_t netWmName = XCB_ATOM_NONE;
    xcb_atom_t utf8String = XCB_ATOM_NONE;
    xcb_atom_t netWmPid = XCB_ATOM_NONE;
    xcb_atom_t wmState = XCB_ATOM_NONE;
    xcb_atom_t windowType = XCB_ATOM_NONE;
    xcb_atom_t typeNormal = XCB_ATOM_NONE;
    xcb_atom_t typeDialog = XCB_ATOM_NONE;
    xcb_atom_t netWmState = XCB_ATOM_NONE;
    xcb_atom_t skipTaskbar = XCB_ATOM_NONE;
};

// Owns an XCB reply, which the library allocates with malloc, so it is released with std::free; a
// null pointer means no reply.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Wraps a raw reply so that every early return frees it.
template <typename T>
Reply<T> take(T* p) {
    return Reply<T>(p, &std::free);
}

// Sends all nine intern requests before waiting for any reply, so they cost one round trip instead
// of nine; only_if_exists is 0, so the server creates an atom it does not know yet.
Atoms internAtoms(xcb_connection_t* c) {
    const char* names[] = {"_NET_WM_NAME",
                           "UTF8_STRING",
                           "_NET_WM_PID",
                           "WM_STATE",
                           "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_NORMAL",
                           "_NET_WM_WINDOW_TYPE_DIALOG",
                           "_NET_WM_STATE",
                           "_NET_WM_STATE_SKIP_TASKBAR"};
    constexpr size_t n = sizeof names / sizeof names[0];
    xcb_intern_atom_cookie_t cookies[n];
    for (size_t i = 0; i < n; ++i)
        cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
    xcb_atom_t got[n];
    for (size_t i = 0; i < n; ++i) {
        auto r = take(xcb_intern_atom_reply(c, cookies[i], nullptr));
        got[i] = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    Atoms a;
    // The indices follow the order of `names`; a new atom must go into both lists at the same
    // position.
    a.netWmName = got[0];
    a.utf8String = got[1];
    a.netWmPid = got[2];
    a.wmState = got[3];
    a.windowType = got[4];
    a.typeNormal = got[5];
    a.typeDialog = got[6];
    a.netWmState = got[7];
    a.skipTaskbar = got[8];
    return a;
}

// Asks for up to `longs` 32-bit units from offset 0 without deleting the property; with a type
// other than XCB_ATOM_ANY, a property of another type comes back with an empty value. The default
// 1024 allows 4 KiB.
xcb_get_property_cookie_t askProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                      uint32_t longs = 1024) {
    return xcb_get_property(c, 0, w, prop, type, 0, longs);
}

// The property's reply, or null when the window is gone or the property is not there.
Reply<xcb_get_property_reply_t> propertyReply(xcb_connection_t* c, xcb_get_property_cookie_t ck) {
    xcb_generic_error_t* err = nullptr;
    auto r = take(xcb_get_property_reply(c, ck, &err));
    // The error is freed at once: callers only need to know whether a value came back.
    std::free(err);
    if (r && r->type == XCB_ATOM_NONE)
        r.reset();
    return r;
}

// Only 8-bit properties count as text; trailing NULs are stripped, so "abc\0" gives "abc", while
// NULs inside stay.
std::string propertyBytes(const xcb_get_property_reply_t* r) {
    if (!r || r->format != 8)
        return {};
    const char* p = static_cast<const char*>(xcb_get_property_value(r));
    std::string s(p, static_cast<size_t>(xcb_get_property_value_length(r)));
    while (!s.empty() && s.back() == '\0')
        s.pop_back();
    return s;
}

// A Latin-1 byte equals its code point, so bytes from 0x80 up become two UTF-8 bytes: 0xE9 gives
// 0xC3 0xA9 (0xC0|3, 0x80|0x29).
std::string latin1ToUtf8(const std::string& s) {
    std::string out;
    for (unsigned char ch : s) {
        if (ch < 0x80) {
            out += static_cast<char>(ch);
        } else {
            out += static_cast<char>(0xC0 | (ch >> 6));
            out += static_cast<char>(0x80 | (ch & 0x3F));
        }
    }
    return out;
}

// xcb_get_property_value_length counts bytes, so dividing by 4 gives the number of 32-bit items;
// any other format yields an empty list.
std::vector<uint32_t> propertyLongs(const xcb_get_property_reply_t* r) {
    if (!r || r->format != 32)
        return {};
    const uint32_t* p = static_cast<const uint32_t*>(xcb_get_property_value(r));
    return std::vector<uint32_t>(p, p + xcb_get_property_value_length(r) / 4);
}

// Title from _NET_WM_NAME (UTF-8), else WM_NAME (Latin-1 when typed STRING).
std::string titleOf(const xcb_get_property_reply_t* netName, const xcb_get_property_reply_t* wmName, const Atoms& a) {
    // A _NET_WM_NAME of another type, or an empty one, falls through to WM_NAME.
    if (netName && netName->type == a.utf8String) {
        std::string t = propertyBytes(netName);
        if (!t.empty())
            return t;
    }
    if (!wmName)
        return {};
    std::string t = propertyBytes(wmName);
    // Any WM_NAME type other than STRING is returned as its raw bytes, unconverted.
    return wmName->type == XCB_ATOM_STRING ? latin1ToUtf8(t) : t;
}

// The children come in stacking order, bottom first; an error or a vanished window gives an empty
// list.
std::vector<xcb_window_t> queryChildren(xcb_connection_t* c, xcb_query_tree_cookie_t ck) {
    xcb_generic_error_t* err = nullptr;
    auto r = take(xcb_query_tree_reply(c, ck, &err));
    std::free(err);
    if (!r)
        return {};
    const xcb_window_t* ch = xcb_query_tree_children(r.get());
    return std::vector<xcb_window_t>(ch, ch + xcb_query_tree_children_length(r.get()));
}

// The client window of each top-level window: the window itself when it has WM_STATE, else the
// first descendant with WM_STATE (a window manager's frame), else the window itself.
std::vector<xcb_window_t> clientWindows(xcb_connection_t* c, const std::vector<xcb_window_t>& tops, const Atoms& a) {
    // Works breadth-first over all top-level windows at once: each level's query-tree and WM_STATE
    // requests go out in a batch before their replies are read. Only three levels below each top
    // are searched; a client at a shallower level wins, and within a level the first in child
    // order wins.
    std::vector<xcb_window_t> client(tops.size(), XCB_WINDOW_NONE);
    // Asks for just two longs of WM_STATE, enough to learn whether it exists; returns one flag per
    // window, in the same order.
    auto hasState = [&](const std::vector<xcb_window_t>& ws) {
        std::vector<xcb_get_property_cookie_t> ck;
        for (auto w : ws)
            ck.push_back(askProperty(c, w, a.wmState, XCB_ATOM_ANY, 2));
        std::vector<bool> out;
        for (auto& k : ck)
            out.push_back(propertyReply(c, k) != nullptr);
        return out;
    };
    // Without a WM_STATE atom nothing can be found, so every top stands for itself.
    if (a.wmState == XCB_ATOM_NONE)
        return tops;
    auto topState = hasState(tops);
    // (top index, window to look under)
    std::vector<std::pair<size_t, xcb_window_t>> pending;
    for (size_t i = 0; i < tops.size(); ++i) {
        if (topState[i])
            client[i] = tops[i];
        else
            pending.emplace_back(i, tops[i]);
    }
    // Example: top T lacks WM_STATE, its child F lacks it, F's child C has it; depth 0 reads T's
    // children and finds nothing, depth 1 reads F's children and assigns C to T.
    for (int depth = 0; depth < 3 && !pending.empty(); ++depth) {
        std::vector<xcb_query_tree_cookie_t> ck;
        for (auto& p : pending)
            ck.push_back(xcb_query_tree(c, p.second));
        std::vector<std::pair<size_t, xcb_window_t>> kids;
        for (size_t k = 0; k < pending.size(); ++k)
            for (auto w : queryChildren(c, ck[k]))
                kids.emplace_back(pending[k].first, w);
        std::vector<xcb_window_t> ws;
        for (auto& kw : kids)
            ws.push_back(kw.second);
        auto st = hasState(ws);
        for (size_t k = 0; k < kids.size(); ++k)
            if (st[k] && client[kids[k].first] == XCB_WINDOW_NONE)
                client[kids[k].first] = kids[k].second;
        // Only children belonging to tops still without a client go on, so nothing is searched
        // under a top that has already matched.
        pending.clear();
        for (auto& kw : kids)
            if (client[kw.first] == XCB_WINDOW_NONE)
                pending.push_back(kw);
    }
    // A top with no WM_STATE within three levels stands for itself.
    for (size_t i = 0; i < tops.size(); ++i)
        if (client[i] == XCB_WINDOW_NONE)
            client[i] = tops[i];
    return client;
}

// A 32-bit client message of `type` about `window` with its first two data words.
xcb_client_message_event_t clientMessage(xcb_window_t window, xcb_atom_t type, uint32_t first, uint32_t second) {
    // Zero-initialised so the unused data words and the sequence field go out as zeros, since
    // xcb_send_event sends the struct's 32 bytes as they are.
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = type;
    ev.data.data32[0] = first;
    ev.data.data32[1] = second;
    return ev;
}

}  // namespace

// Returns nullopt when the connection fails or the screen number in the display string names no
// screen; an empty vector when the root has no children.
std::optional<std::vector<WindowEntry>> listXWindows(const std::string& display) {
    int screenNo = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), &screenNo);
    // Disconnects on every return, the failing ones too: xcb_connect returns a connection object
    // even on error, and it must still be freed with xcb_disconnect.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> conn(c, &xcb_disconnect);
    if (!c || xcb_connection_has_error(c))
        return std::nullopt;

    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the screen the display string named; ":0.1", for example, gives screenNo 1.
    for (int i = 0; i < screenNo && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        return std::nullopt;
    const xcb_window_t root = it.data->root;
    const Atoms a = internAtoms(c);

    auto tops = queryChildren(c, xcb_query_tree(c, root));
    std::reverse(tops.begin(), tops.end());  // topmost first
    const auto clients = clientWindows(c, tops, a);

    // All cookies of one window, so that the requests for every window are sent before the first
    // reply is awaited.
    struct Pending {
        xcb_get_window_attributes_cookie_t attrs;
        xcb_get_property_cookie_t netName, wmName, pid, wmClass, transient, type, state, wmState;
    };
    std::vector<Pending> pend;
    pend.reserve(clients.size());
    for (auto w : clients) {
        Pending p;
        p.attrs = xcb_get_window_attributes(c, w);
        p.netName = askProperty(c, w, a.netWmName, a.utf8String);
        p.wmName = askProperty(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY);
        // Length caps in 32-bit units: one for the pid and the transient owner, 256 (1 KiB) for
        // WM_CLASS, 32 window types and 64 state atoms; longer values are cut off.
        p.pid = askProperty(c, w, a.netWmPid, XCB_ATOM_CARDINAL, 1);
        p.wmClass = askProperty(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256);
        p.transient = askProperty(c, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1);
        p.type = askProperty(c, w, a.windowType, XCB_ATOM_ATOM, 32);
        p.state = askProperty(c, w, a.netWmState, XCB_ATOM_ATOM, 64);
        p.wmState = askProperty(c, w, a.wmState, XCB_ATOM_ANY, 2);
        pend.push_back(p);
    }

    std::vector<WindowEntry> out;
    std::vector<bool> alive;
    for (size_t i = 0; i < clients.size(); ++i) {
        const Pending& p = pend[i];
        xcb_generic_error_t* err = nullptr;
        // All nine replies are claimed before the gone check, so each is read and freed rather
        // than left queued on the connection.
        auto attrs = take(xcb_get_window_attributes_reply(c, p.attrs, &err));
        std::free(err);
        auto netName = propertyReply(c, p.netName);
        auto wmName = propertyReply(c, p.wmName);
        auto pid = propertyReply(c, p.pid);
        auto wmClass = propertyReply(c, p.wmClass);
        auto transient = propertyReply(c, p.transient);
        auto type = propertyReply(c, p.type);
        auto state = propertyReply(c, p.state);
        auto wmState = propertyReply(c, p.wmState);
        if (!attrs)
            continue;  // gone meanwhile

        WindowEntry e;
        e.handle = clients[i];
        e.title = titleOf(netName.get(), wmName.get(), a);
        // Only the first item of _NET_WM_PID is used.
        if (auto v = propertyLongs(pid.get()); !v.empty())
            e.pid = static_cast<int>(v[0]);
        // WM_CLASS holds the instance, then the class, each ended by NUL; the class is read from
        // after the first NUL up to the next one. A value without any NUL leaves windowClass
        // empty.
        if (wmClass && wmClass->format == 8) {
            const char* s = static_cast<const char*>(xcb_get_property_value(wmClass.get()));
            std::string raw(s, static_cast<size_t>(xcb_get_property_value_length(wmClass.get())));
            auto nul = raw.find('\0');  // "instance\0class\0"
            if (nul != std::string::npos)
                e.windowClass = std::string(raw.c_str() + nul + 1);
        }
        // A transient hint that names the root is treated as no owner, leaving owner at 0.
        if (auto v = propertyLongs(transient.get()); !v.empty() && v[0] != root)
            e.owner = v[0];
        const auto ws = propertyLongs(wmState.get());
        // A first WM_STATE item of 3 is IconicState, so a minimized window, which the window
        // manager has unmapped, still counts as visible.
        const bool iconic = !ws.empty() && ws[0] == 3;
        // Any map state other than UNMAPPED counts, so a mapped window under an unmapped parent
        // (UNVIEWABLE) is visible too.
        e.visible = attrs->map_state != XCB_MAP_STATE_UNMAPPED || iconic;
        const auto types = propertyLongs(type.get());
        // Override-redirect wins over any type; otherwise only the first listed type decides, so
        // an unknown type listed before NORMAL makes Other. A window with neither type nor owner
        // keeps the default Normal.
        if (attrs->override_redirect)
            e.kind = WindowKind::Other;
        else if (!types.empty()) {
            e.kind = types[0] == a.typeNormal   ? WindowKind::Normal
                     : types[0] == a.typeDialog ? WindowKind::Dialog
                                                : WindowKind::Other;
        } else if (e.owner != 0) {
            e.kind = WindowKind::Dialog;  // a transient window without type is a dialog
        }
        for (auto s : propertyLongs(state.get()))
            if (s == a.skipTaskbar)
                e.skipTaskbar = true;
        out.push_back(std::move(e));
    }

    // Owner titles.
    std::map<xcb_window_t, std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> owners;
    // Each distinct owner is asked once, and all owner requests go out before any reply is read;
    // an owner that is gone yields an empty title.
    for (auto& e : out)
        if (e.owner && !owners.count(e.owner))
            owners[e.owner] = {askProperty(c, e.owner, a.netWmName, a.utf8String),
                               askProperty(c, e.owner, XCB_ATOM_WM_NAME, XCB_ATOM_ANY)};
    std::map<xcb_window_t, std::string> ownerTitles;
    for (auto& [w, ck] : owners) {
        auto n = propertyReply(c, ck.first);
        auto m = propertyReply(c, ck.second);
        ownerTitles[w] = titleOf(n.get(), m.get(), a);
    }
    for (auto& e : out)
        if (e.owner)
            e.ownerTitle = ownerTitles[e.owner];
    return out;
}

// The pid doubles as the handle; kind stays Normal and owner 0. Which processes appear is up to
// listProcesses.
std::vector<WindowEntry> pseudoWindows() {
    std::vector<WindowEntry> out;
    for (const auto& p : listProcesses()) {
        WindowEntry e;
        e.handle = static_cast<uint32_t>(p.pid);
        e.pid = p.pid;
        e.title = p.name;
        e.visible = true;
        e.pseudo = true;
        out.push_back(std::move(e));
    }
    return out;
}

// Returns false for window 0, an unset or empty DISPLAY, a failed connection, a missing screen or
// a window whose attributes cannot be read; otherwise true unless the connection broke while
// sending.
bool requestWindowClose(uint32_t window) {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d || window == 0)
        return false;
    int screenNo = 0;
    xcb_connection_t* c = xcb_connect(d, &screenNo);
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> conn(c, &xcb_disconnect);
    if (!c || xcb_connection_has_error(c))
        return false;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNo && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        return false;
    const xcb_window_t root = it.data->root;

    // Interns one atom per round trip, so the three calls below cost three round trips.
    auto atom = [c](const char* name) {
        auto r = take(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    };
    const xcb_atom_t protocols = atom("WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom("WM_DELETE_WINDOW");
    const xcb_atom_t netClose = atom("_NET_CLOSE_WINDOW");

    // The window must exist; its WM_PROTOCOLS say whether it takes WM_DELETE_WINDOW.
    auto attrs = take(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (!attrs)
        return false;
    auto prop = propertyReply(c, askProperty(c, window, protocols, XCB_ATOM_ATOM, 64));
    const std::vector<uint32_t> taken = prop ? propertyLongs(prop.get()) : std::vector<uint32_t>{};
    // The WM_PROTOCOLS message goes to the window itself with an empty event mask, which sends it
    // to the client that created the window.
    if (std::find(taken.begin(), taken.end(), deleteWindow) != taken.end()) {
        const xcb_client_message_event_t ev = clientMessage(window, protocols, deleteWindow, XCB_CURRENT_TIME);
        xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    }
    // A window manager closes the window its own way (and may ask the program itself).
    // Source 2: a pager or other tool acting for the user.
    const xcb_client_message_event_t net = clientMessage(window, netClose, XCB_CURRENT_TIME, 2);
    // Sent to the root with the substructure masks, so a window manager, which selects
    // SubstructureRedirect on the root, receives it.
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&net));
    // A round trip: the server has handled both requests before this connection closes.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return !xcb_connection_has_error(c);
}

// A null screen pointer just skips reporting the screen number; the connection is dropped at once,
// error or not.
bool displayAvailable() {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d)
        return false;
    xcb_connection_t* c = xcb_connect(d, nullptr);
    bool ok = c && !xcb_connection_has_error(c);
    if (c)
        xcb_disconnect(c);
    return ok;
}

// Falls back to pseudo windows both when DISPLAY is unset or empty and when its server cannot be
// reached; a reachable server with no windows gives an empty list instead.
std::vector<WindowEntry> listTopLevelWindows() {
    const char* d = std::getenv("DISPLAY");
    if (d && *d) {
        if (auto w = listXWindows(d))
            return std::move(*w);
    }
    return pseudoWindows();
}

}  // namespace plat
