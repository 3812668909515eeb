#include "kit/QuietParts.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <cstring>
#include <utility>

namespace QuietParts {
namespace {

// What a screen reader could know of a widget when its part was covered, or
// when it last hid.
struct Known {
    QPointer<QWidget> widget;
    bool visible = true; // on screen under a cover; within the part while it hides
    bool enabled = true;
    QString name;
    QString description;
    QVariant value;
};

struct Cover {
    QPointer<QWidget> part;
    Covering how = Covering::disables;
    QHash<const QWidget *, Known> known;
    QMetaObject::Connection partGone;
};

struct Watched {
    QPointer<QWidget> part;
    QHash<const QWidget *, Known> known;
    bool quiet = false;
};

QList<Cover> s_covers;
QList<Watched> s_watched;
// Widgets out of view whose description or enabling changed meanwhile: what
// a screen reader could know of them before.
QHash<const QWidget *, Known> s_outOfView;
QAccessible::UpdateHandler s_previous = nullptr;
bool s_installed = false;
bool s_unshownQuiet = false;
// Marks a widget a screen reader has been told is showing: ever, and now.
constexpr char kShownProperty[] = "_varno_shown";
constexpr char kShowingProperty[] = "_varno_showing";

Known knownOf(QWidget *widget, bool visible)
{
    Known known;
    known.widget = widget;
    known.visible = visible;
    known.enabled = widget->isEnabled();
    if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget)) {
        known.name = iface->text(QAccessible::Name);
        known.description = iface->text(QAccessible::Description);
        if (QAccessibleValueInterface *value = iface->valueInterface())
            known.value = value->currentValue();
    }
    return known;
}

Known knownCovered(QWidget *widget)
{
    return knownOf(widget, widget->isVisible());
}

// A hidden part's widget shows where it would with the part shown.
Known knownHidden(QWidget *part, QWidget *widget)
{
    return knownOf(widget, widget == part || widget->isVisibleTo(part));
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

// Hands an event on as if this handler were not there (only while a part is
// held: Qt has then already applied a table's model change to the table's
// interface, and applies it once more).
void passPastRules(QAccessibleEvent *event)
{
    QAccessible::installUpdateHandler(s_previous);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&handle);
}

// What the app says without moving the focus.
bool isNotification(QAccessibleEvent *event)
{
    QAccessibleInterface *iface = event->accessibleInterface();
    if (!iface)
        return false;
    const QAccessible::Role role = iface->role();
    return role == QAccessible::Notification || role == QAccessible::AlertMessage;
}

