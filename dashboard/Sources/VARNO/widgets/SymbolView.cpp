/*
 * Paints one symbol from the shared symbol icons, in a colour pair, centred in a fixed square.
 * Turning on the glow grows the widget by 3 pixels on each side and paints faint, enlarged copies
 * behind the symbol. Colours resolve at paint time, so an appearance change only repaints.
 */
#include "widgets/SymbolView.h"

#include "kit/SymbolIcons.h"
#include "kit/VarnoColor.h"

#include <QPainter>

SymbolView::SymbolView(const QString &symbol, ColorPair color, int box, QWidget *parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_color(std::move(color))
    , m_box(box)
{
    setFixedSize(box, box);
    VarnoColor::repaintOnAppearanceChange(this);
}

void SymbolView::setSymbol(const QString &symbol, const ColorPair &color)
{
    // With the same symbol and colour there is no repaint.
    if (symbol == m_symbol && color == m_color)
        return;
    m_symbol = symbol;
    m_color = color;
    update();
}

namespace {

// The room a glow takes around the symbol's box, on each side.
constexpr int kGlowMargin = 3;

} // namespace

void SymbolView::setGlow(bool glow)
{
    if (glow == m_glow)
        return;
    m_glow = glow;
    // For example, a box of 16 becomes 22 with the glow and 16 again without it.
    const int side = m_box + (glow ? 2 * kGlowMargin : 0);
    setFixedSize(side, side);
    update();
}

QSize SymbolView::sizeHint() const
{
    const int side = m_box + (m_glow ? 2 * kGlowMargin : 0);
    return QSize(side, side);
}

void SymbolView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The box stays centred, so with the glow on the margin surrounds the symbol evenly.
    const QRectF box((width() - m_box) / 2.0, (height() - m_box) / 2.0, m_box, m_box);
    if (m_glow) {
        // A soft halo: the symbol drawn larger and faint a few times, then
        // the symbol itself on top.
        const QColor halo = m_color.resolved(0.6);
        QColor faint = halo;
        faint.setAlphaF(halo.alphaF() * 0.25);
        // There are three copies, grown by 3, 2 and 1 pixels a side, each at opacity 0.5 with a
        // quarter of the halo's alpha.
        for (const qreal grow : {3.0, 2.0, 1.0}) {
            painter.save();
            painter.setOpacity(0.5);
            SymbolIcons::shared().paint(painter, box.adjusted(-grow, -grow, grow, grow), m_symbol, faint);
            painter.restore();
        }
    }
    SymbolIcons::shared().paint(painter, box, m_symbol, m_color.resolved());
}
