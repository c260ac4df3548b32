// The password window: created at start with the others and opened by nothing; its buttons only
// close it and the typed text is not read.
#pragma once
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class Tpasswordform1 : public QDialog {
    Q_OBJECT
public:
    explicit Tpasswordform1(QWidget* mainWindow);

    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* Button1 = nullptr;  // OK (default)
    QPushButton* Button2 = nullptr;  // Cancel

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* main_;
};

extern Tpasswordform1* passwordform1;
