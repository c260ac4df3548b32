/*
 * Widens one-line labels, tick boxes and radio buttons to the width their caption needs in the
 * font they are drawn with. NeededWidth measures each supported kind and returns 0 for anything it
 * leaves alone. FitToText only ever grows the geometry, never shrinks it, and FitCaptions applies
 * it to every descendant widget of a window.
 */
#include "components/gui/FitText.h"

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>

namespace FitText {
namespace {

// The width the control's caption needs; 0 when it is not a caption to fit.
int NeededWidth(QWidget* control) {
    if (auto* l = qobject_cast<QLabel*>(control)) {
        if (l->wordWrap() || !l->pixmap().isNull() || l->text().isEmpty())
            return 0;
        return l->sizeHint().width();
    }
    QStyle* style = control->style();
    // Indicator, spacing and text advance plus one pixel. For example, 13 + 4 + 80 + 1 gives 98.
    if (auto* c = qobject_cast<QCheckBox*>(control))
        return c->text().isEmpty() ? 0
                                   : style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, c) +
                                         style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, c) +
                                         c->fontMetrics().horizontalAdvance(c->text()) + 1;
    if (auto* r = qobject_cast<QRadioButton*>(control))
        return r->text().isEmpty() ? 0
                                   : style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, r) +
                                         style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, r) +
                                         r->fontMetrics().horizontalAdvance(r->text()) + 1;
    return 0;
}

}  // namespace

void FitToText(QWidget* control) {
    if (!control)
        return;
    // Polishing first applies the style and font, so the measurements match what is drawn.
    control->ensurePolished();
    const int need = NeededWidth(control);
    QRect g = control->geometry();
    if (need <= g.width())
        return;
    auto* label = qobject_cast<QLabel*>(control);
    // A right-aligned label keeps its right edge. With a right edge of 199 and a needed width of
    // 120, the left edge becomes 80.
    if (label && (label->alignment() & Qt::AlignRight))
        g.setLeft(g.right() + 1 - need);
    else
        g.setWidth(need);
    // A label's height may grow to its size hint, but it never shrinks.
    if (label)
        g.setHeight(qMax(g.height(), label->sizeHint().height()));
    control->setGeometry(g);
}

void FitCaptions(QWidget* window) {
    if (!window)
        return;
    for (QWidget* w : window->findChildren<QWidget*>())
        FitToText(w);
}

}  // namespace FitText
