// A label whose text is never cut: it wraps at word boundaries, and inside a word that is wider
// than the label (a long path) wherever it must. Its height for a width is what that takes, so a
// window can grow to show it all. The text itself is unchanged (text() is what was set).
#pragma once
#include <QLabel>

class QTextLayout;

class TWrapLabel : public QLabel {
public:
    explicit TWrapLabel(const QString& text = QString(), QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out in lines of `width` pixels; returns the height of them all.
    int layOut(QTextLayout& layout, int width) const;
};
