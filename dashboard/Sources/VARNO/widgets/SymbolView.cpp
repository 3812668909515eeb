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
    m_symbol = symbol;
    m_color = color;
    update();
}

QSize SymbolView::sizeHint() const
{
    return QSize(m_box, m_box);
}

void SymbolView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    SymbolIcons::shared().paint(painter, QRectF(rect()), m_symbol, m_color.resolved());
}
