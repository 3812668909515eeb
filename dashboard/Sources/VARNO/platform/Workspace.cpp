/*
 * Holds the one workspace backend the whole process shares, and its desktop and recording
 * implementations. shared() builds a DesktopWorkspace on first use; setShared() swaps it out, and
 * setSystemSettingsHandler() stores the callback that DesktopWorkspace::open() calls for System
 * Settings links. Both are read and written under one mutex, so any thread may call them.
 * DesktopWorkspace hands addresses to QDesktopServices, reveals files through the FileManager1
 * D-Bus service (else opens their folder), and starts an application only through its bundle's
 * Info.plist. RecordingWorkspace appends each request to lists under its own mutex, to be read
 * back afterwards.
 */
#include "platform/Workspace.h"

#include "base/Logging.h"
#include "platform/PropertyList.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMutexLocker>
#include <QProcess>
#include <QWindow>

namespace {

// One mutex guards both the shared backend and the System Settings handler, so a reader on any
// thread sees a whole value of each.
QMutex workspaceMutex;
std::shared_ptr<WorkspaceBackend> sharedWorkspace;
// Empty until set: with no handler, open() logs a System Settings link and reports it as not
// opened.
std::function<bool(const QUrl &)> systemSettingsHandler;

void openFolderOf(const QUrl &fileUrl)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(fileUrl.toLocalFile()).absolutePath()));
}

} // namespace

namespace Workspace {

std::shared_ptr<WorkspaceBackend> shared()
{
    QMutexLocker lock(&workspaceMutex);
    // Built on the first request, so a backend set with setShared() beforehand means no desktop
    // one is made; after setShared(nullptr) the next call builds a fresh one.
    if (!sharedWorkspace)
        sharedWorkspace = std::make_shared<DesktopWorkspace>();
    // The caller gets its own reference: a backend replaced meanwhile by setShared() stays alive
    // for as long as any caller still holds it.
    return sharedWorkspace;
}

void setShared(std::shared_ptr<WorkspaceBackend> workspace)
{
    QMutexLocker lock(&workspaceMutex);
    sharedWorkspace = std::move(workspace);
}

void setSystemSettingsHandler(std::function<bool(const QUrl &)> handler)
{
    QMutexLocker lock(&workspaceMutex);
    systemSettingsHandler = std::move(handler);
}

bool isSystemSettingsUrl(const QUrl &url)
{
    return url.scheme() == QLatin1String("x-apple.systempreferences");
}

bool systemSettingsAvailable()
{
#ifdef Q_OS_MACOS
    return true;
#else
    return false;
#endif
}

QString systemSettingsUnavailableReason()
{
    return QStringLiteral("System Settings panes exist only on macOS; this desktop has none to open.");
}

} // namespace Workspace

// ---------------------------------------------------------------------------
// DesktopWorkspace

bool DesktopWorkspace::open(const QUrl &url)
{
    // An invalid address, or one with no scheme such as a bare path, is refused rather than
    // guessed at.
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    if (Workspace::isSystemSettingsUrl(url)) {
        // The handler is copied out under the lock and called after it is released: QMutex is not
        // recursive, so a handler that calls setSystemSettingsHandler() or shared() would
        // otherwise lock itself out.
        std::function<bool(const QUrl &)> handler;
        {
            QMutexLocker lock(&workspaceMutex);
            handler = systemSettingsHandler;
        }
        if (handler)
            return handler(url);
        qCInfo(lcVarno).noquote() << "System Settings are not available on this system:" << url.toString();
        return false;
    }
    // Whatever QDesktopServices reports is the answer.
    return QDesktopServices::openUrl(url);
}

void DesktopWorkspace::activateFileViewerSelecting(const QList<QUrl> &fileUrls)
{
    if (fileUrls.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there is no one to ask; only the first file's folder is opened.
    if (!bus.isConnected()) {
        openFolderOf(fileUrls.first());
        return;
    }
    QStringList uris;
    for (const QUrl &url : fileUrls)
        uris.append(url.toString(QUrl::FullyEncoded));
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    // ShowItems takes the URI list and a startup id; the empty string passes no startup id.
    call << uris << QString();
    // Sent without waiting, with a 5000 ms timeout, so the GUI is never held up by a slow or
    // absent file manager; the watcher has no parent and deletes itself once finished.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    // The lambda keeps its own copy of the first URL: the caller's list may be gone by the time
    // the reply arrives.
    const QUrl first = fileUrls.first();
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, first] {
        // No file manager service: open the folder that holds the file.
        if (watcher->isError())
            openFolderOf(first);
        watcher->deleteLater();
    });
}

