#pragma once

class QWidget;

// A part of a window disabled while an overlay covers it (the first run, the
// drawer), and enabled again, with what a screen reader is told kept to what
// it can use. Qt tells assistive technology of every widget inside a part
// that is disabled or enabled, one state event each: hundreds at once for a
// window's sidebar, toolbar and shelf, and a screen reader drops what the app
// says once its event queue floods. While covered, a part is disabled as
// before (nothing in it can be focused, clicked, or pressed through the
// accessibility tree, and the tree says so when asked), but what changes in
// it is kept from the screen reader: the widgets it may know say, once
// uncovered, only what differs from what they were before (enabling, name,
// description, value); the ones made meanwhile say nothing until then (the
// screen reader meets them as they are once the cover is gone, never
// remembering them disabled).
namespace QuietCover {

void cover(QWidget *part);
void uncover(QWidget *part);
bool isCovered(const QWidget *part);

} // namespace QuietCover
