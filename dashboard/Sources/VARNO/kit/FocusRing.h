#pragma once

#include <QRectF>

class QPainter;
class QWidget;

// The one focus ring of the app: a band 2 pixels wide in the accent colour
// along a control's outline, with a 1-pixel keyline in the window's
// background just inside it, so that the ring stays apart from a face of its
// own colour (a gold button). Every control that takes the keyboard focus
// paints it through here: the button styles, the application theme's stock
// controls, the cards, rows, pills and switches.
//
// The ring shows for keyboard focus only: a control reached with Tab,
// Backtab or a shortcut shows it; one focused by a click does not, and a
// click on a control that shows it takes it away. Focus
// moved by the app itself (a sheet that closes gives it back, a sheet that
// opens gives its first control) shows the ring when the keyboard was the
// last thing used, and a window that becomes
// active again gives back the ring its control had. A control that takes
// typed text (a field, an editable stepper or picker) shows it however it
// got the focus, as the sign that typing goes there.
namespace FocusRing {

// The ring's band and the keyline inside it.
constexpr qreal kWidth = 2;
constexpr qreal kKeyline = 1;
// How far outside a face the ring's outer edge lies when the ring goes
// around the face rather than over its edge (the room a switch or a check
// box keeps for it).
constexpr qreal kOutset = kWidth + kKeyline;

// Starts following the focus (how each control got it, and whether the
// keyboard or the pointer was used last). Installed with the application
// theme; later calls change nothing.
void install();

// Whether `widget` shows the ring now (see above).
bool shows(const QWidget *widget);

// Whether the keyboard, not the pointer, was used last: a focus the app moves
// on its own (a control that went) is drawn only then.
bool keyboardInUse();

// How the focus last came to a control: moved there by the keyboard (Tab,
// Backtab, a shortcut, or the app in answer to a key, as a drawer opened
// with Return gives its first control), given back to the control that had
// it (a popup or another window closed), or moved otherwise (a click, the
// app in answer to the pointer).
enum class Arrival { keyboard, givenBack, other };

// How `widget`, which holds the focus, got it; `other` for a widget that
// does not hold it.
Arrival arrival(const QWidget *widget);

// Paints the ring with its outer edge on `outer`, corners rounded by
// `radius` there (the keyline's corners follow concentrically).
void paint(QPainter &painter, const QRectF &outer, qreal radius);

// Makes `widget` show the ring whatever holds the focus, for a picture of
// several focused controls side by side (the design gallery). Nothing the
// app shows uses it.
void setPinned(QWidget *widget, bool pinned);

} // namespace FocusRing
