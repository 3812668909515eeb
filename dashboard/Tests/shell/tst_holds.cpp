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
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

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

} // namespace

// Every action, at every way in, is offered exactly when the model would
// take it, and held back says why in the words of the rule that refuses it,
// whatever holds it: a scan, a fix, a run, one app's update, a restore, a
// re-install, an uninstall or an app's own updater.
class TestActionHolds : public QObject {
    Q_OBJECT

    std::unique_ptr<ModelFixture> f;

    AppRecord app(const char *bundleId) const
    {
        const auto record = f->app(QString::fromLatin1(bundleId));
        if (!record)
            qFatal("the demo library has no %s", bundleId);
        return *record;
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

    void offeredExactlyWhenTheModelTakesIt_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<QByteArray>("command"); // the engine command it runs
        QTest::addColumn<QString>("named");      // what every held action's help names
        QTest::newRow("scan") << "scan" << QByteArray("scan") << "scan";
        QTest::newRow("fix") << "fix" << QByteArray("fix") << "fix";
        QTest::newRow("run") << "run" << QByteArray("update") << "update";
        QTest::newRow("single update") << "single update" << QByteArray("update --only") << "update";
        QTest::newRow("restore") << "restore" << QByteArray("restore") << "restore of Quarry";
        QTest::newRow("re-install") << "re-install" << QByteArray("reinstall") << "re-install of Quarry";
        QTest::newRow("uninstall") << "uninstall" << QByteArray("remove") << "uninstall of Quarry";
        QTest::newRow("own updater") << "own updater" << QByteArray("trigger-update") << "Ferrous IDE";
    }

