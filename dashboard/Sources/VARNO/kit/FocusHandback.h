#pragma once

#include <functional>

class QDialog;
class QWidget;

// Keeps the keyboard focus on or next to what the person acted on, where Qt
// would hand it to whatever comes next in the window's Tab order: a control
// that turns disabled while its action runs (the next control may quit the
// app or act on another app), and a sheet that closes after the control that
// opened it changed or went.
namespace FocusHandback {

// Whether a control enabled again takes back the focus it handed on.
enum class TakeBack {
    yes,
    // A control whose press starts work (Update All): enabled as other work
    // ends, a key meant for the control that had the focus would start it.
    no,
};

// Enables or disables `control`. Disabled while it holds its window's focus,
// it first hands the focus to `holder` where one is given (an ancestor that
// stands for it, such as the panel's footer), else to the control that takes
// its place (see setStandIn), else to the nearest Tab stop around it (its row
// or card); enabled again while the focus still waits there, it takes it
// back, unless `takeBack` says no.
void setEnabled(QWidget *control, bool enabled, QWidget *holder = nullptr, TakeBack takeBack = TakeBack::yes);

// Hides or shows `control`. Hidden while it holds its window's focus, it
// first hands the focus to `holder` where one is given, else to the control
// that takes its place (see setStandIn), else to the nearest Tab stop around
// it.
void setVisible(QWidget *control, bool visible, QWidget *holder = nullptr);

// Lets `area` name the control that takes the place of one of its controls
// that goes (hidden, disabled, or gone when a sheet it opened closes), where
// the nearest stop around it is no neighbour of the person's (a strip whose
// controls take turns at one spot). `standIn` answers for a control inside
// `area`, or nullptr to leave it to the nearest stop.
void setStandIn(QWidget *area, std::function<QWidget *(const QWidget *gone)> standIn);

// Starts giving a window back the keyboard when a sheet over it closes while
// the sheet has the keyboard: the desktop leaves that to its window manager,
// and where none does it no window of the app has the keys, so the focus
// handed back under the sheet would be neither where typing goes nor drawn.
// Installed with the application theme; later calls change nothing.
void install();

// When `sheet` finishes, gives the focus in its parent window back to
// `opener` when it can take it still, else to the control that took its
// place, else to the nearest Tab stop around where it was (its row or card,
// else the first stop of the part of the window it sat in).
void returnOnClose(QDialog *sheet, QWidget *opener);

} // namespace FocusHandback
