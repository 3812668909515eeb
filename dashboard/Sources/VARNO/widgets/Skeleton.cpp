/*
 * Draws loading placeholders. Each Skeleton fills a rounded rect, or a shape set on it, at low
 * opacity. Unless Reduce Motion is on, it sweeps a gradient band across that fill on a looping
 * animation, which runs only while the widget is visible. Showing, hiding and appearance changes
 * all go through syncMotion(), which starts or stops the animation. SkeletonAppCardView lays out
 * four fixed-size placeholders in the shape of an app card on a bordered, rounded surface.
 */
#include "widgets/Skeleton.h"

#include "kit/AccessibleText.h"
#include "kit/VarnoColor.h"
#include "platform/Appearance.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

Skeleton::Skeleton(qreal cornerRadius, QWidget *parent)
    : QWidget(parent)
    , m_cornerRadius(cornerRadius)
    , m_sweep(new QVariantAnimation(this))
{
    // A placeholder never takes clicks; they pass to whatever is beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_sweep->setStartValue(0.0);
    m_sweep->setEndValue(1.0);
    m_sweep->setDuration(kSweepMs);
    m_sweep->setEasingCurve(QEasingCurve::InOutCubic);
    // A loop count of -1 repeats the sweep until stop() is called.
    m_sweep->setLoopCount(-1);
    // Each animation step hands setPhase() a value from 0 to 1, which moves the band.
    connect(m_sweep, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) { setPhase(value.toReal()); });
    // Reduce Motion switched on takes the band away at once; switched off,
    // the sweep starts while the placeholder is on screen.
    connect(&Appearance::instance(), &Appearance::changed, this, [this] {
        syncMotion();
        update();
    });
}

void Skeleton::setShape(const QPainterPath &shape)
{
    m_shape = shape;
    update();
}

QPainterPath Skeleton::shape() const
{
    // A shape given to setShape() takes the place of the rounded rect built from the corner
    // radius.
    if (m_shape)
        return *m_shape;
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    return path;
}

void Skeleton::setPhase(qreal phase)
{
    // qFuzzyCompare fails near zero, so both sides are shifted by 1. An unchanged phase skips the
    // repaint.
    if (qFuzzyCompare(phase + 1, m_phase + 1))
        return;
    m_phase = phase;
    update();
}

bool Skeleton::isSweeping() const
{
    return m_sweep->state() == QAbstractAnimation::Running;
}

void Skeleton::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    syncMotion();
}

void Skeleton::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Shown again later, the sweep starts from the leading edge.
    m_sweep->stop();
    m_phase = 0;
}

void Skeleton::syncMotion()
{
    // The isSweeping() checks keep a running sweep from restarting at phase 0 on every appearance
    // change.
    const bool wanted = isVisible() && !Appearance::instance().reduceMotion();
    if (wanted && !isSweeping()) {
        m_phase = 0;
        m_sweep->start();
    } else if (!wanted && isSweeping()) {
        m_sweep->stop();
        m_phase = 0;
    }
}

void Skeleton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = shape();
    painter.fillPath(path, VarnoColor::textSecondary().resolved(kShapeOpacity));
    // With Reduce Motion on, only the still fill is drawn, whatever the phase.
    if (Appearance::instance().reduceMotion())
        return;
    // The band, clipped to the shape.
    const qreal w = width();
    const qreal left = bandOffset(m_phase, w);
    const qreal bandW = bandWidth(w);
    // A band of zero or negative width has nothing to draw.
    if (bandW <= 0)
        return;
    QLinearGradient gradient(QPointF(left, 0), QPointF(left + bandW, 0));
    const QColor band = VarnoColor::textPrimary().resolved(kBandOpacity);
    QColor clear = band;
    clear.setAlphaF(0);
    // The band is clear at both ends and at full colour in the middle, so it fades in and out
    // along x.
    gradient.setColorAt(0, clear);
    gradient.setColorAt(0.5, band);
    gradient.setColorAt(1, clear);
    // The clip keeps the band inside the shape, for example within its rounded corners.
    painter.setClipPath(path);
    painter.fillRect(QRectF(left, 0, bandW, height()), gradient);
}

Skeleton *skeleton(QSize size, qreal cornerRadius, QWidget *parent)
{
    auto *block = new Skeleton(cornerRadius, parent);
    // The placeholder is fixed at its size and does not stretch with its layout.
    block->setFixedSize(size);
    return block;
}

// --- SkeletonAppCardView ---------------------------------------------------------------

QString SkeletonAppCardView::accessibleLabel()
{
    return QStringLiteral("Loading app");
}

SkeletonAppCardView::SkeletonAppCardView(QWidget *parent)
    : QWidget(parent)
{
    // A screen reader hears one label for the whole card, whatever placeholders it holds.
    AccessibleText::setName(this, accessibleLabel());
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    Skeleton *icon = skeleton(QSize(38, 38), 8, this);
    row->addWidget(icon);
    auto *lines = new QVBoxLayout();
    lines->setSpacing(2);
    Skeleton *name = skeleton(QSize(120, 16), 4, this);
    Skeleton *version = skeleton(QSize(80, 12), 4, this);
    lines->addWidget(name);
    lines->addWidget(version);
    row->addLayout(lines);
    row->addStretch(1);
    Skeleton *button = skeleton(QSize(56, 24), 4, this);
    row->addWidget(button);
    m_shapes = {icon, name, version, button};
    VarnoColor::repaintOnAppearanceChange(this);
}

void SkeletonAppCardView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The box is inset by half a pixel so the 1-pixel border falls on whole pixels and is not cut
    // at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(VarnoColor::border().resolved(), 1));
    painter.setBrush(VarnoColor::surface().resolved());
    painter.drawRoundedRect(box, 12, 12);
}
