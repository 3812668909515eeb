#include "kit/FocusRing.h"

#include "kit/VarnoColor.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>

namespace {

constexpr const char *kPinnedProperty = "varnoFocusRingPinned";

// Follows, for the whole application, which widget got the focus from the
// keyboard, and whether the keyboard or the pointer was used last.
class FocusTracker : public QObject {
public:
    // The widget that holds the focus with a ring, if it still does.
    QPointer<QWidget> ringed;
    bool keyboardLast() const { return m_keyboardLast; }
    // The widget the focus came to last, and how.
    QPointer<QWidget> arrived;
    FocusRing::Arrival how = FocusRing::Arrival::other;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        // A key that a shortcut takes (Escape closing a drawer) reaches no
        // widget as a key press: Qt offers it as a shortcut first.
        case QEvent::ShortcutOverride:
            m_keyboardLast = true;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            m_keyboardLast = false;
            // A click on the control that has the ring keeps the focus
            // there but takes the ring away.
            if (ringed && watched->isWidgetType()) {
                auto *widget = static_cast<QWidget *>(watched);
                if (widget == ringed || ringed->isAncestorOf(widget)) {
                    ringed->update();
                    ringed = nullptr;
                }
            }
            break;
        case QEvent::FocusIn:
            if (watched->isWidgetType())
                focusArrived(static_cast<QFocusEvent *>(event)->reason());
            break;
        default:
            break;
        }
        return false;
    }

private:
    void focusArrived(Qt::FocusReason reason)
    {
        // The focus widget, not the widget told: a stepper's field hears of
        // the focus its stepper got.
        QWidget *focus = QApplication::focusWidget();
        if (!focus)
            return;
        noteArrival(focus, reason);
        switch (reason) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
            // Qt gives a window that becomes active without a focus widget
            // (a sheet just opened) its first control with this reason too,
            // whether a key or a click opened it: only a key pressed last
            // makes it the keyboard's focus.
            ringed = m_keyboardLast ? focus : nullptr;
            break;
        case Qt::ShortcutFocusReason:
            m_keyboardLast = true;
            ringed = focus;
            break;
        case Qt::MouseFocusReason:
            m_keyboardLast = false;
            ringed = nullptr;
            break;
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
            // Focus given back: the control keeps the ring it had.
            if (ringed != focus)
                ringed = m_keyboardLast ? focus : nullptr;
            break;
        default:
            ringed = m_keyboardLast ? focus : nullptr;
            break;
        }
    }

    void noteArrival(QWidget *focus, Qt::FocusReason reason)
    {
        using FocusRing::Arrival;
        const bool same = arrived == focus;
        arrived = focus;
        switch (reason) {
        case Qt::ShortcutFocusReason:
            how = Arrival::keyboard;
            break;
        case Qt::MouseFocusReason:
            how = Arrival::other;
            break;
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
            if (same) {
                how = Arrival::givenBack;
                break;
            }
            // A window shown with its control already chosen gives it the
            // focus as it becomes active.
            how = m_keyboardLast ? Arrival::keyboard : Arrival::other;
            break;
        default:
            // Tab and Backtab too: Qt gives them to the first control of a
            // window opened by a click.
            how = m_keyboardLast ? Arrival::keyboard : Arrival::other;
            break;
        }
    }

    // Until a key is pressed the focus a window gives its first control
    // shows no ring.
    bool m_keyboardLast = false;
};

FocusTracker *tracker = nullptr;

bool takesTypedText(const QWidget *widget)
{
    if (const auto *field = qobject_cast<const QLineEdit *>(widget))
        return !field->isReadOnly();
    if (const auto *stepper = qobject_cast<const QAbstractSpinBox *>(widget))
        return !stepper->isReadOnly();
    if (const auto *picker = qobject_cast<const QComboBox *>(widget))
        return picker->isEditable();
    if (const auto *text = qobject_cast<const QPlainTextEdit *>(widget))
        return !text->isReadOnly();
    if (const auto *text = qobject_cast<const QTextEdit *>(widget))
        return !text->isReadOnly();
    return false;
}

QPainterPath roundedRect(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    const qreal r = std::max<qreal>(0, radius);
    path.addRoundedRect(rect, r, r);
    return path;
}

} // namespace

namespace FocusRing {

void install()
{
    if (tracker || !QCoreApplication::instance())
        return;
    tracker = new FocusTracker;
    tracker->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(tracker);
}

bool shows(const QWidget *widget)
{
    if (!widget)
        return false;
    if (widget->property(kPinnedProperty).toBool())
        return true;
    if (!widget->hasFocus())
        return false;
    install();
    const QWidget *focus = QApplication::focusWidget();
    if (takesTypedText(focus))
        return true;
    return tracker && focus && tracker->ringed == focus;
}

bool keyboardInUse()
{
    install();
    return tracker && tracker->keyboardLast();
}

Arrival arrival(const QWidget *widget)
{
    if (!widget || !widget->hasFocus())
        return Arrival::other;
    install();
    return tracker && tracker->arrived == widget ? tracker->how : Arrival::other;
}

void paint(QPainter &painter, const QRectF &outer, qreal radius)
{
    const QRectF middle = outer.adjusted(kWidth, kWidth, -kWidth, -kWidth);
    const QRectF inner = outer.adjusted(kOutset, kOutset, -kOutset, -kOutset);
    QPainterPath band = roundedRect(outer, radius);
    band.addPath(roundedRect(middle, radius - kWidth));
    band.setFillRule(Qt::OddEvenFill);
    QPainterPath keyline = roundedRect(middle, radius - kWidth);
    if (inner.isValid())
        keyline.addPath(roundedRect(inner, radius - kOutset));
    keyline.setFillRule(Qt::OddEvenFill);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(keyline, VarnoColor::background().resolved());
    painter.fillPath(band, VarnoColor::accent().resolved());
    painter.restore();
}

void setPinned(QWidget *widget, bool pinned)
{
    if (!widget)
        return;
    widget->setProperty(kPinnedProperty, pinned);
    widget->update();
}

} // namespace FocusRing