    void offeredExactlyWhenTheModelTakesIt()
    {
        QFETCH(QString, holder);
        QFETCH(QByteArray, command);
        QFETCH(QString, named);
        AppModel *model = f->model.get();
        // Quarry is what the app's own actions act on; Ferrous IDE opens its
        // own updater. Quarry's cask is installed, so it may be re-installed.
        const AppRecord quarry = app("org.sim.quarry");
        const AppRecord ferrous = app("org.sim.ferrous");
        QVERIFY(quarry.isOutdated());
        QVERIFY(quarry.cask_token);
        QTemporaryDir caskroom;
        QVERIFY(QDir(caskroom.path()).mkpath(*quarry.cask_token));
        CardRules::setCaskroomRoots({caskroom.path()});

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
            QString bundleId;
            std::function<Offer()> read;
            std::function<void()> act; // the model action the entry starts
        };
        const QString ink = quarry.bundle_id;
        const QString fer = ferrous.bundle_id;
        const auto run = [](auto task) { VarnoTest::await(std::move(task), 30s); };
        const QList<Entry> entries{
            {"card's Update", Rule::change, ink, [&] { return offerOf(updateButton(simple, Kind::updateButton)); },
             [&] { run(model->update(quarry)); }},
            {"drawer's Update", Rule::change, ink, [&] { return offerOf(drawer->updateButton()); },
             [&] { run(model->update(quarry)); }},
            {"Fix It", Rule::change, ink, [&] { return offerOf(fixIt->button()); },
             [&] { run(model->fixIncident(quarry)); }},
            {"Approve", Rule::change, ink, [&] { return offerOf(approve->button()); },
             [&] { run(model->approveHeadlessAsk(quarry)); }},
            {"Adopt", Rule::change, ink, [&] { return offerOf(adopt->button()); },
             [&] { run(model->confirmAdopt(quarry, std::nullopt, false)); }},
            {"Quit & Update", Rule::change, ink, [&] { return offerOf(quitAndUpdate->button()); },
             [&] { run(model->quitAndUpdate(quarry)); }},
            {"context menu's Re-install", Rule::change, ink,
             [&] { return contextItem(detailed, QStringLiteral("Re-install")); }, [&] { run(model->reinstall(quarry)); }},
            {"context menu's Uninstall", Rule::change, ink,
             [&] { return contextItem(detailed, QStringLiteral("Uninstall…")); }, [&] { run(model->uninstall(quarry)); }},
            {"drawer's Re-install", Rule::change, ink, [&] { return offerOf(drawer->reinstallButton()); },
             [&] { run(model->reinstall(quarry)); }},
            {"drawer's Uninstall", Rule::change, ink, [&] { return offerOf(drawer->uninstallButton()); },
             [&] { run(model->uninstall(quarry)); }},
            {"drawer's Restore", Rule::change, ink, [&] { return offerOf(drawer->restoreButton()); },
             [&] { run(model->restore(quarry)); }},
            {"card's Check in App", Rule::ownUpdater, fer,
             [&] { return offerOf(updateButton(ferrousCard, Kind::checkInAppButton)); },
             [&] { run(model->triggerSelfUpdate(ferrous)); }},
            {"context menu's Check in App", Rule::ownUpdater, fer,
             [&] { return contextItem(ferrousDetailed, QStringLiteral("Check for Update in App")); },
             [&] { run(model->triggerSelfUpdate(ferrous)); }},
            {"drawer's Check in App", Rule::ownUpdater, fer, [&] { return offerOf(ferrousDrawer->updateButton()); },
             [&] { run(model->triggerSelfUpdate(ferrous)); }},
            {"toolbar's Scan",
             Rule::scan,
             {},
             [&] { return offerOf(toolbar->scanButton()); },
             [&] { run(model->scan()); }},
            {"menu's Scan Now",
             Rule::scan,
             {},
             [&] { return offerOf(menu.action(VARNOCommands::Item::scanNow)); },
             [&] { run(model->scan()); }},
            {"panel's Scan now",
             Rule::scan,
             {},
             [&] { return offerOf(panelButton(QStringLiteral("Scan now"))); },
             [&] { run(model->scan()); }},
            {"panel's other Scan now",
             Rule::scan,
             {},
             [&] { return offerOf(panelButton(QStringLiteral("Scan now"), 1)); },
             [&] { run(model->scan()); }},
            {"panel's Scan",
             Rule::scan,
             {},
             [&] {
                 for (QPushButton *button : panel->findChildren<QPushButton *>()) {
                     if (button->text() == QStringLiteral("Scan"))
                         return offerOf(button);
                 }
                 return Offer{};
             },
             [&] { run(model->scan()); }},
            {"toolbar's Update All",
             Rule::run,
             {},
             [&] { return offerOf(toolbar->updateAllButton()); },
             [&] { run(model->updateAll()); }},
            {"menu's Update All",
             Rule::run,
             {},
             [&] { return offerOf(menu.action(VARNOCommands::Item::updateAll)); },
             [&] { run(model->updateAll()); }},
            {"panel's Update all",
             Rule::run,
             {},
             [&] { return offerOf(panelButton(QStringLiteral("Update all"))); },
             [&] { run(model->updateAll()); }},
            {"panel's Urgent only",
             Rule::run,
             {},
             [&] { return offerOf(panelButton(QStringLiteral("Urgent only"))); },
             [&] { run(model->updateUrgent()); }},
        };
        const auto holdOf = [model](const Entry &entry) -> std::optional<QString> {
            switch (entry.rule) {
            case Rule::change:
                return model->appChangeHold(entry.bundleId);
            case Rule::ownUpdater:
                return model->ownUpdaterHold(entry.bundleId);
            case Rule::scan:
                return model->scanHold();
            case Rule::run:
                return model->updateRunHold();
            }
            return std::nullopt;
        };
        // Offered (there and enabled) exactly when the model's rule lets the
        // action through; held back, the help is the rule's reason.
        const auto agrees = [&](const Entry &entry) {
            const Offer offer = entry.read();
            const std::optional<QString> hold = holdOf(entry);
            if ((offer.present && offer.enabled) != !hold)
                return false;
            return !hold || !offer.present || (offer.tip == *hold && offer.description == *hold);
        };
        const auto check = [&](const Entry &entry) {
            const Offer offer = entry.read();
            const std::optional<QString> hold = holdOf(entry);
            const QByteArray what = QByteArray(entry.name) + " (" + hold.value_or(QStringLiteral("free")).toUtf8() + ")";
            QVERIFY2((offer.present && offer.enabled) == !hold, what.constData());
            if (hold && offer.present) {
                QVERIFY2(offer.tip == *hold, (what + " says " + offer.tip.toUtf8()).constData());
                QVERIFY2(offer.description == *hold, (what + " tells " + offer.description.toUtf8()).constData());
            }
        };

