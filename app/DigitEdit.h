// The two-digit number edits (interval, keep count): typed characters other than digits are
// dropped and a typed digit goes in only while the edit holds fewer than two characters. Keys
// that type no character (Tab, Delete, arrows, Enter...) work as in any edit. The length is
// checked on input only: a longer number set by code (a stored setting) is shown whole.
#pragma once

class QKeyEvent;
class QLineEdit;

namespace DigitEdit {

// Limits what pasting and typing put into `edit` to two characters.
void Install(QLineEdit* edit);

// True when the key press must not reach `edit`.
bool Swallow(const QLineEdit* edit, const QKeyEvent* key);

}  // namespace DigitEdit
