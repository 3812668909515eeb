#pragma once

#include "kit/QuietParts.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <iterator>

// The accessibility events the app sends while a log is open, as a screen
// reader's bridge gets them, each with what its object says at that moment
// (name, description, value, state). Qt hands events to a log only while
// accessibility is active, which takes a platform with a bridge and an
// accessibility bus (the accessibility suites run on one); isActive() says
// whether it is. One log at a time.
//
// A re-send is an event that tells of a change that did not happen: a name,
// description or value event whose text is the one the object had at its
// previous event, a state event whose changed states hold what they held at
// the object's previous event, a showing event for an object shown since its
// previous one. An announcement (a notification shown again with a new
// sentence) is what a listener hears, never a re-send; the same sentence
// shown again is.
//
// An unseen event tells of a widget whose window does not show (not yet, or
// no more): its texts, value, states or showing, which nobody can meet. Its
// hiding is the tree's shape, and what the app says without moving the
// focus is heard wherever it comes from; neither is unseen.
class AccessibilityEventLog {
public:
    struct Seen {
        QString name;
        QString description;
        QString value;
        QAccessible::State state;
        bool shown = false;
        QString shownName; // the name it had when last shown
    };

    // It records what passes the app's own rules for what a screen reader is
    // told (kit/QuietParts): beneath them when they are in force, else where
    // they will hand events on once they are.
    AccessibilityEventLog()
    {
        Q_ASSERT(!s_current);
        s_current = this;
        if (QuietParts::isInstalledForTesting())
            m_previous = QuietParts::setNextHandlerForTesting(&AccessibilityEventLog::handle);
        else
            m_previous = QAccessible::installUpdateHandler(&AccessibilityEventLog::handle);
    }
    ~AccessibilityEventLog()
    {
        if (QuietParts::isInstalledForTesting() && QuietParts::nextHandlerForTesting() == &AccessibilityEventLog::handle) {
            QuietParts::setNextHandlerForTesting(m_previous);
        } else {
            const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(m_previous);
            if (current != &AccessibilityEventLog::handle)
                QAccessible::installUpdateHandler(current);
        }
        s_current = nullptr;
    }
    AccessibilityEventLog(const AccessibilityEventLog &) = delete;
    AccessibilityEventLog &operator=(const AccessibilityEventLog &) = delete;

    static bool isActive() { return QAccessible::isActive(); }

    // Every event since the log opened (or was cleared), one line each:
    // "<event> <class> '<name>'".
    const QStringList &events() const { return m_events; }
    // The re-sends among them, one line each, saying what was sent again.
    const QStringList &resends() const { return m_resends; }
    // The unseen among them, one line each.
    const QStringList &unseen() const { return m_unseen; }
    // The events of the widgets inside a part that did not show when they
    // were sent (in a window that shows), besides their hiding.
    QStringList hiddenWithin(const QWidget *part) const
    {
        QStringList hidden;
        for (qsizetype index = 0; index < m_events.size(); ++index) {
            const auto *widget = qobject_cast<const QWidget *>(m_objects.at(index).data());
            if (part && widget && m_hiddenAt.at(index) && part->isAncestorOf(widget))
                hidden.append(m_events.at(index));
        }
        return hidden;
    }
    // What each notification that showed says now, in the order they
    // showed: a screen reader reads a notification's sentence when it gets
    // to its event, a while after it was sent.
    QStringList notificationsReadNow() const
    {
        QStringList read;
        for (qsizetype index = 0; index < m_events.size(); ++index) {
            QObject *object = m_objects.at(index).data();
            if (!object || !m_events.at(index).startsWith(QLatin1String("show ")))
                continue;
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
            if (iface && iface->role() == QAccessible::Notification)
                read.append(iface->text(QAccessible::Name));
        }
        return read;
    }
    // The events of a widget and of the widgets inside it (while they live).
    QStringList eventsWithin(const QWidget *part) const
    {
        QStringList within;
        for (qsizetype index = 0; index < m_events.size(); ++index) {
            const auto *widget = qobject_cast<const QWidget *>(m_objects.at(index).data());
            if (part && widget && (widget == part || part->isAncestorOf(widget)))
                within.append(m_events.at(index));
        }
        return within;
    }
    void clear()
    {
        m_events.clear();
        m_objects.clear();
        m_hiddenAt.clear();
        m_resends.clear();
        m_unseen.clear();
    }

private:
    static void handle(QAccessibleEvent *event)
    {
        if (s_current)
            s_current->record(event);
    }

