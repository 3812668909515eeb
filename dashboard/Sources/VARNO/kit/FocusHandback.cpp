#include "kit/FocusHandback.h"

#include "kit/FocusChain.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace {

constexpr const char *kHolderProperty = "varnoFocusHandbackHolder";

// An area's answer to which of its controls takes a gone one's place, kept
// as a child of the area.
class StandIn : public QObject {
public:
    StandIn(QWidget *area, std::function<QWidget *(const QWidget *)> answer)
        : QObject(area)
        , m_answer(std::move(answer))
    {
    }

    QWidget *answer(const QWidget *gone) const { return m_answer ? m_answer(gone) : nullptr; }

private:
    std::function<QWidget *(const QWidget *)> m_answer;
};

StandIn *standInOf(const QWidget *area)
{
    for (QObject *child : area->children()) {
        if (auto *standIn = dynamic_cast<StandIn *>(child))
            return standIn;
    }
    return nullptr;
}

// The control that takes `gone`'s place, as the nearest area around it that
// names one says.
QWidget *standInFor(const QList<QPointer<QWidget>> &ancestors, const QWidget *gone)
{
    for (const QPointer<QWidget> &ancestor : ancestors) {
        if (!ancestor)
            continue;
        if (const StandIn *standIn = standInOf(ancestor)) {
            QWidget *answer = standIn->answer(gone);
            if (answer && answer != gone && ancestor->isAncestorOf(answer) && FocusChain::isTabStop(answer))
                return answer;
        }
    }
    return nullptr;
}

// `widget`'s ancestors inside its window, nearest first.
QList<QPointer<QWidget>> handbackAncestors(QWidget *widget)
{
    QList<QPointer<QWidget>> ancestors;
    for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        ancestors.append(parent);
        if (parent->isWindow())
            break;
    }
    return ancestors;
}

// The nearest Tab stop around where a control sat: the control an area
// around it names to take its place, else an ancestor that is a
// stop itself, else the first stop inside the nearest ancestor that holds one
// other than `control`.
QWidget *handbackStopAround(const QList<QPointer<QWidget>> &ancestors, const QWidget *control = nullptr)
{
    if (QWidget *standIn = standInFor(ancestors, control))
        return standIn;
    for (const QPointer<QWidget> &ancestor : ancestors) {
        if (ancestor && FocusChain::isTabStop(ancestor))
            return ancestor;
    }
    for (const QPointer<QWidget> &ancestor : ancestors) {
        if (!ancestor)
            continue;
        for (QWidget *widget = ancestor->nextInFocusChain(); widget && widget != ancestor;
             widget = widget->nextInFocusChain()) {
            if (widget != control && ancestor->isAncestorOf(widget) && FocusChain::isTabStop(widget))
                return widget;
        }
    }
    return nullptr;
}

// Gives the window under a sheet the keyboard back when the sheet closes
// with it (see install()).
class SheetCloseWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Hide || !watched->isWidgetType())
            return false;
        auto *sheet = qobject_cast<QDialog *>(watched);
        if (!sheet || !sheet->isWindow() || !sheet->parentWidget())
            return false;
        // Only a sheet that had the keyboard as it went (Qt may already have
        // named the window under it the focus window, which the desktop then
        // takes back): one that closes by itself while the person works in
        // another window takes nothing.
        QWidget *under = sheet->parentWidget()->window();
        const QWindow *focusWindow = QGuiApplication::focusWindow();
        if (!focusWindow || (focusWindow != sheet->windowHandle() && focusWindow != under->windowHandle()))
            return false;
        if (under->isVisible() && !under->isMinimized())
            under->activateWindow();
        return false;
    }
};

SheetCloseWatcher *sheetCloseWatcher = nullptr;

} // namespace

namespace FocusHandback {

void install()
{
    if (sheetCloseWatcher || !QCoreApplication::instance())
        return;
    sheetCloseWatcher = new SheetCloseWatcher(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(sheetCloseWatcher);
}

void setEnabled(QWidget *control, bool enabled, QWidget *holder, TakeBack takeBack)
{
    if (!control)
        return;
    QWidget *window = control->window();
    if (!enabled && control->isEnabled() && window->focusWidget() == control) {
        // The holder takes the focus before the control is disabled, so that
        // it never passes through the controls that follow.
        if (!holder)
            holder = handbackStopAround(handbackAncestors(control), control);
        if (holder) {
            holder->setFocus(Qt::OtherFocusReason);
            control->setProperty(kHolderProperty, QVariant::fromValue(QPointer<QObject>(holder)));
        }
    }
    control->setEnabled(enabled);
    if (enabled) {
        const QVariant kept = control->property(kHolderProperty);
        if (!kept.isValid())
            return;
        control->setProperty(kHolderProperty, QVariant());
        // The focus comes back only when nothing else took it meanwhile.
        const QPointer<QObject> holder = kept.value<QPointer<QObject>>();
        if (takeBack == TakeBack::yes && holder && window->focusWidget() == holder && FocusChain::isTabStop(control))
            control->setFocus(Qt::OtherFocusReason);
    }
}

void setVisible(QWidget *control, bool visible, QWidget *holder)
{
    if (!control)
        return;
    QWidget *focused = control->window()->focusWidget();
    if (!visible && control->isVisible() && focused && (focused == control || control->isAncestorOf(focused))) {
        // The holder takes the focus before the control hides, so that Qt
        // never hands it to the controls that follow.
        if (!holder)
            holder = handbackStopAround(handbackAncestors(control), control);
        if (holder)
            holder->setFocus(Qt::OtherFocusReason);
    }
    control->setVisible(visible);
}

void setStandIn(QWidget *area, std::function<QWidget *(const QWidget *gone)> standIn)
{
    if (!area)
        return;
    delete standInOf(area);
    new StandIn(area, std::move(standIn));
}

void returnOnClose(QDialog *sheet, QWidget *opener)
{
    if (!sheet || !opener || opener->window() == sheet)
        return;
    const QPointer<QWidget> control(opener);
    const QList<QPointer<QWidget>> ancestors = handbackAncestors(opener);
    QObject::connect(sheet, &QDialog::finished, opener->window(), [control, ancestors] {
        QWidget *target = control && FocusChain::isTabStop(control) ? control.data()
                                                                    : handbackStopAround(ancestors, control);
        if (target)
            target->setFocus(Qt::OtherFocusReason);
    });
}

} // namespace FocusHandback