// Whether an event tells of a widget's own texts, value or states (what a
// screen reader would look at the widget for), rather than of its showing or
// of the tree's shape.
bool tellsOfItself(const QAccessibleEvent *event)
{
    switch (event->type()) {
    case QAccessible::NameChanged:
    case QAccessible::DescriptionChanged:
    case QAccessible::ValueChanged:
    case QAccessible::StateChanged:
        return true;
    default:
        return false;
    }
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
// widget once the cover is gone, as it is then. A notification is never kept
// back.
bool keptBackUnderCover(const QWidget *widget, QAccessibleEvent *event)
{
    const Cover *cover = coverOf(widget);
    if (!cover)
        return false;
    // What the app says without moving the focus is heard, covered or not.
    const bool saying = event->type() == QAccessible::NameChanged || event->type() == QAccessible::ObjectShow
        || event->type() == QAccessible::ObjectHide;
    if (saying && isNotification(event))
        return false;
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

// Whether an event of a widget in a part not showing is kept back: what
// would have a screen reader look at a widget nobody can see, its texts, its
// value, its states, its showing or hiding. A notification is never kept
// back; nor is the tree's shape (widgets made, destroyed, reordered), which
// the bridge keeps for a screen reader that walks it, nor the part's own
// showing and hiding.
bool keptBackWhileHidden(const QWidget *widget, QAccessibleEvent *event)
{
    const Watched *hidden = hiddenPartOf(widget);
    if (!hidden)
        return false;
    const bool showingOrHiding = event->type() == QAccessible::ObjectShow || event->type() == QAccessible::ObjectHide;
    if (!tellsOfItself(event) && !(showingOrHiding && hidden->part != widget))
        return false;
    return !isNotification(event);
}

// Whether an event of a widget that has never shown is kept back: its
// texts, value and states, which nobody can meet before it shows (a card's
// button being made and named, the controls of a tab never chosen). It is
// read as it is once it shows. A widget that has shown and hides again still
// tells them, so that a screen reader that knew it never holds a stale text.
bool keptBackUnshown(const QWidget *widget, QAccessibleEvent *event)
{
    if (!s_unshownQuiet || !tellsOfItself(event))
        return false;
    return !widget->isVisible() && !widget->property(kShownProperty).toBool() && !isNotification(event);
}

// Whether a widget's showing is kept back as it shows with its parent: Qt
// shows a widget's children before it tells of the widget itself, and tells of
// each (a card that comes into view would send one event for every label and
// button in it). A screen reader told of the parent reads what is inside it.
// A notification's showing is what a screen reader says, never kept back (one
// that shows as its window does, or in a window whose own showing came before
// the screen reader listened).
bool shownWithItsParent(const QWidget *widget, QAccessibleEvent *event)
{
    if (!s_unshownQuiet || event->type() != QAccessible::ObjectShow || widget->isWindow() || isNotification(event))
        return false;
    const QWidget *parent = widget->parentWidget();
    return parent && parent->isVisible() && !parent->property(kShowingProperty).toBool();
}

// A window told active while a popup of the app is open over it (the
// desktop hands the window its activation again as a menu opened from the
// keyboard maps): the person is in the menu, and a screen reader would name
// the window right after the menu's first item.
bool activationUnderPopup(const QWidget *widget, QAccessibleEvent *event)
{
    if (event->type() != QAccessible::StateChanged || !widget->isWindow())
        return false;
    const QWidget *popup = QApplication::activePopupWidget();
    if (!popup || popup == widget)
        return false;
    QAccessible::State changed = static_cast<QAccessibleStateChangeEvent *>(event)->changedStates();
    if (!changed.active)
        return false;
    changed.active = false;
    const QAccessible::State none;
    return std::memcmp(&changed, &none, sizeof(QAccessible::State)) == 0;
}

QObject *outOfViewWatcher();

// Whether an event of a widget out of view is kept back: a change of its
// description or enabling while it shows in a window that shows but lies
// wholly outside what its scroll area lets be seen (a card below the shelf's
// visible rows), unless it has the focus. A screen reader has no use for it
// there; a hold that greys every card's button would otherwise tell of each.
// What differs once it comes into view is told then (OutOfViewWatcher).
bool keptBackOutOfView(QWidget *widget, QAccessibleEvent *event)
{
    if (!s_unshownQuiet || widget->isWindow())
        return false;
    const bool enabling = event->type() == QAccessible::StateChanged && onlyEnabling(event);
    if (!enabling && event->type() != QAccessible::DescriptionChanged)
        return false;
    const auto known = s_outOfView.find(widget);
    const bool tracked = known != s_outOfView.end() && known->widget == widget;
    const bool outOfView = !widget->hasFocus() && widget->isVisible() && widget->window()->isVisible()
        && widget->visibleRegion().isEmpty() && !isNotification(event);
    if (!outOfView) {
        // Told now: a screen reader knows it as it is.
        if (tracked && enabling)
            known->enabled = widget->isEnabled();
        else if (tracked)
            known->description = knownOf(widget, true).description;
        return false;
    }
    if (!tracked) {
        s_outOfView.removeIf([](const auto &entry) { return !entry.value().widget; });
        Known before = knownOf(widget, true);
        // (This change has been made: a screen reader knew the other state.
        // A description changed before any enabling is not known: told once
        // the widget comes into view.)
        if (enabling)
            before.enabled = !before.enabled;
        else
            before.description = QString(QChar(0xFFFF));
        s_outOfView.insert(widget, before);
        widget->installEventFilter(outOfViewWatcher());
    }
    return true;
}

bool keptBack(QAccessibleEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(event->object());
    if (!widget || event->child() >= 0)
        return false;
    return keptBackUnshown(widget, event) || shownWithItsParent(widget, event) || keptBackUnderCover(widget, event)
        || keptBackWhileHidden(widget, event) || activationUnderPopup(widget, event) || keptBackOutOfView(widget, event);
}

void markShown(QAccessibleEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(event->object());
    if (!s_unshownQuiet || !widget || event->child() >= 0)
        return;
    const bool showing = event->type() == QAccessible::ObjectShow;
    if (!showing && event->type() != QAccessible::ObjectHide)
        return;
    if (showing && !widget->property(kShownProperty).toBool())
        widget->setProperty(kShownProperty, true);
    if (widget->property(kShowingProperty).toBool() != showing)
        widget->setProperty(kShowingProperty, showing);
}

// A covered notification that spoke: what it said is known.
void learnWhatWasSaid(QAccessibleEvent *event)
{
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

void handle(QAccessibleEvent *event)
{
    markShown(event);
    if (keptBack(event))
        return;
    passPastRules(event);
    learnWhatWasSaid(event);
}

void install()
{
    if (s_installed)
        return;
    s_previous = QAccessible::installUpdateHandler(&handle);
    s_installed = true;
}

// With no part covered or watched the handler steps aside, unless another
// handler was installed after it (which hands events back to it; it then
// passes them on untouched).
void uninstallWhenIdle()
{
    if (!s_installed || s_unshownQuiet || !s_covers.isEmpty() || !s_watched.isEmpty())
        return;
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(s_previous);
    if (current != &handle) {
        QAccessible::installUpdateHandler(current);
        return;
    }
    s_installed = false;
}

// What a widget that showed or hid says besides: a covered one goes on to
// the rest, its enabling last (a screen reader reads the rest when told of
// either); one of a hidden part says its showing or hiding alone (a screen
// reader reads a widget afresh as it shows, and has no use for what a hidden
// one says).
enum class AfterShowing { goOn, stop };

// Tells what differs of a widget a screen reader may know since it was
// covered or its part hid: its showing first, then its texts and value, its
// enabling last.
void tellChanges(const Known &before, const Known &now, AfterShowing afterShowing)
{
    QWidget *widget = now.widget;
    if (now.visible != before.visible) {
        QAccessibleEvent event(widget, now.visible ? QAccessible::ObjectShow : QAccessible::ObjectHide);
        QAccessible::updateAccessibility(&event);
        if (afterShowing == AfterShowing::stop)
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

// Tells, as a widget out of view comes into view (it is painted), what
// differs of its description and enabling since the first change kept back.
class OutOfViewWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            auto *widget = static_cast<QWidget *>(object);
            const auto known = s_outOfView.constFind(widget);
            if (known == s_outOfView.constEnd() || known->widget != widget) {
                widget->removeEventFilter(this);
            } else if (!widget->visibleRegion().isEmpty()) {
                const Known before = *known;
                s_outOfView.erase(known);
                widget->removeEventFilter(this);
                // Only what this rule kept back: its names and value were told.
                Known now = knownOf(widget, true);
                now.name = before.name;
                now.value = before.value;
                tellChanges(before, now, AfterShowing::goOn);
            }
        }
        return QObject::eventFilter(object, event);
    }
};

QObject *outOfViewWatcher()
{
    static OutOfViewWatcher *watcher = new OutOfViewWatcher(qApp);
    return watcher;
}

void forgetCover(const QWidget *part)
{
    s_covers.removeIf([part](const Cover &cover) { return !cover.part || cover.part == part; });
    uninstallWhenIdle();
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
            watched.known.insert(widget, knownHidden(part, widget));
    }
}

void shown(Watched &watched)
{
    if (!watched.quiet)
        return;
    watched.quiet = false;
    const QHash<const QWidget *, Known> known = std::exchange(watched.known, {});
    QWidget *part = watched.part;
    for (const Known &before : known) {
        QWidget *widget = before.widget;
        if (widget && part->isAncestorOf(widget))
            tellChanges(before, knownHidden(part, widget), AfterShowing::stop);
    }
}

// Follows a watched part's showing and hiding (with its window's, too).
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

void cover(QWidget *part, Covering how)
{
    if (!part || isCovered(part))
        return;
    // With no screen reader listening yet (at launch, before Qt's bridge is
    // up) it knows nothing of the part; one that starts meanwhile meets it
    // once the cover is gone.
    Cover cover;
    cover.part = part;
    cover.how = how;
    if (QAccessible::isActive()) {
        if (part->isVisible())
            cover.known.insert(part, knownCovered(part));
        const QList<QWidget *> inside = part->findChildren<QWidget *>();
        for (QWidget *widget : inside) {
            if (!widget->isWindow() && widget->isVisible())
                cover.known.insert(widget, knownCovered(widget));
        }
    }
    cover.partGone = QObject::connect(part, &QObject::destroyed, [part] { forgetCover(part); });
    s_covers.append(cover);
    install();
    if (how == Covering::disables)
        part->setEnabled(false);
}

void uncover(QWidget *part)
{
    if (!part)
        return;
    for (qsizetype index = 0; index < s_covers.size(); ++index) {
        if (s_covers.at(index).part != part)
            continue;
        // Enabled again while still covered: what that changes of each
        // widget in it is told below, as far as it differs.
        if (s_covers.at(index).how == Covering::disables)
            part->setEnabled(true);
        const Cover cover = s_covers.takeAt(index);
        QObject::disconnect(cover.partGone);
        uninstallWhenIdle();
        for (const Known &before : cover.known) {
            if (before.widget)
                tellChanges(before, knownCovered(before.widget), AfterShowing::goOn);
        }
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

void quietWhileHidden(QWidget *part)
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

void quietUntilShown()
{
    if (s_unshownQuiet)
        return;
    s_unshownQuiet = true;
    install();
}

bool isInstalledForTesting()
{
    return s_installed;
}

QAccessible::UpdateHandler nextHandlerForTesting()
{
    return s_previous;
}

QAccessible::UpdateHandler setNextHandlerForTesting(QAccessible::UpdateHandler handler)
{
    return std::exchange(s_previous, handler);
}

} // namespace QuietParts
