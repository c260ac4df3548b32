/*
 * A fixed-size, application-modal password dialog whose OK and Cancel buttons close it by accept
 * or reject; each show the program asks for resets the title, the label and the typed text and
 * places the dialog over the main window.
 */
#include "app/passwordform.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include "app/Unit4.h"

Tpasswordform1* passwordform1 = nullptr;

// It is created without a parent, so it is a top-level window; the main window is kept only to
// place the dialog against it.
Tpasswordform1::Tpasswordform1(QWidget* mainWindow)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      main_(mainWindow) {
    setObjectName(QStringLiteral("passwordform1"));
    setWindowTitle(QStringLiteral("Password ..."));
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(289, 105);
    Label1 = new QLabel(QStringLiteral("Password:"), this);
    Label1->setTextFormat(Qt::PlainText);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(16, 16, 120, 16);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setEchoMode(QLineEdit::Password);
    Edit1->setGeometry(16, 36, 257, 23);
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(116, 70, 75, 25);
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(198, 70, 75, 25);
    connect(Button1, &QPushButton::clicked, this, [this] { accept(); });
    connect(Button2, &QPushButton::clicked, this, [this] { reject(); });
}

void Tpasswordform1::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Shows the window system sends on its own, such as when a minimised window is restored, skip
    // the reset, so the typed text and the position are kept.
    if (event->spontaneous())
        return;
    setWindowTitle(QStringLiteral("Password"));
    StackAbove(this, main_);
    CentreOnWindow(this, main_);
    Edit1->clear();
    Label1->setText(QStringLiteral("Password:"));
}
