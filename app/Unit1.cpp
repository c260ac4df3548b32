// The main window's frame: creation, showing, closing and the components it owns.
#include "app/Unit1.h"

#include <QPlainTextEdit>

TForm1::~TForm1() = default;

void TForm1::BuildEngineComponents()
{
    auto named = [this](const char* name) {
        auto* o = new QObject(this);
        o->setObjectName(QString::fromLatin1(name));
        return o;
    };
    LngP = named("LngP");
    LngM = named("LngM");
    Tray1 = named("Tray1");
    ProcList1 = named("ProcList1");
    WinList1 = named("WinList1");
    FileSearch1 = named("FileSearch1");
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->hide();
}

void TForm1::InitHandlers()
{
}
