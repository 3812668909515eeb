#include "ModelFixture.h"
#include "TestRegistry.h"
#include "TestSupport.h"

#include "cards/AppCardDetailView.h"
#include "cards/AppCardSimpleView.h"
#include "cards/CardParts.h"
#include "cards/CardRules.h"
#include "menubar/MenuBarPanel.h"
#include "platform/MainBundle.h"
#include "provenance/ProvenanceDrawerView.h"
#include "shell/MainMenu.h"
#include "widgets/IncidentActionButton.h"
#include "workshop/ToolbarAreaView.h"

#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

// One way in to an action, as a person finds it: whether it is there at
// all, whether it may be pressed, and its help (tooltip and accessible
// description, the same text).
struct Offer {
    bool present = false;
    bool enabled = false;
    QString tip;
    QString description;
};

Offer offerOf(QWidget *button)
{
    if (!button)
        return {};
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
    return {true, button->isEnabled(), button->toolTip(),
            accessible ? accessible->text(QAccessible::Description) : QString()};
}

Offer offerOf(const QAction *item)
{
    if (!item)
        return {};
    return {true, item->isEnabled(), item->toolTip(), item->toolTip()};
}

QAction *itemNamed(QMenu *menu, const QString &text)
{
    for (QAction *item : menu->actions()) {
        if (item->text() == text)
            return item;
    }
    return nullptr;
}

// The rules the model refuses actions by.
enum class Rule { change, ownUpdater, scan, run };

// What the test holds back in the engine: the work it starts, on which app,
// the engine command it runs (held at a gate until the test lets it go, then
// failing so that the library stays as it was), whether that command takes
// the engine's update lock (the engine exits 75 for any other that takes it
// meanwhile), and the words every way in it holds back must say.
struct Holder {
    QString work;
    QString bundleId; // empty: the library as a whole
    QByteArray command;
    bool takesLock = false;
    QString words; // %1: the app's name
};

// The engine's update lock, taken by the test on behalf of a held command
// that would hold it for its whole run (the gate lets a command wait before
// it takes the lock).
class EngineLock {
public:
    explicit EngineLock(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~EngineLock() { release(); }
    EngineLock(const EngineLock &) = delete;
    EngineLock &operator=(const EngineLock &) = delete;
    bool held() const { return m_fd >= 0; }
    void release()
    {
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_UN);
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
};

// The runs a stretch of the engine's journal records as ended in exit 75
// (another update held the lock), one argument vector a line.
QByteArray refusedRuns(const QByteArray &journal)
{
    QByteArray refused;
    for (const QByteArray &line : journal.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() >= 4 && fields.at(1) == "75")
            refused += fields.at(3) + '\n';
    }
    return refused;
}

template<typename T>
QCoro::Task<void> ended(QCoro::Task<T> task)
{
    co_await std::move(task);
}

} // namespace

Q_DECLARE_METATYPE(Holder)

// Every action, at every way in, is offered exactly when the engine would
// take it, and held back names what holds it: each kind of work the app
// starts (a scan, a fix, an approval, an adoption and its check, a
// quit-and-update, a deferral to quit, one app's update, a run, a restore, a
// re-install, an uninstall, an app's own updater), on the app the actions act
// on and on another. What is expected comes from what the test started; the
// engine's journal judges what a press of an offered action did: never exit
// 75.
class TestActionHolds : public QObject {
    Q_OBJECT

    std::unique_ptr<ModelFixture> f;

    AppRecord app(const QString &bundleId) const
    {
        const auto record = f->app(bundleId);
        if (!record)
            qFatal("the demo library has no %s", qPrintable(bundleId));
        return *record;
    }

