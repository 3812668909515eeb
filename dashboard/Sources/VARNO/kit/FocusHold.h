#pragma once

class QWidget;

// Where the keyboard focus waits while the control that has it is disabled.
//
// Qt hands the focus of a control that is disabled to the next control in
// the chain, whatever that is: a "Scan" link that disables itself while its
// scan runs would pass it to "Quit", and the next Space would quit the app.
// Here the focus waits on the control's holder (its row, its card) instead,
// and comes back to the control once it is enabled again, unless the person
// moved it meanwhile.
namespace FocusHold {

// Enables or disables `control`; when it is disabled while it has its
// window's focus, `holder` (an ancestor of it) takes the focus until it is
// enabled again.
void setEnabled(QWidget *control, bool enabled, QWidget *holder);

} // namespace FocusHold
