#include "kit/ContentScroll.h"

#include "kit/FocusRing.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// Keeps the control with the focus inside an area in view: when it takes the
// focus, and when the content it sits in or the area changes size under it.
class FocusFollower : public QObject {
public:
    explicit FocusFollower(QScrollArea *area)
        : QObject(area)
        , m_areaObject(area)
    {
        setObjectName(QStringLiteral("contentScrollFocusFollower"));
        FocusRing::install();
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { focusMoved(now); });
        // Scrolled by the person (the wheel, the bar, page keys), the control
        // may leave the view: then a change of size no longer brings it back.
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { m_focusShown = focusShown(); });
        area->viewport()->installEventFilter(this);
        watchContent();
    }

    // The area scrolls to a control the keyboard moved the focus to; one
    // clicked, or given the focus by a view that the pointer opened, leaves
    // the area where it is (a drawer opened by a click shows its top), and
    // one the focus comes back to keeps what it had. A control clicked whole
    // in view is kept in view as the area changes size under it.
    void focusMoved(QWidget *focus)
    {
        switch (FocusRing::arrival(focus)) {
        case FocusRing::Arrival::keyboard:
            follow(focus);
            break;
        case FocusRing::Arrival::givenBack:
            break;
        case FocusRing::Arrival::other:
            if (QScrollArea *scroll = area(); scroll && focus && focus->window() == scroll->window())
                m_focusShown = focusShown();
            break;
        }
    }

    void follow(QWidget *focus)
    {
        QScrollArea *scroll = area();
        if (!scroll)
            return;
        QWidget *content = scroll->widget();
        if (!focus || !content || !content->isAncestorOf(focus) || !focus->isVisible()) {
            if (focus && focus->window() == scroll->window())
                m_focusShown = false;
            return;
        }
        // Where the control sits once the content has laid out what it holds
        // now (a control given the focus as its view opens).
        if (QLayout *layout = content->layout())
            layout->activate();
        scroll->ensureWidgetVisible(focus, kMargin, kMargin);
        m_focusShown = true;
        // The layout has placed the control for what the content holds now,
        // but the area takes the content's new height (and the range it may
        // scroll) only once the layout's request reaches it: a control moved
        // below the old end (the drawer's picker as its loads fill the body
        // above it) is scrolled to whole once more then.
        const QPointer<QWidget> control(focus);
        QMetaObject::invokeMethod(
            this,
            [this, control] {
                if (QScrollArea *scroll = area(); scroll && control && control == focusInside())
                    scroll->ensureWidgetVisible(control, kMargin, kMargin);
            },
            Qt::QueuedConnection);
    }

    void show(QWidget *widget, const QRect &part)
    {
        QScrollArea *scroll = area();
        if (!scroll)
            return;
        QWidget *content = scroll->widget();
        if (!widget || !content || !content->isAncestorOf(widget) || !widget->isVisible())
            return;
        if (QLayout *layout = content->layout())
            layout->activate();
        const QRect shown(widget->mapTo(content, part.topLeft()), part.size());
        scroll->ensureVisible(shown.center().x(), shown.center().y(), shown.width() / 2 + kMargin,
                              shown.height() / 2 + kMargin);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The area's viewport and content send their last events while the
        // area is destroyed: only a live area is asked anything.
        if (event->type() != QEvent::ChildAdded && event->type() != QEvent::Resize)
            return false;
        QScrollArea *scroll = area();
        if (!scroll)
            return false;
        if (watched == scroll->viewport()) {
            if (event->type() == QEvent::ChildAdded)
                watchContent();
            else
                followFocus();
        } else if (watched == m_content && event->type() == QEvent::Resize) {
            followFocus();
        }
        return false;
    }

private:
    // Room kept around the control (its focus ring, and a glimpse of what
    // is beside it).
    static constexpr int kMargin = 24;

    // The area, or null once its scroll-area part is destroyed (its widget
    // part still sends events to the filters of what it holds).
    QScrollArea *area() const { return qobject_cast<QScrollArea *>(m_areaObject); }

    void watchContent()
    {
        QScrollArea *scroll = area();
        if (!scroll)
            return;
        if (QWidget *content = scroll->widget(); content && content != m_content) {
            m_content = content;
            content->installEventFilter(this);
        }
    }

    QWidget *focusInside() const
    {
        QWidget *focus = QApplication::focusWidget();
        QScrollArea *scroll = area();
        QWidget *content = scroll ? scroll->widget() : nullptr;
        return focus && content && content->isAncestorOf(focus) && focus->isVisible() ? focus : nullptr;
    }

    // Whether the control with the focus inside the area shows whole in it.
    bool focusShown() const
    {
        QWidget *focus = focusInside();
        QScrollArea *scroll = area();
        if (!focus || !scroll)
            return false;
        const QRect shown(focus->mapTo(scroll->viewport(), QPoint(0, 0)), focus->size());
        return scroll->viewport()->rect().contains(shown);
    }

    // The content or the area changed its size: a control that showed before
    // shows still.
    void followFocus()
    {
        if (QWidget *focus = focusInside(); focus && m_focusShown)
            follow(focus);
    }

    QObject *m_areaObject; // the parent: alive as long as this
    QPointer<QWidget> m_content;
    bool m_focusShown = false;
};

// An area whose Tab moves the focus only. A stock area, after Tab moved the
// focus from a control inside it, scrolls to the control inside it that had
// the focus last, also when the focus has left the area (Tab from its last
// control to a footer's button): the content jumps to a control that no
// longer has the focus. The follower shows the control that takes it.
class TabScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

// Page keys that reach a part of the window unused, for the area.
class PageKeys : public QObject {
public:
    PageKeys(QScrollArea *area, QWidget *scope)
        : QObject(scope)
        , m_area(area)
    {
        scope->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || !m_area || !m_area->isVisible())
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        QScrollBar *bar = m_area->verticalScrollBar();
        if (key->matches(QKeySequence::MoveToNextPage))
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        else if (key->matches(QKeySequence::MoveToPreviousPage))
            bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        else
            return false;
        return true;
    }

private:
    QPointer<QScrollArea> m_area;
};

FocusFollower *followerOf(const QScrollArea *area)
{
    return area->findChild<FocusFollower *>(QStringLiteral("contentScrollFocusFollower"), Qt::FindDirectChildrenOnly);
}

} // namespace

namespace ContentScroll {

QScrollArea *create(QWidget *parent)
{
    auto *area = new TabScrollArea(parent);
    setUp(area);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return area;
}

void setUp(QScrollArea *area)
{
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus);
    if (!followerOf(area))
        new FocusFollower(area);
}

void takePageKeys(QScrollArea *area, QWidget *scope)
{
    if (area && scope)
        new PageKeys(area, scope);
}

void reveal(QWidget *widget, const QRect &part)
{
    for (QWidget *parent = widget ? widget->parentWidget() : nullptr; parent && !parent->isWindow();
         parent = parent->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(parent);
        if (area && area->widget() && area->widget()->isAncestorOf(widget) && followerOf(area)) {
            followerOf(area)->show(widget, part.isValid() ? part : widget->rect());
            return;
        }
    }
}

} // namespace ContentScroll