        // Before anything holds, everything is offered. (Each view follows
        // the model in its own time: once they agree, or the wait is over,
        // each is checked, and a disagreement names its way in.)
        const auto settle = [&] {
            return VarnoTest::waitUntil([&] { return std::all_of(entries.cbegin(), entries.cend(), agrees); });
        };
        settle();
        for (const Entry &entry : entries) {
            check(entry);
            QVERIFY2(!holdOf(entry), entry.name);
        }

        // The holder waits in the engine until the test lets it go.
        const QString gate = f->home.filePath(QStringLiteral("let-go"));
        QVERIFY(f->setKnobs("{\"rules\":[{\"command\":\"" + command + "\",\"times\":1,\"wait_for_file\":\""
                            + gate.toUtf8() + "\"}]}"));
        std::optional<QCoro::Task<void>> held;
        std::optional<QCoro::Task<AppModel::RestoreOutcome>> restoring;
        if (holder == QLatin1String("scan"))
            held.emplace(model->scan());
        else if (holder == QLatin1String("fix"))
            held.emplace(model->fixIncident(app("org.sim.netherby")));
        else if (holder == QLatin1String("run"))
            held.emplace(model->updateAll());
        else if (holder == QLatin1String("single update"))
            held.emplace(model->update(app("org.sim.saltmarsh")));
        else if (holder == QLatin1String("restore"))
            restoring.emplace(model->restore(quarry));
        else if (holder == QLatin1String("re-install"))
            held.emplace(model->reinstall(quarry));
        else if (holder == QLatin1String("uninstall"))
            held.emplace(model->uninstall(quarry));
        else
            held.emplace(model->triggerSelfUpdate(ferrous));
        QVERIFY(!model->mayStartUpdateRun());
        const QByteArray ranBefore = engineJournal();

        settle();
        int heldBack = 0;
        for (const Entry &entry : entries) {
            check(entry);
            const std::optional<QString> hold = holdOf(entry);
            if (!hold)
                continue;
            ++heldBack;
            // The help names what holds the action.
            QVERIFY2(hold->contains(named, Qt::CaseInsensitive),
                     qPrintable(QString::fromLatin1(entry.name) + ": " + *hold));
            // And the model refuses what is not offered: nothing reaches
            // the engine.
            entry.act();
            const QByteArray ran = engineJournal().mid(ranBefore.size());
            for (const char *change : {"\"update\"", "\"fix\"", "\"adopt\"", "\"reinstall\"", "\"remove\"",
                                       "\"restore\"", "\"trigger-update\"", "\"scan\"", "\"update-on-quit\""})
                QVERIFY2(!ran.contains(change), (QByteArray(entry.name) + " ran " + ran).constData());
        }
        // Every hold holds back at least every run over the library.
        QVERIFY(heldBack >= 4);

        QFile released(gate);
        QVERIFY(released.open(QIODevice::WriteOnly));
        released.close();
        if (held)
            VarnoTest::await(std::move(*held), 60s);
        if (restoring)
            VarnoTest::await(std::move(*restoring), 60s);
        QVERIFY(VarnoTest::waitUntil(
            [&] { return !model->isBusy() && !model->isActingOn(ink) && !model->isActingOn(fer); }));
    }
};

VARNO_TEST_CLASS(TestActionHolds)

#include "tst_holds.moc"
