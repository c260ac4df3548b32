/*
 * Builds the About dialog as an application-modal top-level window with no parent widget, and
 * provides two helpers that place a window relative to the main one. Each non-spontaneous show
 * runs FormShow, which keeps the dialog above the main window, centres it there and titles it from
 * the main window's Button11 text. The two link labels do not handle clicks themselves: the event
 * filter turns a mouse release on either into Label4Click or Label5Click. Escape closes the dialog
 * on key release, whether the key reaches the dialog or the focused OK button.
 */
#include "app/Unit4.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QWindow>

#include "app/WebLinks.h"

TForm4* Form4 = nullptr;

void CentreOnWindow(QWidget* window, const QWidget* main) {
    if (!main)
        return;
    // Integer halves: a main window at x=100, 800 wide, and a dialog 381 wide give 100 + 400 - 190
    // = 310.
    window->move(main->x() + main->width() / 2 - window->width() / 2,
                 main->y() + main->height() / 2 - window->height() / 2);
}

void StackAbove(QWidget* window, const QWidget* main) {
    // Needs native window handles on both sides; while either has none, nothing is changed.
    if (main && main->windowHandle() && window->windowHandle())
        window->windowHandle()->setTransientParent(main->windowHandle());
}

namespace {

// Makes a plain-text label that looks like a link: blue, underlined, with a pointing-hand cursor.
QLabel* link(QWidget* parent, const char* name, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setObjectName(QString::fromLatin1(name));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, Qt::blue);
    l->setPalette(pal);
    QFont f = l->font();
    f.setUnderline(true);
    l->setFont(f);
    l->setCursor(Qt::PointingHandCursor);
    return l;
}

}  // namespace

TForm4::TForm4(QWidget* mainWindow)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      main_(mainWindow) {
    // A top-level window of its own: the language loader finds only its own controls in it.
    setObjectName(QStringLiteral("Form4"));
    setWindowModality(Qt::ApplicationModal);
    QFont base(QStringLiteral("MS Sans Serif"));
    base.setPixelSize(13);
    setFont(base);
    setFixedSize(381, 220);

    Label2 = new QLabel(QStringLiteral("Kestrune"), this);
    Label2->setTextFormat(Qt::PlainText);
    Label2->setObjectName(QStringLiteral("Label2"));
    QFont title(QStringLiteral("Arial"));
    title.setPixelSize(16);
    title.setBold(true);
    Label2->setFont(title);
    Label2->setGeometry(16, 16, 200, 22);

    Label1 = new QLabel(QStringLiteral("Version 2.8"), this);
    Label1->setTextFormat(Qt::PlainText);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont small(QStringLiteral("MS Sans Serif"));
    small.setPixelSize(11);
    Label1->setFont(small);
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label1->setGeometry(245, 18, 120, 18);

    Label4 = link(this, "Label4",
                  QStringLiteral("Kestrune is free to use. News, updates and help are on the product web page."));
    Label4->setWordWrap(true);
    Label4->setGeometry(16, 60, 349, 60);

    Label5 = link(this, "Label5", QString::fromStdString(ProductWebAddress()));
    QFont web(QStringLiteral("Arial"));
    web.setPixelSize(12);
    web.setUnderline(true);
    // The new font replaces the underline that link() set, so it is set again here.
    Label5->setFont(web);
    Label5->setGeometry(16, 130, 349, 20);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    // (381 - 75) / 2 = 153 centres the 75-wide button in the fixed 381-wide dialog.
    Button1->setGeometry((381 - 75) / 2, 180, 75, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, [this] { accept(); });

    // With these filters, mouse releases on the two labels act as clicks and an Escape release on
    // the button closes the dialog.
    Label4->installEventFilter(this);
    Label5->installEventFilter(this);
    Button1->installEventFilter(this);
}

void TForm4::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous shows, which come from the window system, do not reposition or retitle the
    // dialog.
    if (!event->spontaneous())
        FormShow();
}

void TForm4::FormShow() {
    StackAbove(this, main_);
    CentreOnWindow(this, main_);
    QString about = QStringLiteral("About");
    // The title follows the main window's Button11 text with "..." added, or "About..." when there
    // is no such button.
    if (main_)
        if (auto* b = main_->findChild<QPushButton*>(QStringLiteral("Button11")))
            about = b->text();
    setWindowTitle(about + QStringLiteral("..."));
    Label1->setText(QStringLiteral("Version 2.8"));
    Button1->setFocus();
}

void TForm4::Label4Click() {
    // Label4 opens the product address with a trailing slash; Label5 opens it without one.
    const std::string address = ProductWebAddress() + "/";
    if (!OpenWebAddress(address))
        ReportOpenFailure(address);
}

void TForm4::Label5Click() {
    const std::string address = ProductWebAddress();
    if (!OpenWebAddress(address))
        ReportOpenFailure(address);
}

void TForm4::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Accepting the press keeps QDialog's own Escape handling, which rejects on press, from
        // running.
        event->accept();  // the window closes when the key is released
        return;
    }
    QDialog::keyPressEvent(event);
}

void TForm4::keyReleaseEvent(QKeyEvent* event) {
    // Auto-repeated releases are ignored, so holding Escape closes the dialog only on the real
    // release.
    if (event->key() == Qt::Key_Escape && !event->isAutoRepeat()) {
        reject();
        return;
    }
    QDialog::keyReleaseEvent(event);
}

bool TForm4::eventFilter(QObject* watched, QEvent* event) {
    // A release of any mouse button on either label counts as a click, and the event is consumed.
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == Label4) {
            Label4Click();
            return true;
        }
        if (watched == Label5) {
            Label5Click();
            return true;
        }
    }
    // Catches Escape releases delivered to the focused OK button, so the dialog closes there too.
    if (watched == Button1 && event->type() == QEvent::KeyRelease &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        reject();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
