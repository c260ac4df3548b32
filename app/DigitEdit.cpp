#include "app/DigitEdit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>
#include <memory>

namespace DigitEdit {
namespace {

constexpr int kMaxDigits = 2;

// Holds what the user puts into `edit` to `limit` characters, as the edit control's own limit
// did: of pasted text only what fits is inserted. Text set by the program is not cut.
void LimitUserInput(QLineEdit* edit, int limit) {
    auto before = std::make_shared<QString>(edit->text());
    QObject::connect(edit, &QLineEdit::textChanged, edit, [before](const QString& text) { *before = text; });
    // Runs before textChanged, so `before` still holds the text ahead of the edit.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, before, limit](const QString& text) {
        if (text.size() <= limit)
            return;
        // After an insertion the cursor stands at its end; what follows it is the old tail.
        const int cursor = edit->cursorPosition();
        const QString tail = text.mid(cursor);
        const QString old = before->left(std::max<qsizetype>(0, before->size() - tail.size()));
        qsizetype head = 0;
        while (head < old.size() && head < cursor && old[head] == text[head])
            ++head;
        const QString inserted = text.mid(head, cursor - head);
        const qsizetype room = std::max<qsizetype>(0, limit - head - tail.size());
        const QString kept = inserted.left(room);
        edit->setText(text.left(head) + kept + tail);
        edit->setCursorPosition(static_cast<int>(head + kept.size()));
    });
}

// A key that types a character: its text is printable (Tab, Enter, Escape and Delete carry
// control characters as text).
bool TypesCharacter(const QKeyEvent* key) {
    const QString text = key->text();
    if (text.isEmpty() || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    for (const QChar c : text)
        if (!c.isPrint())
            return false;
    return true;
}

}  // namespace

void Install(QLineEdit* edit) {
    LimitUserInput(edit, kMaxDigits);
}

bool Swallow(const QLineEdit* edit, const QKeyEvent* key) {
    if (!TypesCharacter(key))
        return false;
    const QString text = key->text();
    if (text.size() != 1 || text[0] < QLatin1Char('0') || text[0] > QLatin1Char('9'))
        return true;
    return edit->text().size() >= kMaxDigits && !edit->hasSelectedText();
}

}  // namespace DigitEdit
