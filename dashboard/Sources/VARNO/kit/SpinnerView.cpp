/*
 * Drives and draws the spinner. SpinnerTurn owns a looping animation from 0 to 360 over 1000 ms;
 * each value becomes the angle and repaints the target widget. SpinnerView owns one SpinnerTurn,
 * starts it when shown, stops it when hidden, and paints through the static paint at the current
 * angle. Under Reduce Motion the animation does not start, so the arc stays where it last stood,
 * at 0 if it never turned.
 */
#include "kit/SpinnerView.h"

#include "kit/AccessibleText.h"
#include "kit/VarnoColor.h"
#include "platform/Appearance.h"

#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

// --- SpinnerTurn -------------------------------------------------------------------

SpinnerTurn::SpinnerTurn(QWidget *target)
    : QObject(target)
    , m_animation(new QVariantAnimation(this))
{
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(360.0);
    m_animation->setDuration(1000);
    // A loop count of -1 repeats until stopped.
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, target, [this, target](const QVariant &value) {
        m_angle = value.toReal();
        target->update();
    });
}

bool SpinnerTurn::isTurning() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void SpinnerTurn::setTurning(bool turning)
{
    // Reduce Motion is checked on each call, not only once.
    if (turning && !Appearance::instance().reduceMotion())
        m_animation->start();
    else
        m_animation->stop();
}

// --- SpinnerView -------------------------------------------------------------------

SpinnerView::SpinnerView(int side, QWidget *parent)
    : QWidget(parent)
    , m_side(side)
    , m_turn(new SpinnerTurn(this))
{
    setFixedSize(side, side);
    AccessibleText::setName(this, QStringLiteral("In progress"));
    VarnoColor::repaintOnAppearanceChange(this);
}

QSize SpinnerView::sizeHint() const
{
    return QSize(m_side, m_side);
}

bool SpinnerView::isTurning() const
{
    return m_turn->isTurning();
}

void SpinnerView::setTint(std::optional<ColorPair> tint)
{
    m_tint = std::move(tint);
    update();
}

void SpinnerView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_turn->setTurning(true);
}

void SpinnerView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_turn->setTurning(false);
}

void SpinnerView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_turn->angle(), m_tint);
}

void SpinnerView::paint(QPainter &painter, const QRectF &box, qreal angle, const std::optional<ColorPair> &tint)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is an eighth of the box, at least 1.5: a 16 px box gets 2 px. The ring is inset
    // by the stroke so it stays inside the box.
    const qreal pen = std::max(1.5, box.width() / 8.0);
    const QRectF ring = box.adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(tint ? tint->resolved(0.3) : VarnoColor::textTertiary().resolved(0.3), pen));
    painter.drawEllipse(ring);
    // A 100-degree arc. Start 90 - angle turns the clockwise-from-twelve angle into Qt's
    // counter-clockwise-from-three, and the negative span runs clockwise; at angle 90 the arc
    // starts at three o'clock and sweeps down.
    painter.setPen(
        QPen(tint ? tint->resolved() : VarnoColor::textSecondary().resolved(), pen, Qt::SolidLine, Qt::RoundCap));
    // Qt angles: 1/16 degree, counter-clockwise from 3 o'clock.
    painter.drawArc(ring, int((90 - angle) * 16), -100 * 16);
    painter.restore();
}
