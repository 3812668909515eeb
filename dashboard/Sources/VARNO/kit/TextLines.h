#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace TextLines {

// `text` broken into the lines it takes at `width` in `font`: a hard line
// break ("\n", "\r") always starts a new line, and each paragraph wraps at
// word boundaries, or anywhere in a word longer than the line, each line
// trimmed. With `maxLines` above 0 at most that many lines: the last one
// holds the rest of its paragraph cut to fit, and ends in "…" whenever any
// of the text is left out. At least one line (an empty one for an empty
// text); a width below one pixel counts as one.
QStringList wrapped(const QString &text, const QFont &font, int maxLines, int width);

} // namespace TextLines
