#include "TestRegistry.h"

#include "PanelFixture.h"

#include "AppearanceTestSupport.h"

#include "base/Async.h"
#include "engine/ExperimentRecorder.h"
#include "kit/BrandArtwork.h"
#include "kit/VarnoSignals.h"
#include "menubar/MenuBarPanel.h"
#include "menubar/MenuBarPanelParts.h"
#include "platform/MainBundle.h"
#include "platform/UpdaterController.h"
#include "services/SparkleUpdater.h"

#include <QAccessible>
#include <QLayout>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

using namespace PanelTest;
using namespace std::chrono_literals;

namespace {

// How far the most distinct pixel of `button` (its label, a link draws
// nothing else) stands from the panel's background around it.
int labelContrast(QWidget *panel, QWidget *button)
{
    // Grabs the panel as an RGB32 image and takes the pixel at the button's top-left corner as the
    // background. The result is the largest per-channel difference from that pixel over the
    // button's area, from 0 to 255. For example, a pixel of (240, 234, 214) over a background of
    // (26, 22, 17) gives differences of 214, 212 and 197, so 214.
    const QImage image = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect area(button->mapTo(panel, QPoint(0, 0)), button->size());
    const QColor background = image.pixelColor(area.topLeft());
    int most = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            most = std::max({most, std::abs(pixel.red() - background.red()),
                             std::abs(pixel.green() - background.green()), std::abs(pixel.blue() - background.blue())});
        }
    }
    return most;
}

} // namespace

// The panel drawn from a model whose state the tests set directly: which
// body shows, its texts, the header and the footer.
class TestPanelBodies : public QObject {
    Q_OBJECT

private:
    // Per-test objects, made in init and reset in cleanup; the panel holds a pointer to the model,
    // so it is reset first, and the home last.
    std::unique_ptr<VarnoTest::TempHome> m_home;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<MenuBarPanel> m_panel;
    QStringList m_events;

private Q_SLOTS:
    void init()
    {
        // Set before the model and the panel are built, so both see the staged bundle and a fresh
        // home from the start.
        MainBundle::setPathOverride(VarnoTest::stagedBundlePath());
        m_home = std::make_unique<VarnoTest::TempHome>();
        m_events.clear();
        // Banner events are collected in m_events instead of being recorded, so tests can check
        // when the panel asks to record.
        MenuBarPanel::setEventRecorderForTesting([this](const QString &event) { m_events.append(event); });
        m_model = std::make_unique<AppModel>(quietServices());
        m_panel = std::make_unique<MenuBarPanel>(m_model.get());
    }

    void cleanup()
    {
        // The recorder lambda captures this, so it is cleared before anything else goes.
        MenuBarPanel::setEventRecorderForTesting({});
        m_panel.reset();
        m_model.reset();
        m_home.reset();
    }

    // 320 is the panel's fixed width; a height above 100 only shows that its content was laid out.
    void panelIsFixedWidth()
    {
        m_panel->show();
        QCOMPARE(m_panel->width(), 320);
        QVERIFY(m_panel->height() > 100);
    }

    void needsScanBeforeTheFirstScan()
    {
        // The engine lists nothing and has no scan on record.
        m_model->setApps({});
        QCOMPARE(m_panel->state(), PanelState::needsScan);
        const QStringList texts = visibleTexts(m_panel.get());
        QVERIFY(texts.contains(QStringLiteral("Nothing scanned yet.")));
        QVERIFY(texts.contains(QStringLiteral("Run a scan so Brusk can see your apps.")));
        QVERIFY(visibleButton(m_panel.get(), QStringLiteral("Scan now")));
        QVERIFY(!visibleButton(m_panel.get(), QStringLiteral("Reload")));
    }

    void aLibraryAScanFoundEmptyIsNotCalledTidy()
    {
        // A scan on record and a list with no app: nothing was found, so
        // nothing is in order either.
        PanelSnapshot empty = m_panel->snapshot();
        // The override replaces what the panel reads from the model, so a scan on record with an
        // empty library can be set without the engine.
        empty.hasEverScanned = true;
        empty.library = LibraryState::empty;
        empty.apps = {};
        m_panel->setSnapshotOverride(empty);
        QCOMPARE(m_panel->state(), PanelState::clean);
        QStringList texts = visibleTexts(m_panel.get());
        QVERIFY(texts.contains(QStringLiteral("No apps found.")));
        QVERIFY(!texts.contains(QStringLiteral("All tidy.")));
        QVERIFY(visibleButton(m_panel.get(), QStringLiteral("Scan now")));
        // The same body over apps that are all current is tidy.
        m_panel->setSnapshotOverride(std::nullopt);
        m_model->setApps(currentLibrary());
        QCOMPARE(m_panel->state(), PanelState::clean);
        texts = visibleTexts(m_panel.get());
        QVERIFY(texts.contains(QStringLiteral("All tidy.")));
        QVERIFY(!texts.contains(QStringLiteral("No apps found.")));
    }

    void loadFailedWhenTheListFailed()
    {
        m_model->setHasEverScanned(true);
        // With a scan on record, a failed list read picks the loadFailed body, which offers
        // Reload.
        m_model->noteLibraryReadFailed(LibraryRecord::ReadFailure::listFailed);
        QCOMPARE(m_panel->state(), PanelState::loadFailed);
        const QStringList texts = visibleTexts(m_panel.get());
        QVERIFY(texts.contains(QStringLiteral("Library didn't load.")));
        QVERIFY(texts.contains(QStringLiteral("Data may be fine — reload the library.")));
        QVERIFY(visibleButton(m_panel.get(), QStringLiteral("Reload")));
    }

    void errorHidesItsText()
    {
        m_model->setApps(currentLibrary());
        // The engine's own text is kept out of the body; only the general headline and a way to
        // diagnostics show.
        m_model->setError(QStringLiteral("The engine said no."));
        QCOMPARE(m_panel->state(), PanelState::error);
        const QStringList texts = visibleTexts(m_panel.get());
        QVERIFY(texts.contains(QStringLiteral("Something's not right.")));
        QVERIFY(!texts.contains(QStringLiteral("The engine said no.")));
        QVERIFY(visibleButton(m_panel.get(), QStringLiteral("Open Diagnostics")));
    }

