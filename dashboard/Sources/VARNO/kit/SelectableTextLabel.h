#pragma once

#include <QLabel>

// A label of verbatim plain text that a person can select (a report, a
// tool's output), as assistive technology meets it: a read-only, multi-line
// text whose name is what the text is ("Support report") and whose text is
// the label's own, character for character, with its selection. (Qt gives a
// label only a name, so a named label's text would never be read.)
class SelectableTextLabel : public QLabel {
    Q_OBJECT

public:
    explicit SelectableTextLabel(QWidget *parent = nullptr);

    // Shows `text` and tells assistive technology that it changed.
    void setText(const QString &text);
};
