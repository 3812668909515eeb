#pragma once

#include <QTextEdit>

// Verbatim plain text a person reads and selects (a report, a tool's
// output), as tall as its text: no frame, no scroll bar and no background of
// its own, so that it reads as part of the page it stands on, which scrolls.
//
// It is a stop of Tab (with the app's focus ring around it), and to
// assistive technology a read-only, multi-line text named for what it is
// ("Support report"): a screen reader moves into it and reads it line by
// line with the caret, selects from the keyboard, reads it all at once and
// reviews it where it is drawn.
class ReportTextView : public QTextEdit {
    Q_OBJECT

public:
    explicit ReportTextView(QWidget *parent = nullptr);

    // Shows `text` verbatim (nothing when it is the text shown already).
    void setText(const QString &text);
    QString text() const { return toPlainText(); }

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitHeight();
    void revealCaret();
};
