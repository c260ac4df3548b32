/*
 * Makes item-view rows readable in full. ShowWholeTexts sets middle eliding, makes list views wrap
 * without a horizontal scroll bar, and installs a FullTextTips filter on the view's viewport. That
 * filter answers tooltip events with the row's tooltip, or otherwise its display text. The window
 * overload applies this to every item view the window owns, at any depth.
 */
#include "components/gui/ItemText.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHelpEvent>
#include <QListView>
#include <QToolTip>

namespace ItemText {
namespace {

// A row's tooltip: the model's own, else the row's whole text.
class FullTextTips : public QObject {
public:
    // Parented to the view, so the filter is deleted together with it.
    explicit FullTextTips(QAbstractItemView* view) : QObject(view), view_(view) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only tooltip events on the view's own viewport are handled; every other event passes on
        // unchanged.
        if (event->type() != QEvent::ToolTip || watched != view_->viewport())
            return false;
        const auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = view_->indexAt(help->pos());
        QString text;
        if (index.isValid()) {
            text = index.data(Qt::ToolTipRole).toString();
            if (text.isEmpty())
                text = index.data(Qt::DisplayRole).toString();
        }
        // Over empty space or a row without text, any visible tip is hidden. The event is consumed
        // in both cases, so the view's own tooltip handling never runs. A shown tip stays only
        // while the mouse is inside that row's visual rectangle.
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, view_->viewport(), view_->visualRect(index));
        return true;
    }

private:
    QAbstractItemView* view_;
};

}  // namespace

void ShowWholeTexts(QAbstractItemView* view) {
    if (!view)
        return;
    view->setTextElideMode(Qt::ElideMiddle);
    if (auto* list = qobject_cast<QListView*>(view)) {
        // Names in lists wrap inside the view, each row as high as its lines.
        list->setWordWrap(true);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    view->viewport()->installEventFilter(new FullTextTips(view));
}

void ShowWholeTexts(QWidget* window) {
    if (!window)
        return;
    for (QAbstractItemView* view : window->findChildren<QAbstractItemView*>())
        ShowWholeTexts(view);
}

}  // namespace ItemText