    void pendingShowsCountsAndButtons_data()
    {
        QTest::addColumn<int>("urgent");
        QTest::addColumn<int>("plain");
        QTest::addColumn<bool>("urgentShown");
        // 'Urgent only' shows only when some but not all outdated apps are urgent: 1 of 3 shows
        // it, while 3 of 3 and 0 of 3 do not. A critical risk tier makes an app urgent here.
        QTest::newRow("one urgent of three") << 1 << 2 << true;
        QTest::newRow("all urgent") << 3 << 0 << false;
        QTest::newRow("none urgent") << 0 << 3 << false;
    }

    void pendingShowsCountsAndButtons()
    {
        QFETCH(int, urgent);
        QFETCH(int, plain);
        QFETCH(bool, urgentShown);
        QList<AppRecord> apps = currentLibrary();
        // Every row adds three outdated apps to the four current ones, so 'Update all (3)' is
        // expected in each.
        for (int i = 0; i < urgent; ++i)
            apps.append(outdatedRecord(QStringLiteral("u%1").arg(i), QStringLiteral("critical")));
        for (int i = 0; i < plain; ++i)
            apps.append(outdatedRecord(QStringLiteral("p%1").arg(i)));
        m_model->setHasEverScanned(true);
        m_model->setApps(apps);

        QCOMPARE(m_panel->state(), PanelState::pending);
        QVERIFY(visibleButton(m_panel.get(), QStringLiteral("Update all (3)")));
        QCOMPARE(visibleButton(m_panel.get(), QStringLiteral("Urgent only (%1)").arg(urgent)) != nullptr, urgentShown);
        // There are exactly two stat cells, pending first and at-risk second. The at-risk cell
        // takes the alert tone only when its count is above zero.
        const auto cells = m_panel->findChildren<PanelStatCell *>();
        QCOMPARE(cells.size(), 2);
        QCOMPARE(cells.at(0)->value(), QStringLiteral("3"));
        QCOMPARE(cells.at(0)->captionLabel()->text(), QStringLiteral("PENDING"));
        QCOMPARE(cells.at(1)->value(), QString::number(urgent));
        QCOMPARE(cells.at(1)->captionLabel()->text(), QStringLiteral("AT RISK"));
        QCOMPARE(cells.at(1)->tone(), urgent > 0 ? StatTone::alert : StatTone::secondary);
    }

    void atRiskValueTakesTheAlertColour()
    {
        m_model->setApps({outdatedRecord(QStringLiteral("r"), QStringLiteral("high"))});
        // The at-risk cell is fetched once and kept, so the checks show that one widget is
        // re-coloured by the scheme and re-toned by the model, not rebuilt.
        PanelStatCell *atRisk = m_panel->findChildren<PanelStatCell *>().at(1);
        {
            AppearanceTest::AppearanceScope dark(Appearance::Scheme::Dark);
            // The alert value shows the same hex values as the dangerText token in each scheme.
            QCOMPARE(atRisk->valueLabel()->palette().color(QPalette::WindowText), QColor(QStringLiteral("#E57373")));
        }
        {
            AppearanceTest::AppearanceScope light(Appearance::Scheme::Light);
            QCOMPARE(atRisk->valueLabel()->palette().color(QPalette::WindowText), QColor(QStringLiteral("#B03030")));
        }
        // Without a risk tier the same app is no longer at risk, and the tone returns to
        // secondary.
        m_model->setApps({outdatedRecord(QStringLiteral("r"))});
        QCOMPARE(atRisk->tone(), StatTone::secondary);
    }

    void cleanShowsTheLastScan()
    {
        m_model->setHasEverScanned(true);
        m_model->setApps(currentLibrary());
        QCOMPARE(m_panel->state(), PanelState::clean);
        const QStringList texts = visibleTexts(m_panel.get());
        QVERIFY(texts.contains(QStringLiteral("All tidy.")));
        // No scan time is on record in this model, so the clean body reports the last scan as
        // unknown.
        QVERIFY(texts.contains(QStringLiteral("Last scan unknown")));
        QVERIFY(visibleButton(m_panel.get(), QStringLiteral("Scan now")));
    }

    // The headline counts every app not fully checked, whatever its status. The detail line
    // changes once any app is unmeasured: one unknown and one unmeasured app give '2 not fully
    // checked.' with the mechanism detail.
    void unmeasuredCountsTheNotFullyChecked_data()
    {
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("detail");
        QTest::newRow("unknown only") << QStringList{QStringLiteral("unknown"), QStringLiteral("unknown"),
                                                     QStringLiteral("unknown")}
                                      << QStringLiteral("3 not fully checked.")
                                      << QStringLiteral("Some managed apps still lack a completed version check.");
        QTest::newRow("one unmeasured") << QStringList{QStringLiteral("unknown"), QStringLiteral("unmeasured")}
                                        << QStringLiteral("2 not fully checked.")
                                        << QStringLiteral(
                                               "Includes apps without an independent version source (MAS/self-managed).");
    }

    void unmeasuredCountsTheNotFullyChecked()
    {
        QFETCH(QStringList, statuses);
        QFETCH(QString, headline);
        QFETCH(QString, detail);
        QList<AppRecord> apps = currentLibrary();
        for (qsizetype i = 0; i < statuses.size(); ++i)
            apps.append(checkedAs(QStringLiteral("g%1").arg(i), statuses.at(i)));
        m_model->setHasEverScanned(true);
        m_model->setApps(apps);
        QCOMPARE(m_panel->state(), PanelState::unmeasured);
        const QStringList texts = visibleTexts(m_panel.get());
        QVERIFY2(texts.contains(headline), qPrintable(texts.join(u'|')));
        QVERIFY(texts.contains(detail));
        QVERIFY(visibleButton(m_panel.get(), QStringLiteral("Open Workshop")));
        // The header counts the same apps, in the neutral tone.
        QCOMPARE(m_panel->snapshot().posture.tone, PostureTone::neutral);
        QCOMPARE(m_panel->snapshot().posture.title, QStringLiteral("%1 not fully checked").arg(statuses.size()));
    }

