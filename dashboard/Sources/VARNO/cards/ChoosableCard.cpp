/*
 * Gives a shelf card its pointer and keyboard behaviour: entering and leaving drive a HoverFade,
 * eased by a shared curve, that reports hover state and progress; focus changes repaint; Space,
 * Return, Enter or a left click released inside the card call openProvenance; a right click shows
 * the menu from buildContextMenu. m_pressed carries a left press over to the release that
 * completes the click.
 */
#include "cards/ChoosableCard.h"

#include "kit/HoverFade.h"
#include "kit/KeyboardConventions.h"
#include "kit/WindowAccessibility.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

namespace {

const QEasingCurve &easeOut()
{
    // Built on the first call and shared by every card's HoverFade.
    static const QEasingCurve curve = [] {
        QEasingCurve made(QEasingCurve::BezierSpline);
        made.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        return made;
    }();
    return curve;
}

} // namespace

ChoosableCard::ChoosableCard(QWidget *parent)
    : ShelfCard(parent)
    , m_hover(new HoverFade(this, easeOut()))
{
}

bool ChoosableCard::isHovered() const
{
    return m_hover->isHovered();
}

qreal ChoosableCard::hoverProgress() const
{
    return m_hover->progress();
}

void ChoosableCard::enterEvent(QEnterEvent *event)
{
    ShelfCard::enterEvent(event);
    m_hover->setHovered(true);
}

void ChoosableCard::leaveEvent(QEvent *event)
{
    ShelfCard::leaveEvent(event);
    m_hover->setHovered(false);
}

void ChoosableCard::focusInEvent(QFocusEvent *event)
{
    ShelfCard::focusInEvent(event);
    // Repaints so the focus ring follows the focus.
    update();
}

void ChoosableCard::focusOutEvent(QFocusEvent *event)
{
    ShelfCard::focusOutEvent(event);
    update();
}

void ChoosableCard::keyPressEvent(QKeyEvent *event)
{
    // Space, Return and Enter open the card, as they press a button.
    if (!KeyboardConventions::handleActivation(event, KeyboardConventions::ActivationKeys::returnEnterAndSpace,
                                               [this] { openProvenance(); }))
        ShelfCard::keyPressEvent(event);
}

void ChoosableCard::mousePressEvent(QMouseEvent *event)
{
    // Only a left press arms the click; a press with any other button disarms it.
    m_pressed = event->button() == Qt::LeftButton;
    ShelfCard::mousePressEvent(event);
}

void ChoosableCard::mouseReleaseEvent(QMouseEvent *event)
{
    // A release outside the card cancels the click and goes on to the base class.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click) {
        openProvenance();
        event->accept();
        return;
    }
    ShelfCard::mouseReleaseEvent(event);
}

void ChoosableCard::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = buildContextMenu();
    // The menu deletes itself once closed; nothing else keeps it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    WindowAccessibility::popUpMenu(menu, event->globalPos());
    event->accept();
}
