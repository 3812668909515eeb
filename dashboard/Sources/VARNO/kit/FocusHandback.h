#pragma once

class QDialog;
class QWidget;

// Keeps the keyboard focus on or next to what the person acted on, where Qt
// would hand it to whatever comes next in the window's Tab order: a control
// that turns disabled while its action runs (the next control may quit the
// app or act on another app), and a sheet that closes after the control that
// opened it changed or went.
namespace FocusHandback {

// Enables or disables `control`. Disabled while it holds its window's focus,
// it first hands the focus to `holder` where one is given (an ancestor that
// stands for it, such as the panel's footer), else to the nearest Tab stop
// around it (its row or card); enabled again while the focus still waits
// there, it takes it back.
void setEnabled(QWidget *control, bool enabled, QWidget *holder = nullptr);

// When `sheet` finishes, gives the focus in its parent window back to
// `opener` when it can take it still, else to the nearest Tab stop around
// where it was (its row or card, else the first stop of the part of the
// window it sat in).
void returnOnClose(QDialog *sheet, QWidget *opener);

} // namespace FocusHandback