    void headerFollowsThePosture()
    {
        m_model->setHasEverScanned(true);
        // One outdated app over a current library gives the orange posture.
        m_model->setApps(currentLibrary() + QList<AppRecord>{outdatedRecord(QStringLiteral("o"))});
        const PosturePresentation posture = m_panel->snapshot().posture;
        QCOMPARE(posture.tone, PostureTone::orange);
        QVERIFY(visibleTexts(m_panel.get()).contains(posture.title));
        bool labelled = false;
        for (QWidget *w : m_panel->findChildren<QWidget *>()) {
            // The header's accessible name is a fixed prefix followed by the posture title. When
            // several widgets carry that name, the last one found decides, and it must be visible.
            if (w->accessibleName() == QStringLiteral("Attention needed. ") + posture.title)
                labelled = w->isVisibleTo(m_panel.get());
        }
        QVERIFY(labelled);
    }

    void runningShowsTheCraftsman()
    {
        m_model->setApps(currentLibrary());
        // Counts the visible BruskView widgets of side 20, weighting the craftsman variant 100 and
        // any other 1. One number then tells both how many show and which: 1 is one plain view,
        // 100 one craftsman.
        auto sentries = [this] {
            int count = 0;
            for (BruskView *view : m_panel->findChildren<BruskView *>()) {
                if (view->isVisibleTo(m_panel.get()) && view->side() == 20)
                    count += view->variant() == BruskVariant::craftsman ? 100 : 1;
            }
            return count;
        };
        QCOMPARE(sentries(), 1);
        PanelSnapshot running = m_panel->snapshot();
        running.isUpdating = true;
        m_panel->setSnapshotOverride(running);
        QCOMPARE(m_panel->state(), PanelState::running);
        // While updating, the plain view is gone and one craftsman shows in its place.
        QCOMPARE(sentries(), 100);
        const QStringList texts = visibleTexts(m_panel.get());
        QVERIFY(texts.contains(QStringLiteral("Working…")));
        for (const char *label : {"Pause", "Skip", "Stop"})
            QVERIFY2(visibleButton(m_panel.get(), QLatin1String(label)), label);
        // Pausing on top of updating swaps Pause for Resume and shows the paused text.
        running.isPaused = true;
        m_panel->setSnapshotOverride(running);
        QVERIFY(visibleButton(m_panel.get(), QStringLiteral("Resume")));
        QVERIFY(visibleTexts(m_panel.get()).contains(QStringLiteral("Paused")));
    }

    void detectionBannerReplacesOnlyThePosture()
    {
        QList<AppRecord> apps = currentLibrary();
        apps.removeAt(1); // no App Store app
        m_model->setHasEverScanned(true);
        m_model->setApps(apps);
        // Without the mas record a mechanism has no apps, which the model reports as a detection
        // failure. The body stays clean while the banner takes the header.
        QVERIFY(m_model->hasDetectionFailure());
        QCOMPARE(m_panel->state(), PanelState::clean);
        const QStringList texts = visibleTexts(m_panel.get());
        QVERIFY(texts.contains(QStringLiteral("Detection incomplete")));
        QVERIFY(texts.contains(QStringLiteral("All tidy.")));
        QVERIFY(!texts.contains(m_panel->snapshot().posture.title));
        QVERIFY(visibleButton(m_panel.get(), QStringLiteral("Run diagnostics")));
        // Recorded when the banner is seen, not when it is built.
        QVERIFY(m_events.isEmpty());
        // Showing the panel is what records the banner event, and only once.
        m_panel->show();
        QCOMPARE(m_events, QStringList{ExperimentRecorder::detectionFailureBannerShown});
    }

    // A library never read (its load failed) says nothing of detection: the
    // header keeps the posture, which asks for inspection, until a library
    // read shows a mechanism without apps.
    void noDetectionBannerBeforeALibraryIsRead()
    {
        m_model->setHasEverScanned(true);
        m_model->noteLibraryReadFailed(LibraryRecord::ReadFailure::listFailed);
        m_panel->show();
        QCOMPARE(m_panel->state(), PanelState::loadFailed);
        QStringList texts = visibleTexts(m_panel.get());
        QVERIFY(!texts.contains(QStringLiteral("Detection incomplete")));
        QVERIFY(!visibleButton(m_panel.get(), QStringLiteral("Run diagnostics")));
        // The posture's text stays in the header where the banner would go.
        QVERIFY(texts.contains(QStringLiteral("status needs attention")));

        QList<AppRecord> apps = currentLibrary();
        apps.removeAt(1); // no App Store app
        // A real library read, here with no mas record, now brings the banner.
        m_model->setApps(apps);
        texts = visibleTexts(m_panel.get());
        QVERIFY(texts.contains(QStringLiteral("Detection incomplete")));
        QVERIFY(visibleButton(m_panel.get(), QStringLiteral("Run diagnostics")));
    }

    void footerIsInEveryState()
    {
        // The four footer links must be visible both before and after a first scan.
        for (const bool scanned : {false, true}) {
            m_model->setHasEverScanned(scanned);
            for (const char *link : {"Open Workshop", "Scan", "Update VARNO", "Quit"})
                QVERIFY2(visibleButton(m_panel.get(), QLatin1String(link)), link);
        }
        // No self-updater: "Update VARNO" cannot be pressed.
        QVERIFY(!visibleButton(m_panel.get(), QStringLiteral("Update VARNO"))->isEnabled());
        QVERIFY(visibleButton(m_panel.get(), QStringLiteral("Quit"))->isEnabled());
    }

