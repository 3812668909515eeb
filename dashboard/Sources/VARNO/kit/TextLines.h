#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

// The one rule that breaks plain text into lines, for every label and row of
// the app that shows more than one line.
namespace TextLines {

// `text` broken into the lines it takes at `width` in `font`: a hard line
// break ("\n", "\r") always starts a new line, and each paragraph breaks only
// at its blanks (spaces and tabs; never after a hyphen or a slash, so
// "Self-updating" stays whole), each line holding as many whole words as
// fit; a word wider than the whole line breaks where the line ends, so that
// nothing is lost. No line starts or ends in a blank. With no width (below
// one pixel) each word takes a line of its own, whole. With `maxLines` above
// 0 at most that many lines: the last one holds the rest of its paragraph
// cut to fit, and ends in "…" whenever any of the text is left out. At least
// one line (an empty one for an empty text).
QStringList wrapped(const QString &text, const QFont &font, int maxLines, int width);

} // namespace TextLines
