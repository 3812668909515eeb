// The Workshop window on a large library: how long it takes to show its first
// frame with 1,000 apps against the same window on an empty library, and how
// long the shelf takes to follow one keystroke in the search field.
//
//   varno_workshop_benchmark [apps]     (default 1000)
//
// Runs offscreen in a temporary HOME; prints its figures and the number of
// card widgets the shelf built.

#include "ProcessStatus.h"

#include "kit/FontRegistry.h"
#include "menubar/MenuBarPanel.h"
#include "model/AppModel.h"
#include "platform/MainBundle.h"
#include "shell/WorkshopWindow.h"
#include "workshop/ShelfCardGrid.h"
#include "workshop/ShelfView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

struct Sample {
    double wall = 0;
    double cpu = 0; // the GUI thread's own time
};

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// VARNO_BENCH_ROUNDS=<n> repeats each measured step n times (default 9), say
// for a profiler.
int rounds()
{
    const int wanted = qEnvironmentVariableIntValue("VARNO_BENCH_ROUNDS");
    return wanted > 0 ? wanted : 9;
}

Sample median(std::vector<Sample> samples)
{
    if (samples.empty())
        return {};
    std::vector<double> wall;
    std::vector<double> cpu;
    for (const Sample &s : samples) {
        wall.push_back(s.wall);
        cpu.push_back(s.cpu);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return Sample{wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

AppModelServices quietServices()
{
    return AppModelServices::quiet();
}

QList<AppRecord> library(int count, int edition = 0)
{
    const QStringList mechanisms{QStringLiteral("cask"), QStringLiteral("mas"), QStringLiteral("sparkle"),
                                 QStringLiteral("vendor_self_update")};
    QList<AppRecord> apps;
    apps.reserve(count);
    for (int i = 0; i < count; ++i) {
        QJsonObject app;
        app.insert(QStringLiteral("bundle_id"), QStringLiteral("org.bench.app%1").arg(i));
        app.insert(QStringLiteral("app_name"), QStringLiteral("Benchmark Application %1").arg(i));
        app.insert(QStringLiteral("current_version"), QStringLiteral("%1.%2").arg(i % 7).arg(i % 13));
        app.insert(QStringLiteral("latest_version"), QStringLiteral("%1.%2").arg(i % 7).arg((i + edition) % 11));
        app.insert(QStringLiteral("update_mechanism"), mechanisms.at(i % mechanisms.size()));
        app.insert(QStringLiteral("last_sha256"), QStringLiteral("9f86d081884c7d65"));
        app.insert(QStringLiteral("last_team_id"), QStringLiteral("TEAM%1").arg(i % 97));
        app.insert(QStringLiteral("risk_tier"), i % 31 == 0 ? QStringLiteral("High") : QStringLiteral("low"));
        if (const auto record = AppRecord::fromJson(app))
            apps.append(*record);
    }
    return apps;
}

// Spins the event loop until the window's content has painted once.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget *watched)
        : m_watched(watched)
    {
        qApp->installEventFilter(this);
    }
    ~FirstPaint() override { qApp->removeEventFilter(this); }
    bool painted() const { return m_painted; }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && object->isWidgetType()
            && (object == m_watched || m_watched->isAncestorOf(static_cast<QWidget *>(object))))
            m_painted = true;
        return false;
    }

private:
    QWidget *m_watched;
    bool m_painted = false;
};

// Builds and shows the window and returns once its first frame is painted.
// Kept apart (and out of line) so that a profiler can be told to count only
// this: valgrind --tool=callgrind --toggle-collect='*openUntilPainted*'.
Q_NEVER_INLINE std::unique_ptr<WorkshopWindow> openUntilPainted(AppModel *model)
{
    auto window = std::make_unique<WorkshopWindow>(model);
    window->resize(1100, 720);
    FirstPaint paint(window.get());
    window->show();
    // The round of the event loop that paints the window paints all of it;
    // one round at a time, so that the clock stops with the frame rather
    // than with the work queued behind it.
    while (!paint.painted())
        QCoreApplication::processEvents();
    return window;
}

struct Opening {
    Sample firstFrame;
    Sample settled;     // until the shelf has measured every row
    int cardsBuilt = 0; // by the first frame
    int heightsAtFirstFrame = 0;
};