    static QString eventName(QAccessible::Event type)
    {
        switch (type) {
        case QAccessible::NameChanged:
            return QStringLiteral("name");
        case QAccessible::DescriptionChanged:
            return QStringLiteral("description");
        case QAccessible::ValueChanged:
            return QStringLiteral("value");
        case QAccessible::StateChanged:
            return QStringLiteral("state");
        case QAccessible::ObjectShow:
            return QStringLiteral("show");
        case QAccessible::ObjectHide:
            return QStringLiteral("hide");
        case QAccessible::Focus:
            return QStringLiteral("focus");
        default:
            return QStringLiteral("event 0x") + QString::number(int(type), 16);
        }
    }

    void record(QAccessibleEvent *event)
    {
        QAccessibleInterface *iface = event->accessibleInterface();
        QObject *object = event->object();
        if (!iface || !iface->isValid())
            return;
        Seen now;
        now.name = iface->text(QAccessible::Name);
        now.description = iface->text(QAccessible::Description);
        now.value = iface->text(QAccessible::Value);
        now.state = iface->state();
        const QString className = object ? QString::fromLatin1(object->metaObject()->className()) : QStringLiteral("?");
        const QString line = eventName(event->type()) + QLatin1Char(' ') + className + QStringLiteral(" '") + now.name
            + QLatin1Char('\'');
        m_events.append(line);
        m_objects.append(object);

        // An object is known by its pointer (and a child of its interface,
        // a list's row, by its index) until it is destroyed.
        const Key key{object ? static_cast<const void *>(object) : static_cast<const void *>(iface), event->child()};
        if (object && !m_watched.contains(object)) {
            m_watched.insert(object);
            QObject::connect(object, &QObject::destroyed, &m_context, [this, object] {
                m_watched.remove(object);
                for (auto it = m_seen.begin(); it != m_seen.end();)
                    it = it.key().first == object ? m_seen.erase(it) : std::next(it);
            });
        }
        const auto before = m_seen.constFind(key);
        const bool known = before != m_seen.constEnd();
        const bool notification = iface->role() == QAccessible::Notification;
        now.shown = known ? before->shown : !now.state.invisible;
        const auto *widget = qobject_cast<const QWidget *>(object);
        const bool telling = event->type() == QAccessible::NameChanged
            || event->type() == QAccessible::DescriptionChanged || event->type() == QAccessible::ValueChanged
            || event->type() == QAccessible::StateChanged || event->type() == QAccessible::ObjectShow;
        if (widget && telling && !notification && !widget->window()->isVisible())
            m_unseen.append(line + QStringLiteral(": its window does not show"));
        m_hiddenAt.append(widget && telling && !notification && event->type() != QAccessible::ObjectShow
                          && widget->window()->isVisible() && !widget->isVisible());
        now.shownName = known ? before->shownName : QString();
        switch (event->type()) {
        case QAccessible::NameChanged:
            if (known && before->name == now.name)
                m_resends.append(line + QStringLiteral(": the name again"));
            break;
        case QAccessible::DescriptionChanged:
            if (known && before->description == now.description)
                m_resends.append(line + QStringLiteral(": the description again, '") + now.description
                                 + QLatin1Char('\''));
            break;
        case QAccessible::ValueChanged:
            if (known && before->value == now.value)
                m_resends.append(line + QStringLiteral(": the value again, '") + now.value + QLatin1Char('\''));
            break;
        case QAccessible::StateChanged: {
            const QAccessible::State changed = static_cast<QAccessibleStateChangeEvent *>(event)->changedStates();
            if (known && changed.disabled && before->state.disabled == now.state.disabled)
                m_resends.append(line + QStringLiteral(": enabled or disabled again"));
            if (known && changed.checked && before->state.checked == now.state.checked)
                m_resends.append(line + QStringLiteral(": checked or unchecked again"));
            break;
        }
        case QAccessible::ObjectShow:
            // A notification shown again says its sentence again: a re-send
            // when the sentence is the one it said last.
            if (known && before->shown && (!notification || before->shownName == now.name))
                m_resends.append(line + QStringLiteral(": shown again"));
            now.shown = true;
            now.shownName = now.name;
            break;
        case QAccessible::ObjectHide:
            now.shown = false;
            break;
        default:
            break;
        }
        m_seen.insert(key, now);
    }

    using Key = QPair<const void *, int>;
    inline static AccessibilityEventLog *s_current = nullptr;
    QAccessible::UpdateHandler m_previous = nullptr;
    QHash<Key, Seen> m_seen;
    QSet<QObject *> m_watched;
    // Ends the watching of destroyed objects with the log.
    QObject m_context;
    QStringList m_events;
    QList<QPointer<QObject>> m_objects; // each event's object
    QList<bool> m_hiddenAt;             // each event's: sent by a widget hidden in a shown window
    QStringList m_resends;
    QStringList m_unseen;
};