    // Every body shows the one footer: each of its links once, on screen and
    // to assistive technology, whichever body showed before.
    void footerShowsOnceInEveryBody_data()
    {
        QTest::addColumn<int>("body");
        QTest::newRow("running") << int(PanelState::running);
        QTest::newRow("error") << int(PanelState::error);
        QTest::newRow("reading") << int(PanelState::reading);
        QTest::newRow("engine unavailable") << int(PanelState::engineUnavailable);
        QTest::newRow("load failed") << int(PanelState::loadFailed);
        QTest::newRow("needs scan") << int(PanelState::needsScan);
        QTest::newRow("pending") << int(PanelState::pending);
        QTest::newRow("clean") << int(PanelState::clean);
        QTest::newRow("unmeasured") << int(PanelState::unmeasured);
    }

    void footerShowsOnceInEveryBody()
    {
        QFETCH(int, body);
        // Restores the enum from the int column; rows are kept as ints.
        const auto state = PanelState(body);
        // Builds the smallest snapshot that leads the panel to each body. hasEverScanned is false
        // only for needsScan, and each case sets the one field, or the apps with matching counts,
        // that picks it.
        const auto snapshotOf = [](PanelState body) {
            PanelSnapshot snapshot;
            snapshot.hasEverScanned = body != PanelState::needsScan;
            switch (body) {
            case PanelState::running:
                snapshot.isUpdating = true;
                snapshot.apps = {outdatedRecord(QStringLiteral("t.run"))};
                snapshot.outdatedCount = 1;
                break;
            case PanelState::error:
                snapshot.error = QStringLiteral("The engine said no.");
                break;
            case PanelState::reading:
                snapshot.library = LibraryState::unread;
                break;
            case PanelState::engineUnavailable:
                snapshot.library = LibraryState::engineUnavailable;
                break;
            case PanelState::loadFailed:
                snapshot.library = LibraryState::listFailed;
                break;
            case PanelState::needsScan:
                snapshot.library = LibraryState::notScanned;
                break;
            case PanelState::pending:
                snapshot.apps = {outdatedRecord(QStringLiteral("t.one")),
                                 outdatedRecord(QStringLiteral("t.two"), QStringLiteral("high"))};
                snapshot.outdatedCount = 2;
                snapshot.urgentCount = 1;
                snapshot.atRiskCount = 1;
                break;
            case PanelState::clean:
                snapshot.apps = currentLibrary();
                break;
            case PanelState::unmeasured:
                snapshot.apps = {checkedAs(QStringLiteral("t.gap"), QStringLiteral("unmeasured"))};
                snapshot.sensingGapCount = 1;
                snapshot.unmeasuredCount = 1;
                break;
            }
            return snapshot;
        };
        MenuBarPanel *panel = m_panel.get();
        // A link on screen: shown, and inside the panel.
        const auto onScreen = [panel](const QString &text) {
            int count = 0;
            for (StyledButton *button : panel->findChildren<StyledButton *>()) {
                const QRect area(button->mapTo(panel, QPoint(0, 0)), button->size());
                // A button counts only if its rectangle reaches into the panel, so a footer laid
                // out below the panel's height is not counted.
                count += button->text() == text && button->isVisibleTo(panel) && panel->rect().intersects(area);
            }
            return count;
        };
        // A link a screen reader finds: a button of that name not marked invisible.
        const auto heard = [panel](const QString &text) {
            int count = 0;
            // Depth-first walk of the accessibility tree from the panel's interface, skipping null
            // children.
            QList<QAccessibleInterface *> pending{QAccessible::queryAccessibleInterface(panel)};
            while (!pending.isEmpty()) {
                QAccessibleInterface *node = pending.takeLast();
                if (!node)
                    continue;
                count += node->role() == QAccessible::Button && node->text(QAccessible::Name) == text
                    && !node->state().invisible;
                for (int i = 0; i < node->childCount(); ++i)
                    pending.append(node->child(i));
            }
            return count;
        };
        m_panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        // Each target body is reached from every body, itself included, so a footer left behind by
        // any earlier body would be counted twice.
        for (const PanelState before : {PanelState::running, PanelState::error, PanelState::reading,
                                        PanelState::engineUnavailable, PanelState::loadFailed, PanelState::needsScan,
                                        PanelState::pending, PanelState::clean, PanelState::unmeasured}) {
            m_panel->setSnapshotOverride(snapshotOf(before));
            QCOMPARE(m_panel->state(), before);
            m_panel->setSnapshotOverride(snapshotOf(state));
            QCOMPARE(m_panel->state(), state);
            // Delivers posted events, such as layout requests, before counting.
            QCoreApplication::processEvents();
            for (const char *link : {"Open Workshop", "Scan", "Update VARNO", "Quit"}) {
                const QString text = QLatin1String(link);
                // The unmeasured body offers the Workshop itself, beside the footer's link.
                const int bodyLinks = state == PanelState::unmeasured && text == QLatin1String("Open Workshop");
                QVERIFY2(onScreen(text) == 1 + bodyLinks, qPrintable(text + QStringLiteral(" on screen")));
                QVERIFY2(heard(text) == 1 + bodyLinks, qPrintable(text + QStringLiteral(" heard")));
            }
        }
    }

    // "Update VARNO" is disabled, and drawn so, exactly while the updater
    // cannot check (no updater at all in a build without an update feed);
    // pressed while it can, it asks the updater for a check.
    void updateVarnoFollowsTheUpdater_data()
    {
        QTest::addColumn<bool>("hasFeed");
        QTest::addColumn<bool>("canCheck");
        QTest::newRow("no update feed") << false << false;
        QTest::newRow("an updater that cannot check") << true << false;
        QTest::newRow("an updater that can check") << true << true;
    }

