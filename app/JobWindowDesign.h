// Building blocks of the progress windows' designs.
#pragma once
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "components/gui/WrapLabel.h"

namespace jobdesign {

inline QLabel* label(QWidget* parent, const char* name, const char* text, int left, int top, int width = 500) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setTextFormat(Qt::PlainText);  // shows names from a backup: never read as markup
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(left, top, width, 16);
    return l;
}

// A label for texts set while the window runs (outcomes, paths): it wraps, and the window grows
// to show it all (TJobWindow::FitTexts).
inline QLabel* wrapLabel(QWidget* parent, const char* name, const char* text, int left, int top, int width = 500) {
    auto* l = new TWrapLabel(QString::fromUtf8(text), parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(left, top, width, 16);
    return l;
}

inline QPushButton* button(QWidget* parent, const char* name, const char* text, int left, int top, int width,
                           int height) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(left, top, width, height);
    return b;
}

inline QProgressBar* bar(QWidget* parent) {
    auto* p = new QProgressBar(parent);
    p->setObjectName(QStringLiteral("ProgressBar1"));
    p->setGeometry(8, 40, 513, 17);
    p->setRange(0, 100);
    p->setValue(0);
    return p;
}

inline QFrame* panel(QWidget* parent) {
    auto* f = new QFrame(parent);
    f->setObjectName(QStringLiteral("Panel1"));
    f->setGeometry(8, 104, 513, 24);
    f->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return f;
}

inline QFont dialogFont() {
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPointSize(8);
    return f;
}

}  // namespace jobdesign
