#include "kit/QuietHidden.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QEvent>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>

// (Named apart from the cover's helpers, which share a unity build.)
namespace QuietHidden {
namespace {

// What a screen reader could know of a widget when its part last hid.
struct Known {
    QPointer<QWidget> widget;
    bool visible = true; // within the part
    bool enabled = true;
    QString name;
    QString description;
    QVariant value;
};

struct Watched {
    QPointer<QWidget> part;
    QHash<const QWidget *, Known> known;
    bool quiet = false;
};

QList<Watched> s_watched;
QAccessible::UpdateHandler s_previous = nullptr;
bool s_installed = false;

Known knownOf(QWidget *part, QWidget *widget)
{
    Known known;
    known.widget = widget;
    known.visible = widget == part || widget->isVisibleTo(part);
    known.enabled = widget->isEnabled();
    if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget)) {
        known.name = iface->text(QAccessible::Name);
        known.description = iface->text(QAccessible::Description);
        if (QAccessibleValueInterface *value = iface->valueInterface())
            known.value = value->currentValue();
    }
    return known;
}

Watched *watchedOf(const QWidget *part)
{
    for (Watched &watched : s_watched) {
        if (watched.part == part)
            return &watched;
    }
    return nullptr;
}

// The watched part not showing that a widget is in, if any.
const Watched *hiddenPartOf(const QWidget *widget)
{
    for (const Watched &watched : std::as_const(s_watched)) {
        if (watched.part && watched.quiet && (watched.part == widget || watched.part->isAncestorOf(widget)))
            return &watched;
    }
    return nullptr;
}

void handle(QAccessibleEvent *event);

void handOn(QAccessibleEvent *event)
{
    QAccessible::installUpdateHandler(s_previous);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&handle);
}

// What would have a screen reader look at a widget nobody can see: its
// texts, its value, its states, its showing or hiding. What the app says
// without moving the focus is never kept back; nor is the tree's shape
// (widgets made, destroyed, reordered), which the bridge keeps for a screen
// reader that walks it, nor the part's own showing and hiding.
bool keptBack(QAccessibleEvent *event)
{
    const auto *widget = qobject_cast<const QWidget *>(event->object());
    if (!widget || event->child() >= 0)
        return false;
    const Watched *hidden = hiddenPartOf(widget);
    if (!hidden)
        return false;
    switch (event->type()) {
    case QAccessible::NameChanged:
    case QAccessible::DescriptionChanged:
    case QAccessible::ValueChanged:
    case QAccessible::StateChanged:
        break;
    case QAccessible::ObjectShow:
    case QAccessible::ObjectHide:
        if (hidden->part == widget)
            return false;
        break;
    default:
        return false;
    }
    if (QAccessibleInterface *iface = event->accessibleInterface()) {
        const QAccessible::Role role = iface->role();
        if (role == QAccessible::Notification || role == QAccessible::AlertMessage)
            return false;
    }
    return true;
}

void handle(QAccessibleEvent *event)
{
    if (!keptBack(event))
        handOn(event);
}

void install()
{
    if (s_installed)
        return;
    s_previous = QAccessible::installUpdateHandler(&handle);
    s_installed = true;
}

// With nothing watched the handler steps aside, unless another handler was
// installed after it (which hands events back to it; it then passes them
// on untouched).
void uninstallWhenIdle()
{
    if (!s_installed || !s_watched.isEmpty())
        return;
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(s_previous);
    if (current != &handle) {
        QAccessible::installUpdateHandler(current);
        return;
    }
    s_installed = false;
}

// Tells what changed of a widget while its part was hidden: its showing or
// hiding alone when it did (a screen reader reads a widget afresh as it
// shows, and has no use for what a hidden one says), else what differs of
// its texts and value, its enabling last.
void tellChanges(QWidget *part, const Known &before)
{
    QWidget *widget = before.widget;
    if (!widget || !part->isAncestorOf(widget))
        return;
    const Known now = knownOf(part, widget);
    if (now.visible != before.visible) {
        QAccessibleEvent event(widget, now.visible ? QAccessible::ObjectShow : QAccessible::ObjectHide);
        QAccessible::updateAccessibility(&event);
        return;
    }
    if (now.name != before.name) {
        QAccessibleEvent event(widget, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    if (now.description != before.description) {
        QAccessibleEvent event(widget, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
    if (now.value != before.value) {
        QAccessibleValueChangeEvent event(widget, now.value);
        QAccessible::updateAccessibility(&event);
    }
    if (now.enabled != before.enabled) {
        QAccessible::State changed;
        changed.disabled = true;
        QAccessibleStateChangeEvent event(widget, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void hidden(Watched &watched)
{
    if (watched.quiet)
        return;
    watched.quiet = true;
    watched.known.clear();
    // With no screen reader listening it knows nothing of the part.
    if (!QAccessible::isActive())
        return;
    QWidget *part = watched.part;
    const QList<QWidget *> inside = part->findChildren<QWidget *>();
    for (QWidget *widget : inside) {
        if (!widget->isWindow())
            watched.known.insert(widget, knownOf(part, widget));
    }
}

void shown(Watched &watched)
{
    if (!watched.quiet)
        return;
    watched.quiet = false;
    const QHash<const QWidget *, Known> known = std::exchange(watched.known, {});
    for (const Known &before : known)
        tellChanges(watched.part, before);
}

// Follows the part's showing and hiding (with its window's, too).
class Follower : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
            if (Watched *watched = watchedOf(static_cast<QWidget *>(object))) {
                if (event->type() == QEvent::Show)
                    shown(*watched);
                else
                    hidden(*watched);
            }
        }
        return QObject::eventFilter(object, event);
    }
};

} // namespace

void watch(QWidget *part)
{
    if (!part || watchedOf(part))
        return;
    Watched watched;
    watched.part = part;
    s_watched.append(watched);
    install();
    if (part->isVisible())
        s_watched.last().quiet = false;
    else
        hidden(s_watched.last());
    part->installEventFilter(new Follower(part));
    QObject::connect(part, &QObject::destroyed, [part] {
        s_watched.removeIf([part](const Watched &watched) { return !watched.part || watched.part == part; });
        uninstallWhenIdle();
    });
}

} // namespace QuietHidden