std::optional<QString> DesktopWorkspace::launchableExecutable(const QString &applicationPath)
{
    // Only a bundle is opened, never a file as it stands: a path that names
    // an executable file directly would run whatever that file holds.
    const QFileInfo info(applicationPath);
    // A plain file, executable or not, is no bundle and gets nothing.
    if (!info.isDir())
        return std::nullopt;
    // Links and ".." resolved; empty when the folder does not exist. This resolved path is what
    // the executable's location is checked against below.
    const QString bundle = info.canonicalFilePath();
    if (bundle.isEmpty())
        return std::nullopt;
    const auto parsed = PropertyList::parseFile(bundle + QStringLiteral("/Contents/Info.plist"));
    if (!parsed.ok())
        return std::nullopt;
    const QString name = parsed.value.toMap().value(QStringLiteral("CFBundleExecutable")).toString();
    // A name with a slash, such as "../../bin/sh", would reach outside Contents/MacOS.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return std::nullopt;
    const QFileInfo executable(bundle + QStringLiteral("/Contents/MacOS/") + name);
    if (!executable.isFile() || !executable.isExecutable())
        return std::nullopt;
    // A link that leads out of the bundle is a file elsewhere, not the
    // bundle's executable.
    const QString resolved = executable.canonicalFilePath();
    // The trailing slash matters: for the bundle "/Apps/X.app", a file resolved to
    // "/Apps/X.app2/run" starts with "/Apps/X.app" but not with "/Apps/X.app/".
    if (resolved.isEmpty() || !resolved.startsWith(bundle + QLatin1Char('/')))
        return std::nullopt;
    return executable.absoluteFilePath();
}

void DesktopWorkspace::openApplication(const QUrl &applicationUrl)
{
    const QString path = applicationUrl.toLocalFile();
    const auto executable = launchableExecutable(path);
    if (!executable) {
        qCInfo(lcVarno).noquote() << "can't open the application at" << path << "(no executable named by its Info.plist)";
        return;
    }
    // Runs the executable with no arguments, in the folder that holds the bundle; whether it
    // started is not checked.
    QProcess::startDetached(*executable, {}, QFileInfo(path).absolutePath());
}

void DesktopWorkspace::activateApplication()
{
    // A process without a GUI application has no windows to bring forward.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    // The first of the app's own visible windows, in the order they were made;
    // popups and tool tips are no windows of the app's in this sense.
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (!window->isVisible())
            continue;
        const Qt::WindowType type = window->type();
        if (type != Qt::Window && type != Qt::Dialog)
            continue;
        window->raise();
        // Activation is asked of the window system, which may refuse it.
        window->requestActivate();
        return;
    }
}

// ---------------------------------------------------------------------------
// RecordingWorkspace

bool RecordingWorkspace::open(const QUrl &url)
{
    QMutexLocker lock(&m_mutex);
    // Every call is kept, in order, and answered with the result set by setOpenResult(), true
    // until then.
    m_opened.append(url);
    return m_openResult;
}

void RecordingWorkspace::activateFileViewerSelecting(const QList<QUrl> &fileUrls)
{
    QMutexLocker lock(&m_mutex);
    // One entry per call: the files asked for together stay together, an empty list included.
    m_revealed.append(fileUrls);
}

void RecordingWorkspace::openApplication(const QUrl &applicationUrl)
{
    QMutexLocker lock(&m_mutex);
    m_applications.append(applicationUrl);
}

void RecordingWorkspace::activateApplication()
{
    QMutexLocker lock(&m_mutex);
    ++m_activations;
}

int RecordingWorkspace::activations() const
{
    QMutexLocker lock(&m_mutex);
    return m_activations;
}

void RecordingWorkspace::setOpenResult(bool result)
{
    QMutexLocker lock(&m_mutex);
    m_openResult = result;
}

QList<QUrl> RecordingWorkspace::openedUrls() const
{
    QMutexLocker lock(&m_mutex);
    // A copy, taken under the lock, so the caller reads it without racing further calls.
    return m_opened;
}

QList<QList<QUrl>> RecordingWorkspace::revealed() const
{
    QMutexLocker lock(&m_mutex);
    return m_revealed;
}

QList<QUrl> RecordingWorkspace::openedApplications() const
{
    QMutexLocker lock(&m_mutex);
    return m_applications;
}
