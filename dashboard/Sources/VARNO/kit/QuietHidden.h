#pragma once

class QWidget;

// A part of the app that lives on while hidden (the menu-bar panel, made at
// launch and shown now and then) and keeps itself up to date meanwhile: what
// changes in it while it is not showing is kept from assistive technology.
// Qt tells a screen reader of every change of a widget's name, description,
// value or state, showing or not; a hidden panel brought up to date through
// an update run would send it dozens of events nobody can see, and the
// screen reader drops what the app says once its queue floods. Once the part
// shows, each widget a screen reader may have known when it last hid tells
// only what differs of it since (its name, description, value, enabling);
// the rest it reads fresh as it meets them.
namespace QuietHidden {

// From now until the part is destroyed.
void watch(QWidget *part);

} // namespace QuietHidden
