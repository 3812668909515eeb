#pragma once

#include "kit/ColorPair.h"

#include <QStaticText>
#include <QWidget>

// The two plain-text labels the views share: one line cut with "…", and
// lines broken by TextLines::wrapped() up to a limit. Both paint in a colour pair (repainted when
// the appearance changes), name themselves after their text for a screen
// reader (as static text), and by default hold and lay out at most what
// PlainText::forField keeps of a text: most of what they show comes from the
// engine. A text the app wrote itself (a sheet's paragraphs, a path the
// person chose) is shown whole after setBoundsText(false).

// What both labels share: the text (bounded unless told otherwise) and the
// name a screen reader reads, the face, the colour pair.
class TextLabel : public QWidget {
    Q_OBJECT

public:
    void setText(const QString &text);
    QString text() const { return m_text; }
    void setColor(const ColorPair &color);
    const ColorPair &color() const { return m_color; }
    // Whether setText() keeps only what PlainText::forField keeps (the
    // default) or the whole text; set it before the text.
    void setBoundsText(bool bounds) { m_boundsText = bounds; }

protected:
    TextLabel(const QFont &font, ColorPair color, QWidget *parent);
    // After the text changed, before the label asks for a new layout.
    virtual void textChanged() {}

private:
    QString m_text;
    ColorPair m_color;
    bool m_boundsText = true;
};

// One line of plain text, cut with "…" (at the end or in the middle) when it
// is given less room than it needs; left-aligned and centred vertically.
class ElidedLabel : public TextLabel {
    Q_OBJECT

public:
    ElidedLabel(const QFont &font, ColorPair color, Qt::TextElideMode mode = Qt::ElideRight, QWidget *parent = nullptr);

    // The widest the size hint asks for (0, the default: the whole text).
    void setHintWidthLimit(int limit);
    // The text as painted at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void textChanged() override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    qreal textWidth() const;

    Qt::TextElideMode m_mode;
    int m_hintWidthLimit = 0;
    // The shown text laid out once per text, width and font, and painted
    // from that layout (a shelf repaints dozens of these at a time).
    QStaticText m_shown;
    int m_shownWidth = -1;
    mutable QSize m_hint;
    mutable qreal m_textWidth = -1;
};

// Plain text broken into lines as TextLines::wrapped() breaks it (hard
// breaks kept, then at blanks), at most `maxLines` of them
// (0: no limit), the last one ending in "…" when the text goes on. Its height
// follows its width. By default the lines start at the top, one font height
// (QFontMetricsF::height()) apart; setLineSpacing() adds room between them.
class LineLimitedLabel : public TextLabel {
    Q_OBJECT

public:
    LineLimitedLabel(const QFont &font, ColorPair color, int maxLines = 0, QWidget *parent = nullptr);

    void setMaxLines(int lines);
    int maxLines() const { return m_maxLines; }
    // The height of one line (0, the default: the font's height).
    void setLineHeight(qreal height);
    // Extra pixels between two lines.
    void setLineSpacing(qreal spacing);
    // The widest the size hint asks for (the text's whole advance up to it).
    void setHintWidthLimit(int limit);
    // The lines drawn in the room the layout gives: from its top (the
    // default) or centred in it (Qt::AlignVCenter).
    void setVerticalAlignment(Qt::Alignment alignment);

    // The lines as painted at a width.
    QStringList linesFor(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal lineHeight() const;

    int m_maxLines;
    qreal m_lineHeight = 0;
    qreal m_lineSpacing = 0;
    int m_hintWidthLimit = 380;
    Qt::Alignment m_verticalAlignment = Qt::AlignTop;
};
