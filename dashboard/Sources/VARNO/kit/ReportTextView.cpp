#include "kit/ReportTextView.h"

#include "kit/ContentScroll.h"
#include "kit/FocusRing.h"
#include "kit/VarnoColor.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QResizeEvent>
#include <QTextCursor>

#include <algorithm>
#include <cmath>

namespace {

// Room around the text for the focus ring.
constexpr int kRingRoom = int(FocusRing::kOutset);
// The ring's corners.
constexpr qreal kRingRadius = 6;

} // namespace

ReportTextView::ReportTextView(QWidget *parent)
    : QTextEdit(parent)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setViewportMargins(kRingRoom, kRingRoom, kRingRoom, kRingRoom);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    VarnoColor::bindPaletteRole(this, QPalette::Text, VarnoColor::textPrimary());
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &ReportTextView::fitHeight);
    // The text is as tall as it is and never scrolls itself: the page it
    // stands on follows the caret.
    connect(this, &QTextEdit::cursorPositionChanged, this, &ReportTextView::revealCaret);
    fitHeight();
}

void ReportTextView::revealCaret()
{
    if (hasFocus())
        ContentScroll::reveal(this, cursorRect().translated(viewport()->pos()));
}

void ReportTextView::setText(const QString &text)
{
    if (text == toPlainText())
        return;
    setPlainText(text);
    fitHeight();
}

bool ReportTextView::event(QEvent *event)
{
    const bool handled = QTextEdit::event(event);
    // The ring in the room around the text (the text itself paints on the
    // viewport inside it).
    if (event->type() == QEvent::Paint && FocusRing::shows(this)) {
        QPainter painter(this);
        FocusRing::paint(painter, QRectF(rect()), kRingRadius);
    }
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
        update();
    return handled;
}

void ReportTextView::keyPressEvent(QKeyEvent *event)
{
    // A page is what the page the text stands on shows, not the whole text
    // (which is as tall as it is).
    const bool selectDown = event->matches(QKeySequence::SelectNextPage);
    const bool selectUp = event->matches(QKeySequence::SelectPreviousPage);
    const bool down = selectDown || event->matches(QKeySequence::MoveToNextPage);
    const bool up = selectUp || event->matches(QKeySequence::MoveToPreviousPage);
    QAbstractScrollArea *page = nullptr;
    for (QWidget *parent = parentWidget(); parent && !parent->isWindow() && !page; parent = parent->parentWidget())
        page = qobject_cast<QAbstractScrollArea *>(parent);
    if (!(down || up) || !page) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    const QRect caret = cursorRect();
    const int step = std::max(caret.height(), page->viewport()->height() - 2 * caret.height());
    const int y = std::clamp(caret.center().y() + (down ? step : -step), 0, std::max(0, viewport()->height() - 1));
    const QTextCursor target = cursorForPosition(QPoint(caret.center().x(), y));
    QTextCursor cursor = textCursor();
    cursor.setPosition(target.position(), selectDown || selectUp ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    setTextCursor(cursor);
    event->accept();
}

void ReportTextView::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        fitHeight();
}

void ReportTextView::fitHeight()
{
    // As tall as the text at the width it has, whatever the page's height.
    const int width = std::max(1, viewport()->width());
    if (std::abs(document()->textWidth() - width) > 0.5)
        document()->setTextWidth(width);
    const int height = int(std::ceil(document()->size().height())) + 2 * kRingRoom;
    if (height != this->height())
        setFixedHeight(height);
}