Opening openWindow(const QList<AppRecord> &apps)
{
    AppModel model(quietServices());
    model.setShowOnboarding(false);
    model.setHasEverScanned(true);
    model.setApps(apps);
    QElapsedTimer wall;
    const double cpu = threadSeconds();
    wall.start();
    const std::unique_ptr<WorkshopWindow> window = openUntilPainted(&model);
    Opening opening;
    opening.firstFrame = Sample{wall.nsecsElapsed() / 1e9, threadSeconds() - cpu};
    ShelfCardGrid *grid = window->shelf()->grid();
    opening.heightsAtFirstFrame = grid->heightsMeasured();
    opening.cardsBuilt = grid->builtCardCount();
    // Then whatever the frame left for later: the rest of the rows measured,
    // layouts posted.
    do
        QCoreApplication::processEvents();
    while (!grid->heightsSettled() && wall.elapsed() < 10000);
    QCoreApplication::processEvents();
    opening.settled = Sample{wall.nsecsElapsed() / 1e9, threadSeconds() - cpu};
    return opening;
}

void firstPaint(int count)
{
    const QList<AppRecord> apps = library(count);
    std::vector<Opening> large;
    std::vector<Opening> empty;
    openWindow(apps); // warm-up: fonts, artwork, symbols
    openWindow({});
    for (int round = 0; round < rounds(); ++round) {
        large.push_back(openWindow(apps));
        empty.push_back(openWindow({}));
    }
    const auto medianOf = [](const std::vector<Opening> &openings, Sample Opening::*part) {
        std::vector<Sample> samples;
        for (const Opening &opening : openings)
            samples.push_back(opening.*part);
        return median(samples);
    };
    const Sample a = medianOf(large, &Opening::firstFrame);
    const Sample b = medianOf(empty, &Opening::firstFrame);
    const Sample aSettled = medianOf(large, &Opening::settled);
    const Sample bSettled = medianOf(empty, &Opening::settled);
    std::printf("-- first paint of the Workshop window (median of %d)\n", rounds());
    std::printf("   %-34s %9.2f ms wall %9.2f ms GUI thread\n", qPrintable(QStringLiteral("%1 apps").arg(count)),
                a.wall * 1e3, a.cpu * 1e3);
    std::printf("   %-34s %9.2f ms wall %9.2f ms GUI thread\n", "empty library", b.wall * 1e3, b.cpu * 1e3);
    std::printf("   ratio %.2f (wall) %.2f (GUI thread), target <= 1.5; by then %d card widgets built for %d apps"
                " and %d card heights worked out\n",
                b.wall > 0 ? a.wall / b.wall : 0.0, b.cpu > 0 ? a.cpu / b.cpu : 0.0, large.back().cardsBuilt, count,
                large.back().heightsAtFirstFrame);
    std::printf("   until every row is measured: %.2f ms wall %.2f ms GUI thread (empty library: %.2f ms, %.2f ms)\n",
                aSettled.wall * 1e3, aSettled.cpu * 1e3, bSettled.wall * 1e3, bSettled.cpu * 1e3);
}

void keystroke(int count)
{
    AppModel model(quietServices());
    model.setShowOnboarding(false);
    model.setHasEverScanned(true);
    model.setApps(library(count));
    WorkshopWindow window(&model);
    window.resize(1100, 720);
    window.show();
    QCoreApplication::processEvents();
    const QString query = QStringLiteral("application 99");
    std::vector<Sample> typing;
    std::vector<Sample> clearing;
    for (int round = 0; round < 5; ++round) {
        for (int length = 1; length <= query.size(); ++length) {
            QElapsedTimer wall;
            const double cpu = threadSeconds();
            wall.start();
            // One keystroke: the shelf filters, lays out and paints.
            window.searchField()->setText(query.left(length));
            QCoreApplication::processEvents();
            typing.push_back(Sample{wall.nsecsElapsed() / 1e9, threadSeconds() - cpu});
        }
        QElapsedTimer wall;
        const double cpu = threadSeconds();
        wall.start();
        window.searchField()->clear();
        QCoreApplication::processEvents();
        clearing.push_back(Sample{wall.nsecsElapsed() / 1e9, threadSeconds() - cpu});
    }
    const Sample t = median(typing);
    const Sample c = median(clearing);
    std::printf("-- search keystroke at %d apps (median, filter + layout + paint)\n", count);
    std::printf("   %-34s %9.2f ms wall %9.2f ms GUI thread   target <= 16 ms\n", "typing a letter", t.wall * 1e3,
                t.cpu * 1e3);
    std::printf("   %-34s %9.2f ms wall %9.2f ms GUI thread   (back to every app)\n", "clearing the field",
                c.wall * 1e3, c.cpu * 1e3);
}