    void updateVarnoFollowsTheUpdater()
    {
        QFETCH(bool, hasFeed);
        QFETCH(bool, canCheck);
        // A fixed dark scheme puts the contrast thresholds below on one palette.
        AppearanceTest::AppearanceScope dark(Appearance::Scheme::Dark);
        QPointer<FakeUpdaterController> fake;
        std::unique_ptr<SparkleUpdater> updater;
        if (hasFeed) {
            // Returns the updater and fills fake with its controller, set to answer canCheck.
            // Without a feed, no updater is given to the panel.
            updater = VarnoTest::updaterWithFeed(fake, canCheck);
            QVERIFY(updater);
            QVERIFY(fake);
        }
        m_panel->setUpdater(updater.get());
        m_panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));

        StyledButton *update = visibleButton(m_panel.get(), QStringLiteral("Update VARNO"));
        StyledButton *quit = visibleButton(m_panel.get(), QStringLiteral("Quit"));
        QVERIFY(update && quit);
        QCOMPARE(update->isEnabled(), canCheck);
        // The same link style as "Quit": at full strength while it can be
        // pressed, at half while it cannot.
        const int full = labelContrast(m_panel.get(), quit);
        const int shown = labelContrast(m_panel.get(), update);
        QVERIFY2(full > 60, qPrintable(QString::number(full)));
        if (canCheck)
            QVERIFY2(shown >= full * 9 / 10, qPrintable(QStringLiteral("%1 of %2").arg(shown).arg(full)));
        else
            QVERIFY2(shown <= full * 6 / 10, qPrintable(QStringLiteral("%1 of %2").arg(shown).arg(full)));

        // A click on the disabled link must not reach the updater, so userChecks stays at 0 unless
        // it can check.
        QTest::mouseClick(update, Qt::LeftButton);
        if (fake)
            QCOMPARE(fake->userChecks(), canCheck ? 1 : 0);
        if (fake && !canCheck) {
            // The updater's answer changes: the link follows at once.
            fake->setCanCheckForUpdates(true);
            QVERIFY(update->isEnabled());
            QVERIFY(labelContrast(m_panel.get(), update) >= full * 9 / 10);
            QTest::mouseClick(update, Qt::LeftButton);
            QCOMPARE(fake->userChecks(), 1);
        }
        // Detaches the updater before the unique_ptr destroys it at the end of the scope, so the
        // panel holds no pointer to a deleted updater.
        m_panel->setUpdater(nullptr);
    }

    void linkHitAreaIsTheWholeRectangle()
    {
        m_panel->show();
        StyledButton *quit = visibleButton(m_panel.get(), QStringLiteral("Quit"));
        // At least 24 px tall, and a click at (1, 1), in the corner away from the text, must still
        // quit.
        QVERIFY(quit->height() >= 24);
        int quits = 0;
        // The quit action is swapped for a counter so the test process is not ended, and restored
        // right after the click.
        MenuBarPanel::setQuitAction([&quits] { ++quits; });
        QTest::mouseClick(quit, Qt::LeftButton, {}, QPoint(1, 1));
        MenuBarPanel::setQuitAction({});
        QCOMPARE(quits, 1);
    }
};

// The panel's buttons against the engine stand-in: each runs its model
// action, and the busy flags disable what they must.
class TestPanelActions : public QObject {
    Q_OBJECT

private:
    // Same lifetimes as in TestPanelBodies, except that cleanup also waits for the model to go
    // idle first.
    std::unique_ptr<VarnoTest::TempHome> m_home;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<MenuBarPanel> m_panel;
    QStringList m_events;

    bool scanDirectly() { return VarnoTest::runEngine({QStringLiteral("scan")}).exitCode == 0; }
    // Waits until every busy flag of the model is clear. cleanup calls this before destroying
    // anything, so no engine run ends against a deleted model.
    void waitIdle()
    {
        VarnoTest::waitUntil([this] {
            return !m_model->isScanning() && !m_model->isUpdating() && !m_model->isEnrichingSeals()
                && !m_model->isCheckingOpenCore() && !m_model->isCheckingMacOSUpdate()
                && !m_model->isCheckingMechanismHealth();
        });
    }

private Q_SLOTS:
    void init()
    {
        // Clears values the process layer caches, so one test's engine state does not carry into
        // the next.
        VARNOProcess::resetCachedValuesForTesting();
        MainBundle::setPathOverride(VarnoTest::stagedBundlePath());
        m_home = std::make_unique<VarnoTest::TempHome>();
        // Fails the test at once if the simulated machine cannot be prepared, since every action
        // here goes through it.
        QVERIFY(VarnoTest::prepareSimulatedMac());
        // Banner events are kept here; only the test of the banner lets them
        // reach the engine (and waits for them).
        m_events.clear();
        MenuBarPanel::setEventRecorderForTesting([this](const QString &event) { m_events.append(event); });
        m_model = std::make_unique<AppModel>(quietServices());
        m_panel = std::make_unique<MenuBarPanel>(m_model.get());
        m_panel->show();
    }

    void cleanup()
    {
        MenuBarPanel::setEventRecorderForTesting({});
        waitIdle();
        m_panel.reset();
        m_model.reset();
        m_home.reset();
    }

    void scanNowScansAndDisablesWhileScanning()
    {
        // The engine lists nothing yet.
        VarnoTest::await(m_model->load());
        QCOMPARE(m_panel->state(), PanelState::needsScan);
        QVERIFY(VarnoTest::runEngine(
                    {QStringLiteral("sim"), QStringLiteral("knobs"), QStringLiteral("speed"), QStringLiteral("0.2")})
                    .exitCode
                == 0);
        QTest::mouseClick(visibleButton(m_panel.get(), QStringLiteral("Scan now")), Qt::LeftButton);
        QVERIFY(m_model->isScanning());
        // While the scan runs both scan links are disabled, while Open Workshop and Quit stay
        // usable.
        QVERIFY(!visibleButton(m_panel.get(), QStringLiteral("Scan now"))->isEnabled());
        QVERIFY(!visibleButton(m_panel.get(), QStringLiteral("Scan"))->isEnabled());
        QVERIFY(visibleButton(m_panel.get(), QStringLiteral("Open Workshop"))->isEnabled());
        QVERIFY(visibleButton(m_panel.get(), QStringLiteral("Quit"))->isEnabled());
        QVERIFY(VarnoTest::waitUntil([this] { return !m_model->isScanning(); }, 60s));
        QVERIFY(!m_model->apps().isEmpty());
        QVERIFY(m_model->hasEverScanned());
        QVERIFY(m_panel->state() != PanelState::needsScan);
    }

