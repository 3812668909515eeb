#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// A window the app opens at a size of its own choosing opens inside its
// screen: at most the screen's available area (what panels and docks leave),
// never below the window's own minimum. A large scale factor on a small
// screen would else cut off the window's lower and trailing parts.
namespace WindowFit {

// The size a window that asks for `wanted` opens at on a screen whose
// available area is `available`, a window that cannot shrink below `minimum`.
// Pure.
QSize fittedSize(QSize wanted, QSize minimum, QSize available);

// The client geometry of a window at `client` whose window-manager frame,
// `frame` around it, lies inside `available`: shrunk to the area less the
// frame, never below `minimum`, then moved until the frame is inside (its
// leading and top edges first where the minimum is larger than the area).
// Pure.
QRect framedGeometry(QRect client, QMargins frame, QSize minimum, QRect available);

// Gives `window`, a top-level window or dialog not yet shown, the size
// fittedSize() says on the screen it will open on. A window already shown
// keeps the size its person gave it. Once a window manager has framed the
// window, it is moved and shrunk once more, if need be, so that its frame too
// lies inside the available area.
void fitToScreen(QWidget *window);

} // namespace WindowFit
