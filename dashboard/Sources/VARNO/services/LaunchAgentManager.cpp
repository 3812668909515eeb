#include "services/LaunchAgentManager.h"

#include "base/Logging.h"
#include "platform/ToolRunner.h"
#include "platform/UserDefaults.h"
#include "platform/VarnoPaths.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

const QString kLaunchctl = QStringLiteral("/bin/launchctl");
// launchctl answers at once; a hung one must not hold up the app's start.
constexpr auto kLaunchctlTimeout = std::chrono::seconds(10);

// Stores a setting that the system's registrations follow (the login item,
// the scan agent): true when the settings file keeps it. Each start makes the
// registrations agree with the file, so a change the file can't keep would be
// undone at the next start; then the registration is left as it is, and this
// run's settings go back to what they held, so that the settings, the file
// and the registration still say the same.
bool storeFollowed(const QString &key, bool value)
{
    const auto defaults = UserDefaults::open();
    const QVariant before = defaults->value(key);
    if (defaults->setValue(key, value))
        return true;
    if (before.isValid())
        defaults->setValue(key, before);
    else
        defaults->remove(key);
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// LaunchAgentError

LaunchAgentError::LaunchAgentError(Kind kind, const QString &detail)
    : std::runtime_error((kind == Kind::registrationFailed ? QStringLiteral("Could not register scan agent: ")
                                                           : QStringLiteral("Could not migrate legacy agent: "))
                             .append(detail)
                             .toStdString())
    , m_kind(kind)
    , m_detail(detail)
{
}

LaunchAgentError LaunchAgentError::registrationFailed(const QString &detail)
{
    return LaunchAgentError(Kind::registrationFailed, detail);
}

LaunchAgentError LaunchAgentError::migrationFailed(const QString &detail)
{
    return LaunchAgentError(Kind::migrationFailed, detail);
}

QString LaunchAgentError::errorDescription() const
{
    return QString::fromStdString(what());
}

// ---------------------------------------------------------------------------
// LaunchAgentManager

const QString LaunchAgentManager::agentPlistName = QStringLiteral("org.varno.scan.plist");
const QString LaunchAgentManager::userDisabledKey = QStringLiteral("varno_agent_user_disabled");

SMAppService LaunchAgentManager::agentService()
{
    return SMAppService::agent(agentPlistName);
}

QString LaunchAgentManager::legacyPlistPath()
{
    return VarnoPaths::home() + QStringLiteral("/Library/LaunchAgents/org.varno.scan.plist");
}

void LaunchAgentManager::install()
{
    removeLegacyPlistIfPresent();
    // Settings that could not be read may say the person turned the scans
    // off: the registration stays as it is until they can be.
    if (!UserDefaults::readFromFile()) {
        qCInfo(lcVarno, "the background scan is left as it is: the settings could not be read");
        return;
    }
    if (UserDefaults::open()->value(userDisabledKey, false).toBool())
        return;
    const SMAppService agent = agentService();
    const SMAppService::Status status = agent.status();
    // A registration waiting for the user's approval stays as it is, and so
    // does one that no service manager answers for: registering it again
    // would ask that same silent manager.
    if (status == SMAppService::Status::enabled || status == SMAppService::Status::requiresApproval
        || status == SMAppService::Status::unconfirmed)
        return;
    try {
        agent.registerService();
    } catch (const ServiceManagementError &error) {
        throw LaunchAgentError::registrationFailed(error.localizedDescription());
    }
}

void LaunchAgentManager::uninstall()
{
    if (!storeFollowed(userDisabledKey, true))
        return;
    try {
        agentService().unregisterService();
    } catch (const ServiceManagementError &) {
        // Not registered in the first place.
    }
    removeLegacyPlistIfPresent();
}

void LaunchAgentManager::switchBackgroundScansOn()
{
    if (storeFollowed(userDisabledKey, false))
        install();
}

bool LaunchAgentManager::switchShowsOn(SMAppService::Status status)
{
    return status == SMAppService::Status::enabled || status == SMAppService::Status::unconfirmed;
}

QString LaunchAgentManager::unconfirmedText()
{
    return QStringLiteral("Registered, but no service manager answered. Brusk can't confirm that it runs.");
}

void LaunchAgentManager::removeLegacyPlistIfPresent()
{
    const QString path = legacyPlistPath();
    if (!QFileInfo::exists(path))
        return;
    // The job may not be loaded; what launchctl says doesn't matter.
    shell(kLaunchctl,
          {QStringLiteral("bootout"), QStringLiteral("gui/%1/org.varno.scan").arg(static_cast<qulonglong>(::getuid()))});
    QFile::remove(path);
}

std::pair<std::int32_t, QString> LaunchAgentManager::shell(const QString &path, const QStringList &args)
{
    ToolRequest request;
    request.program = path;
    request.arguments = args;
    request.timeout = kLaunchctlTimeout;
    request.outputCap = 256 * 1024;
    request.captureStandardOutput = false;
    const ToolResult result = ToolRunner::runBlocking(request);
    switch (result.status) {
    case ToolResult::Status::FailedToStart:
        return {-1, result.errorString};
    case ToolResult::Status::TimedOut:
        return {-1, QStringLiteral("%1 did not answer in time").arg(path)};
    case ToolResult::Status::Exited:
    case ToolResult::Status::Crashed:
        break;
    }
    return {result.exitCode, result.standardErrorText()};
}

// ---------------------------------------------------------------------------
// LoginItemManager

const QString LoginItemManager::launchAtLoginKey = QStringLiteral("varno_launch_at_login");

SMAppService::Status LoginItemManager::set(bool enabled)
{
    const SMAppService item = SMAppService::mainApp();
    if (!storeFollowed(launchAtLoginKey, enabled))
        return item.status();
    try {
        if (enabled)
            item.registerService();
        else
            item.unregisterService();
    } catch (const ServiceManagementError &) {
        // Reported only through the status read below.
    }
    return item.status();
}
