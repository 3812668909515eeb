#include "TestRegistry.h"
#include "TestSupport.h"

#include "AppearanceTestSupport.h"
#include "ModelFixture.h"

#include "engine/UpdateEvent.h"
#include "engine/UpdateStream.h"
#include "kit/ButtonStyles.h"
#include "kit/FocusChain.h"
#include "kit/FocusRing.h"
#include "platform/Appearance.h"
#include "platform/VarnoPaths.h"
#include "sheets/UpdateFlowView.h"
#include "shell/MainMenu.h"
#include "shell/WorkshopWindow.h"
#include "widgets/TextLabels.h"
#include "workshop/GhostViews.h"
#include "workshop/ToolbarAreaView.h"
#include "workshop/ToolbarRules.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;
using ToolbarRules::Face;
using ToolbarRules::RightEnd;

namespace {

int countInJournal(const QByteArray &needle)
{
    return int(VarnoTest::runEngine({QStringLiteral("sim"), QStringLiteral("journal")}).standardOutput.count(needle));
}

} // namespace

// The toolbar strip: its faces and texts by the model's busy flags, and its
// buttons driving the model and the engine stand-in.
class TestToolbar : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Scan and Update All go by the model's rules for starting a scan and a
    // run (AppModel::scanHold() and updateRunHold(), given here as
    // `scanHold` and `hold`): off while they hold, saying why; the faces by
    // the busy flags.
    void faces_data()
    {
        QTest::addColumn<bool>("scanning");
        QTest::addColumn<bool>("updating");
        QTest::addColumn<QString>("scanHold"); // empty: none
        QTest::addColumn<int>("outdated");
        QTest::addColumn<QString>("hold"); // empty: none
        QTest::addColumn<Face>("face");
        QTest::addColumn<RightEnd>("end");
        QTest::addColumn<bool>("scanTitle");
        QTest::addColumn<QString>("scanHelp");
        QTest::addColumn<QString>("scanHint");
        QTest::addColumn<QString>("updateAllHelp");
        // What holds a scan or Update All back names it and promises nothing.
        const QString runHold = QStringLiteral("Waits for the update run to finish");
        const QString scanWait = QStringLiteral("Waits for the scan to finish");
        const QString singleWait = QStringLiteral("Waits for the update of Kettle to finish");
        const QString runWait = QStringLiteral("Waits for the current update to finish");
        const QString scanFor = QStringLiteral("Scan for updates");
        const QString scanLibrary = QStringLiteral("Scan the library for available updates");
        QTest::newRow("idle, nothing outdated: no Update All at all")
            << false << false << QString() << 0 << QString() << Face::idle << RightEnd::nothing << true << scanFor
            << scanLibrary << "Start updating all outdated apps";
        QTest::newRow("idle, twelve outdated")
            << false << false << QString() << 12 << QString() << Face::idle << RightEnd::updateAll << true << scanFor
            << scanLibrary << "Start updating all outdated apps";
        QTest::newRow("scanning with outdated apps") << true << false << scanWait << 3 << scanWait << Face::scanning
                                                     << RightEnd::updateAll << true << scanWait << scanWait << scanWait;
        QTest::newRow("single update") << false << false << singleWait << 3 << singleWait << Face::idle
                                       << RightEnd::updateAll << true << singleWait << singleWait << singleWait;
        QTest::newRow("updating") << false << true << runWait << 3 << runHold << Face::updating
                                  << RightEnd::queueControls << false << runWait << runWait << runHold;
        // A scan may run meanwhile; a run may not.
        QTest::newRow("a restore of one app")
            << false << false << QString() << 3 << QStringLiteral("Waits for the restore of Kettle to finish")
            << Face::idle << RightEnd::updateAll << true << scanFor << scanLibrary
            << "Waits for the restore of Kettle to finish";
    }

    void faces()
    {
        QFETCH(bool, scanning);
        QFETCH(bool, updating);
        QFETCH(QString, scanHold);
        QFETCH(int, outdated);
        QFETCH(QString, hold);
        QFETCH(Face, face);
        QFETCH(RightEnd, end);
        QFETCH(bool, scanTitle);
        QFETCH(QString, scanHelp);
        QFETCH(QString, scanHint);
        QFETCH(QString, updateAllHelp);
        ToolbarRules::Inputs in;
        in.isScanning = scanning;
        in.isUpdating = updating;
        in.outdatedCount = outdated;
        if (!hold.isEmpty())
            in.updateRunHold = hold;
        if (!scanHold.isEmpty())
            in.scanHold = scanHold;
        QCOMPARE(ToolbarRules::face(in), face);
        QCOMPARE(ToolbarRules::rightEnd(in), end);
        QCOMPARE(ToolbarRules::scanDisabled(in), !scanHold.isEmpty());
        QCOMPARE(ToolbarRules::updateAllDisabled(in), !hold.isEmpty());
        QCOMPARE(ToolbarRules::scanShowsTitle(in), scanTitle);
        QCOMPARE(ToolbarRules::scanHelp(in), scanHelp);
        QCOMPARE(ToolbarRules::scanHint(in), scanHint);
        QCOMPARE(ToolbarRules::updateAllHelp(in), updateAllHelp);
        QCOMPARE(ToolbarRules::badgeText(in), outdated ? QString::number(outdated) : QString());
    }

    void buttonTexts_data()
    {
        QTest::addColumn<ToolbarRules::ButtonTexts>("texts");
        QTest::addColumn<QStringList>("expected"); // symbol, help, label, identifier, hint
        QTest::newRow("workshop") << ToolbarRules::workshopButton()
                                  << QStringList{"wrench.and.screwdriver",
                                                 "Workshop environment — permissions, agents, extensions", "Workshop",
                                                 "toolbar-workshop",
                                                 "Open settings for permissions, agents, and extensions"};
        QTest::newRow("diagnostics") << ToolbarRules::diagnosticsButton()
                                     << QStringList{"stethoscope", "Diagnostics — DB state, scan logs, force scan",
                                                    "Diagnostics", "toolbar-diagnostics",
                                                    "Open diagnostics for database state, scan logs, and forced scans"};
        QTest::newRow("progress") << ToolbarRules::progressButton()
                                  << QStringList{"list.bullet.rectangle", "Progress — reopen the update progress window",
                                                 "Progress", "toolbar-progress", "Reopen the update progress window"};
        QTest::newRow("skip") << ToolbarRules::skipButton()
                              << QStringList{"forward.fill", "Skip — skip the app currently being updated", "Skip",
                                             "toolbar-skip", "Skip the app currently being updated"};
        QTest::newRow("stop") << ToolbarRules::stopButton()
                              << QStringList{"stop.fill", "Stop — abort the whole queue; remaining apps become skipped",
                                             "Stop", "toolbar-stop", "Abort the whole update queue"};
    }

    void buttonTexts()
    {
        QFETCH(ToolbarRules::ButtonTexts, texts);
        QFETCH(QStringList, expected);
        QCOMPARE((QStringList{texts.symbol, texts.help, texts.label, texts.identifier, texts.hint}), expected);
    }

    void pauseButton()
    {
        QCOMPARE(ToolbarRules::pauseSymbol(false), QStringLiteral("pause.fill"));
        QCOMPARE(ToolbarRules::pauseWord(false), QStringLiteral("pause"));
        QCOMPARE(ToolbarRules::pauseHelp(false), QStringLiteral("Pause after the current app finishes"));
        QCOMPARE(ToolbarRules::pauseHint(false), QStringLiteral("Pause the update queue after the current app finishes"));
        QCOMPARE(ToolbarRules::pauseSymbol(true), QStringLiteral("play.fill"));
        QCOMPARE(ToolbarRules::pauseWord(true), QStringLiteral("resume"));
        QCOMPARE(ToolbarRules::pauseHelp(true), QStringLiteral("Resume the queue"));
        QCOMPARE(ToolbarRules::pauseLabel(true), QStringLiteral("Resume"));
        QCOMPARE(ToolbarRules::scanningText(), QStringLiteral("Scanning..."));
    }

    void scanAndModesDriveTheModel()
    {
        ModelFixture f;
        QVERIFY(f.ready);
        ToolbarAreaView toolbar(f.model.get(), new QLineEdit, {}, {}, {});
        toolbar.resize(1100, 60);
        toolbar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toolbar));
        QVERIFY(!toolbar.badge()->isVisible());
        QVERIFY(!toolbar.updateAllButton()->isVisible());
        QVERIFY(toolbar.simplePill()->isActive() && !toolbar.detailsPill()->isActive());
        // Assistive technology meets the pills as radio buttons, the chosen one checked.
        const auto checked = [](QWidget *pill) {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(pill);
            return accessible && accessible->role() == QAccessible::RadioButton && accessible->state().checkable
                && accessible->state().checked;
        };
        QVERIFY(checked(toolbar.simplePill()) && !checked(toolbar.detailsPill()));

        QVERIFY(f.setKnobs("{\"rules\":[{\"command\":\"scan\",\"delay\":0.5}]}"));
        QTest::mouseClick(toolbar.scanButton(), Qt::LeftButton);
        QVERIFY(f.model->isScanning());
        QVERIFY(toolbar.scanningIndicator()->isVisible());
        QVERIFY(!toolbar.scanButton()->isEnabled());
        QVERIFY(VarnoTest::waitUntil([&] { return !f.model->isScanning(); }));
        QCOMPARE(countInJournal("\"scan\"]"), 1);
        QVERIFY(!toolbar.scanningIndicator()->isVisible());
        // The demo library has outdated apps: the badge and Update All.
        const QString outdated = QString::number(f.model->outdatedApps().size());
        QVERIFY(f.model->outdatedApps().size() > 0);
        QCOMPARE(toolbar.badge()->text(), outdated);
        QVERIFY(toolbar.updateAllButton()->isVisible() && toolbar.updateAllButton()->isEnabled());
        QCOMPARE(toolbar.updateAllButton()->text(), QStringLiteral("Update All"));

        QTest::mouseClick(toolbar.detailsPill(), Qt::LeftButton);
        QVERIFY(f.model->detailsMode());
        QVERIFY(toolbar.detailsPill()->isActive() && !toolbar.simplePill()->isActive());
        QVERIFY(checked(toolbar.detailsPill()) && !checked(toolbar.simplePill()));
        QTest::mouseClick(toolbar.detailsPill(), Qt::LeftButton); // already active: stays
        QVERIFY(f.model->detailsMode());
        QVERIFY(checked(toolbar.detailsPill()) && !checked(toolbar.simplePill()));
        QTest::mouseClick(toolbar.simplePill(), Qt::LeftButton);
        QVERIFY(!f.model->detailsMode());
        QVERIFY(checked(toolbar.simplePill()) && !checked(toolbar.detailsPill()));
    }

    // The three icon buttons of the strip are one size.
    void theIconButtonsAreOneSize()
    {
        ModelFixture f;
        QVERIFY(f.ready);
        ToolbarAreaView toolbar(f.model.get(), new QLineEdit, {}, {}, {});
        toolbar.resize(1100, 60);
        toolbar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toolbar));
        const QSize workshop = toolbar.workshopButton()->size();
        QVERIFY(!workshop.isEmpty());
        QCOMPARE(toolbar.settingsButton()->size(), workshop);
        QCOMPARE(toolbar.diagnosticsButton()->size(), workshop);
    }

    // The Settings button's gear looks as large as the symbols of the icon
    // buttons beside it, drawn at 1× in the app's faces, in either
    // appearance: the square its solid ink spans (the pixels at four fifths
    // or more of the button's strongest contrast with its face) is theirs,
    // give or take a pixel (a tooth's tip or a stroke's end, drawn part
    // strength, does not count).
    void theGearLooksAsLargeAsTheSymbolsBesideIt_data()
    {
        QTest::addColumn<Appearance::Scheme>("scheme");
        QTest::newRow("dark") << Appearance::Scheme::Dark;
        QTest::newRow("light") << Appearance::Scheme::Light;
    }

    void theGearLooksAsLargeAsTheSymbolsBesideIt()
    {
        QFETCH(Appearance::Scheme, scheme);
        AppearanceTest::AppearanceScope appearance(scheme);
        AppearanceTest::BundledFacesScope faces;
        QVERIFY(faces.loaded());
        AppearanceTest::StagedBundleScope bundle;
        ModelFixture f;
        QVERIFY(f.ready);
        ToolbarAreaView toolbar(f.model.get(), new QLineEdit, {}, {}, {});
        toolbar.resize(1100, 60);
        toolbar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toolbar));
        const QImage strip = toolbar.grab().toImage();
        QCOMPARE(strip.devicePixelRatio(), 1.0);

        // Inside the button's outline and rounded corners.
        const auto strongInk = [&](const QWidget *button) {
            const QRect inside = QRect(button->mapTo(&toolbar, QPoint(0, 0)), button->size()).adjusted(3, 3, -3, -3);
            const QColor face = strip.pixelColor(inside.left(), inside.center().y());
            const auto contrast = [&](int x, int y) {
                const QColor c = strip.pixelColor(x, y);
                return std::abs(c.red() - face.red()) + std::abs(c.green() - face.green())
                    + std::abs(c.blue() - face.blue());
            };
            int strongest = 0;
            for (int y = inside.top(); y <= inside.bottom(); ++y) {
                for (int x = inside.left(); x <= inside.right(); ++x)
                    strongest = std::max(strongest, contrast(x, y));
            }
            QRect ink;
            for (int y = inside.top(); y <= inside.bottom(); ++y) {
                for (int x = inside.left(); x <= inside.right(); ++x) {
                    if (strongest > 0 && 5 * contrast(x, y) >= 4 * strongest)
                        ink |= QRect(x, y, 1, 1);
                }
            }
            return ink.size();
        };
        const QSize workshop = strongInk(toolbar.workshopButton());
        const QSize diagnostics = strongInk(toolbar.diagnosticsButton());
        const QSize gear = strongInk(toolbar.settingsButton());
        QVERIFY(!workshop.isEmpty());
        const auto side = [](QSize ink) { return std::max(ink.width(), ink.height()); };
        QVERIFY2(std::abs(side(diagnostics) - side(workshop)) <= 1,
                 qPrintable(QStringLiteral("%1 px beside %2 px").arg(side(diagnostics)).arg(side(workshop))));
        for (const QSize neighbour : {workshop, diagnostics}) {
            QVERIFY2(std::abs(side(gear) - side(neighbour)) <= 1,
                     qPrintable(QStringLiteral("the gear %1 px beside %2 px").arg(side(gear)).arg(side(neighbour))));
        }
        // Its button stays theirs.
        QCOMPARE(toolbar.settingsButton()->size(), toolbar.workshopButton()->size());
    }

    // A mode is chosen however the pill is pressed: through assistive
    // technology as by a click.
    void everyWayOfChoosingAModeDrivesTheModel_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("click") << QStringLiteral("click");
        QTest::newRow("Space") << QStringLiteral("space");
        QTest::newRow("assistive technology's Toggle") << QStringLiteral("toggle");
    }

    void everyWayOfChoosingAModeDrivesTheModel()
    {
        QFETCH(QString, how);
        ModelFixture f;
        QVERIFY(f.ready);
        ToolbarAreaView toolbar(f.model.get(), new QLineEdit, {}, {}, {});
        toolbar.resize(1100, 60);
        toolbar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toolbar));
        const auto choose = [&how](ModePillButton *pill) {
            if (how == QLatin1String("click")) {
                QTest::mouseClick(pill, Qt::LeftButton);
            } else if (how == QLatin1String("space")) {
                pill->setFocus();
                QTest::keyClick(pill, Qt::Key_Space);
            } else if (QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(pill); accessible
                       && accessible->actionInterface()
                       && accessible->actionInterface()->actionNames().contains(
                           QAccessibleActionInterface::toggleAction())) {
                accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            }
        };
        const auto checked = [](QWidget *pill) {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(pill);
            return accessible && accessible->state().checked;
        };
        QVERIFY(!f.model->detailsMode());
        choose(toolbar.detailsPill());
        QVERIFY(f.model->detailsMode());
        QVERIFY(toolbar.detailsPill()->isActive() && !toolbar.simplePill()->isActive());
        QVERIFY(checked(toolbar.detailsPill()) && !checked(toolbar.simplePill()));
        choose(toolbar.simplePill());
        QVERIFY(!f.model->detailsMode());
        QVERIFY(toolbar.simplePill()->isActive() && !toolbar.detailsPill()->isActive());
        QVERIFY(checked(toolbar.simplePill()) && !checked(toolbar.detailsPill()));
    }

    // The Simple/Details pills are a radio group, one stop of Tab: Tab from
    // the control before them and Shift+Tab from the one after land on the
    // checked pill, whichever layout is on and however it was chosen (the
    // model, as Ctrl+1 and Ctrl+2 do, or a click on the other pill).
    void tabLandsOnTheCheckedPill_data()
    {
        QTest::addColumn<QStringList>("choices"); // "simple"/"details" by the model, "click …" on a pill
        QTest::addColumn<bool>("details");        // the layout then on
        QTest::newRow("Details by its keys") << QStringList{"details"} << true;
        QTest::newRow("Simple by its keys") << QStringList{"simple"} << false;
        QTest::newRow("Details clicked") << QStringList{"click details"} << true;
        QTest::newRow("Details clicked, then Simple by its keys") << QStringList{"click details", "simple"} << false;
        QTest::newRow("Simple clicked, then Details by its keys")
            << QStringList{"click details", "click simple", "details"} << true;
    }

    void tabLandsOnTheCheckedPill()
    {
        QFETCH(QStringList, choices);
        QFETCH(bool, details);
        ModelFixture f;
        QVERIFY(f.ready);
        ToolbarAreaView toolbar(f.model.get(), new QLineEdit, {}, {}, {});
        toolbar.resize(1100, 60);
        toolbar.show();
        toolbar.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&toolbar));
        ModePillButton *simple = toolbar.simplePill();
        ModePillButton *detailsPill = toolbar.detailsPill();
        for (const QString &choice : std::as_const(choices)) {
            if (choice == QLatin1String("click details"))
                QTest::mouseClick(detailsPill, Qt::LeftButton);
            else if (choice == QLatin1String("click simple"))
                QTest::mouseClick(simple, Qt::LeftButton);
            else
                f.model->setDetailsMode(choice == QLatin1String("details"));
        }
        QCOMPARE(f.model->detailsMode(), details);
        ModePillButton *checked = details ? detailsPill : simple;
        QVERIFY(checked->isChecked());
        // The stops around the pair.
        QWidget *before = simple->previousInFocusChain();
        while (before != simple && (!FocusChain::isTabStop(before) || before == detailsPill))
            before = before->previousInFocusChain();
        QVERIFY(before != simple);
        QWidget *after = detailsPill->nextInFocusChain();
        while (after != detailsPill && (!FocusChain::isTabStop(after) || after == simple))
            after = after->nextInFocusChain();
        QVERIFY(after != detailsPill);

        before->setFocus(Qt::TabFocusReason);
        QTest::keyClick(before, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), checked);
        // One stop: the next Tab leaves the pair.
        QTest::keyClick(checked, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), after);
        QTest::keyClick(after, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), checked);
        QTest::keyClick(checked, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), before);
    }

    // At the size a new window opens at, the strip shows the scanning
    // explanation whole, also beside the outdated count and Update All; a
    // narrower window cuts it rather than growing while a scan runs.
    void scanningHintIsWholeAtTheDefaultSize_data()
    {
        QTest::addColumn<bool>("outdated");
        QTest::addColumn<bool>("narrowest");
        QTest::newRow("first scan, default size") << false << false;
        QTest::newRow("rescan with outdated apps, default size") << true << false;
        QTest::newRow("rescan with outdated apps, narrowest window") << true << true;
    }

    void scanningHintIsWholeAtTheDefaultSize()
    {
        QFETCH(bool, outdated);
        QFETCH(bool, narrowest);
        ModelFixture f;
        QVERIFY(f.ready);
        if (outdated) {
            QVERIFY(f.scanDirectly());
            VarnoTest::await(f.model->load());
            QVERIFY(!f.model->outdatedApps().isEmpty());
        }
        f.model->setShowOnboarding(false);
        WorkshopWindow window(f.model.get());
        const int width = narrowest ? int(WorkshopWindow::kMinimumWidth) : window.width();
        window.resize(width, window.height());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Laid out at once, while the scan has only just started.
        auto scan = f.model->scan();
        QVERIFY(f.model->isScanning());
        window.centralWidget()->layout()->activate();
        ToolbarAreaView *toolbar = window.toolbar();
        toolbar->layout()->activate();
        ElidedLabel *hint = toolbar->scanningHintLabel();
        QVERIFY(hint->isVisible());
        QCOMPARE(toolbar->updateAllButton()->isVisible(), outdated);
        QCOMPARE(toolbar->badge()->isVisible(), outdated);
        QCOMPARE(hint->text(), QStringLiteral("Library refreshes when the scan finishes."));
        QCOMPARE(hint->shownText() == hint->text(), !narrowest);
        QCOMPARE(window.width(), width);
        // Nothing after the hint is pushed out of the strip.
        QWidget *last = outdated ? static_cast<QWidget *>(toolbar->updateAllButton()) : toolbar->scanButton();
        QVERIFY(last->geometry().right() < toolbar->width());
        VarnoTest::await(std::move(scan));
    }

    // When the control with the focus goes from the strip (the queue's
    // controls as the run ends or is stopped, Scan while its scan runs, Update
    // All while the sheet it opened shows), the focus stays in the strip on
    // a control whose press starts nothing, drawn, never on the ghost banner
    // after it: a Space meant for Pause, Stop or Scan starts no run and opens
    // no sheet.
    void theFocusStaysInTheStripWhenItsControlGoes_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("the run ends under Pause") << QStringLiteral("end");
        QTest::newRow("Space on Stop") << QStringLiteral("stop");
        QTest::newRow("Space on Scan") << QStringLiteral("scan");
        QTest::newRow("a click on Scan") << QStringLiteral("click scan");
        QTest::newRow("Escape from the running run's sheet") << QStringLiteral("sheet");
    }

    void theFocusStaysInTheStripWhenItsControlGoes()
    {
        QFETCH(QString, how);
        ModelFixture f;
        QVERIFY(f.ready);
        // A ghost on the list: the banner's buttons come right after the strip.
        const QByteArray ghosts = "[{\"bundle_id\":\"org.gone\",\"app_name\":\"Gone\","
                                  "\"install_path\":\"/Applications/Gone.app\",\"cask_token\":\"\"}]";
        QVERIFY(VarnoTest::writeFile(VarnoPaths::appSupportDir() + QStringLiteral("/ghosts.json"), ghosts));
        VarnoTest::await(f.model->scan());
        QVERIFY(!f.model->ghostApps().isEmpty());
        QVERIFY(!f.model->outdatedApps().isEmpty());
        f.model->setShowOnboarding(false);
        WorkshopWindow window(f.model.get());
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        ToolbarAreaView *toolbar = window.toolbar();
        QVERIFY(window.ghostBanner()->isVisible());
        const auto focus = [] { return QApplication::focusWidget(); };
        // Reached with Tab from the control before it, as a keyboard user does.
        const auto tabTo = [&](QWidget *before, QWidget *control) {
            before->setFocus(Qt::TabFocusReason);
            while (focus() != control && toolbar->isAncestorOf(focus()))
                QTest::keyClick(focus(), Qt::Key_Tab);
            return focus() == control;
        };
        const auto inPlace = [&](QWidget *expected) {
            QWidget *now = focus();
            if (now != expected)
                qWarning() << "the focus is on" << now << "not on" << expected;
            return now == expected && FocusChain::isTabStop(now) && FocusRing::shows(now);
        };
        // What a stray Space must leave as it was.
        const bool detailsBefore = f.model->detailsMode();
        const QString searchBefore = window.searchField()->text();
        const auto chosenLayout = [&]() -> QWidget * {
            return detailsBefore ? static_cast<QWidget *>(toolbar->detailsPill()) : toolbar->simplePill();
        };

        if (how == QLatin1String("click scan")) {
            // Clicked with the mouse, Scan greys under the focus: the focus
            // stays in the strip on a control whose press starts nothing,
            // and no ring or caret is drawn where the person did not look.
            const QString gate = f.home.filePath(QStringLiteral("let-the-scan-go"));
            QVERIFY(f.setKnobs("{\"rules\":[{\"command\":\"scan\",\"wait_for_file\":\"" + gate.toUtf8() + "\"}]}"));
            QTest::mouseClick(toolbar->scanButton(), Qt::LeftButton);
            QVERIFY(f.model->isScanning());
            QVERIFY(!toolbar->scanButton()->isEnabled());
            QWidget *now = focus();
            QVERIFY(now);
            QVERIFY2(now != window.searchField(), "the search field took the focus from a click");
            QVERIFY(toolbar->isAncestorOf(now));
            QVERIFY(FocusChain::isTabStop(now));
            QVERIFY(!FocusRing::shows(now));
            QVERIFY(!window.searchField()->hasFocus());
            QVERIFY(VarnoTest::writeFile(gate, QByteArray()));
            QVERIFY(VarnoTest::waitUntil([&] { return !f.model->isScanning(); }));
            QVERIFY(!FocusRing::shows(focus()));
            return;
        }
        if (how == QLatin1String("scan")) {
            // The scan waits in the engine until the test lets it go.
            const QString gate = f.home.filePath(QStringLiteral("let-the-scan-go"));
            QVERIFY(f.setKnobs("{\"rules\":[{\"command\":\"scan\",\"wait_for_file\":\"" + gate.toUtf8() + "\"}]}"));
            QVERIFY(tabTo(toolbar->diagnosticsButton(), toolbar->scanButton()));
            QTest::keyClick(toolbar->scanButton(), Qt::Key_Space);
            QVERIFY(f.model->isScanning());
            QVERIFY(!toolbar->scanButton()->isEnabled());
            QVERIFY(inPlace(chosenLayout()));
            // A second Space opens nothing, changes no layout and types
            // nothing into the search field.
            QTest::keyClick(focus(), Qt::Key_Space);
            QVERIFY(!window.isSheetShown(WorkshopSheet::diagnostics));
            QCOMPARE(f.model->detailsMode(), detailsBefore);
            QCOMPARE(window.searchField()->text(), searchBefore);
            QVERIFY(f.model->isScanning());
            QVERIFY(VarnoTest::writeFile(gate, QByteArray()));
            QVERIFY(VarnoTest::waitUntil([&] { return !f.model->isScanning(); }));
            QVERIFY(inPlace(toolbar->scanButton()));
            return;
        }

        QVERIFY(f.sim({QStringLiteral("knobs"), QStringLiteral("speed"), QStringLiteral("0.3")}));
        if (how == QLatin1String("sheet")) {
            QVERIFY(tabTo(toolbar->scanButton(), toolbar->updateAllButton()));
            QTest::keyClick(toolbar->updateAllButton(), Qt::Key_Space);
            QDialog *sheet = window.sheet(WorkshopSheet::updateFlow);
            QVERIFY(sheet);
            QVERIFY(QTest::qWaitForWindowActive(sheet));
            QVERIFY(f.model->isUpdating());
            QTest::keyClick(sheet, Qt::Key_Escape);
            QVERIFY(VarnoTest::waitUntil([&] { return !window.isSheetShown(WorkshopSheet::updateFlow); }));
            QVERIFY(QTest::qWaitForWindowActive(&window));
            QVERIFY(f.model->isUpdating());
            QVERIFY(inPlace(toolbar->progressButton()));
            toolbar->sendQueueCommand(QStringLiteral("abort"));
            QVERIFY(VarnoTest::waitUntil([&] { return !f.model->isUpdating(); }, 60s));
            return;
        }

        auto run = f.model->updateAll();
        QVERIFY(f.model->isUpdating());
        QVERIFY(tabTo(toolbar->progressButton(),
                      how == QLatin1String("stop") ? toolbar->stopButton() : toolbar->pauseButton()));
        if (how == QLatin1String("stop"))
            QTest::keyClick(toolbar->stopButton(), Qt::Key_Space);
        VarnoTest::await(std::move(run));
        QVERIFY(!f.model->isUpdating());
        QVERIFY(!toolbar->pauseButton()->isVisible());
        QVERIFY(inPlace(chosenLayout()));
        // A Space meant for Pause or Stop starts no run (a run marks the
        // model updating as it starts), opens no sheet, changes no layout and
        // types nothing into the search field.
        QTest::keyClick(focus(), Qt::Key_Space);
        QVERIFY(!f.model->isUpdating());
        QVERIFY(!window.isSheetShown(WorkshopSheet::updateFlow));
        QCOMPARE(f.model->detailsMode(), detailsBefore);
        QCOMPARE(window.searchField()->text(), searchBefore);
    }

    // A keyboard user starts a run with Space on Update All and leaves its
    // sheet with Escape, mid-run or at its end: the window under the sheet
    // takes the keys back, and the focus handed back in the strip (Progress,
    // then Update All once the run has ended) shows its ring, also once the
    // closed sheet is gone and every event has been handled. A sheet left
    // with a click gives the focus back without a ring.
    void theFocusHandedBackShowsItsRing_data()
    {
        QTest::addColumn<bool>("midRun");
        QTest::addColumn<bool>("byKey");
        QTest::newRow("Escape mid-run, then the run ends") << true << true;
        QTest::newRow("Escape at the run's end") << false << true;
        QTest::newRow("Done clicked at the run's end") << false << false;
    }

    void theFocusHandedBackShowsItsRing()
    {
        QFETCH(bool, midRun);
        QFETCH(bool, byKey);
        ModelFixture f;
        QVERIFY(f.ready);
        const QByteArray ghosts = "[{\"bundle_id\":\"org.gone\",\"app_name\":\"Gone\","
                                  "\"install_path\":\"/Applications/Gone.app\",\"cask_token\":\"\"}]";
        QVERIFY(VarnoTest::writeFile(VarnoPaths::appSupportDir() + QStringLiteral("/ghosts.json"), ghosts));
        VarnoTest::await(f.model->scan());
        QVERIFY(!f.model->outdatedApps().isEmpty());
        f.model->setShowOnboarding(false);
        WorkshopWindow window(f.model.get());
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        ToolbarAreaView *toolbar = window.toolbar();
        QVERIFY(window.ghostBanner()->isVisible());
        QVERIFY(f.sim({QStringLiteral("knobs"), QStringLiteral("speed"), QStringLiteral("0.3")}));

        QWidget *updateAll = toolbar->updateAllButton();
        toolbar->scanButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(toolbar->scanButton(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), updateAll);
        QTest::keyClick(updateAll, Qt::Key_Space);
        const QPointer<QDialog> sheet = window.sheet(WorkshopSheet::updateFlow);
        QVERIFY(sheet);
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        QVERIFY(f.model->isUpdating());
        // Where the focus is and whether its ring shows, once the closed
        // sheet is gone.
        const auto settledOn = [&](QWidget *expected) {
            const bool settled = VarnoTest::waitUntil(
                [&] { return !sheet && window.isActiveWindow() && QApplication::focusWidget() == expected; });
            if (!settled)
                qWarning() << "the focus is on" << QApplication::focusWidget() << "in" << QApplication::activeWindow()
                           << "not on" << expected;
            return settled && FocusRing::shows(expected);
        };
        if (midRun) {
            QTest::keyClick(sheet, Qt::Key_Escape);
            QVERIFY(settledOn(toolbar->progressButton()));
            QVERIFY(VarnoTest::waitUntil([&] { return !f.model->isUpdating(); }, 60s));
            // Progress goes with the run: the focus goes to what starts
            // nothing (the layout already chosen), not to Update All.
            QWidget *chosen = f.model->detailsMode() ? static_cast<QWidget *>(toolbar->detailsPill())
                                                     : toolbar->simplePill();
            QVERIFY(VarnoTest::waitUntil([&] { return QApplication::focusWidget() == chosen; }));
            QVERIFY(FocusRing::shows(chosen));
            return;
        }
        QVERIFY(VarnoTest::waitUntil([&] { return !f.model->isUpdating(); }, 60s));
        QVERIFY(sheet);
        if (byKey) {
            QTest::keyClick(sheet, Qt::Key_Escape);
            QVERIFY(settledOn(updateAll));
            return;
        }
        auto *done = sheet->findChild<QAbstractButton *>(QStringLiteral("update-flow-done"));
        QVERIFY(done);
        QTest::mouseClick(done, Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return !sheet && QApplication::focusWidget() == updateAll; }));
        QVERIFY(!FocusRing::shows(updateAll));
    }

    // While one app is being changed no run over the library may start:
    // every Update All of the window (the toolbar's button, the menu's item
    // and its shortcut) is off and says what it waits for; pressing them opens
    // no sheet and the engine runs no update. Once the change has ended,
    // Update All runs, and its sheet ends with the run, never waiting.
    void updateAllWaitsForWhatChangesAnApp_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<QString>("bundleId");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QString>("hold");
        QTest::newRow("restore") << QStringLiteral("restore") << QStringLiteral("org.sim.inkwell")
                                 << QByteArray("restore")
                                 << QStringLiteral("Waits for the restore of Inkwell to finish");
        QTest::newRow("re-install") << QStringLiteral("reinstall") << QStringLiteral("org.sim.inkwell")
                                    << QByteArray("reinstall")
                                    << QStringLiteral("Waits for the re-install of Inkwell to finish");
        QTest::newRow("uninstall") << QStringLiteral("uninstall") << QStringLiteral("org.sim.inkwell")
                                   << QByteArray("remove")
                                   << QStringLiteral("Waits for the uninstall of Inkwell to finish");
        QTest::newRow("its own updater") << QStringLiteral("own updater") << QStringLiteral("org.sim.ferrous")
                                         << QByteArray("trigger-update")
                                         << QStringLiteral("Waits for Ferrous IDE to open its own updater");
    }

    void updateAllWaitsForWhatChangesAnApp()
    {
        QFETCH(QString, holder);
        QFETCH(QString, bundleId);
        QFETCH(QByteArray, command);
        QFETCH(QString, hold);
        ModelFixture f;
        QVERIFY(f.ready);
        QVERIFY(f.scanDirectly());
        VarnoTest::await(f.model->load());
        f.model->setShowOnboarding(false);
        const std::optional<AppRecord> record = f.app(bundleId);
        QVERIFY(record);
        WorkshopWindow window(f.model.get());
        VARNOCommands commands(f.model.get(), nullptr);
        QAction *menuItem = commands.action(VARNOCommands::Item::updateAll);
        window.addAction(menuItem); // Ctrl+U
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        StyledButton *updateAll = window.toolbar()->updateAllButton();
        QVERIFY(updateAll->isVisible() && updateAll->isEnabled() && menuItem->isEnabled());
        const QByteArray before = engineJournal();

        // The engine's answer is read only once this test returns to the
        // event loop: until then the action is under way.
        std::optional<QCoro::Task<void>> held;
        std::optional<QCoro::Task<AppModel::RestoreOutcome>> restoring;
        if (holder == QLatin1String("restore"))
            restoring.emplace(f.model->restore(*record));
        else if (holder == QLatin1String("reinstall"))
            held.emplace(f.model->reinstall(*record));
        else if (holder == QLatin1String("uninstall"))
            held.emplace(f.model->uninstall(*record));
        else
            held.emplace(f.model->triggerSelfUpdate(*record));
        QVERIFY(f.model->isActingOn(bundleId));

        QVERIFY(updateAll->isVisible());
        QVERIFY(!updateAll->isEnabled());
        QCOMPARE(updateAll->toolTip(), hold);
        QCOMPARE(updateAll->accessibleDescription(), hold);
        QVERIFY(!menuItem->isEnabled());
        QCOMPARE(menuItem->toolTip(), hold);
        QTest::mouseClick(updateAll, Qt::LeftButton);
        QTest::keyClick(&window, Qt::Key_U, Qt::ControlModifier);
        menuItem->trigger();
        QCoreApplication::sendPostedEvents(); // the menu's request for the sheet, had it made one
        QVERIFY(!window.isSheetShown(WorkshopSheet::updateFlow));
        QVERIFY(!f.model->isUpdating());
        QVERIFY2(f.model->isActingOn(bundleId), "the action ended before Update All was tried");

        if (restoring)
            QCOMPARE(VarnoTest::await(std::move(*restoring)).kind(), AppModel::RestoreOutcome::Kind::restored);
        if (held)
            VarnoTest::await(std::move(*held));
        QVERIFY(!f.model->isActingOn(bundleId));
        const QByteArray during = engineJournal().mid(before.size());
        QCOMPARE(during.count("\"" + command + "\""), 1);
        QVERIFY2(!during.contains("\"update\""), during.constData());

        // Free again: Update All runs, and its sheet follows the run to its end.
        QVERIFY(updateAll->isEnabled() && menuItem->isEnabled());
        QCOMPARE(updateAll->toolTip(), QStringLiteral("Start updating all outdated apps"));
        QCOMPARE(menuItem->toolTip(), QStringLiteral("Update all outdated apps"));
        QTest::mouseClick(updateAll, Qt::LeftButton);
        QVERIFY(window.isSheetShown(WorkshopSheet::updateFlow));
        QVERIFY(f.model->isUpdating());
        QVERIFY(VarnoTest::waitUntil([&] { return !f.model->isUpdating(); }, 60s));
        auto *sheet = qobject_cast<UpdateFlowView *>(window.sheet(WorkshopSheet::updateFlow));
        QVERIFY(sheet);
        sheet->refresh();
        QCOMPARE(sheet->subtitle(), QStringLiteral("All done."));
        QCOMPARE(engineJournal().mid(before.size()).count("\"update\"]"), 1);
    }

    void updateAllAndTheQueueControls()
    {
        ModelFixture f;
        QVERIFY(f.ready);
        QVERIFY(f.scanDirectly());
        VarnoTest::await(f.model->load());
        bool progressWasEmpty = false;
        int sheets = 0;
        ToolbarAreaView toolbar(f.model.get(), new QLineEdit,
                                [&] {
                                    ++sheets;
                                    progressWasEmpty = f.model->updateProgress().isEmpty() && !f.model->isUpdating();
                                },
                                {}, {});
        toolbar.resize(1100, 60);
        toolbar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toolbar));
        // An earlier run's states are still there.
        UpdateEvent::AppDone earlier;
        earlier.bundleId = QStringLiteral("org.sim.quarry");
        earlier.success = true;
        f.model->handleUpdateEvent(UpdateEvent(earlier));
        QVERIFY(!f.model->updateProgress().isEmpty());

        QVERIFY(f.sim({QStringLiteral("knobs"), QStringLiteral("speed"), QStringLiteral("0.3")}));
        QTest::mouseClick(toolbar.updateAllButton(), Qt::LeftButton);
        // Progress emptied, then the sheet, then the queue.
        QCOMPARE(sheets, 1);
        QVERIFY(progressWasEmpty);
        QVERIFY(f.model->isUpdating());
        QVERIFY(!toolbar.updateAllButton()->isVisible());
        for (StyledButton *button :
             {toolbar.progressButton(), toolbar.pauseButton(), toolbar.skipButton(), toolbar.stopButton()})
            QVERIFY(button->isVisible() && button->isEnabled());
        QVERIFY(!toolbar.scanButton()->isTitleShown());
        QVERIFY(!toolbar.scanButton()->isEnabled());
        QCOMPARE(toolbar.scanButton()->toolTip(), QStringLiteral("Waits for the update run to finish"));

        QTest::mouseClick(toolbar.progressButton(), Qt::LeftButton);
        QCOMPARE(sheets, 2);

        QVERIFY(VarnoTest::waitUntil([&] {
            return std::any_of(f.model->updateProgress().cbegin(), f.model->updateProgress().cend(),
                               [](const UpdateState &s) { return s.kind() == UpdateState::Kind::running; });
        }));
        QTest::mouseClick(toolbar.pauseButton(), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return f.model->isPaused(); }));
        QCOMPARE(toolbar.pauseButton()->symbol(), QStringLiteral("play.fill"));
        QCOMPARE(toolbar.pauseButton()->accessibleName(), QStringLiteral("Resume"));
        QTest::mouseClick(toolbar.pauseButton(), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return !f.model->isPaused(); }));
        QCOMPARE(toolbar.pauseButton()->symbol(), QStringLiteral("pause.fill"));
        // Skip ends one app as skipped at the user's request; the queue runs on.
        QTest::mouseClick(toolbar.skipButton(), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] {
            return std::any_of(f.model->updateProgress().cbegin(), f.model->updateProgress().cend(),
                               [](const UpdateState &s) {
                                   return s == UpdateState::skipped(QStringLiteral("Skipped at your request"));
                               });
        }));
        QVERIFY(f.model->isUpdating());
        QTest::mouseClick(toolbar.stopButton(), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return !f.model->isUpdating(); }, 60s));
        const bool stopped = std::any_of(f.model->updateProgress().cbegin(), f.model->updateProgress().cend(),
                                         [](const UpdateState &s) {
                                             return s == UpdateState::skipped(QStringLiteral("Stopped at your request"));
                                         });
        QVERIFY(stopped);
        // With no queue, the controls are dropped without a word.
        toolbar.sendQueueCommand(QStringLiteral("skip"));
        toolbar.togglePause();
        QVERIFY(!f.model->updateController());
    }

    // Skip acts on the app the run shows running, once: pressed with Space,
    // it greys and the focus goes to the layout already chosen, so that a
    // second Space, meant for Skip but pressed after the engine moved on to
    // the next app, skips nothing; it is offered again for that app.
    void skipActsOnTheAppShownOnce()
    {
        ModelFixture f;
        QVERIFY(f.ready);
        VarnoTest::await(f.model->scan());
        QVERIFY(f.model->outdatedApps().size() >= 3);
        f.model->setShowOnboarding(false);
        // Each app long enough in its phases that a skip meets it running.
        QVERIFY(f.setKnobs("{\"rules\":[{\"command\":\"update\",\"step_delay\":0.4}]}"));
        WorkshopWindow window(f.model.get());
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        ToolbarAreaView *toolbar = window.toolbar();
        const auto running = [&]() -> QString {
            const auto &progress = f.model->updateProgress();
            for (auto it = progress.cbegin(); it != progress.cend(); ++it) {
                if (it->kind() == UpdateState::Kind::running)
                    return it.key();
            }
            return QString();
        };
        const auto skippedByThePerson = [&] {
            const auto &progress = f.model->updateProgress();
            return int(std::count_if(progress.cbegin(), progress.cend(), [](const UpdateState &s) {
                return s == UpdateState::skipped(QStringLiteral("Skipped at your request"));
            }));
        };

        // The run's sheet closed, as a person goes back to the toolbar.
        toolbar->startUpdateAll();
        QDialog *sheet = window.sheet(WorkshopSheet::updateFlow);
        QVERIFY(sheet);
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        QTest::keyClick(sheet, Qt::Key_Escape);
        QVERIFY(VarnoTest::waitUntil([&] { return !window.isSheetShown(WorkshopSheet::updateFlow); }));
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(VarnoTest::waitUntil([&] { return !running().isEmpty(); }, 60s));
        const QString first = running();
        StyledButton *skip = toolbar->skipButton();
        QVERIFY(skip->isVisible() && skip->isEnabled());
        skip->setFocus(Qt::TabFocusReason);
        QTest::keyClick(skip, Qt::Key_Space);
        QVERIFY(!skip->isEnabled());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(toolbar->simplePill()));

        // The engine skips the app and starts the next: Skip is offered for
        // it, and a second Space lands where the focus waits.
        QVERIFY(VarnoTest::waitUntil([&] { return skippedByThePerson() == 1 && !running().isEmpty(); }, 60s));
        const QString second = running();
        QVERIFY(second != first);
        QVERIFY(f.model->updateProgress().value(first) == UpdateState::skipped(QStringLiteral("Skipped at your request")));
        QVERIFY(skip->isEnabled());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(!f.model->detailsMode());

        // The next app runs to its end, not skipped.
        QVERIFY(VarnoTest::waitUntil([&] { return f.model->updateProgress().value(second).isFinal(); }, 60s));
        QVERIFY2(f.model->updateProgress().value(second)
                     != UpdateState::skipped(QStringLiteral("Skipped at your request")),
                 "a second Space skipped the next app");
        QCOMPARE(skippedByThePerson(), 1);
        toolbar->sendQueueCommand(QStringLiteral("abort"));
        QVERIFY(VarnoTest::waitUntil([&] { return !f.model->isUpdating(); }, 60s));
    }
};

VARNO_TEST_CLASS(TestToolbar)
#include "tst_toolbar.moc"
