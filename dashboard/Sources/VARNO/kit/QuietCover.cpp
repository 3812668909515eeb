#include "kit/QuietCover.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace {

// What a screen reader could know of a widget when its part was covered.
struct Known {
    QPointer<QWidget> widget;
    bool visible = true;
    bool enabled = true;
    QString name;
    QString description;
    QVariant value;
};

struct Cover {
    QPointer<QWidget> part;
    QHash<const QWidget *, Known> known;
    QMetaObject::Connection partGone;
};

QList<Cover> s_covers;
QAccessible::UpdateHandler s_previous = nullptr;
bool s_installed = false;

Known knownOf(QWidget *widget)
{
    Known known;
    known.widget = widget;
    known.visible = widget->isVisible();
    known.enabled = widget->isEnabled();
    if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget)) {
        known.name = iface->text(QAccessible::Name);
        known.description = iface->text(QAccessible::Description);
        if (QAccessibleValueInterface *value = iface->valueInterface())
            known.value = value->currentValue();
    }
    return known;
}

// The cover a widget is under, if any.
const Cover *coverOf(const QWidget *widget)
{
    for (const Cover &cover : std::as_const(s_covers)) {
        if (cover.part && (cover.part == widget || cover.part->isAncestorOf(widget)))
            return &cover;
    }
    return nullptr;
}

void handle(QAccessibleEvent *event);

// Hands an event on as if this handler were not there (only while a part is
// covered: Qt has then already applied a table's model change to the
// table's interface, and applies it once more).
void handOn(QAccessibleEvent *event)
{
    QAccessible::installUpdateHandler(s_previous);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&handle);
}

bool onlyEnabling(QAccessibleEvent *event)
{
    QAccessible::State enabling;
    enabling.disabled = true;
    return static_cast<QAccessibleStateChangeEvent *>(event)->changedStates() == enabling;
}

// Whether an event of a covered widget is kept back. Of a widget a screen
// reader may know (one that showed when the cover came), its showing or
// hiding, name, description, value and enabling wait for the cover to go; of
// any other (hidden then, or made under the cover), everything that would
// have the screen reader look at it (and remember it disabled): it meets the
// widget once the cover is gone, as it is then. A notification (what the app
// says without moving the focus) is never kept back.
bool keptBack(QAccessibleEvent *event)
{
    const auto *widget = qobject_cast<const QWidget *>(event->object());
    if (!widget || event->child() >= 0)
        return false;
    const Cover *cover = coverOf(widget);
    if (!cover)
        return false;
    // What the app says without moving the focus is heard, covered or not.
    const bool saying = event->type() == QAccessible::NameChanged || event->type() == QAccessible::ObjectShow
        || event->type() == QAccessible::ObjectHide;
    if (saying) {
        if (QAccessibleInterface *iface = event->accessibleInterface()) {
            const QAccessible::Role role = iface->role();
            if (role == QAccessible::Notification || role == QAccessible::AlertMessage)
                return false;
        }
    }
    const auto known = cover->known.constFind(widget);
    // (A widget made where a known one was destroyed is a new one.)
    if (known != cover->known.constEnd() && known->widget == widget) {
        switch (event->type()) {
        case QAccessible::ObjectShow:
        case QAccessible::ObjectHide:
        case QAccessible::NameChanged:
        case QAccessible::DescriptionChanged:
        case QAccessible::ValueChanged:
            return true;
        case QAccessible::StateChanged:
            return onlyEnabling(event);
        default:
            return false;
        }
    }
    switch (event->type()) {
    case QAccessible::ObjectCreated:
    case QAccessible::ObjectDestroyed:
    case QAccessible::ObjectReorder:
    case QAccessible::ParentChanged:
    case QAccessible::Focus:
    case QAccessible::TableModelChanged:
        return false;
    default:
        return true;
    }
}

void handle(QAccessibleEvent *event)
{
    if (keptBack(event))
        return;
    handOn(event);
    // A covered notification that spoke: what it said is known.
    const QAccessible::Event type = event->type();
    auto *widget = qobject_cast<QWidget *>(event->object());
    if (!widget || event->child() >= 0
        || (type != QAccessible::NameChanged && type != QAccessible::ObjectShow && type != QAccessible::ObjectHide))
        return;
    for (Cover &cover : s_covers) {
        const auto known = cover.known.find(widget);
        if (known != cover.known.end() && known->widget == widget) {
            known->name = event->accessibleInterface() ? event->accessibleInterface()->text(QAccessible::Name)
                                                       : known->name;
            known->visible = widget->isVisible();
        }
    }
}

void install()
{
    if (s_installed)
        return;
    s_previous = QAccessible::installUpdateHandler(&handle);
    s_installed = true;
}

// With no part covered the handler steps aside, unless another handler was
// installed after it (which hands events back to it; it then passes them
// on untouched).
void uninstallWhenIdle()
{
    if (!s_installed || !s_covers.isEmpty())
        return;
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(s_previous);
    if (current != &handle) {
        QAccessible::installUpdateHandler(current);
        return;
    }
    s_installed = false;
}

void forget(const QWidget *part)
{
    s_covers.removeIf([part](const Cover &cover) { return !cover.part || cover.part == part; });
    uninstallWhenIdle();
}

void tellEnabling(QWidget *widget)
{
    QAccessible::State changed;
    changed.disabled = true;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

// Tells what changed of a widget a screen reader knows while it was covered:
// its showing first, its enabling last (a screen reader reads the rest when
// told of either).
void tellChanges(const Known &before)
{
    QWidget *widget = before.widget;
    if (!widget)
        return;
    const Known now = knownOf(widget);
    if (now.visible != before.visible) {
        QAccessibleEvent event(widget, now.visible ? QAccessible::ObjectShow : QAccessible::ObjectHide);
        QAccessible::updateAccessibility(&event);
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
    if (now.enabled != before.enabled)
        tellEnabling(widget);
}

} // namespace

namespace QuietCover {

void cover(QWidget *part)
{
    if (!part || isCovered(part))
        return;
    // With no screen reader listening yet (at launch, before Qt's bridge is
    // up) it knows nothing of the part; one that starts meanwhile meets it
    // once the cover is gone.
    Cover cover;
    cover.part = part;
    if (QAccessible::isActive()) {
        if (part->isVisible())
            cover.known.insert(part, knownOf(part));
        const QList<QWidget *> inside = part->findChildren<QWidget *>();
        for (QWidget *widget : inside) {
            if (!widget->isWindow() && widget->isVisible())
                cover.known.insert(widget, knownOf(widget));
        }
    }
    cover.partGone = QObject::connect(part, &QObject::destroyed, [part] { forget(part); });
    s_covers.append(cover);
    install();
    part->setEnabled(false);
}

void uncover(QWidget *part)
{
    if (!part)
        return;
    part->setEnabled(true);
    for (qsizetype index = 0; index < s_covers.size(); ++index) {
        if (s_covers.at(index).part != part)
            continue;
        const Cover cover = s_covers.takeAt(index);
        QObject::disconnect(cover.partGone);
        uninstallWhenIdle();
        for (const Known &before : cover.known)
            tellChanges(before);
        return;
    }
}

bool isCovered(const QWidget *part)
{
    for (const Cover &cover : std::as_const(s_covers)) {
        if (cover.part == part)
            return true;
    }
    return false;
}

} // namespace QuietCover
