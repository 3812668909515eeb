#pragma once

#include <QPalette>
#include <QString>

// The appearance of the whole application, applied in one place: the
// application palette resolved from the colour tokens (every role, in the
// active, inactive and disabled groups), the interface face as the
// application font, and a palette-driven style (Fusion) that draws, in the
// tokens, what the palette does not reach: slim scroll bars; rounded text
// fields, pickers and steppers; push buttons in the window buttons' look;
// tabs on a pill; flat tool buttons and check boxes; the focus ring
// (kit/FocusRing) on each of them; and message boxes with the app's own
// symbols, a heavier title and room for a sentence on a line. A dialog or
// widget made anywhere follows it, and an appearance change re-resolves it.
// (A style, not an application style sheet: a style sheet would hand every
// widget a palette of its own, which no longer follows its window's.)
namespace ApplicationTheme {

// Applies the current appearance to the application now and again on every
// appearance change. Called once the application object exists and the
// bundled fonts are registered (the app at start, the screenshot tool and
// the widget tests); later calls change nothing.
void install();
bool isInstalled();

// The application palette of the current appearance.
QPalette palette();

// The smallest width of a message box's texts, so that a sentence or two do
// not wrap into a narrow column.
constexpr int kMessageTextMinimumWidth = 320;

} // namespace ApplicationTheme
