/*
 * Small painted pieces for panels: a letter-spaced font, a one-pixel divider line, a status dot, a
 * symbol, a rounded tile with an optional outline, and a labelled switch. Each painted piece keeps
 * a ColorPair and resolves it only when it paints, and asks to be repainted when the appearance
 * changes, so its colours follow the current appearance. The setters store the new value and call
 * update(), so the change shows on the next paint. The switch is a checkable button that holds its
 * label in a child area, and it takes its size from that area's layout plus the track.
 */
#include "screens/PanelParts.h"

#include "kit/AccessibleText.h"
#include "kit/FocusRing.h"
#include "kit/SwitchTrack.h"
#include "kit/SymbolIcons.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

namespace PanelParts {

QFont trackedFont(qreal size, QFont::Weight weight, qreal tracking)
{
    QFont font = VarnoFont::ui(size, weight);
    font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

QWidget *divider(QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedHeight(1);
    VarnoColor::bindBackground(line, VarnoColor::border());
    return line;
}

} // namespace PanelParts

// --- PanelsStatusDot -------------------------------------------------------------------

PanelsStatusDot::PanelsStatusDot(int diameter, int topInset, QWidget *parent)
    : QWidget(parent)
    , m_diameter(diameter)
    , m_topInset(topInset)
    , m_color(VarnoColor::textTertiary())
{
    // The widget is taller than the dot by topInset; paintEvent leaves that band at the top empty
    // and draws the dot below it.
    setFixedSize(diameter, diameter + topInset);
    VarnoColor::repaintOnAppearanceChange(this);
}

void PanelsStatusDot::setColor(const ColorPair &color)
{
    m_color = color;
    update();
}

void PanelsStatusDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The colour is resolved at paint time, not in setColor, so a repaint after an appearance
    // change picks up the colour for the new appearance.
    painter.setBrush(m_color.resolved());
    painter.drawEllipse(QRectF(0, m_topInset, m_diameter, m_diameter));
}

// --- PanelsSymbol -----------------------------------------------------------------

PanelsSymbol::PanelsSymbol(const QString &symbol, const ColorPair &color, int box, int topInset, QWidget *parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_color(color)
    , m_box(box)
    , m_topInset(topInset)
{
    setFixedSize(box, box + topInset);
    VarnoColor::repaintOnAppearanceChange(this);
}

void PanelsSymbol::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    update();
}

void PanelsSymbol::setColor(const ColorPair &color, qreal opacity)
{
    m_color = color;
    m_opacity = opacity;
    update();
}

void PanelsSymbol::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    SymbolIcons::shared().paint(painter, QRectF(0, m_topInset, m_box, m_box), m_symbol, m_color.resolved(m_opacity));
}

// --- PanelsRoundedPanel ----------------------------------------------------------------

PanelsRoundedPanel::PanelsRoundedPanel(const ColorPair &fill, qreal radius, QWidget *parent)
    : QWidget(parent)
    , m_fill(fill)
    , m_radius(radius)
{
    VarnoColor::repaintOnAppearanceChange(this);
}

void PanelsRoundedPanel::setStroke(const ColorPair &stroke, qreal opacity)
{
    m_stroke = stroke;
    m_strokeOpacity = opacity;
    update();
}

void PanelsRoundedPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by half a pixel keeps the one-pixel outline inside the widget; without it, half of
    // the outline would be clipped at every edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, m_radius, m_radius);
    painter.fillPath(path, m_fill.resolved());
    // The outline is optional; until setStroke is called, only the fill is painted.
    if (m_stroke) {
        painter.setPen(QPen(m_stroke->resolved(m_strokeOpacity), 1));
        painter.drawPath(path);
    }
}

// --- PanelsSwitch -----------------------------------------------------------------

PanelsSwitch::PanelsSwitch(const QString &accessibleName, QWidget *parent)
    : QAbstractButton(parent)
    , m_labelArea(new QWidget(this))
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    AccessibleText::setName(this, accessibleName);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Clicks on the label pass through to the switch, and hitButton counts the whole rect, so
    // clicking the label text toggles the switch too.
    m_labelArea->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *layout = new QVBoxLayout(m_labelArea);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // A label that changes asks the switch to lay out again.
    m_labelArea->installEventFilter(this);
    VarnoColor::repaintOnAppearanceChange(this);
}

int PanelsSwitch::labelHeightFor(int labelWidth) const
{
    const QLayout *layout = m_labelArea->layout();
    // A wrapping layout gets its height for the given width; otherwise the area's fixed size hint
    // is used.
    if (layout && layout->hasHeightForWidth())
        return layout->totalHeightForWidth(labelWidth);
    return m_labelArea->sizeHint().height();
}

QSize PanelsSwitch::sizeHint() const
{
    const int width = m_labelArea->sizeHint().width() + 12 + kTrackWidth + 4;
    // The height goes through heightForWidth, so a label that wraps gets its height at this width.
    return QSize(width, heightForWidth(width));
}

int PanelsSwitch::heightForWidth(int width) const
{
    // The taller of the label and the track, plus 4; for example, a 30 px label beside a shorter
    // track gives 34.
    return qMax(labelHeightFor(labelWidthFor(width)), kTrackHeight) + 4;
}

QSize PanelsSwitch::minimumSizeHint() const
{
    // The minimum leaves 80 px beside the track for the label.
    return QSize(kTrackWidth + 80, sizeHint().height());
}

bool PanelsSwitch::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}

void PanelsSwitch::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    placeLabel();
}

void PanelsSwitch::placeLabel()
{
    const int labelWidth = labelWidthFor(width());
    // The label is capped at the widget's height and centred vertically: a 40 px switch with a 30
    // px label places the label at y = 5.
    const int labelHeight = qMin(height(), labelHeightFor(labelWidth));
    m_labelArea->setGeometry(0, (height() - labelHeight) / 2, labelWidth, labelHeight);
}

bool PanelsSwitch::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_labelArea && event->type() == QEvent::LayoutRequest) {
        // updateGeometry tells the parent layout that the hint changed, and placeLabel re-centres
        // the label at the current size, because no resize may follow.
        updateGeometry();
        placeLabel();
    }
    // The base result is returned, so the label area still gets its own layout request.
    return QAbstractButton::eventFilter(watched, event);
}

void PanelsSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Only the track is painted here; the label area is a child widget that paints itself.
    SwitchTrack::paint(painter, *this, SwitchTrack::trackIn(QRectF(rect())));
}
