/*
 * Gives a scroll area an overlay child that draws the app's focus ring along the area's edge
 * whenever FocusRing::shows reports the area. The overlay watches the area's own events. On each
 * resize it takes the area's new rect and rises back to the top. On focus in or out it rises and
 * repaints, so the ring comes and goes with the focus. It lets mouse events through and takes no
 * focus, so scrolling and clicks stay with the area.
 */
#include "kit/ScrollStopRing.h"

#include "kit/FocusRing.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace {

// Lies over the whole area, above its viewport, and lets every click through.
class ScrollStopRingView : public QWidget {
public:
    explicit ScrollStopRingView(QAbstractScrollArea *area)
        : QWidget(area)
        , m_area(area)
    {
        // install looks for a direct child by this name, so a second install on the same area adds
        // no second overlay.
        setObjectName(QStringLiteral("scrollStopRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        area->installEventFilter(this);
        setGeometry(area->rect());
        raise();
        show();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_area) {
            switch (event->type()) {
            case QEvent::Resize:
                setGeometry(m_area->rect());
                raise();
                break;
            case QEvent::FocusIn:
            case QEvent::FocusOut:
                raise();
                update();
                break;
            default:
                break;
            }
        }
        // The base returns false, so the area still handles every event it is watched for.
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent *) override
    {
        if (!FocusRing::shows(m_area))
            return;
        QPainter painter(this);
        FocusRing::paint(painter, QRectF(rect()), 6);
    }

private:
    QAbstractScrollArea *m_area;
};

} // namespace

namespace ScrollStopRing {

void install(QAbstractScrollArea *area)
{
    if (area && !area->findChild<QWidget *>(QStringLiteral("scrollStopRing"), Qt::FindDirectChildrenOnly))
        new ScrollStopRingView(area);
}

} // namespace ScrollStopRing