// Applying a new library to a model with every view that follows it
// connected and shown: the menu-bar panel and the Workshop window (sidebar,
// toolbar, shelf, status strip). What a person feels is the longest stretch
// the GUI thread is busy: the model's change signal with every slot it runs,
// then each round of the event loop that follows (layouts, paints).
double longestStretch(AppModel &model, const QList<AppRecord> &apps)
{
    QElapsedTimer timer;
    timer.start();
    model.setApps(apps);
    double longest = timer.nsecsElapsed() / 1e6;
    for (int round = 0; round < 20; ++round) {
        timer.restart();
        QCoreApplication::processEvents();
        longest = std::max(longest, timer.nsecsElapsed() / 1e6);
    }
    return longest;
}

double applyLibrary(int count)
{
    AppModel model(quietServices());
    model.setShowOnboarding(false);
    model.setHasEverScanned(true);
    const QList<AppRecord> first = library(count, 0);
    const QList<AppRecord> second = library(count, 1); // other latest versions
    model.setApps(first);
    WorkshopWindow window(&model);
    window.resize(1100, 720);
    MenuBarPanel panel(&model);
    window.show();
    panel.show();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    std::vector<double> stretches;
    for (int round = 0; round < 9; ++round)
        stretches.push_back(longestStretch(model, round % 2 ? first : second));
    std::sort(stretches.begin(), stretches.end());
    return stretches[stretches.size() / 2];
}

void applying()
{
    const double thousand = applyLibrary(1000);
    const double threeThousand = applyLibrary(3000);
    std::printf("-- applying a new library with the panel and the window shown (median of 9,"
                " longest GUI-thread stretch)\n");
    std::printf("   %-34s %9.2f ms   target <= 16 ms\n", "1000 apps", thousand);
    std::printf("   %-34s %9.2f ms   target <= 33 ms\n", "3000 apps", threeThousand);
    std::printf("   ratio 3000 / 1000 %.2f, target <= 3.3\n", thousand > 0 ? threeThousand / thousand : 0.0);
}

// Memory: the process with the window and the panel on an empty library,
// then with 3,000 apps applied (the records, the model's derived data and
// whatever the views keep).
void memory()
{
    AppModel model(quietServices());
    model.setShowOnboarding(false);
    model.setHasEverScanned(true);
    auto *window = new WorkshopWindow(&model);
    window->resize(1100, 720);
    auto *panel = new MenuBarPanel(&model);
    window->show();
    panel->show();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    const qint64 emptyRss = Bench::statusKb("VmRSS:");
    const qint64 emptyAnon = Bench::statusKb("RssAnon:");
    model.setApps(library(3000));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    const qint64 fullRss = Bench::statusKb("VmRSS:");
    const qint64 fullAnon = Bench::statusKb("RssAnon:");
    std::printf("-- memory with the window and the panel shown\n");
    std::printf("   %-34s %9lld kB resident %9lld kB anonymous\n", "empty library", emptyRss, emptyAnon);
    std::printf("   %-34s %9lld kB resident %9lld kB anonymous\n", "3000 apps", fullRss, fullAnon);
    std::printf("   ratio %.2f (resident), target <= 1.3; %.2f kB anonymous per app\n",
                emptyRss > 0 ? double(fullRss) / double(emptyRss) : 0.0, double(fullAnon - emptyAnon) / 3000.0);
    delete panel;
    delete window;
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("VARNO_SETTINGS_FILE", QFile::encodeName(home.filePath(QStringLiteral("settings.ini"))));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The staged bundle's fonts, symbols and artwork, as the app has them.
    MainBundle::setPathOverride(QStringLiteral(VARNO_BUNDLE_DIR));
    FontRegistry::registerBundledFonts();
    const int count = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 1000;
    // VARNO_BENCH_ONLY=<text> runs only the parts whose name contains it
    // (memory, first paint, keystroke, applying).
    const QString only = qEnvironmentVariable("VARNO_BENCH_ONLY");
    const auto wanted = [&only](const char *name) { return only.isEmpty() || QLatin1String(name).contains(only); };
    // Memory first, in a process that has done nothing else yet.
    if (wanted("memory"))
        memory();
    if (wanted("first paint"))
        firstPaint(count);
    if (wanted("keystroke"))
        keystroke(count);
    if (wanted("applying"))
        applying();
    return 0;
}
