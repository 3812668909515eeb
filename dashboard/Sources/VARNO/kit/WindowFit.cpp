#include "kit/WindowFit.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QString>
#include <QWidget>

namespace WindowFit {

QSize fittedSize(QSize wanted, QSize minimum, QSize available)
{
    if (available.isEmpty())
        return wanted;
    return wanted.boundedTo(available).expandedTo(minimum);
}

QRect framedGeometry(QRect client, QMargins frame, QSize minimum, QRect available)
{
    if (available.isEmpty() || client.isEmpty())
        return client;
    const QSize room = available.size().shrunkBy(frame);
    const QSize size = client.size().boundedTo(room).expandedTo(minimum);
    QRect framed(client.topLeft() - QPoint(frame.left(), frame.top()), size.grownBy(frame));
    // Past the trailing or bottom edge the frame moves back in; a window
    // larger than the area keeps its leading and top edges, title bar
    // included, inside.
    if (framed.right() > available.right())
        framed.moveRight(available.right());
    if (framed.bottom() > available.bottom())
        framed.moveBottom(available.bottom());
    if (framed.left() < available.left())
        framed.moveLeft(available.left());
    if (framed.top() < available.top())
        framed.moveTop(available.top());
    return framed.marginsRemoved(frame);
}

namespace {

// The screen's available area in logical pixels. At a fractional scale the
// area is rounded, up by as much as one pixel: one less keeps the window's
// device pixels inside.
QRect availableArea(const QScreen *screen)
{
    QRect available = screen->availableGeometry();
    const qreal ratio = screen->devicePixelRatio();
    if (!qFuzzyCompare(ratio, qreal(qRound(ratio))))
        available.setSize(available.size() - QSize(1, 1));
    return available;
}

QString frameFitName()
{
    return QStringLiteral("WindowFit::FrameFit");
}

// Waits for the window manager to frame a window, then moves and shrinks it
// once so that the frame too lies inside the available area. It goes after
// that first framing: a size the person gives the window later stays.
// Without a window manager the window never gets a frame and keeps its size.
class FrameFit : public QObject {
public:
    explicit FrameFit(QWidget *window)
        : QObject(window)
        , m_window(window)
    {
        setObjectName(frameFitName());
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window) {
            switch (event->type()) {
            case QEvent::Show:
            case QEvent::Move:
            case QEvent::Resize:
                refitOnceFramed();
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void refitOnceFramed()
    {
        if (!m_window || !m_window->isVisible() || m_window->isMaximized() || m_window->isFullScreen())
            return;
        const QRect client = m_window->geometry();
        const QRect frame = m_window->frameGeometry();
        if (frame == client)
            return;
        m_window->removeEventFilter(this);
        deleteLater();
        const QScreen *screen = m_window->screen();
        if (!screen)
            return;
        const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                               frame.bottom() - client.bottom());
        const QSize minimum = m_window->minimumSize().expandedTo(m_window->minimumSizeHint());
        const QRect fitted = framedGeometry(client, margins, minimum, availableArea(screen));
        if (fitted == client)
            return;
        if (fitted.size() != client.size())
            m_window->resize(fitted.size());
        if (fitted.topLeft() != client.topLeft())
            m_window->move(fitted.topLeft() - QPoint(margins.left(), margins.top()));
    }

    QPointer<QWidget> m_window;
};

} // namespace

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
    const QSize fitted = fittedSize(window->size(), minimum, availableArea(screen).size());
    if (fitted != window->size())
        window->resize(fitted);
    if (!window->findChild<QObject *>(frameFitName(), Qt::FindDirectChildrenOnly))
        new FrameFit(window);
}

} // namespace WindowFit
