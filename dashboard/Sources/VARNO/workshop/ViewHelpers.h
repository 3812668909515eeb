#pragma once

class QWidget;

namespace WorkshopParts {

// A one-pixel line in the border colour across the width of its column.
QWidget *divider(QWidget *parent);

} // namespace WorkshopParts
