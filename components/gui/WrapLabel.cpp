/*
 * A plain-text label that draws its text through its own QTextLayout, wrapping at word boundaries
 * or anywhere inside a word. layOut is shared by heightForWidth and paintEvent, so the height
 * reported for a width is the height painting uses. sizeHint prefers the one-line width capped at
 * 500 pixels, while minimumSizeHint allows a single average character.
 */
#include "components/gui/WrapLabel.h"

#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>

TWrapLabel::TWrapLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);  // tells the caption fitting to leave its width alone
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int TWrapLabel::layOut(QTextLayout& layout, int width) const {
    QString text = QLabel::text();
    // Newlines become line separators, which the layout breaks at.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(text);
    layout.setFont(font());
    QTextOption option(alignment());
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // At least one pixel, so a zero or negative width still lays out each line.
        line.setLineWidth(qMax(1, width));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    // Rounded up: three lines of 15.5 pixels give 47, not 46.
    return static_cast<int>(std::ceil(height));
}

int TWrapLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    QTextLayout layout;
    const int lines = layOut(layout, width - m.left() - m.right());
    // Never less than one line high, even for empty text.
    return qMax(lines, fontMetrics().height()) + m.top() + m.bottom();
}

QSize TWrapLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    const int oneLine = fontMetrics().horizontalAdvance(QLabel::text()) + m.left() + m.right();
    // Text 800 pixels wide in a label 300 wide gives 500, and the hint is never narrower than the
    // current width.
    const int width = qMax(oneLine > 0 ? qMin(oneLine, 500) : 0, QLabel::width());
    return {width, heightForWidth(width)};
}

QSize TWrapLabel::minimumSizeHint() const {
    // Any width will do: the text wraps inside words where it has to.
    const QMargins m = contentsMargins();
    return {fontMetrics().averageCharWidth() + m.left() + m.right(), fontMetrics().height() + m.top() + m.bottom()};
}

void TWrapLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    QTextLayout layout;
    layOut(layout, area.width());
    // A disabled label draws in the disabled colour group.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    layout.draw(&painter, area.topLeft());
}