    void reloadClearsTheErrorThenLoads()
    {
        QVERIFY(scanDirectly());
        m_model->setHasEverScanned(true);
        m_model->noteLibraryReadFailed(LibraryRecord::ReadFailure::listFailed);
        QCOMPARE(m_panel->state(), PanelState::loadFailed);
        // Reload must clear the failure and read the library the direct scan made; any of the
        // three library bodies will do, depending on the simulated apps.
        QTest::mouseClick(visibleButton(m_panel.get(), QStringLiteral("Reload")), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([this] { return !m_model->apps().isEmpty(); }));
        QVERIFY(!m_model->error());
        QVERIFY(m_panel->state() == PanelState::pending || m_panel->state() == PanelState::unmeasured
                || m_panel->state() == PanelState::clean);
    }

    // A reload that fails while the panel shows (Reload Library and Refresh
    // in the menus, the panel's own Reload) leaves the error body in a panel
    // as tall as that body needs, as tall as a panel opened in that state.
    void aFailedReloadFitsThePanelToTheErrorBody_data()
    {
        QTest::addColumn<bool>("fromPending");
        QTest::newRow("pending, Reload Library") << true;
        QTest::newRow("load failed, Reload") << false;
    }

    void aFailedReloadFitsThePanelToTheErrorBody()
    {
        QFETCH(bool, fromPending);
        QVERIFY(scanDirectly());
        m_model->setHasEverScanned(true);
        if (fromPending)
            VarnoTest::await(m_model->load());
        else
            m_model->noteLibraryReadFailed(LibraryRecord::ReadFailure::listFailed);
        QCOMPARE(m_panel->state(), fromPending ? PanelState::pending : PanelState::loadFailed);

        QCOMPARE(VarnoTest::runEngine({QStringLiteral("sim"), QStringLiteral("knobs"), QStringLiteral("set"),
                                       QStringLiteral(R"({"command": "list", "times": 1, "exit": 1})")})
                     .exitCode,
                 0);
        if (fromPending) {
            // What Reload Library and Refresh do.
            m_model->setError(std::nullopt);
            // Starts the load without waiting on it; the wait below watches for the error instead.
            Async::detach(m_model->load());
        } else {
            QTest::mouseClick(visibleButton(m_panel.get(), QStringLiteral("Reload")), Qt::LeftButton);
        }
        QVERIFY(VarnoTest::waitUntil([this] { return m_model->error().has_value(); }));
        QCOMPARE(m_panel->state(), PanelState::error);

        // A second panel opened straight into the error body gives the height to match. After
        // events are processed, the panel must also equal its layout's size hint.
        MenuBarPanel opened(m_model.get());
        opened.show();
        QCOMPARE(m_panel->height(), opened.height());
        QCoreApplication::processEvents();
        QCOMPARE(m_panel->height(), m_panel->layout()->sizeHint().height());
    }

    void updateAllRunsTheQueue()
    {
        QVERIFY(scanDirectly());
        VarnoTest::await(m_model->load());
        QCOMPARE(m_panel->state(), PanelState::pending);
        // The label carries the model's outdated count, so the button is found whatever the
        // simulated library holds.
        const QString label = QStringLiteral("Update all (%1)").arg(m_model->outdatedApps().size());
        QTest::mouseClick(visibleButton(m_panel.get(), label), Qt::LeftButton);
        QVERIFY(m_model->isUpdating());
        QCOMPARE(m_panel->state(), PanelState::running);
        QVERIFY(!visibleButton(m_panel.get(), QStringLiteral("Scan"))->isEnabled());
        QVERIFY(VarnoTest::waitUntil([this] { return !m_model->isUpdating(); }, 60s));
        QVERIFY(!m_model->updateProgress().isEmpty());
        // An "update" entry in the journal shows the queue reached the engine.
        QVERIFY(engineJournal().contains("\"update\""));
    }

    // Return presses the focused button; "Update all" is the panel's default
    // only where no button has the focus.
    void returnPressesWhatHasTheFocus_data()
    {
        QTest::addColumn<QString>("focused"); // empty: the panel itself
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("updates");
        QTest::addColumn<int>("workshopOpened");
        // Return and Enter act alike; only the focus decides between the default Update all and
        // the focused button.
        QTest::newRow("no button focused, Return") << QString() << int(Qt::Key_Return) << true << 0;
        QTest::newRow("no button focused, Enter") << QString() << int(Qt::Key_Enter) << true << 0;
        QTest::newRow("Update all focused") << QStringLiteral("Update all") << int(Qt::Key_Return) << true << 0;
        QTest::newRow("Open Workshop focused, Return")
            << QStringLiteral("Open Workshop") << int(Qt::Key_Return) << false << 1;
        QTest::newRow("Open Workshop focused, Enter")
            << QStringLiteral("Open Workshop") << int(Qt::Key_Enter) << false << 1;
    }

