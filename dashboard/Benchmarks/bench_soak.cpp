// A soak: the app's everyday actions repeated, and how much memory each
// cycle leaves behind. The bootstrap installs the engine stand-in in a
// temporary HOME (an instant simulated Mac); the model runs on the app's own
// probes, with the app's theme and log, the Workshop window and the menu-bar
// panel shown, inside QApplication::exec() as the app runs (a deferred
// delete happens only there). Each cycle:
//   - makes three apps outdated (the stand-in's harness) and scans;
//   - updates one of them with no sheet open;
//   - opens the update-run sheet, updates the others, closes the sheet;
//   - opens the provenance drawer on an app the soak does not update, until
//     its history is shown, and closes it (the history of an updated app
//     grows by a row each cycle, and its drawer with it);
//   - opens the Settings window until its panes have read the engine, and
//     closes it.
// After each cycle the program reads the heap in use and the memory the
// allocator holds free (mallinfo2), the process's anonymous resident
// memory and how many file descriptors it has open. It prints each one's growth per cycle after the warm-up, as the
// slope of a least-squares line with its R^2, over those cycles and over
// their second half alone (memory that levels off grows less there), and
// the heap in use that each step left behind.
//
//   varno_soak_benchmark [cycles] [warm-up]     (default 100 and 10)
//
// Runs offscreen unless QT_QPA_PLATFORM names another platform; needs
// python3. With VARNO_SOAK_END_ALIVE set it ends right after its report,
// destroying nothing, so that heaptrack lists everything then alive as
// leaked: compared with heaptrack_print --diff, two runs of different
// lengths show where what the cycles keep was allocated.

#include "ProcessStatus.h"

#include "base/HeapUse.h"
#include "base/Logging.h"
#include "engine/CLIBootstrap.h"
#include "engine/VARNOProcess.h"
#include "kit/ApplicationTheme.h"
#include "kit/FontRegistry.h"
#include "menubar/MenuBarPanel.h"
#include "model/AppModel.h"
#include "platform/MainBundle.h"
#include "platform/VarnoPaths.h"
#include "provenance/ProvenanceDrawerView.h"
#include "settings/SettingsView.h"
#include "shell/VarnoApplication.h"
#include "shell/WorkshopWindow.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <malloc.h>

namespace {

using namespace std::chrono_literals;

// Lets the app's event loop run for a while, so that what a step posted
// (deferred deletes, layouts, paints, the drawer's animation) is done. The
// soak runs inside QApplication::exec(), as the app does: an object deleted
// later is deleted only when control returns to a running event loop.
QCoro::Task<void> settle(std::chrono::milliseconds time = 150ms)
{
    co_await QCoro::sleepFor(time);
}

// Lets the event loop run until `done` holds or a minute has passed.
QCoro::Task<bool> waitUntil(std::function<bool()> done)
{
    QElapsedTimer wall;
    wall.start();
    while (!done()) {
        if (wall.elapsed() > 60000)
            co_return false;
        co_await QCoro::sleepFor(20ms);
    }
    co_return true;
}

// Awaits one of the model's actions; a failure is printed, not thrown.
QCoro::Task<bool> attempt(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
        co_return true;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "   a step failed: %s\n", error.what());
        co_return false;
    }
}

// One harness command of the stand-in, as a person would run it.
bool sim(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(VARNOProcess::python3(), QStringList{VarnoPaths::engineScript(), QStringLiteral("sim")} + arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Bytes the program holds on the heap: small blocks and mapped ones.
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks) + qint64(info.hblkhd);
}

// Bytes the allocator holds free: memory taken from the system that it has
// not returned, kept in its arenas between the blocks still in use.
qint64 heapFree()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.fordblks);
}

struct Fit {
    double slope = 0;
    double r2 = 0;
};

Fit fit(const std::vector<double> &values)
{
    const double n = double(values.size());
    if (n < 2)
        return {};
    double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        const double x = double(i);
        const double y = values[i];
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        syy += y * y;
    }
    const double vx = n * sxx - sx * sx;
    const double vy = n * syy - sy * sy;
    const double cov = n * sxy - sx * sy;
    Fit result;
    result.slope = vx > 0 ? cov / vx : 0;
    result.r2 = vx > 0 && vy > 0 ? (cov * cov) / (vx * vy) : 0;
    return result;
}

