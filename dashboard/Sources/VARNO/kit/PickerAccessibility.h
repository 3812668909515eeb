#pragma once

class QComboBox;

// A picker (a combo box that takes no typed text) whose chosen value a
// screen reader reads with its name: "Update Mode combo box Automatic".
//
// Qt 6.4 gives a picker's value to assistive technology only as the value
// text and the selection of its popup list, which is empty until the list
// first opens; Orca reads a picker's value from its selected list item or
// else from its text, and so says no value at all. A picker marked here
// shows its chosen value as its text, and keeps every other part of the
// picker as Qt gives it (its name and label, its press action).
namespace PickerAccessibility {

// Makes `picker` tell its value as its text; call it before anything asks
// for the picker's accessibility (as the picker is made).
void readValue(QComboBox *picker);

} // namespace PickerAccessibility
