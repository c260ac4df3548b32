// Puts language-file captions on Qt windows: a window is matched by its objectName (the
// section), a control by the objectName of any object it owns (the key), both exactly.
#pragma once
#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "components/LngINISupp.h"

class CaptionApplier : public CaptionTarget {
public:
    CaptionApplier() = default;
    // The windows of the program in the order they were created.
    explicit CaptionApplier(const std::vector<QWidget*>& windows);
    void addWindow(QWidget* window);

    void setCaption(const std::string& window, const std::string& control, const std::string& text) override;

    // Sets the caption-like text of one control when its kind carries one: buttons of every
    // kind, labels (not those showing a picture), file dialogs (title), actions and menus, group
    // boxes, tab pages (the tab's text) and status bars (key "Name.Panels[d]" picks panel d, the
    // d-th label added to the bar; panel 0 of a bar without labels is its message). Anything
    // else: false, no change.
    static bool applyToControl(QObject* control, const std::string& key, const std::string& text);

private:
    std::vector<QPointer<QWidget>> windows_;
};
