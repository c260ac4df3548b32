// The About window: program name, version, a notice line and the product web address as links.
#pragma once
#include <QDialog>

class QLabel;
class QPushButton;

class TForm4 : public QDialog {
    Q_OBJECT
public:
    explicit TForm4(QWidget* mainWindow);

    QLabel* Label2 = nullptr;        // "Kestrune"
    QLabel* Label1 = nullptr;        // version
    QLabel* Label4 = nullptr;        // notice line (link)
    QLabel* Label5 = nullptr;        // web address (link)
    QPushButton* Button1 = nullptr;  // OK

    void Label4Click();
    void Label5Click();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    QWidget* main_;
};

extern TForm4* Form4;

// Centres `window` on `main` (integer halves truncated toward zero).
void CentreOnWindow(QWidget* window, const QWidget* main);
// Keeps a top-level dialog above `main` on the desktop without making it a child widget.
void StackAbove(QWidget* window, const QWidget* main);