std::optional<AppRecord> recordOf(const AppModel &model, const QString &bundleId)
{
    for (const AppRecord &record : model.apps()) {
        if (record.bundle_id == bundleId)
            return record;
    }
    return std::nullopt;
}

struct Soak {
    int cycles = 100;
    int warmUp = 10;
};

// Where a cycle's memory stays: the growth of the heap in use across each
// step, summed over the cycles after the warm-up.
class StepLedger {
public:
    explicit StepLedger(int warmUp)
        : m_warmUp(warmUp)
        , m_last(double(heapInUse()))
    {
    }

    void startCycle(int cycle) { m_cycle = cycle; }

    void mark(const char *step)
    {
        const double now = double(heapInUse());
        if (m_cycle >= m_warmUp) {
            auto found = std::find_if(m_steps.begin(), m_steps.end(),
                                      [step](const auto &entry) { return entry.first == step; });
            if (found == m_steps.end())
                m_steps.emplace_back(step, now - m_last);
            else
                found->second += now - m_last;
        }
        m_last = now;
    }

    void print(int measuredCycles) const
    {
        for (const auto &[step, bytes] : m_steps)
            std::printf("     %-34s %8.2f kB\n", step.c_str(), bytes / 1024.0 / std::max(1, measuredCycles));
    }

private:
    int m_warmUp;
    int m_cycle = 0;
    double m_last;
    std::vector<std::pair<std::string, double>> m_steps;
};

