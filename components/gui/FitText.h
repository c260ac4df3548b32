// Captions sized to their text. The designed sizes were measured in the fonts the captions were
// designed with; the fonts this platform substitutes are often wider, and a fixed width then
// cuts the text ("To backup you must close these program"). A one-line label, tick box or radio
// button is widened to its text in the font it is drawn with; it never shrinks below its design
// size. A right-aligned label grows to the left, keeping its right edge.
#pragma once

class QWidget;

namespace FitText {

// One control; other kinds of widget, word-wrapped labels and pictures are left alone.
void FitToText(QWidget* control);

// Every such control of a window.
void FitCaptions(QWidget* window);

}  // namespace FitText
