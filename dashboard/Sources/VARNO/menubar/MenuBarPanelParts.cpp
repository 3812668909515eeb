/*
 * Draws the panel's small pieces: a statistic cell whose value label is coloured by a tone, a thin
 * progress bar painted as a rounded track with a clipped fill, and a one-pixel divider. None of
 * them keeps a colour. The stat cell stores only its tone and sets its value label's palette from
 * it again on each appearance change. The bar and the divider resolve their colours inside
 * paintEvent and only ask for a repaint when the appearance changes, so the new colours are picked
 * up on the next paint.
 */
#include "menubar/MenuBarPanelParts.h"

#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

// Alert leaves the switch and reaches the return below it, so alert and any value outside the
// three named ones both get dangerText.
ColorPair statToneColor(StatTone tone)
{
    switch (tone) {
    case StatTone::primary:
        return VarnoColor::textPrimary();
    case StatTone::secondary:
        return VarnoColor::textSecondary();
    case StatTone::alert:
        break;
    }
    return VarnoColor::dangerText();
}

// --- PanelStatCell ---------------------------------------------------------

PanelStatCell::PanelStatCell(const QString &label, QWidget *parent)
    : QWidget(parent)
    , m_value(new QLabel(this))
    , m_caption(new QLabel(label.toUpper(), this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(m_value, 0, Qt::AlignHCenter);
    layout->addWidget(m_caption, 0, Qt::AlignHCenter);
    m_value->setTextFormat(Qt::PlainText);
    m_caption->setTextFormat(Qt::PlainText);
    m_value->setFont(VarnoFont::ui(22, QFont::DemiBold));
    m_caption->setFont(VarnoFont::mono(10));
    VarnoColor::bindForeground(m_caption, VarnoColor::textTertiary());
    // The value's palette is set by hand rather than bound, so it must be set again when the
    // appearance changes; the lambda reads m_tone, so it keeps whatever tone was last given.
    VarnoColor::onAppearanceChange(this, [this] { applyTone(); });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void PanelStatCell::setValue(const QString &value, StatTone tone)
{
    m_value->setText(value);
    // The tone is stored before applyTone runs, because applyTone and later appearance changes
    // both read it from m_tone.
    m_tone = tone;
    applyTone();
}

QString PanelStatCell::value() const
{
    return m_value->text();
}

void PanelStatCell::applyTone()
{
    QPalette palette = m_value->palette();
    palette.setColor(QPalette::WindowText, statToneColor(m_tone).resolved());
    m_value->setPalette(palette);
}

// --- PanelProgressBar --------------------------------------------------------

PanelProgressBar::PanelProgressBar(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(6);
    VarnoColor::repaintOnAppearanceChange(this);
}

void PanelProgressBar::setFraction(double fraction)
{
    // Out-of-range input is pinned (1.3 becomes 1.0, -0.2 becomes 0), and an unchanged value asks
    // for no repaint.
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction == m_fraction)
        return;
    m_fraction = fraction;
    update();
}

void PanelProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The track is 4 px high and centred vertically; with the fixed height of 6 its top sits at 1.
    const QRectF track(0, (height() - 4) / 2.0, width(), 4);
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, 2, 2);
    painter.fillPath(trackPath, VarnoColor::border().resolved());
    // At zero nothing is filled. Otherwise the fill is the track's width times the fraction (120
    // px at 0.25 gives 30 px), clipped to the track so its rounded end never leaves it.
    if (m_fraction > 0) {
        painter.setClipPath(trackPath);
        QPainterPath fill;
        fill.addRoundedRect(QRectF(track.left(), track.top(), track.width() * m_fraction, track.height()), 2, 2);
        painter.fillPath(fill, VarnoColor::accent().resolved());
    }
}

// --- PanelDivider --------------------------------------------------------------

PanelDivider::PanelDivider(Qt::Orientation orientation, int length, QWidget *parent)
    : QWidget(parent)
{
    // A horizontal divider ignores length and stretches across the width; a vertical one is 1 px
    // wide and exactly length high.
    if (orientation == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedSize(1, length);
    }
    VarnoColor::repaintOnAppearanceChange(this);
}

void PanelDivider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), VarnoColor::border().resolved());
}