    void returnPressesWhatHasTheFocus()
    {
        QFETCH(QString, focused);
        QFETCH(int, key);
        QFETCH(bool, updates);
        QFETCH(int, workshopOpened);
        // Made before anything opens a scene, so opening the Workshop is counted instead of
        // carried out.
        SceneRecorder scenes;
        QVERIFY(scanDirectly());
        VarnoTest::await(m_model->load());
        QCOMPARE(m_panel->state(), PanelState::pending);
        // The panel must be the active window for key events to reach the focused widget.
        m_panel->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_panel.get()));
        QWidget *target = m_panel.get();
        if (!focused.isEmpty()) {
            for (StyledButton *button : m_panel->findChildren<StyledButton *>()) {
                // Buttons are matched by a prefix of their text, because Update all carries its
                // count; the last visible match is taken.
                if (button->isVisibleTo(m_panel.get()) && button->text().startsWith(focused))
                    target = button;
            }
            QVERIFY(target != m_panel.get());
        }
        target->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), target);
        QTest::keyClick(target, Qt::Key(key));
        QCOMPARE(m_model->isUpdating(), updates);
        QCOMPARE(scenes.workshopOpened, workshopOpened);
    }

    void urgentOnlyUpdatesTheUrgentApps()
    {
        QVERIFY(scanDirectly());
        VarnoTest::await(m_model->load());
        const qsizetype urgent = m_model->urgentApps().size();
        // Needs some but not all outdated apps to be urgent; if the simulated library lacks that,
        // the message reports both counts.
        QVERIFY2(MenuBarPanelText::shouldShowUrgentOnly(urgent, m_model->outdatedApps().size()),
                 qPrintable(QStringLiteral("this test needs a demo library with some but not all outdated apps "
                                           "urgent; it has %1 urgent of %2 outdated")
                                .arg(urgent)
                                .arg(m_model->outdatedApps().size())));
        QTest::mouseClick(visibleButton(m_panel.get(), QStringLiteral("Urgent only (%1)").arg(urgent)), Qt::LeftButton);
        QVERIFY(m_model->isUpdating());
        QVERIFY(VarnoTest::waitUntil([this] { return !m_model->isUpdating(); }, 60s));
        // The urgent run passes "--only" to the engine, and the journal must show it.
        QVERIFY(engineJournal().contains("\"--only\""));
    }

    // While one app is being restored neither "Update all" nor "Urgent only"
    // is offered, each saying what it waits for, and Return presses neither:
    // the engine runs no update. Once the restore has ended both are offered
    // again and "Update all" runs.
    void updateAllWaitsForARestore()
    {
        QVERIFY(scanDirectly());
        VarnoTest::await(m_model->load());
        QCOMPARE(m_panel->state(), PanelState::pending);
        // The app with this bundle id is the one restored below, so its record must be in the
        // loaded library.
        const auto inkwell = std::find_if(m_model->apps().cbegin(), m_model->apps().cend(), [](const AppRecord &app) {
            return app.bundle_id == QLatin1String("org.sim.inkwell");
        });
        QVERIFY(inkwell != m_model->apps().cend());
        StyledButton *updateAll = visibleButton(m_panel.get(),
                                                QStringLiteral("Update all (%1)").arg(m_model->outdatedApps().size()));
        StyledButton *urgentOnly = visibleButton(m_panel.get(),
                                                 QStringLiteral("Urgent only (%1)").arg(m_model->urgentApps().size()));
        QVERIFY(updateAll && urgentOnly);
        QVERIFY(updateAll->isEnabled() && urgentOnly->isEnabled());
        // The journal so far is kept, so only commands issued after this point are examined.
        const QByteArray before = engineJournal();

        // The engine's answer is read only once the test returns to the
        // event loop: until then the restore is under way.
        auto restoring = m_model->restore(*inkwell);
        const QString hold = QStringLiteral("Waits for the restore of Inkwell to finish");
        for (StyledButton *button : {updateAll, urgentOnly}) {
            QVERIFY(button->isVisibleTo(m_panel.get()));
            QVERIFY(!button->isEnabled());
            QCOMPARE(button->toolTip(), hold);
            QCOMPARE(button->accessibleDescription(), hold);
            // Clicks on the disabled buttons, and Return on the panel below, must start no update.
            QTest::mouseClick(button, Qt::LeftButton);
        }
        m_panel->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(m_panel.get(), Qt::Key_Return);
        QVERIFY(!m_model->isUpdating());
        QCOMPARE(m_model->restorePhase(QStringLiteral("org.sim.inkwell")), AppModel::RestorePhase::restoring);
        // Awaiting returns to the event loop, so the restore finishes here; it must end as
        // restored.
        QCOMPARE(VarnoTest::await(std::move(restoring)).kind(), AppModel::RestoreOutcome::Kind::restored);
        const QByteArray during = engineJournal().mid(before.size());
        QVERIFY2(!during.contains("\"update\""), during.constData());

        for (StyledButton *button : {updateAll, urgentOnly}) {
            QVERIFY(button->isEnabled());
            QCOMPARE(button->toolTip(), QString());
        }
        QTest::mouseClick(updateAll, Qt::LeftButton);
        QVERIFY(m_model->isUpdating());
        QVERIFY(VarnoTest::waitUntil([this] { return !m_model->isUpdating(); }, 60s));
        // After the restore, exactly one update entry shows in the new part of the journal, from
        // the click on Update all.
        QCOMPARE(engineJournal().mid(before.size()).count("\"update\"]"), 1);
    }

    void controlsSteerTheRunningEngine()
    {
        QVERIFY(scanDirectly());
        VarnoTest::await(m_model->load());
        // Sets the speed knob to 0.3 before the run; the controls below are clicked while it is
        // still going.
        QVERIFY(VarnoTest::runEngine(
                    {QStringLiteral("sim"), QStringLiteral("knobs"), QStringLiteral("speed"), QStringLiteral("0.3")})
                    .exitCode
                == 0);
        QTest::mouseClick(visibleButton(m_panel.get(),
                                        QStringLiteral("Update all (%1)").arg(m_model->outdatedApps().size())),
                          Qt::LeftButton);
        // The controls need the update controller, which exists only once the run has begun.
        QVERIFY(VarnoTest::waitUntil([this] { return m_model->updateController() != nullptr; }));
        QTest::mouseClick(visibleButton(m_panel.get(), QStringLiteral("Pause")), Qt::LeftButton);
        // The label follows the engine's confirmation, not the click.
        QVERIFY(visibleButton(m_panel.get(), QStringLiteral("Pause")));
        QVERIFY(VarnoTest::waitUntil([this] { return m_model->isPaused(); }));
        QTest::mouseClick(visibleButton(m_panel.get(), QStringLiteral("Resume")), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([this] { return !m_model->isPaused(); }));
        // Skip ends the app it shows for as skipped at the user's request;
        // the queue runs on.
        QVERIFY(VarnoTest::waitUntil([this] {
            StyledButton *skip = visibleButton(m_panel.get(), QStringLiteral("Skip"));
            return skip && skip->accessibleDescription().startsWith(QStringLiteral("Skips "));
        }));
        // Skip is clicked only once its description names what it skips.
        QTest::mouseClick(visibleButton(m_panel.get(), QStringLiteral("Skip")), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([this] {
            return std::any_of(m_model->updateProgress().cbegin(), m_model->updateProgress().cend(),
                               [](const UpdateState &s) {
                                   return s == UpdateState::skipped(QStringLiteral("Skipped at your request"));
                               });
        }));
        QVERIFY(m_model->isUpdating());
        QTest::mouseClick(visibleButton(m_panel.get(), QStringLiteral("Stop")), Qt::LeftButton);
        // Stop must end the run within 60 s, leaving at least one skipped state in the progress.
        QVERIFY(VarnoTest::waitUntil([this] { return !m_model->isUpdating(); }, 60s));
        const bool stopped = std::any_of(m_model->updateProgress().cbegin(), m_model->updateProgress().cend(),
                                         [](const UpdateState &s) { return s.kind() == UpdateState::Kind::skipped; });
        QVERIFY(stopped);
    }

    void controlsWithoutARunDoNothing()
    {
        // Nothing runs: the control buttons have no channel and must not fail.
        PanelSnapshot running = m_panel->snapshot();
        running.isUpdating = true;
        m_panel->setSnapshotOverride(running);
        for (const char *label : {"Pause", "Skip", "Stop"})
            QTest::mouseClick(visibleButton(m_panel.get(), QLatin1String(label)), Qt::LeftButton);
        QVERIFY(!m_model->isUpdating());
        QVERIFY(!m_model->isPaused());
    }

    void shortcutsActLikeTheirLinks()
    {
        SceneRecorder scenes;
        m_panel->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_panel.get()));
        m_panel->setFocus();
        // Ctrl+0 must both open the Workshop and activate it, each scene being called once.
        QTest::keyClick(m_panel.get(), Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(scenes.workshopOpened, 1);
        QCOMPARE(scenes.activated, 1);

        int quits = 0;
        MenuBarPanel::setQuitAction([&quits] { ++quits; });
        QTest::keyClick(m_panel.get(), Qt::Key_Q, Qt::ControlModifier);
        MenuBarPanel::setQuitAction({});
        QCOMPARE(quits, 1);

        QTest::keyClick(m_panel.get(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(m_model->isScanning());
        QVERIFY(VarnoTest::waitUntil([this] { return !m_model->isScanning(); }, 60s));
    }

    void diagnosticsOpenTheWorkshopFirst()
    {
        SceneRecorder scenes;
        m_model->setError(QStringLiteral("broken"));
        // The spy is made before the click so the later signal is caught; wait() then lets it
        // arrive.
        QSignalSpy diagnostics(&VarnoSignals::instance(), &VarnoSignals::varnoShowDiagnostics);
        QTest::mouseClick(visibleButton(m_panel.get(), QStringLiteral("Open Diagnostics")), Qt::LeftButton);
        QCOMPARE(scenes.workshopOpened, 1);
        QCOMPARE(scenes.activated, 1);
        QCOMPARE(diagnostics.count(), 0); // not before the window can exist
        QVERIFY(diagnostics.wait(2000));
    }

    void bannerRecordsEachAppearanceOnce()
    {
        QStringList recorded;
        // The finished hook sees each event once its engine run has ended, while asked sees each
        // request from the panel at once. Comparing the two shows no request was lost or repeated.
        ExperimentRecorder::setFinishedHookForTesting([&recorded](const QString &event) { recorded.append(event); });
        // What the panel asks to record, as it asks: the engine's runs behind
        // it end later (`recorded`).
        const auto asked = std::make_shared<QStringList>();
        // The lambda is stored beyond this function's statements, so the list is held by a
        // shared_ptr it copies, not by a reference to a local.
        MenuBarPanel::setEventRecorderForTesting([asked](const QString &event) {
            asked->append(event);
            ExperimentRecorder::record(event);
        });
        SceneRecorder scenes;
        QList<AppRecord> apps = currentLibrary();
        apps.removeAt(1);
        m_model->setHasEverScanned(true);
        m_model->setApps(apps);
        // The panel is already shown from init, so setting apps without the mas record brings the
        // banner and records it once.
        QVERIFY(VarnoTest::waitUntil([&] { return recorded.size() == 1; }));
        QCOMPARE(asked->size(), 1);
        // Redraws while shown record nothing more (the panel redraws as the
        // model changes).
        m_model->setApps(apps + QList<AppRecord>{outdatedRecord(QStringLiteral("x"))});
        m_model->setError(QStringLiteral("e"));
        m_model->setError(std::nullopt);
        QCOMPARE(asked->size(), 1);
        QCOMPARE(recorded.size(), 1);
        // Shown again: recorded again.
        m_panel->hide();
        m_panel->show();
        QVERIFY(VarnoTest::waitUntil([&] { return recorded.size() == 2; }));
        // Detection complete, then incomplete again while shown.
        m_model->setApps(currentLibrary());
        m_model->setApps(apps);
        QVERIFY(VarnoTest::waitUntil([&] { return recorded.size() == 3; }));
        QCOMPARE(recorded.count(ExperimentRecorder::detectionFailureBannerShown), 3);

        QSignalSpy diagnostics(&VarnoSignals::instance(), &VarnoSignals::varnoShowDiagnostics);
        // The banner's button records its own event and opens diagnostics by way of the Workshop.
        QTest::mouseClick(visibleButton(m_panel.get(), QStringLiteral("Run diagnostics")), Qt::LeftButton);
        QCOMPARE(scenes.workshopOpened, 1);
        QVERIFY(diagnostics.wait(2000));
        QVERIFY(VarnoTest::waitUntil(
            [&] { return recorded.contains(ExperimentRecorder::detectionFailureBannerCtaClicked); }));
        // The hooks are cleared before the journal is read; both event names must have reached the
        // engine.
        ExperimentRecorder::setFinishedHookForTesting({});
        MenuBarPanel::setEventRecorderForTesting({});
        QCOMPARE(asked->count(ExperimentRecorder::detectionFailureBannerShown), 3);
        const QByteArray journal = engineJournal();
        QVERIFY(journal.contains("detection_failure_banner_shown"));
        QVERIFY(journal.contains("detection_failure_banner_cta_clicked"));
    }
};

VARNO_TEST_CLASS(TestPanelBodies)
VARNO_TEST_CLASS(TestPanelActions)

#include "tst_panel.moc"
