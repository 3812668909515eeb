/*
 * Holds the process-wide notification centre and fallback handler, and sends notifications over
 * D-Bus to the desktop's notification service. DesktopNotificationCenter::add asks the server for
 * its capabilities, then notify() sends Notify with a body escaped only for servers that read
 * markup. Every failure on that path (no bus, a D-Bus error, no reply in time) goes through
 * deliverToFallback, which logs it and hands it to the fallback handler.
 * RecordingNotificationCenter only records requests and authorisation options under its own mutex,
 * for tests.
 */
#include "platform/UserNotifications.h"

#include "base/Logging.h"
#include "platform/PlainText.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMutexLocker>
#include <QVariantMap>

namespace {

// Guards both currentCenter and fallbackHandler; neither is read or written without it.
QMutex centerMutex;
std::shared_ptr<UserNotificationCenter> currentCenter;
UserNotifications::FallbackHandler fallbackHandler;

} // namespace

namespace UserNotifications {

// Builds the desktop centre on first use, and again after setCurrent(nullptr). The shared_ptr
// keeps a centre alive for a caller even if another thread replaces it.
std::shared_ptr<UserNotificationCenter> current()
{
    QMutexLocker lock(&centerMutex);
    if (!currentCenter)
        currentCenter = std::make_shared<DesktopNotificationCenter>();
    return currentCenter;
}

void setCurrent(std::shared_ptr<UserNotificationCenter> center)
{
    QMutexLocker lock(&centerMutex);
    currentCenter = std::move(center);
}

void setFallback(FallbackHandler handler)
{
    QMutexLocker lock(&centerMutex);
    fallbackHandler = std::move(handler);
}

// The handler is copied under the lock and called outside it, because QMutex is not recursive: a
// handler that called setFallback or current() under the lock would deadlock. The log line is
// written whether or not a handler is set.
void deliverToFallback(const UNNotificationRequest &request, const QString &reason, bool serverReadsMarkup)
{
    FallbackHandler handler;
    {
        QMutexLocker lock(&centerMutex);
        handler = fallbackHandler;
    }
    qCWarning(lcVarno).noquote() << "notification not shown by the desktop (" + reason + "):"
                                 << request.content.title + QStringLiteral(" \u2014 ") + request.content.body;
    if (handler)
        handler(request, reason, serverReadsMarkup);
}

// For example, "a<b & c" becomes "a&lt;b &amp; c".
QString markupEscaped(const QString &body)
{
    return body.toHtmlEscaped();
}

} // namespace UserNotifications

void DesktopNotificationCenter::requestAuthorization(int, AuthorizationHandler handler)
{
    // The desktop's notification service asks nobody; the user silences apps
    // in the desktop's own settings.
    if (handler)
        handler(true, std::nullopt);
}

DesktopNotificationCenter::DesktopNotificationCenter()
    : DesktopNotificationCenter(QDBusConnection::sessionBus())
{
}

DesktopNotificationCenter::DesktopNotificationCenter(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

// An empty function is stored as nullptr, so the callbacks only test the pointer. Each add()
// copies the pointer, so a later call here does not change the observer of an add already in
// flight.
void DesktopNotificationCenter::setOutcomeObserver(Outcome observer)
{
    m_observer = observer ? std::make_shared<Outcome>(std::move(observer)) : nullptr;
}

QString DesktopNotificationCenter::bodyFor(const QString &body, const QStringList &capabilities)
{
    return readsMarkup(capabilities) ? UserNotifications::markupEscaped(body) : body;
}

bool DesktopNotificationCenter::readsMarkup(const QStringList &capabilities)
{
    // A server that parses markup in the body says so ("body-markup"); one
    // that does not shows the body as it is written.
    return capabilities.contains(QStringLiteral("body-markup"));
}

void DesktopNotificationCenter::add(const UNNotificationRequest &request)
{
    const std::shared_ptr<Outcome> observer = m_observer;
    // Without a connected bus nothing is asked, so the fallback gets the default serverReadsMarkup
    // of true.
    if (!m_bus.isConnected()) {
        const QString why = QStringLiteral("no session bus");
        UserNotifications::deliverToFallback(request, why);
        if (observer)
            (*observer)(request, std::nullopt, why);
        return;
    }
    // The body holds names from the library: it is sent as text, escaped for
    // a server that reads markup in it. Which servers do is asked first.
    QDBusMessage capabilities = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                               QStringLiteral("/org/freedesktop/Notifications"),
                                                               QStringLiteral("org.freedesktop.Notifications"),
                                                               QStringLiteral("GetCapabilities"));
    // The watcher has no parent and frees itself with deleteLater once it has finished. Because
    // the watcher is also the connection's context, the lambda runs on the thread that called
    // add().
    auto *asking = new QDBusPendingCallWatcher(m_bus.asyncCall(capabilities, replyTimeoutMs));
    // The lambdas capture copies of the bus, the request and the observer, never this. A reply is
    // therefore still handled after the centre has been replaced or destroyed.
    QDBusConnection bus = m_bus;
    QObject::connect(asking, &QDBusPendingCallWatcher::finished, asking,
                     [bus, request, observer](QDBusPendingCallWatcher *finished) {
                         finished->deleteLater();
                         const QDBusPendingReply<QStringList> reply = *finished;
                         // No answer (no server, or one that does not say):
                         // escaped, the safe side.
                         const QStringList known = reply.isError() ? QStringList{QStringLiteral("body-markup")}
                                                                   : reply.value();
                         const bool markup = readsMarkup(known);
                         const auto failed = [request, observer, markup](const QString &why) {
                             UserNotifications::deliverToFallback(request, why, markup);
                             if (observer)
                                 (*observer)(request, std::nullopt, why);
                         };
                         // The fallback is told whether this server reads markup, so it can show
                         // the body as the server would.
                         notify(bus, request, bodyFor(request.content.body, known), observer, failed);
                     });
}

