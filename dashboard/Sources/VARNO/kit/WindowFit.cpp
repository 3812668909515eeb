#include "kit/WindowFit.h"

#include <QScreen>
#include <QWidget>

namespace WindowFit {

QSize fittedSize(QSize wanted, QSize minimum, QSize available)
{
    if (available.isEmpty())
        return wanted;
    return wanted.boundedTo(available).expandedTo(minimum);
}

void fitToScreen(QWidget *window)
{
    if (!window || window->isVisible())
        return;
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    // The minimum the window's layout asks for counts as much as one set on
    // the window itself.
    const QSize minimum = window->minimumSize().expandedTo(window->minimumSizeHint());
    // At a fractional scale the area in logical pixels is rounded, up by as
    // much as one pixel: one less keeps the window's device pixels inside.
    QSize available = screen->availableGeometry().size();
    const qreal ratio = screen->devicePixelRatio();
    if (!qFuzzyCompare(ratio, qreal(qRound(ratio))))
        available -= QSize(1, 1);
    const QSize fitted = fittedSize(window->size(), minimum, available);
    if (fitted != window->size())
        window->resize(fitted);
}

} // namespace WindowFit