    QCoro::Task<void> start(const Holder &holder)
    {
        AppModel *model = f->model.get();
        const QString &work = holder.work;
        if (work == QLatin1String("scan"))
            return model->scan();
        if (work == QLatin1String("update run"))
            return model->updateAll();
        const AppRecord on = app(holder.bundleId);
        if (work == QLatin1String("fix"))
            return model->fixIncident(on);
        if (work == QLatin1String("approve"))
            return model->approveHeadlessAsk(on);
        if (work == QLatin1String("adopt"))
            return ended(model->confirmAdopt(on, std::nullopt, false));
        if (work == QLatin1String("adopt preview"))
            return ended(model->loadAdoptPreview(on));
        if (work == QLatin1String("quit and update"))
            return model->quitAndUpdate(on);
        if (work == QLatin1String("defer to quit"))
            return model->deferUpdateToQuit(on);
        if (work == QLatin1String("single update"))
            return model->update(on);
        if (work == QLatin1String("restore"))
            return ended(model->restore(on));
        if (work == QLatin1String("re-install"))
            return model->reinstall(on);
        if (work == QLatin1String("uninstall"))
            return model->uninstall(on);
        return model->triggerSelfUpdate(on);
    }

private Q_SLOTS:
    void initTestCase() { MainBundle::setPathOverride(VarnoTest::stagedBundlePath()); }

    void init()
    {
        f = std::make_unique<ModelFixture>();
        QVERIFY(f->ready);
        QVERIFY(f->scanDirectly());
        VarnoTest::await(f->model->load());
        f->model->setShowOnboarding(false);
    }

    void cleanup()
    {
        CardRules::setCaskroomRoots({});
        f.reset();
    }

    void offeredExactlyWhenTheEngineTakesIt_data()
    {
        QTest::addColumn<Holder>("holder");
        // Quarry is what the app's own actions act on, Ferrous IDE what opens
        // its own updater; Netherby is another app.
        const QString quarry = QStringLiteral("org.sim.quarry");
        const QString netherby = QStringLiteral("org.sim.netherby");
        const QString ferrous = QStringLiteral("org.sim.ferrous");
        const QString name = QStringLiteral("Waits for the %1 of %2 to finish");
        struct Work {
            const char *work;
            QByteArray command;
            bool takesLock;
            QString words;
        };
        const QList<Work> onApps{
            {"fix", "fix", true, name.arg(QStringLiteral("fix"), QStringLiteral("%1"))},
            {"approve", "update", true, name.arg(QStringLiteral("update"), QStringLiteral("%1"))},
            {"adopt", "adopt", true, name.arg(QStringLiteral("adoption"), QStringLiteral("%1"))},
            {"adopt preview", "adopt", false, name.arg(QStringLiteral("adoption check"), QStringLiteral("%1"))},
            {"quit and update", "update", true, QStringLiteral("Waits for %1 to quit and update")},
            {"defer to quit", "mode", false, QStringLiteral("Waits for %1 to be set to update when it quits")},
            {"single update", "update", true, name.arg(QStringLiteral("update"), QStringLiteral("%1"))},
            {"restore", "restore", true, name.arg(QStringLiteral("restore"), QStringLiteral("%1"))},
            {"re-install", "reinstall", true, name.arg(QStringLiteral("re-install"), QStringLiteral("%1"))},
            {"uninstall", "remove", true, name.arg(QStringLiteral("uninstall"), QStringLiteral("%1"))},
        };
        QTest::newRow("scan")
            << Holder{QStringLiteral("scan"), {}, "scan", false, QStringLiteral("Waits for the scan to finish")};
        QTest::newRow("update run") << Holder{QStringLiteral("update run"),
                                              {},
                                              "update",
                                              true,
                                              QStringLiteral("Waits for the update run to finish")};
        for (const Work &work : onApps) {
            for (const QString &on : {quarry, netherby}) {
                const QByteArray row = QByteArray(work.work) + (on == quarry ? " of the same app" : " of another app");
                QTest::newRow(row.constData())
                    << Holder{QString::fromLatin1(work.work), on, work.command, work.takesLock, work.words};
            }
        }
        QTest::newRow("own updater") << Holder{QStringLiteral("own updater"), ferrous, "trigger-update", true,
                                               QStringLiteral("Waits for %1 to open its own updater")};
    }

