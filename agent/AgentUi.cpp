/*
 * Shows a small OK box through a direct XCB connection when a display is available, and otherwise
 * falls back to the inherited headless message box. showXMessageBox connects to $DISPLAY and picks
 * the preferred screen. It then creates a centred window sized by layoutFor and tags it with its
 * caption, class, pid, dialog type and close protocol. Next it loops on events: Expose redraws
 * through draw, while a left-click release on the button, a closing key or the window manager's
 * delete message ends the loop. The window's server resources are freed before the connection's
 * deleter disconnects.
 */
#include "agent/AgentUi.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace ward {
namespace {

// xcb allocates replies with malloc, so std::free is the deleter, and a null reply stays an empty
// pointer.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> take(T* p) {
    return Reply<T>(p, &std::free);
}

// only_if_exists is 0, so the server creates a missing atom; a failed request gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto r =
        take(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

void setProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, uint8_t format, uint32_t count,
                 const void* data) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, prop, type, format, count, data);
}

// Whether a key closes the box: Return, keypad Enter, Escape or space.
bool closingKey(xcb_connection_t* c, xcb_keycode_t code) {
    // Asks for the mapping of this one keycode; with no reply the key never closes the box.
    auto r = take(xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, code, 1), nullptr));
    if (!r)
        return false;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r.get());
    // The length spans every symbol column of the keycode, so a shifted or alternate symbol also
    // matches.
    for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(r.get()); ++i) {
        if (syms[i] == 0xff0d || syms[i] == 0xff8d || syms[i] == 0xff1b || syms[i] == 0x20)
            return true;
    }
    return false;
}

// Positions and sizes in window pixels; textY and the "OK" baseline are text baselines, not top
// edges.
struct Layout {
    uint16_t width, height;
    int16_t textX, textY;
    int16_t buttonX, buttonY;
    uint16_t buttonW, buttonH;
};

Layout layoutFor(const std::string& text) {
    Layout l{};
    // The "fixed" core font is 6 pixels wide and 13 high.
    l.width = static_cast<uint16_t>(std::clamp<size_t>(text.size() * 6 + 40, 240, 900));
    l.height = 110;
    l.textX = 20;
    l.textY = 38;
    l.buttonW = 80;
    l.buttonH = 26;
    // Centres the button, e.g. width 240 gives (240-80)/2 = 80.
    l.buttonX = static_cast<int16_t>((l.width - l.buttonW) / 2);
    l.buttonY = 64;
    return l;
}

void draw(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc, const Layout& l, const std::string& text) {
    // Zero width and height clear the whole window to its white background.
    xcb_clear_area(c, 0, w, 0, 0, 0, 0);
    // The request carries a one-byte length, so text beyond 255 bytes is not drawn.
    const auto n = static_cast<uint8_t>(std::min<size_t>(text.size(), 255));
    xcb_image_text_8(c, n, w, gc, l.textX, l.textY, text.c_str());
    const xcb_rectangle_t button{l.buttonX, l.buttonY, l.buttonW, l.buttonH};
    xcb_poly_rectangle(c, w, gc, 1, &button);
    // "OK" is two 6-pixel glyphs, so its left edge sits 6 pixels before the button's centre; 17
    // puts the baseline inside the 26-pixel button.
    xcb_image_text_8(c, 2, w, gc, static_cast<int16_t>(l.buttonX + l.buttonW / 2 - 6),
                     static_cast<int16_t>(l.buttonY + 17), "OK");
    xcb_flush(c);
}

}  // namespace

