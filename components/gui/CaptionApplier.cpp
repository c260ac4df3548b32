#include "components/gui/CaptionApplier.h"

#include <QAbstractButton>
#include <QAction>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>

#include "components/gui/FitText.h"

namespace {

// The name part of a status-bar key: everything before its first '.'.
std::string statusBarName(const std::string& key) {
    size_t dot = key.find('.');
    return dot == std::string::npos ? key : key.substr(0, dot);
}

// The panel number of a status-bar key: the digit after its last '['; 0 without '['; -1 when
// that character is not a digit.
int statusBarPanel(const std::string& key) {
    size_t bracket = key.rfind('[');
    if (bracket == std::string::npos)
        return 0;
    if (bracket + 1 >= key.size() || key[bracket + 1] < '0' || key[bracket + 1] > '9')
        return -1;
    return key[bracket + 1] - '0';
}

// The tab widget that shows `page` as one of its pages, with its index.
QTabWidget* tabOf(QWidget* page, int* index) {
    auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget());
    if (!stack)
        return nullptr;
    auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget());
    if (!tabs)
        return nullptr;
    *index = tabs->indexOf(page);
    return *index >= 0 ? tabs : nullptr;
}

}  // namespace

CaptionApplier::CaptionApplier(const std::vector<QWidget*>& windows) {
    for (QWidget* w : windows)
        addWindow(w);
}

void CaptionApplier::addWindow(QWidget* window) {
    windows_.emplace_back(window);
}

bool CaptionApplier::applyToControl(QObject* control, const std::string& key, const std::string& text) {
    const QString t = QString::fromStdString(text);
    if (auto* b = qobject_cast<QAbstractButton*>(control)) {
        b->setText(t);
        FitText::FitToText(b);
        return true;
    }
    if (auto* l = qobject_cast<QLabel*>(control)) {
        if (!l->pixmap().isNull())
            return false;  // a picture, not a caption: text would replace it
        l->setText(t);
        FitText::FitToText(l);
        return true;
    }
    if (auto* d = qobject_cast<QFileDialog*>(control)) {
        d->setWindowTitle(t);
        return true;
    }
    if (auto* a = qobject_cast<QAction*>(control)) {
        a->setText(t);
        return true;
    }
    if (auto* m = qobject_cast<QMenu*>(control)) {
        m->setTitle(t);
        return true;
    }
    if (auto* g = qobject_cast<QGroupBox*>(control)) {
        g->setTitle(t);
        return true;
    }
    if (auto* w = qobject_cast<QWidget*>(control)) {
        int index = -1;
        if (QTabWidget* tabs = tabOf(w, &index)) {
            tabs->setTabText(index, t);
            return true;
        }
    }
    if (auto* bar = qobject_cast<QStatusBar*>(control)) {
        int panel = statusBarPanel(key);
        if (panel < 0)
            return false;
        QList<QLabel*> panels = bar->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        if (panel < panels.size()) {
            panels[panel]->setText(t);
            return true;
        }
        if (panel == 0) {
            bar->showMessage(t);
            return true;
        }
        return false;
    }
    return false;
}

void CaptionApplier::setCaption(const std::string& window, const std::string& control, const std::string& text) {
    const QString windowName = QString::fromStdString(window);
    for (const QPointer<QWidget>& w : windows_) {
        if (!w || w->objectName() != windowName)
            continue;
        // Every object the window owns, at any depth; the window itself is not one of them.
        const QList<QObject*> owned = w->findChildren<QObject*>();
        for (QObject* c : owned) {
            const bool isBar = qobject_cast<QStatusBar*>(c) != nullptr;
            const std::string name = c->objectName().toStdString();
            if (name.empty() || name != (isBar ? statusBarName(control) : control))
                continue;
            applyToControl(c, control, text);
        }
    }
}