    void offeredExactlyWhenTheEngineTakesIt()
    {
        QFETCH(Holder, holder);
        AppModel *model = f->model.get();
        const AppRecord quarry = app(QStringLiteral("org.sim.quarry"));
        const AppRecord ferrous = app(QStringLiteral("org.sim.ferrous"));
        QVERIFY(quarry.isOutdated());
        QVERIFY(quarry.cask_token);
        // Quarry's cask is installed, so it may be re-installed.
        QTemporaryDir caskroom;
        QVERIFY(QDir(caskroom.path()).mkpath(*quarry.cask_token));
        CardRules::setCaskroomRoots({caskroom.path()});

        // What the work the test starts holds back, and the words it says.
        const QString words = holder.bundleId.isEmpty() ? holder.words : holder.words.arg(app(holder.bundleId).app_name);
        const bool holdsScans = holder.bundleId.isEmpty()
            || !QStringList{QStringLiteral("restore"), QStringLiteral("re-install"), QStringLiteral("uninstall"),
                            QStringLiteral("own updater")}
                    .contains(holder.work);
        const auto expectedHold = [&](Rule rule) -> std::optional<QString> {
            switch (rule) {
            case Rule::change:
            case Rule::run:
                return words;
            case Rule::ownUpdater:
                // A scan does not hold the app's own updater back.
                return holder.work == QLatin1String("scan") ? std::nullopt : std::optional(words);
            case Rule::scan:
                return holdsScans ? std::optional(words) : std::nullopt;
            }
            return std::nullopt;
        };

        // Every way in.
        QWidget host;
        host.resize(1200, 900);
        auto *simple = new AppCardSimpleView(model, quarry, {}, &host);
        auto *ferrousCard = new AppCardSimpleView(model, ferrous, {}, &host);
        auto *detailed = new AppCardDetailView(model, quarry, {}, &host);
        auto *ferrousDetailed = new AppCardDetailView(model, ferrous, {}, &host);
        const auto incidentButton = [&](const char *code) {
            return new IncidentActionButton(model, quarry, QString::fromLatin1(code), &host);
        };
        IncidentActionButton *fixIt = incidentButton("NETWORK_TIMEOUT");
        IncidentActionButton *approve = incidentButton("UPDATE_MODE_ASK_HEADLESS");
        IncidentActionButton *adopt = incidentButton("BREW_NO_CASK");
        IncidentActionButton *quitAndUpdate = incidentButton("APP_RUNNING");
        QCOMPARE(fixIt->button()->text(), QStringLiteral("Fix It"));
        QCOMPARE(approve->button()->text(), QStringLiteral("Approve"));
        QCOMPARE(adopt->button()->text(), QStringLiteral("Adopt"));
        QCOMPARE(quitAndUpdate->button()->text(), QStringLiteral("Quit & Update"));
        auto *drawer = new ProvenanceDrawerView(
            model, quarry, [] {}, &host, false);
        auto *ferrousDrawer = new ProvenanceDrawerView(
            model, ferrous, [] {}, &host, false);
        auto *search = new QLineEdit(&host);
        auto *toolbar = new ToolbarAreaView(
            model, search, [] {}, [] {}, [] {}, &host);
        VARNOCommands menu(model, nullptr);
        auto *panel = new MenuBarPanel(model, &host);
        const auto panelButton = [panel](const QString &prefix, int nth = 0) -> QPushButton * {
            for (QPushButton *button : panel->findChildren<QPushButton *>()) {
                if (button->text().startsWith(prefix) && nth-- == 0)
                    return button;
            }
            return nullptr;
        };
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));

        // What each reads as now; a context menu is read as it opens.
        const auto updateButton = [](AppCardSimpleView *card, CardRules::ActionArea::Kind kind) -> QWidget * {
            return card->actionArea()->area().kind == kind ? card->actionArea()->button() : nullptr;
        };
        const auto contextItem = [](AppCardDetailView *card, const QString &text) {
            std::unique_ptr<QMenu> opened(card->buildContextMenu());
            return offerOf(itemNamed(opened.get(), text));
        };
        using Kind = CardRules::ActionArea::Kind;
        struct Entry {
            const char *name;
            Rule rule;
            std::function<Offer()> read;
            std::function<void()> act; // the model action a press starts
        };
        const auto run = [](auto task) { VarnoTest::await(std::move(task), 30s); };
        const auto scan = [&] { run(model->scan()); };
        const auto openOwnUpdater = [&] { run(model->triggerSelfUpdate(ferrous)); };
        const QList<Entry> entries{
            {"card's Update", Rule::change, [&] { return offerOf(updateButton(simple, Kind::updateButton)); },
             [&] { run(model->update(quarry)); }},
            {"drawer's Update", Rule::change, [&] { return offerOf(drawer->updateButton()); },
             [&] { run(model->update(quarry)); }},
            {"Fix It", Rule::change, [&] { return offerOf(fixIt->button()); }, [&] { run(model->fixIncident(quarry)); }},
            {"Approve", Rule::change, [&] { return offerOf(approve->button()); },
             [&] { run(model->approveHeadlessAsk(quarry)); }},
            {"Adopt", Rule::change, [&] { return offerOf(adopt->button()); },
             [&] { run(model->loadAdoptPreview(quarry)); }},
            {"Adopt's confirmation", Rule::change, [&] { return offerOf(adopt->button()); },
             [&] { run(model->confirmAdopt(quarry, std::nullopt, false)); }},
            {"Quit & Update", Rule::change, [&] { return offerOf(quitAndUpdate->button()); },
             [&] { run(model->quitAndUpdate(quarry)); }},
            {"Quit & Update's deferral", Rule::change, [&] { return offerOf(quitAndUpdate->button()); },
             [&] { run(model->deferUpdateToQuit(quarry)); }},
            {"context menu's Re-install", Rule::change,
             [&] { return contextItem(detailed, QStringLiteral("Re-install")); }, [&] { run(model->reinstall(quarry)); }},
            {"context menu's Uninstall", Rule::change,
             [&] { return contextItem(detailed, QStringLiteral("Uninstall…")); }, [&] { run(model->uninstall(quarry)); }},
            {"drawer's Re-install", Rule::change, [&] { return offerOf(drawer->reinstallButton()); },
             [&] { run(model->reinstall(quarry)); }},
            {"drawer's Uninstall", Rule::change, [&] { return offerOf(drawer->uninstallButton()); },
             [&] { run(model->uninstall(quarry)); }},
            {"drawer's Restore", Rule::change, [&] { return offerOf(drawer->restoreButton()); },
             [&] { run(model->restore(quarry)); }},
            {"card's Check in App", Rule::ownUpdater,
             [&] { return offerOf(updateButton(ferrousCard, Kind::checkInAppButton)); }, openOwnUpdater},
            {"context menu's Check in App", Rule::ownUpdater,
             [&] { return contextItem(ferrousDetailed, QStringLiteral("Check for Update in App")); }, openOwnUpdater},
            {"drawer's Check in App", Rule::ownUpdater, [&] { return offerOf(ferrousDrawer->updateButton()); },
             openOwnUpdater},
            {"toolbar's Scan", Rule::scan, [&] { return offerOf(toolbar->scanButton()); }, scan},
            {"menu's Scan Now", Rule::scan, [&] { return offerOf(menu.action(VARNOCommands::Item::scanNow)); }, scan},
            {"panel's Scan now", Rule::scan, [&] { return offerOf(panelButton(QStringLiteral("Scan now"))); }, scan},
            {"panel's other Scan now", Rule::scan, [&] { return offerOf(panelButton(QStringLiteral("Scan now"), 1)); },
             scan},
            {"panel's Scan", Rule::scan,
             [&] {
                 for (QPushButton *button : panel->findChildren<QPushButton *>()) {
                     if (button->text() == QStringLiteral("Scan"))
                         return offerOf(button);
                 }
                 return Offer{};
             },
             scan},
            {"toolbar's Update All", Rule::run, [&] { return offerOf(toolbar->updateAllButton()); },
             [&] { run(model->updateAll()); }},
            {"menu's Update All", Rule::run, [&] { return offerOf(menu.action(VARNOCommands::Item::updateAll)); },
             [&] { run(model->updateAll()); }},
            {"panel's Update all", Rule::run, [&] { return offerOf(panelButton(QStringLiteral("Update all"))); },
             [&] { run(model->updateAll()); }},
            {"panel's Urgent only", Rule::run, [&] { return offerOf(panelButton(QStringLiteral("Urgent only"))); },
             [&] { run(model->updateUrgent()); }},
        };
        // Offered means there and enabled; held back, the help is the words.
        const auto agrees = [](const Entry &entry, const std::optional<QString> &hold) {
            const Offer offer = entry.read();
            if ((offer.present && offer.enabled) == hold.has_value())
                return false;
            return !hold || !offer.present || (offer.tip == *hold && offer.description == *hold);
        };
        const auto check = [](const Entry &entry, const std::optional<QString> &hold) {
            const Offer offer = entry.read();
            const QByteArray what = QByteArray(entry.name) + " (" + hold.value_or(QStringLiteral("free")).toUtf8() + ")";
            QVERIFY2((offer.present && offer.enabled) == !hold, what.constData());
            if (hold && offer.present) {
                QVERIFY2(offer.tip == *hold, (what + " says " + offer.tip.toUtf8()).constData());
                QVERIFY2(offer.description == *hold, (what + " tells " + offer.description.toUtf8()).constData());
            }
        };
        // Each view follows the model in its own time: once all agree, or the
        // wait is over, each is checked, and a disagreement names its way in.
        const auto settle = [&](const auto &holdOf) {
            VarnoTest::waitUntil([&] {
                return std::all_of(entries.cbegin(), entries.cend(),
                                   [&](const Entry &entry) { return agrees(entry, holdOf(entry.rule)); });
            });
            for (const Entry &entry : entries)
                check(entry, holdOf(entry.rule));
        };

        // Before anything holds, everything is offered.
        settle([](Rule) { return std::optional<QString>(); });
        if (QTest::currentTestFailed())
            return;

        // The held work waits in the engine until the test lets it go, then
        // fails, so that the library stays as it was.
        const QString gate = f->home.filePath(QStringLiteral("let-go"));
        QVERIFY(f->setKnobs("{\"speed\":0,\"rules\":[{\"command\":\"" + holder.command + "\",\"times\":1,\"wait_for_file\":\""
                            + gate.toUtf8() + "\",\"exit\":1,\"stderr\":\"Held.\"}]}"));
        const QByteArray journalBefore = engineJournal();
        EngineLock lock(f->home.filePath(QStringLiteral("Library/Application Support/VARNO/update.lock")));
        QVERIFY(lock.held());
        if (!holder.takesLock)
            lock.release();
        std::optional<QCoro::Task<void>> held;
        held.emplace(start(holder));
        QVERIFY2(model->updateRunHold() == std::optional(words),
                 qPrintable(model->updateRunHold().value_or(QStringLiteral("nothing"))));

        settle(expectedHold);
        // A held action's model call starts nothing either.
        QByteArray before = engineJournal();
        for (const Entry &entry : entries) {
            if (expectedHold(entry.rule))
                entry.act();
        }
        const QByteArray ran = engineJournal().mid(before.size());
        for (const char *change : {"\"update\"", "\"fix\"", "\"adopt\"", "\"reinstall\"", "\"remove\"", "\"restore\"",
                                   "\"trigger-update\"", "\"scan\"", "\"mode\""}) {
            QVERIFY2(!ran.contains(change), ran.constData());
        }
        // What is offered is pressed, once for each rule; the engine takes
        // each (no exit 75), and the hold still names the held work.
        QList<Rule> pressed;
        for (const Entry &entry : entries) {
            if (expectedHold(entry.rule) || pressed.contains(entry.rule))
                continue;
            pressed.append(entry.rule);
            entry.act();
        }
        QCOMPARE(model->updateRunHold(), std::optional(words));

        lock.release();
        QFile released(gate);
        QVERIFY(released.open(QIODevice::WriteOnly));
        released.close();
        VarnoTest::await(std::move(*held), 60s);
        QVERIFY(VarnoTest::waitUntil([&] { return model->mayStartUpdateRun(); }));
        const QByteArray journal = engineJournal().mid(journalBefore.size());
        QCOMPARE(refusedRuns(journal), QByteArray());
        // The held work did reach the engine.
        QVERIFY2(journal.contains("\"" + holder.command.split(' ').first() + "\""), journal.constData());
    }
};

VARNO_TEST_CLASS(TestActionHolds)

#include "tst_holds.moc"