bool showXMessageBox(const std::string& text, const std::string& caption) {
    const char* display = std::getenv("DISPLAY");
    // Returning false lets messageBox fall back to stderr.
    if (!display || !*display)
        return false;
    int screenNo = 0;
    // Connecting also yields the preferred screen number; the unique_ptr disconnects on every
    // return path.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> conn(xcb_connect(nullptr, &screenNo), &xcb_disconnect);
    xcb_connection_t* c = conn.get();
    if (xcb_connection_has_error(c))
        return false;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Walks to screen screenNo; if the setup lists fewer screens, rem ends at 0 and no box is
    // shown.
    for (int i = 0; i < screenNo && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        return false;
    xcb_screen_t* screen = it.data;

    const Layout l = layoutFor(text);
    const xcb_window_t w = xcb_generate_id(c);
    // The values must follow the order of the mask bits: the background pixel first, then the
    // event mask.
    const uint32_t values[] = {screen->white_pixel,
                               XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
    // Centred on the screen; std::max keeps a window wider than the screen at the left edge
    // instead of at a negative position.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root,
                      static_cast<int16_t>(std::max(0, (screen->width_in_pixels - l.width) / 2)),
                      static_cast<int16_t>(std::max(0, (screen->height_in_pixels - l.height) / 2)), l.width, l.height,
                      1, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);

    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(c, "WM_DELETE_WINDOW");
    const xcb_atom_t windowType = atom(c, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t dialogType = atom(c, "_NET_WM_WINDOW_TYPE_DIALOG");
    const auto captionLen = static_cast<uint32_t>(caption.size());
    // The caption goes into both the legacy WM_NAME and the UTF-8 _NET_WM_NAME.
    setProperty(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, captionLen, caption.data());
    setProperty(c, w, atom(c, "_NET_WM_NAME"), utf8, 8, captionLen, caption.data());
    // WM_CLASS holds two NUL-terminated names; sizeof counts the final NUL as well.
    static const char wmClass[] = "wardmere\0Wardmere";
    setProperty(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass, wmClass);
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    setProperty(c, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    setProperty(c, w, windowType, XCB_ATOM_ATOM, 32, 1, &dialogType);
    // Listing WM_DELETE_WINDOW makes the window manager send a client message on close, which the
    // loop handles, rather than cutting the connection.
    setProperty(c, w, protocols, XCB_ATOM_ATOM, 32, 1, &deleteWindow);

    const xcb_font_t font = xcb_generate_id(c);
    // A checked request reveals a missing "fixed" font; the GC then leaves out the font bit and
    // keeps the server's default font.
    const bool haveFont = !xcb_request_check(c, xcb_open_font_checked(c, font, 5, "fixed"));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const uint32_t gcValues[] = {screen->black_pixel, screen->white_pixel, font};
    // Only the values whose mask bits are set are read, so the font id is ignored when haveFont is
    // false.
    xcb_create_gc(c, gc, w, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | (haveFont ? XCB_GC_FONT : 0), gcValues);
    xcb_map_window(c, w);
    xcb_flush(c);

    bool open = true;
    while (open) {
        // Blocks until the next event; it returns null once the connection has failed.
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> ev(xcb_wait_for_event(c), &std::free);
        if (!ev)
            break;  // the server went away
        // Masking drops the bit that marks events delivered by SendEvent, so the window manager's
        // client messages still match.
        switch (ev->response_type & 0x7f) {
            case XCB_EXPOSE:
                // Only the last Expose of a series (count 0) redraws, which draws once per
                // exposure.
                if (reinterpret_cast<xcb_expose_event_t*>(ev.get())->count == 0)
                    draw(c, w, gc, l, text);
                break;
            case XCB_BUTTON_RELEASE: {
                const auto* b = reinterpret_cast<xcb_button_release_event_t*>(ev.get());
                // Left button only; the event coordinates are window-relative and the button's
                // rectangle is half-open.
                if (b->detail == 1 && b->event_x >= l.buttonX && b->event_x < l.buttonX + l.buttonW &&
                    b->event_y >= l.buttonY && b->event_y < l.buttonY + l.buttonH)
                    open = false;
                break;
            }
            case XCB_KEY_PRESS:
                if (closingKey(c, reinterpret_cast<xcb_key_press_event_t*>(ev.get())->detail))
                    open = false;
                break;
            case XCB_CLIENT_MESSAGE: {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(ev.get());
                // Only the close protocol counts; other WM_PROTOCOLS messages leave the box open.
                if (m->type == protocols && m->data.data32[0] == deleteWindow)
                    open = false;
                break;
            }
            default:
                break;
        }
    }
    // The flush sends the cleanup requests before the connection's deleter disconnects.
    xcb_free_gc(c, gc);
    if (haveFont)
        xcb_close_font(c, font);
    xcb_destroy_window(c, w);
    xcb_flush(c);
    return true;
}

plat::MsgResult AgentUi::messageBox(const std::string& text, const std::string& caption, plat::MsgButtons buttons,
                                    plat::MsgIcon icon) {
    // Only OK-only boxes get the X window; any other button set, or a box that could not be shown,
    // goes to HeadlessUi.
    if (buttons == plat::MsgButtons::Ok && showXMessageBox(text, caption))
        return plat::MsgResult::Ok;
    return HeadlessUi::messageBox(text, caption, buttons, icon);
}

}  // namespace ward