QCoro::Task<int> soak(Soak options)
{
    const bool installed = co_await attempt(CLIBootstrap::bootstrap());
    if (!installed || !CLIBootstrap::installedVersion()) {
        std::fprintf(stderr, "the bootstrap did not install the engine\n");
        co_return 1;
    }

    AppModelServices services = AppModelServices::system();
    // No desktop notifications, no file manager, no other app brought forward.
    services.notifyUpdates = [](int, const QStringList &) {};
    services.revealFile = [](const QString &) {};
    services.openApplication = [](const QString &) {};
    services.activateApplication = [] {};
    AppModel model(services);
    model.setShowOnboarding(false);
    model.setHasEverScanned(true);
    WorkshopWindow window(&model);
    MenuBarPanel panel(&model);
    window.show();
    panel.show();
    const bool scanned = co_await attempt(model.scan());
    if (!scanned || model.apps().isEmpty()) {
        std::fprintf(stderr, "the first scan did not fill the library: %s\n",
                     qPrintable(model.error().value_or(QString())));
        co_return 1;
    }
    co_await settle(500ms);

    const QStringList outdated{QStringLiteral("org.sim.inkwell"), QStringLiteral("org.sim.fernlight"),
                               QStringLiteral("org.sim.pocketloom")};
    std::vector<double> heap;
    std::vector<double> anonymous;
    std::vector<double> retained;
    std::vector<double> descriptors;
    std::printf("-- %d cycles: scan, an update without the sheet, an update run with the sheet, the drawer, "
                "Settings\n",
                options.cycles);
    std::printf("   %6s %14s %14s %18s %12s\n", "cycle", "heap in use", "anonymous", "free in the heap", "descriptors");
    StepLedger ledger(options.warmUp);
    for (int cycle = 0; cycle < options.cycles; ++cycle) {
        ledger.startCycle(cycle);
        for (const QString &id : outdated) {
            if (!sim({QStringLiteral("set-latest"), id, QStringLiteral("%1.0").arg(100 + cycle)})) {
                std::fprintf(stderr, "the stand-in's harness failed\n");
                co_return 1;
            }
        }
        co_await attempt(model.scan());
        co_await settle();
        ledger.mark("scan");

        if (const auto first = recordOf(model, outdated.first()))
            co_await attempt(model.update(*first));
        co_await settle();
        ledger.mark("update without the sheet");

        window.setSheetShown(WorkshopSheet::updateFlow, true);
        co_await settle();
        co_await attempt(model.updateAll());
        co_await settle();
        window.setSheetShown(WorkshopSheet::updateFlow, false);
        co_await settle();
        ledger.mark("update run with the sheet");

        if (const auto record = recordOf(model, QStringLiteral("org.sim.saltmarsh"))) {
            window.setShowProvenance(*record);
            const std::function<bool()> drawerLoaded = [&window] {
                return window.drawer() && !window.drawer()->loadState().isLoading;
            };
            co_await waitUntil(drawerLoaded);
            co_await settle();
            window.setShowProvenance(std::nullopt);
            co_await settle(400ms);
        }
        ledger.mark("drawer");

        {
            const QPointer<QWidget> settings = VarnoApplication::makeSettingsWindow(&model);
            settings->setAttribute(Qt::WA_DeleteOnClose);
            settings->show();
            const QPointer<SettingsView> view = qobject_cast<SettingsView *>(settings.data());
            const std::function<bool()> panesRead = [view] {
                return !view || (!view->serviceCallsPending() && !view->telemetryReadRuns());
            };
            co_await waitUntil(panesRead);
            co_await settle();
            if (settings)
                settings->close();
            co_await settle();
        }
        const std::function<bool()> idle = [&model] { return !model.isBusy(); };
        co_await waitUntil(idle);
        co_await settle(300ms);
        ledger.mark("Settings");

        heap.push_back(double(heapInUse()) / 1024.0);
        anonymous.push_back(double(Bench::statusKb("RssAnon:")));
        retained.push_back(double(heapFree()) / 1024.0);
        descriptors.push_back(double(Bench::openDescriptors()));
        if (cycle % 10 == 0 || cycle == options.cycles - 1)
            std::printf("   %6d %11.0f kB %11.0f kB %15.0f kB %12.0f\n", cycle, heap.back(), anonymous.back(),
                        retained.back(), descriptors.back());
        std::fflush(stdout);
    }

    // The growth per cycle after the warm-up, and over the second half of
    // the cycles alone: memory that levels off grows less there.
    const auto growth = [&](const char *name, const std::vector<double> &values, const char *unit = "kB") {
        const size_t from = std::min<size_t>(size_t(options.warmUp), values.size() - 2);
        const size_t half = std::max(from, values.size() / 2);
        const Fit all = fit(std::vector<double>(values.begin() + qsizetype(from), values.end()));
        const Fit late = fit(std::vector<double>(values.begin() + qsizetype(half), values.end()));
        std::printf("   %-18s %7.2f %s per cycle (R^2 %.2f), second half %7.2f %s per cycle (R^2 %.2f)\n", name,
                    all.slope, unit, all.r2, late.slope, unit, late.r2);
    };
    std::printf("   growth after %d warm-up cycles:\n", options.warmUp);
    growth("heap in use", heap);
    growth("anonymous", anonymous);
    growth("free in the heap", retained);
    growth("descriptors", descriptors, "");
    std::printf("   heap in use left behind per cycle, by step:\n");
    ledger.print(options.cycles - options.warmUp);
    std::fflush(stdout);
    // Everything still alive stays so, and heaptrack lists it as leaked;
    // only the temporary HOME goes.
    if (qEnvironmentVariableIsSet("VARNO_SOAK_END_ALIVE")) {
        QDir(qEnvironmentVariable("HOME")).removeRecursively();
        std::_Exit(0);
    }
    co_return 0;
}

// The app's log handler, without the offscreen platform's note on each
// window it shows.
QtMessageHandler appHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("does not support propagateSizeHints")))
        return;
    if (appHandler)
        appHandler(type, context, message);
}

} // namespace

int main(int argc, char *argv[])
{
    // The heap as the app sets it up.
    HeapUse::limitArenas();
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("VARNO_SETTINGS_FILE", QFile::encodeName(home.filePath(QStringLiteral("settings.ini"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral(".local/share"))));
    qputenv("VARNO_SIM_SPEED", "0");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    VarnoLogging::install();
    appHandler = qInstallMessageHandler(quietHandler);
    QApplication app(argc, argv);
    MainBundle::setPathOverride(QStringLiteral(VARNO_BUNDLE_DIR));
    FontRegistry::registerBundledFonts();
    ApplicationTheme::install();
    Soak options;
    if (argc > 1)
        options.cycles = std::max(2, QString::fromLocal8Bit(argv[1]).toInt());
    if (argc > 2)
        options.warmUp = std::max(0, QString::fromLocal8Bit(argv[2]).toInt());

    std::optional<QCoro::Task<void>> running;
    QTimer::singleShot(0, &app, [&] {
        running.emplace([](Soak options) -> QCoro::Task<void> {
            const int status = co_await soak(options);
            QCoreApplication::exit(status);
        }(options));
    });
    return app.exec();
}
