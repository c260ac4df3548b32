// The seams between program logic and the user: message boxes, dialogs, the event pump and the
// clock. The GUI installs a Qt implementation; command-line runs without a display use the
// headless one (text on stderr, the default answer); tests install scripted ones.
#pragma once
#include <memory>
#include <string>

namespace plat {

enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, Yes };
enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgResult { Ok, Cancel, Yes, No, Retry };

class UiSeam {
public:
    virtual ~UiSeam() = default;
    virtual MsgResult messageBox(const std::string& text, const std::string& caption, MsgButtons buttons,
                                 MsgIcon icon) = 0;
    // Returns the chosen Windows path, or "" when cancelled.
    virtual std::string saveFileDialog(const std::string& title, const std::string& initialPath,
                                       const std::string& filter) = 0;
    virtual std::string folderDialog(const std::string& title, const std::string& initialPath) = 0;
    virtual void processEvents() = 0;  // pump pending window messages
    virtual double now() = 0;          // local date-time (datetime.h)
};

// Headless: messages on stderr, every box answers its default (OK / Yes / first button),
// dialogs cancel, pumping does nothing, the clock is the system clock.
class HeadlessUi : public UiSeam {
public:
    MsgResult messageBox(const std::string& text, const std::string& caption, MsgButtons buttons,
                         MsgIcon icon) override;
    std::string saveFileDialog(const std::string&, const std::string&, const std::string&) override { return {}; }
    std::string folderDialog(const std::string&, const std::string&) override { return {}; }
    void processEvents() override {}
    double now() override;
};

UiSeam& ui();                              // the installed seam (HeadlessUi until one is set)
void setUi(std::shared_ptr<UiSeam> seam);  // null restores the headless one

}  // namespace plat
