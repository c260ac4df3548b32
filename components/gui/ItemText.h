// Item views whose rows can always be read whole: a list's rows wrap inside the view; a tree's
// row that is too long for the view is elided in the middle, so that both ends of a name show (a
// backup's volume number stays); and every row shows its full text as its tooltip.
#pragma once

class QAbstractItemView;
class QWidget;

namespace ItemText {

void ShowWholeTexts(QAbstractItemView* view);
// Every item view of a window.
void ShowWholeTexts(QWidget* window);

}  // namespace ItemText
