#pragma once

#include "kit/ColorPair.h"

#include <QDialog>
#include <QFont>
#include <QString>
#include <QWidget>

class LineLimitedLabel;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class StyledButton;

// The pieces the remediation sheets are built from: paragraphs of wrapped
// plain text, symbols, cards, status lines and progress lines. Colours are tokens resolved while painting, so an
// appearance change recolours everything without a rebuild.
namespace SheetParts {

// A rounded fill (corner radius 8) that holds a column: padded 12, spacing 10.
class Card : public QWidget {
    Q_OBJECT

public:
    explicit Card(QWidget *parent = nullptr);
    QVBoxLayout *column() const { return m_column; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_column;
};

// A sheet's own text in a face and a colour: shown whole (its line breaks
// kept), wrapped to its width, asking for at most 380 pixels of it.
LineLimitedLabel *paragraph(const QString &text, const QFont &font, const ColorPair &color, QWidget *parent);
// What a person is shown of a text from the engine: whole up to `limit`
// user-perceived characters, else its beginning and "…" (the log keeps it all).
QString bounded(const QString &text, qsizetype limit = 600);
// A hairline across the sheet in the border colour.
QWidget *divider(QWidget *parent);
// A symbol tinted with the line's colour, then a title in ui 13 medium.
QWidget *statusLine(const QString &symbol, const ColorPair &tint, const QString &title, QWidget *parent);
// Body text of a card: ui 12 regular, secondary colour, line spacing 3.
LineLimitedLabel *bodyText(const QString &text, QWidget *parent);
// A spinner at 0.7 of its size beside a text in ui 12 regular, secondary colour.
QWidget *progressLine(const QString &text, QWidget *parent);

} // namespace SheetParts

// The frame every remediation sheet shares: a window-modal dialog of a fixed
// width with a header (title and subtitle over a divider), a scrolling state
// area, and a footer (under a divider) holding the ghost and the primary
// button at its leading edge. Each sheet puts the view of its current state
// into the state area; the frame follows its height.
class SheetFrame : public QDialog {
    Q_OBJECT

public:
    SheetFrame(int width, QWidget *parent = nullptr);

    void setHeader(const QString &title, const QFont &titleFont, const QString &subtitle);
    // Replaces what the state area shows (the old view is deleted).
    void setStateView(QWidget *view);
    QWidget *stateView() const { return m_stateView; }
    QWidget *stateHost() const { return m_stateHost; }

    StyledButton *ghostButton() const { return m_ghost; }
    StyledButton *primaryButton() const { return m_primary; }

    // The texts shown in the state area, in reading order (plain, for tests).
    QStringList stateTexts() const;

    // The state area grows with its content up to this height, then scrolls.
    static constexpr int kMaximumStateHeight = 520;

protected:
    void showEvent(QShowEvent *event) override;
    void fitToContent();

private:
    QWidget *m_stateHost = nullptr;
    QVBoxLayout *m_stateLayout = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_stateView = nullptr;
    StyledButton *m_ghost = nullptr;
    StyledButton *m_primary = nullptr;
    int m_width;
    int m_stateAreaHeight = 0; // the state area's height, kept while the sheet shows
};
