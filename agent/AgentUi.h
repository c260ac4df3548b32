// The agent's user seam: with a display its message box is a small X window of its own (the
// agent has no widget toolkit); without one, or when the window cannot be opened, the text goes
// to stderr as the headless seam writes it.
#pragma once
#include "platform/ui_seam.h"

namespace ward {

class AgentUi : public plat::HeadlessUi {
public:
    plat::MsgResult messageBox(const std::string& text, const std::string& caption, plat::MsgButtons buttons,
                               plat::MsgIcon icon) override;
};

// Shows an OK box on $DISPLAY and waits until it is closed (OK, Return, Escape, space, or the
// window manager's close). False when no window could be shown.
bool showXMessageBox(const std::string& text, const std::string& caption);

}  // namespace ward
