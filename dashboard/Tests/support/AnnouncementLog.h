#pragma once

#include "kit/Announcer.h"

#include <QAccessible>
#include <QObject>
#include <QPointer>
#include <QStringList>

// What an announcer said to a screen reader while a log was open, in order,
// as assistive technology meets it at that moment: each entry is the name
// of the announcer's notification when it came into view (an announcer that
// is no notification, or whose name is not the sentence, records that
// instead, and the test fails on it).
class AnnouncementLog {
public:
    explicit AnnouncementLog(Announcer *announcer)
        : m_announcer(announcer)
    {
        if (!announcer)
            return;
        m_connection = QObject::connect(announcer, &Announcer::announced, announcer, [this](const QString &text) {
            // The notification that said it: the announcer, or its second.
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(m_announcer->lastVoiceForTesting());
            if (!iface)
                m_said.append(QStringLiteral("(no accessible interface) ") + text);
            else if (iface->role() != QAccessible::Notification)
                m_said.append(QStringLiteral("(not a notification) ") + text);
            else
                m_said.append(iface->text(QAccessible::Name));
        });
    }
    ~AnnouncementLog() { QObject::disconnect(m_connection); }
    AnnouncementLog(const AnnouncementLog &) = delete;
    AnnouncementLog &operator=(const AnnouncementLog &) = delete;

    const QStringList &said() const { return m_said; }
    void clear() { m_said.clear(); }

private:
    QPointer<Announcer> m_announcer;
    QMetaObject::Connection m_connection;
    QStringList m_said;
};
