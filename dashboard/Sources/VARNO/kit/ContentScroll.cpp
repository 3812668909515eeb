#include "kit/ContentScroll.h"

#include <QScrollArea>

namespace ContentScroll {

QScrollArea *create(QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    setUp(area);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return area;
}

void setUp(QScrollArea *area)
{
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus);
}

} // namespace ContentScroll
