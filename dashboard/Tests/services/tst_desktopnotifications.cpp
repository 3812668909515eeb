/*
 * Tests a desktop notification center against a real D-Bus without touching the machine's own bus.
 * Each test starts a private dbus-daemon through PrivateBus. It can register
 * FakeNotificationServer on one connection under the standard notifications name and path, then
 * build a DesktopNotificationCenter on a second connection. The center reports each request
 * through its outcome observer into an Outcome, and the test waits for that before checking what
 * the fake recorded. Requests no server showed go to a fallback installed in init, which records
 * the request, the reason and whether the server reads markup. Tests skip, rather than fail, when
 * dbus-daemon is not on PATH.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "platform/UserNotifications.h"
#include "services/NotificationManager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// A session bus of the test's own: a dbus-daemon that lives as long as the
// object, and connections to it that are closed with it. Its configuration
// names no service folder, so that nothing installed on the machine (a
// desktop's notification daemon) answers in place of the test's own server.
class PrivateBus {
public:
    PrivateBus()
    {
        // With no dbus-daemon on PATH, m_installed stays false and the tests skip. Otherwise the
        // daemon runs in the foreground with its address printed on standard output, and the first
        // line read is the address. A failed start or read leaves m_address empty, so isValid
        // reports false.
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return;
        m_installed = true;
        const QString config = VarnoTest::sourcePath(QStringLiteral("dashboard/Tests/support/private-session-bus.conf"));
        m_daemon.start(daemon,
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(10000))
            return;
        // The loop ends once a whole line is buffered or a wait runs out; in the second case the
        // address read can be empty, which isValid reports as false.
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10000)) {}
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }

    ~PrivateBus()
    {
        // Qt's connectToBus hands back an existing connection when the name is already in use, so
        // each name is dropped here. Without this, the next test row's connection of the same name
        // would be the old one, to a daemon that is gone.
        for (const QString &name : std::as_const(m_connections))
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

    // Kept apart from isValid so that a missing binary skips the test while an installed daemon
    // that printed no address fails it, with its standard error as the message.
    bool isInstalled() const { return m_installed; }
    bool isValid() const { return !m_address.isEmpty(); }
    // Why the bus did not start: what dbus-daemon said.
    QString error() { return QString::fromLocal8Bit(m_daemon.readAllStandardError()); }

    QDBusConnection connect(const QString &name)
    {
        // The name is recorded before connecting, so the destructor releases it even when the
        // connection fails.
        m_connections << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QProcess m_daemon;
    bool m_installed = false;
    QString m_address;
    QStringList m_connections;
};

// The arguments of one Notify call that the tests check; the icon, actions and timeout are not
// kept.
struct NotifyCall {
    QString appName;
    uint replacesId = 0;
    QString summary;
    QString body;
    QVariantMap hints;
};

// What a desktop's notification server answers to Notify: an id, or an error
// when told to refuse.
class FakeNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // Every Notify is appended before the refuse check, so a refused call is still on record for
    // the test to inspect.
    QList<NotifyCall> calls;
    bool refuse = false;
    // Defaults to a server that reads body markup; each test row overwrites it.
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("body-markup")};

public Q_SLOTS:
    QStringList GetCapabilities() { return capabilities; }

    // The unnamed parameters are the icon, actions and expiry timeout of the notifications
    // interface, which the tests do not check.
    uint Notify(const QString &appName, uint replacesId, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &hints, int)
    {
        calls.append(NotifyCall{appName, replacesId, summary, body, hints});
        if (refuse) {
            // Once an error reply is sent through QDBusContext, QtDBus sends that error instead of
            // the slot's return value, so the 0 below never reaches the caller.
            sendErrorReply(QStringLiteral("org.freedesktop.Notifications.Error.Refused"),
                           QStringLiteral("do not disturb"));
            return 0;
        }
        // A fixed id, so the success row can expect exactly 42 in the outcome.
        return 42;
    }
};

// Filled by the center's outcome observer. done releases the wait; id is set only when the server
// accepted the call; error holds the reason otherwise.
struct Outcome {
    bool done = false;
    std::optional<uint> id;
    QString error;
};

} // namespace

// m_fallbacks holds each request and reason given to the fallback, in order, and m_fallbackMarkup
// holds the markup flag of the same call at the same index.
class TestDesktopNotifications : public QObject {
    Q_OBJECT

    QList<std::pair<UNNotificationRequest, QString>> m_fallbacks;
    // What each fallback was told of the server: whether it reads markup.
    QList<bool> m_fallbackMarkup;

private Q_SLOTS:
    void init()
    {
        m_fallbacks.clear();
        m_fallbackMarkup.clear();
        // Runs before each test row. The lambda captures this, which is why cleanup removes it
        // again.
        UserNotifications::setFallback(
            [this](const UNNotificationRequest &request, const QString &reason, bool serverReadsMarkup) {
                m_fallbacks.append({request, reason});
                m_fallbackMarkup.append(serverReadsMarkup);
            });
    }

    // Clears the fallback after each row, so nothing keeps calling into a test object that no
    // longer exists.
    void cleanup() { UserNotifications::setFallback(nullptr); }

    // The Notify call the desktop's server receives, and what happens when no
    // server shows it: the fallback (the tray's message, or the log) gets it.
    void repliesAreChecked_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<QString>("error");
        // What the server says it reads, and what the fallback is told of it.
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<bool>("readsMarkup");
        const QStringList markup{QStringLiteral("body"), QStringLiteral("body-markup")};
        // The error name and message joined by ": ". The outcome is only checked to start with
        // this text, because the name-only ServiceUnknown row has more text after it.
        const QString refused = QStringLiteral("org.freedesktop.Notifications.Error.Refused: do not disturb");

        QTest::newRow("shown by the server") << true << false << QString() << markup << true;
        QTest::newRow("no notification server")
            << false << false << QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") << markup << true;
        QTest::newRow("server refuses") << true << true << refused << markup << true;
        // Differs from the row above only in lacking "body-markup", so the fallback must be told
        // false.
        QTest::newRow("server that shows text refuses")
            << true << true << refused << QStringList{QStringLiteral("body")} << false;
    }

    void repliesAreChecked()
    {
        QFETCH(bool, server);
        QFETCH(bool, refuse);
        QFETCH(QString, error);
        QFETCH(QStringList, capabilities);
        QFETCH(bool, readsMarkup);

        // Each row gets a fresh daemon, so no registration from an earlier row is left on the bus.
        PrivateBus bus;
        if (!bus.isInstalled())
            QSKIP("dbus-daemon is missing (Debian package dbus; scripts/setup.sh installs it): no private session bus");
        QVERIFY2(bus.isValid(), qPrintable(bus.error()));
        FakeNotificationServer fake;
        fake.refuse = refuse;
        fake.capabilities = capabilities;
        // The server gets its own connection, so the center's call has to travel through the
        // daemon to reach it.
        if (server) {
            QDBusConnection serverConnection = bus.connect(QStringLiteral("varno-test-server"));
            QVERIFY(serverConnection.isConnected());
            QVERIFY(serverConnection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                                    QDBusConnection::ExportAllSlots));
            QVERIFY(serverConnection.registerService(QStringLiteral("org.freedesktop.Notifications")));
        }

        DesktopNotificationCenter center(bus.connect(QStringLiteral("varno-test-client")));
        Outcome outcome;
        center.setOutcomeObserver([&outcome](const UNNotificationRequest &, std::optional<uint> id, const QString &why) {
            outcome.done = true;
            outcome.id = id;
            outcome.error = why;
        });
        // Five updates with four names. The body names three and adds "2 more", that is 5 − 3, so
        // the remainder comes from the count and not the list length, which would give 4 − 3 = 1.
        const UNNotificationRequest request = NotificationManager::updatesReadyRequest(5,
                                                                                       {QStringLiteral("Alpha"),
                                                                                        QStringLiteral("Beta"),
                                                                                        QStringLiteral("Gamma"),
                                                                                        QStringLiteral("Delta")});
        center.add(request);
        // The Notify call is asynchronous, so the outcome arrives only once the event loop runs
        // inside waitUntil.
        QVERIFY(VarnoTest::waitUntil([&] { return outcome.done; }, 20s));

        if (server) {
            QCOMPARE(fake.calls.size(), 1);
            const NotifyCall &call = fake.calls.first();
            QCOMPARE(call.appName, QStringLiteral("VARNO Workshop"));
            // 0 asks the server for a new notification rather than replacing an earlier one.
            QCOMPARE(call.replacesId, 0u);
            QCOMPARE(call.summary, QStringLiteral("VARNO \u2014 5 updates ready"));
            QCOMPARE(call.body, QStringLiteral("Brusk is standing by. Alpha, Beta, Gamma and 2 more."));
            QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("org.varno.workshop"));
            QCOMPARE(call.hints.value(QStringLiteral("x-varno-identifier")).toString(), request.identifier);
        }
        // On success the id reaches the observer and the fallback stays untouched. On failure the
        // observer gets no id, and the fallback gets the same request with exactly the reason the
        // observer saw.
        if (error.isEmpty()) {
            QCOMPARE(outcome.id, std::optional<uint>(42));
            QVERIFY(m_fallbacks.isEmpty());
        } else {
            QVERIFY(!outcome.id);
            QVERIFY2(outcome.error.startsWith(error), qPrintable(outcome.error));
            QCOMPARE(m_fallbacks.size(), 1);
            QCOMPARE(m_fallbacks.first().first, request);
            QCOMPARE(m_fallbacks.first().second, outcome.error);
            QCOMPARE(m_fallbackMarkup.first(), readsMarkup);
        }
    }

    // The body names apps from the library: a server that reads markup in
    // it gets it escaped, so that a name shows as written; one that does not
    // gets it as it is.
    void namesReachTheServerAsText_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");
        // A name carrying tags, a quoted attribute and an ampersand. In the markup row every <, >,
        // " and & becomes an entity; in the text row the name arrives unchanged.
        const QString name = QStringLiteral("<a href=\"file:///etc/passwd\">Pocketloom</a><b> & co</b>");
        QTest::newRow("a server that reads markup")
            << QStringList{QStringLiteral("body"), QStringLiteral("body-markup")}
            << QStringLiteral("Brusk is standing by. &lt;a href=&quot;file:///etc/passwd&quot;&gt;Pocketloom&lt;/a&gt;"
                              "&lt;b&gt; &amp; co&lt;/b&gt;, Beta.");
        QTest::newRow("a server that shows text")
            << QStringList{QStringLiteral("body")}
            << QStringLiteral("Brusk is standing by. ") + name + QStringLiteral(", Beta.");
    }

    void namesReachTheServerAsText()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        PrivateBus bus;
        if (!bus.isInstalled())
            QSKIP("dbus-daemon is missing (Debian package dbus; scripts/setup.sh installs it): no private session bus");
        QVERIFY2(bus.isValid(), qPrintable(bus.error()));
        FakeNotificationServer fake;
        fake.capabilities = capabilities;
        QDBusConnection serverConnection = bus.connect(QStringLiteral("varno-test-server"));
        QVERIFY(serverConnection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                                QDBusConnection::ExportAllSlots));
        QVERIFY(serverConnection.registerService(QStringLiteral("org.freedesktop.Notifications")));
        DesktopNotificationCenter center(bus.connect(QStringLiteral("varno-test-client")));
        Outcome outcome;
        center.setOutcomeObserver([&outcome](const UNNotificationRequest &, std::optional<uint> id, const QString &why) {
            outcome.done = true;
            outcome.id = id;
            outcome.error = why;
        });
        const QString name = QStringLiteral("<a href=\"file:///etc/passwd\">Pocketloom</a><b> & co</b>");
        // Two updates and two names, so the body lists both, joined by ", ", with no "and N more"
        // part.
        center.add(NotificationManager::updatesReadyRequest(2, {name, QStringLiteral("Beta")}));
        QVERIFY(VarnoTest::waitUntil([&] { return outcome.done; }, 20s));
        QCOMPARE(outcome.id, std::optional<uint>(42));
        QCOMPARE(fake.calls.size(), 1);
        QCOMPARE(fake.calls.first().body, body);
    }

    // The bus starts no service of the machine's: the only name it can
    // activate is its own.
    void thePrivateBusActivatesNothing()
    {
        PrivateBus bus;
        if (!bus.isInstalled())
            QSKIP("dbus-daemon is missing (Debian package dbus; scripts/setup.sh installs it): no private session bus");
        QVERIFY2(bus.isValid(), qPrintable(bus.error()));
        QDBusConnection connection = bus.connect(QStringLiteral("varno-test-client"));
        // The names this bus can start on demand. Only the bus's own name is expected, which shows
        // its configuration gives it no service folder.
        const QDBusReply<QStringList> names = connection.interface()->activatableServiceNames();
        QVERIFY2(names.isValid(), qPrintable(names.error().message()));
        QCOMPARE(names.value(), QStringList{QStringLiteral("org.freedesktop.DBus")});
    }

    void noBusGoesStraightToTheFallback()
    {
        VarnoTest::LogCapture log;
        // A connection object under a name that was never connected is not connected, so add
        // reports to the fallback at once, with no wait needed.
        DesktopNotificationCenter center(QDBusConnection(QStringLiteral("varno-test-no-such-connection")));
        const UNNotificationRequest request = NotificationManager::updatesReadyRequest(1, {QStringLiteral("Alpha")});
        center.add(request);
        QCOMPARE(m_fallbacks.size(), 1);
        QCOMPARE(m_fallbacks.first().second, QStringLiteral("no session bus"));

        // Without a fallback the notification is logged, whole.
        UserNotifications::setFallback(nullptr);
        // With no fallback installed, this add is logged.
        center.add(request);
        // The expected count is 2, so the first add, which went to the fallback, was logged as
        // well.
        QCOMPARE(log.countStartingWith(QStringLiteral("notification not shown by the desktop (no session bus): "
                                                      "VARNO \u2014 1 update ready \u2014 Brusk is standing by. Alpha.")),
                 2);
    }
};

VARNO_TEST_CLASS(TestDesktopNotifications)
#include "tst_desktopnotifications.moc"