void DesktopNotificationCenter::notify(QDBusConnection bus, const UNNotificationRequest &request, const QString &body,
                                       std::shared_ptr<Outcome> observer, std::function<void(const QString &why)> failed)
{
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.varno.workshop"));
    hints.insert(QStringLiteral("x-varno-identifier"), request.identifier);
    hints.insert(QStringLiteral("x-varno-thread"), request.content.threadIdentifier);
    hints.insert(QStringLiteral("x-varno-category"), request.content.categoryIdentifier);
    if (request.content.defaultSound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("/org/freedesktop/Notifications"),
                                                       QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("Notify"));
    // Notify takes, in order: the app name, replaces_id 0 (a new notification), no icon, the
    // summary, the body, no actions, the hints, and an expire timeout of -1 (the server's
    // default).
    call << QStringLiteral("VARNO Workshop") << 0u << QString() << request.content.title << body << QStringList()
         << hints << -1;
    // The reply is the service's id for the notification, or an error (no
    // notification server on the bus, a refusal, no answer in time).
    const QDBusPendingCall pending = bus.asyncCall(call, replyTimeoutMs);
    auto *watcher = new QDBusPendingCallWatcher(pending);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [request, observer, failed](QDBusPendingCallWatcher *finished) {
                         finished->deleteLater();
                         const QDBusPendingReply<uint> reply = *finished;
                         if (reply.isError()) {
                             const QDBusError error = reply.error();
                             // The reason joins the D-Bus error's name and message, passed through
                             // PlainText::prefixCharacters with 300, so a long server message does
                             // not flood the log.
                             failed(PlainText::prefixCharacters(error.name() + QStringLiteral(": ") + error.message(),
                                                                300));
                             return;
                         }
                         // Only a successful reply reaches the observer with an id and an empty
                         // error.
                         if (observer)
                             (*observer)(request, reply.value(), QString());
                     });
}

// Records the options even when an error is set. Authorisation is granted exactly when no error is
// set, and the handler runs outside the lock.
void RecordingNotificationCenter::requestAuthorization(int options, AuthorizationHandler handler)
{
    std::optional<QString> error;
    {
        QMutexLocker lock(&m_mutex);
        m_authorizationRequests.append(options);
        error = m_authorizationError;
    }
    if (handler)
        handler(!error, error);
}

// Only records the request: no fallback, log line or observer is involved.
void RecordingNotificationCenter::add(const UNNotificationRequest &request)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append(request);
}

void RecordingNotificationCenter::setAuthorizationError(std::optional<QString> error)
{
    QMutexLocker lock(&m_mutex);
    m_authorizationError = std::move(error);
}

// Returns a copy taken under the lock, so a caller can read it while other threads keep adding.
QList<UNNotificationRequest> RecordingNotificationCenter::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

QList<int> RecordingNotificationCenter::authorizationRequests() const
{
    QMutexLocker lock(&m_mutex);
    return m_authorizationRequests;
}
