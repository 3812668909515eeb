/*
 * Qt tests for WorkshopWindow, each driving the window through an AppModel and checking what it
 * shows. Before each test, init builds a fresh WindowScope, a model holding four plain records
 * (two share the id org.a) and a shown window. cleanup destroys the window, then the model, then
 * the scope. Tests act through VarnoSignals posts, model setters and simulated clicks and keys,
 * then check the sheets, the provenance drawer, the onboarding overlay, the alerts, shelf
 * filtering, announcer sentences and per-view redraw counts. The engine-backed tests build their
 * own model from ModelFixture or a simulated Mac instead of the shared one.
 */
#include "SpecialFiles.h"
#include "TestRegistry.h"
#include "TestSupport.h"

#include "WindowTestSupport.h"

#include "AnnouncementLog.h"
#include "ModelFixture.h"

#include "engine/VARNOProcess.h"
#include "kit/ButtonStyles.h"
#include "kit/VarnoSignals.h"
#include "menubar/MenuBarPanel.h"
#include "model/AppModel.h"
#include "model/ModelChanges.h"
#include "platform/UserDefaults.h"
#include "platform/VarnoPaths.h"
#include "provenance/ProvenanceDrawerView.h"
#include "screens/DiagnosticsView.h"
#include "screens/OnboardingView.h"
#include "sheets/UpdateRunAnnouncer.h"
#include "shell/WorkshopWindow.h"
#include "widgets/ShelfCard.h"
#include "workshop/GhostViews.h"
#include "workshop/ShelfCardGrid.h"
#include "workshop/ShelfView.h"
#include "workshop/SidebarView.h"
#include "workshop/StatusBarRules.h"
#include "workshop/StatusBarView.h"
#include "workshop/ToolbarAreaView.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// Every model built here starts from these services; aLoadedLibraryRedrawsEachViewOnce copies them
// and replaces only trustSeal.
AppModelServices quietServices()
{
    return AppModelServices::quiet();
}

AppRecord plainRecord(const QString &id, const QString &name)
{
    // Current and latest version are both 1.0 and the mechanism is cask.
    // searchAndFilterNarrowTheShelf relies on this: the outdated filter yields 0 of these records
    // and the brew filter keeps both Alpha records.
    return *AppRecord::fromJson(QJsonObject{{QStringLiteral("bundle_id"), id},
                                            {QStringLiteral("app_name"), name},
                                            {QStringLiteral("current_version"), QStringLiteral("1.0")},
                                            {QStringLiteral("latest_version"), QStringLiteral("1.0")},
                                            {QStringLiteral("update_mechanism"), QStringLiteral("cask")}});
}

// The co_return makes this a coroutine, so the exception is stored in the returned task and
// surfaces where the task is awaited, not at the call; every seal request made through it
// therefore fails.
QCoro::Task<TrustSealRecord> failingSeal(QString)
{
    throw std::runtime_error("no seal in this test");
    co_return TrustSealRecord();
}

} // namespace

// The Workshop window's frame: its size limits, the app's signals, the
// drawer and onboarding overlays, the sheets, the error alert and the hidden
// layout switch.
class TestWorkshopWindow : public QObject {
    Q_OBJECT

private:
    // Declared first, so it outlives the model and the window even without cleanup's explicit
    // resets.
    std::unique_ptr<WindowTest::WindowScope> m_scope;
    std::unique_ptr<AppModel> m_model;
    // The window keeps a raw pointer to m_model, so it has to be destroyed before the model.
    std::unique_ptr<WorkshopWindow> m_window;

    // The central widget, whose rect the drawer and onboarding overlays are expected to cover
    // exactly.
    QWidget *content() const { return m_window->centralWidget(); }

private Q_SLOTS:
    void init()
    {
        // A new scope, model and window per test, so no sheet, alert or overlay carries over from
        // the previous test.
        m_scope = std::make_unique<WindowTest::WindowScope>();
        m_model = std::make_unique<AppModel>(quietServices());
        // Onboarding is turned off so its overlay does not cover the shelf;
        // overlaysTrackTheWindowAndStack turns it on deliberately.
        m_model->setShowOnboarding(false);
        // org.a appears twice, Alpha before Alpha Twin, so provenanceSignalPicksTheFirstExactMatch
        // can check that the first record with the id wins.
        m_model->setApps({plainRecord(QStringLiteral("org.a"), QStringLiteral("Alpha")),
                          plainRecord(QStringLiteral("org.b"), QStringLiteral("Beta")),
                          plainRecord(QStringLiteral("org.a"), QStringLiteral("Alpha Twin")),
                          plainRecord(QStringLiteral("org.c"), QStringLiteral("Gamma"))});
        m_window = std::make_unique<WorkshopWindow>(m_model.get());
        m_window->show();
        // Waits for exposure so that geometry, visibility and mouse clicks act on a real mapped
        // window.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        // Reverse order of construction: the window goes before the model it points at, and the
        // scope goes last.
        m_window.reset();
        m_model.reset();
        m_scope.reset();
    }

    void frame()
    {
        QCOMPARE(m_window->windowTitle(), QStringLiteral("VARNO Workshop"));
        // A request below the minimum is clamped to 860 by 560.
        m_window->resize(400, 300);
        QCOMPARE(m_window->size(), QSize(860, 560));
        // The sidebar stays between 188 and 220 px both at the minimum and at 1600 by 1000.
        QVERIFY(m_window->sidebar()->width() >= 188 && m_window->sidebar()->width() <= 220);
        m_window->resize(1600, 1000);
        QVERIFY(m_window->sidebar()->width() >= 188 && m_window->sidebar()->width() <= 220);
        QCOMPARE(m_window->searchField()->placeholderText(), QStringLiteral("Search apps"));
    }

    void minimumIsTheContentsWithAMenuBar()
    {
        // A menu bar drawn in the window comes on top of the minimum: the
        // content keeps its 860 by 560.
        m_window->menuBar()->addMenu(QStringLiteral("File"));
        m_window->menuBar()->show();
        m_window->resize(400, 300);
        // QTRY_COMPARE because the menu bar's height is only taken into the layout after events
        // are processed.
        QTRY_COMPARE(m_window->centralWidget()->size(), QSize(860, 560));
        QVERIFY(m_window->menuBar()->height() > 0);
        // The menu bar's height is added on top of the minimum, so the content keeps its full 860
        // by 560.
        QCOMPARE(m_window->height(), 560 + m_window->menuBar()->height());
    }

    void signalsOpenTheirSheets()
    {
        QVERIFY(!m_window->isSheetShown(WorkshopSheet::diagnostics));
        VarnoSignals::postShowDiagnostics();
        QVERIFY(m_window->isSheetShown(WorkshopSheet::diagnostics));
        QVERIFY(m_window->sheet(WorkshopSheet::diagnostics)->isVisible());
        // Window-modal: the sheet blocks only this window, not the whole application.
        QCOMPARE(m_window->sheet(WorkshopSheet::diagnostics)->windowModality(), Qt::WindowModal);
        VarnoSignals::postShowUpdateFlow();
        QVERIFY(m_window->isSheetShown(WorkshopSheet::updateFlow));

        // The open Diagnostics sheet hears the health-check signal.
        auto *diagnostics = qobject_cast<DiagnosticsView *>(m_window->sheet(WorkshopSheet::diagnostics));
        QVERIFY(diagnostics);
        VarnoSignals::postRunHealthCheck();
        // The health check answers asynchronously, so the test polls until a report appears.
        QVERIFY(VarnoTest::waitUntil([diagnostics] { return !diagnostics->healthReport().isEmpty(); }));
        QCOMPARE(diagnostics->healthReport(), QStringLiteral("All checks passed."));

        // Any way of closing a sheet clears its flag.
        QTest::keyClick(m_window->sheet(WorkshopSheet::updateFlow), Qt::Key_Escape);
        QVERIFY(!m_window->isSheetShown(WorkshopSheet::updateFlow));
        m_window->sheet(WorkshopSheet::diagnostics)->close();
        QVERIFY(!m_window->isSheetShown(WorkshopSheet::diagnostics));
        // A second request opens a fresh sheet.
        VarnoSignals::postShowDiagnostics();
        // Only the pointer is compared; a different widget shows that the closed sheet was not
        // reused.
        QVERIFY(m_window->sheet(WorkshopSheet::diagnostics) != diagnostics);
    }

    // Signals posted while no window exists are not held for a later window: the new window starts
    // with no sheet and no drawer.
    void signalsWithoutAWindowAreLost()
    {
        m_window.reset();
        VarnoSignals::postShowDiagnostics();
        VarnoSignals::postShowUpdateFlow();
        VarnoSignals::postShowProvenance(QStringLiteral("org.a"));
        // Delivers any queued events before the new window is built, so a late delivery cannot
        // reach it.
        QCoreApplication::processEvents();
        m_window = std::make_unique<WorkshopWindow>(m_model.get());
        QVERIFY(!m_window->isSheetShown(WorkshopSheet::diagnostics));
        QVERIFY(!m_window->isSheetShown(WorkshopSheet::updateFlow));
        QVERIFY(!m_window->showProvenance());
    }

    void provenanceSignalPicksTheFirstExactMatch()
    {
        VarnoSignals::postShowProvenance(QStringLiteral("org.a"));
        QVERIFY(m_window->showProvenance());
        // Alpha, not Alpha Twin: of the two records with org.a, the first in model order is used.
        QCOMPARE(m_window->showProvenance()->app_name, QStringLiteral("Alpha"));
        QVERIFY(m_window->drawer()->isVisible());

        // Switches an open drawer (the same drawer, showing the other app).
        ProvenanceDrawerView *first = m_window->drawer();
        VarnoSignals::postShowProvenance(QStringLiteral("org.b"));
        QCOMPARE(m_window->showProvenance()->app_name, QStringLiteral("Beta"));
        ProvenanceDrawerView *drawer = m_window->drawer();
        QVERIFY(drawer);
        // A second provenance signal keeps the open drawer and only swaps the app it shows.
        QCOMPARE(drawer, first);
        QCOMPARE(drawer->app().bundle_id, QStringLiteral("org.b"));

        // Unknown, differently cased, partial or absent ids change nothing.
        for (const QString &id : {QStringLiteral("org.zzz"), QStringLiteral("ORG.A"), QStringLiteral("org."), QString()}) {
            VarnoSignals::postShowProvenance(id);
            QCOMPARE(m_window->showProvenance()->bundle_id, QStringLiteral("org.b"));
        }

        // The drawer's own close control ends it.
        QTest::mouseClick(drawer->closeButton(), Qt::LeftButton);
        QVERIFY(!m_window->showProvenance());
        QVERIFY(!m_window->drawer());

        // So does a click on its backdrop.
        VarnoSignals::postShowProvenance(QStringLiteral("org.c"));
        QVERIFY(m_window->drawer());
        // The 380 px panel sits at the trailing edge, so the point 10,10 lands on the backdrop and
        // not on the panel.
        QTest::mouseClick(m_window->drawer()->backdrop(), Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(!m_window->showProvenance());
    }

    void shelfCardOpensTheDrawer()
    {
        // One card per record in model order, so index 3 is Gamma (org.c).
        const QList<ShelfCard *> cards = m_window->shelf()->grid()->cardsInView();
        QCOMPARE(cards.size(), 4);
        QCOMPARE(cards.at(3)->bundleId(), QStringLiteral("org.c"));
        // Clicks near the card's leading edge at half its height.
        QTest::mouseClick(cards.at(3), Qt::LeftButton, {}, QPoint(2, cards.at(3)->height() / 2));
        QVERIFY(m_window->showProvenance());
        QCOMPARE(m_window->showProvenance()->bundle_id, QStringLiteral("org.c"));
    }

    void searchAndFilterNarrowTheShelf()
    {
        // "alpha" matches both Alpha and Alpha Twin, so the search ignores case.
        m_window->setSearchText(QStringLiteral("alpha"));
        QCOMPARE(m_window->shelf()->filteredApps().size(), 2);
        m_model->setSelectedFilter(AppFilter::outdated);
        // No record is outdated because their versions are equal, so this filter empties the
        // shelf.
        QCOMPARE(m_window->shelf()->filteredApps().size(), 0);
        m_model->setSelectedFilter(AppFilter::brew);
        // The search text still applies after the filter changes: brew plus "alpha" gives the same
        // two records.
        QCOMPARE(m_window->shelf()->filteredApps().size(), 2);
    }

    void overlaysTrackTheWindowAndStack()
    {
        m_window->setShowProvenance(m_model->apps().at(3));
        m_window->resize(1300, 900);
        QCoreApplication::processEvents();
        ProvenanceDrawerView *drawer = m_window->drawer();
        // The drawer covers the content; its 380 px panel stands at the trailing edge.
        QCOMPARE(drawer->geometry(), content()->rect());
        QCOMPARE(drawer->panel()->width(), WorkshopWindow::kDrawerWidth);
        // The panel's last pixel column maps to content's right edge, so the panel is flush with
        // the trailing side.
        QCOMPARE(drawer->panel()->mapTo(content(), QPoint(drawer->panel()->width() - 1, 0)).x(),
                 content()->rect().right());

        m_model->setShowOnboarding(true);
        QWidget *onboarding = m_window->onboarding();
        QVERIFY(onboarding && onboarding->isVisible());
        QCOMPARE(onboarding->geometry(), content()->rect());
        // Onboarding is above the drawer, which keeps its record underneath.
        const QObjectList order = content()->children();
        // A later sibling paints above an earlier one, so onboarding created after the drawer
        // stacks over it.
        QVERIFY(order.indexOf(onboarding) > order.indexOf(drawer));
        QCOMPARE(m_window->showProvenance()->bundle_id, QStringLiteral("org.c"));
        m_window->resize(1000, 700);
        QCoreApplication::processEvents();
        // The overlay follows window resizes, not only the size it had when it appeared.
        QCOMPARE(onboarding->geometry(), content()->rect());

        // Finishing onboarding removes the overlay; the drawer stays.
        auto *overlay = qobject_cast<OnboardingView *>(onboarding);
        QVERIFY(overlay);
        // The open button is clicked only after the onboarding phase reaches done.
        QVERIFY(VarnoTest::waitUntil([overlay] { return overlay->phase() == OnboardingPhase::done; }));
        overlay->launchAtLoginBox()->setChecked(false);
        QTest::mouseClick(overlay->openWorkshopButton(), Qt::LeftButton);
        QVERIFY(!m_model->showOnboarding());
        QVERIFY(!m_window->onboarding());
        // Ending onboarding clears only its own overlay; the drawer and its record are untouched.
        QVERIFY(m_window->drawer());
    }

    // With the settings set aside, a layout chosen in the window lasts only
    // until the app quits: the window says so, once, and not while they are
    // kept.
    void aLayoutThatCantBeKeptIsSaidOnce()
    {
        // A temporary home, so UserDefaults::filePath and the lock beside it point into a
        // throwaway directory.
        VarnoTest::TempHome home;
        QVERIFY(!m_model->detailsMode());
        m_model->setDetailsMode(true);
        // While the settings can be kept, changing the layout raises no alert.
        QVERIFY(!m_window->choiceNotKeptAlert());
        m_model->setDetailsMode(false);

        // A FIFO placed at the lock path makes the layout unkeepable; the alert explains it with
        // the FIFO message.
        QVERIFY(VarnoTest::makeFifo(UserDefaults::filePath() + QStringLiteral(".lock")));
        m_model->setDetailsMode(true);
        QMessageBox *alert = m_window->choiceNotKeptAlert();
        QVERIFY(alert && alert->isVisible());
        QCOMPARE(alert->text(), QStringLiteral("VARNO can\u2019t keep this layout."));
        // The alert's explanation is UserDefaults::notKeptText, or empty when that has no value.
        QCOMPARE(alert->informativeText(), UserDefaults::notKeptText().value_or(QString()));
        QVERIFY(alert->informativeText().contains(QStringLiteral("is a FIFO, not a regular file")));
        QTest::keyClick(alert, Qt::Key_Escape);
        // The alert is removed after the dismissal is processed, not during the key click, so the
        // test polls.
        QVERIFY(VarnoTest::waitUntil([this] { return !m_window->choiceNotKeptAlert(); }));

        m_model->setDetailsMode(false);
        m_model->setDetailsMode(true);
        // A second unkeepable change raises no alert, yet the mode itself still switches.
        QVERIFY(!m_window->choiceNotKeptAlert());
        QVERIFY(m_model->detailsMode());
    }

    void errorAlert_data()
    {
        // One row per way of dismissing the alert.
        QTest::addColumn<int>("dismissal"); // 0 OK, 1 Esc, 2 close
        QTest::newRow("ok") << 0;
        QTest::newRow("escape") << 1;
        QTest::newRow("close") << 2;
    }

    void errorAlert()
    {
        QFETCH(int, dismissal);
        // The markup checks that the informative text is displayed literally and never rendered as
        // rich text.
        const QString text = QStringLiteral("<b>Brusk</b> couldn't read the library.");
        m_model->setError(text);
        QMessageBox *alert = m_window->errorAlert();
        QVERIFY(alert && alert->isVisible());
        QCOMPARE(alert->text(), QStringLiteral("Something's not right."));
        QCOMPARE(alert->informativeText(), text);
        // qt_msgbox_informativelabel is the object name QMessageBox gives the label holding the
        // informative text.
        auto *message = alert->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(message);
        QCOMPARE(message->textFormat(), Qt::PlainText);

        if (dismissal == 0)
            QTest::mouseClick(alert->button(QMessageBox::Ok), Qt::LeftButton);
        else if (dismissal == 1)
            QTest::keyClick(alert, Qt::Key_Escape);
        else
            alert->close();
        // Each way of dismissing clears the model's error at once; the box itself goes away later.
        QVERIFY(!m_model->error());
        QVERIFY(VarnoTest::waitUntil([this] { return !m_window->errorAlert(); }));

        // A new failure raises it again.
        m_model->setError(QStringLiteral("again"));
        // After a dismissal, a new error opens an alert again rather than being swallowed.
        QVERIFY(m_window->errorAlert() && m_window->errorAlert()->isVisible());
        QCOMPARE(m_window->errorAlert()->informativeText(), QStringLiteral("again"));
    }

    // An error that arrives in the same turn as the previous alert's
    // dismissal, while the dismissed box only waits to be deleted, raises an
    // alert of its own.
    void errorRightAfterADismissal_data()
    {
        // Row 3 dismisses by clearing the model's error rather than through the box.
        QTest::addColumn<int>("dismissal"); // 0 OK, 1 Esc, 2 close, 3 the model's error cleared
        QTest::newRow("ok") << 0;
        QTest::newRow("escape") << 1;
        QTest::newRow("close") << 2;
        QTest::newRow("error cleared") << 3;
    }

    void errorRightAfterADismissal()
    {
        QFETCH(int, dismissal);
        m_model->setError(QStringLiteral("first"));
        // A QPointer, so the test can see when the dismissed box has actually been deleted.
        const QPointer<QMessageBox> first = m_window->errorAlert();
        QVERIFY(first && first->isVisible());
        if (dismissal == 0)
            QTest::mouseClick(first->button(QMessageBox::Ok), Qt::LeftButton);
        else if (dismissal == 1)
            QTest::keyClick(first, Qt::Key_Escape);
        else if (dismissal == 2)
            first->close();
        else
            m_model->setError(std::nullopt);
        QVERIFY(!m_model->error());
        // The second error arrives in the same turn as the dismissal, before the old box is gone.
        m_model->setError(QStringLiteral("second"));

        // Waits for the old box's deletion, then expects a separate visible alert that shows the
        // second error.
        QVERIFY(VarnoTest::waitUntil([&first] { return !first; }));
        QMessageBox *alert = m_window->errorAlert();
        QVERIFY(alert);
        QVERIFY(alert->isVisible());
        QCOMPARE(alert->informativeText(), QStringLiteral("second"));
        // The old box's teardown must not clear the error set after it.
        QCOMPARE(m_model->error(), std::optional(QStringLiteral("second")));
    }

    // The window opens on a long error (set before it is shown, so that the
    // shelf first measures it at a narrow width): the subtitle is as tall as
    // its lines at the shelf's width, with the shelf's spacing to "Try again",
    // which shows inside the shelf.
    void longErrorKeepsTryAgainInView()
    {
        // Model and window are rebuilt so the error exists before the window first shows.
        m_window.reset();
        m_model = std::make_unique<AppModel>(quietServices());
        m_model->setShowOnboarding(false);
        QString text = QStringLiteral("Brusk couldn't read the library: ");
        // Repeats the sentence until the text is long enough, then cuts it to exactly 330
        // characters.
        while (text.size() < 330)
            text += QStringLiteral("the engine answered with a database that is locked by another process, ");
        text.truncate(330);
        m_model->setError(text);
        m_window = std::make_unique<WorkshopWindow>(m_model.get());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

        ShelfView *shelf = m_window->shelf();
        QCOMPARE(shelf->state(), ShelfRules::ShelfState::error);
        QLabel *subtitle = shelf->stateSubtitle();
        QCOMPARE(subtitle->text(), text);
        StyledButton *button = shelf->stateButton();
        QCOMPARE(button->text(), QStringLiteral("Try again"));
        QAbstractScrollArea *area = nullptr;
        // Walks up from the button to the nearest scroll area, whose viewport is the visible part
        // of the shelf.
        for (QWidget *w = button->parentWidget(); w && !area; w = w->parentWidget())
            area = qobject_cast<QAbstractScrollArea *>(w);
        QVERIFY(area);
        QWidget *viewport = area->viewport();
        const auto buttonRect = [&] { return QRect(button->mapTo(viewport, QPoint(0, 0)), button->size()); };
        // Height of the wrapped text at the subtitle's current width; the 100000 px box is tall
        // enough that no lines are cut.
        const auto textHeight = [&] {
            return subtitle->fontMetrics()
                .boundingRect(QRect(0, 0, subtitle->width(), 100000), Qt::AlignCenter | Qt::TextWordWrap, text)
                .height();
        };
        // Layout settles over several passes. The test waits until the button shows wholly inside
        // the viewport and the subtitle is at most one line taller than its text.
        const bool settled = VarnoTest::waitUntil([&] {
            return button->isVisible() && viewport->rect().contains(buttonRect())
                && subtitle->height() <= textHeight() + subtitle->fontMetrics().lineSpacing();
        });
        // On failure, prints the sizes that decide the layout.
        QVERIFY2(settled,
                 qPrintable(QStringLiteral("viewport %1x%2, button at %3,%4, subtitle %5x%6 for text %7 high")
                                .arg(viewport->width())
                                .arg(viewport->height())
                                .arg(buttonRect().x())
                                .arg(buttonRect().y())
                                .arg(subtitle->width())
                                .arg(subtitle->height())
                                .arg(textHeight())));
        // 16 between the block's items and 12 more above the button.
        QCOMPARE(button->geometry().top() - subtitle->geometry().bottom() - 1, 16 + 12);
    }

    void alertFollowsTheModel()
    {
        m_model->setError(QStringLiteral("first"));
        QMessageBox *alert = m_window->errorAlert();
        m_model->setError(QStringLiteral("second"));
        // A second error reuses the open alert and replaces its text.
        QCOMPARE(m_window->errorAlert(), alert); // one alert at a time
        QCOMPARE(alert->informativeText(), QStringLiteral("second"));
        m_model->setError(std::nullopt);
        // Clearing the model's error removes the alert, after event processing.
        QVERIFY(VarnoTest::waitUntil([this] { return !m_window->errorAlert(); }));
    }

    void layoutSwitchTogglesDetailsMode()
    {
        // Shortcut keys only reach an active window, so the test waits for activation.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        const bool before = m_model->detailsMode();
        // Ctrl+/ toggles the details mode; pressing it twice restores the starting value.
        QTest::keyClick(m_window.get(), Qt::Key_Slash, Qt::ControlModifier);
        QCOMPARE(m_model->detailsMode(), !before);
        QTest::keyClick(m_window.get(), Qt::Key_Slash, Qt::ControlModifier);
        QCOMPARE(m_model->detailsMode(), before);
    }

    // A run of the demo library, in which apps fail and are skipped, ends in
    // the window's announcer with where its details are: the sheet's list
    // while the sheet shows; started where no sheet shows (the menu-bar
    // panel's "Update all"), the apps the engine did not update, by name.
    void runEndSaysWhereItsDetailsAre_data()
    {
        QTest::addColumn<bool>("sheetShown");
        QTest::newRow("from the panel, no sheet") << false;
        QTest::newRow("with the sheet") << true;
    }

    void runEndSaysWhereItsDetailsAre()
    {
        QFETCH(bool, sheetShown);
        ModelFixture fixture;
        QVERIFY(fixture.ready);
        AppModel *model = fixture.model.get();
        model->setShowOnboarding(false);
        // Scans the fixture's library first, so the model has apps to update.
        VarnoTest::await(model->scan());
        WorkshopWindow window(model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (sheetShown) {
            VarnoSignals::postShowUpdateFlow();
            QVERIFY(window.isSheetShown(WorkshopSheet::updateFlow));
        }
        // Starts logging after the setup, so only the run's own sentences are recorded.
        AnnouncementLog log(window.announcer());

        // The run goes through the engine and can take up to 60 s.
        VarnoTest::await(model->updateAll(), 60s);
        QVERIFY(VarnoTest::waitUntil(
            [&] { return !log.said().isEmpty() && log.said().last().startsWith(QStringLiteral("All done.")); }));
        const QString end = log.said().last();
        // The update-flow sheet is shown only when this row opened it.
        QVERIFY(!window.isSheetShown(WorkshopSheet::updateFlow) || sheetShown);

        // What the engine did not update: the run's apps its library still
        // has outdated.
        QSet<QString> notUpdated;
        // The engine's list after the run, kept only for apps that took part in the run (those in
        // runProgress).
        const QByteArray listed = VarnoTest::runEngine({QStringLiteral("list"), QStringLiteral("--json")}).standardOutput;
        for (const AppRecord &record : AppRecord::decodeList(listed).value_or(QList<AppRecord>())) {
            if (model->runProgress().contains(record.bundle_id))
                notUpdated.insert(record.bundle_id);
        }
        // At least two names are needed so the ": first, " separator can be checked.
        QVERIFY(notUpdated.size() > 1);
        QStringList names;
        // Names are collected in model order, matching the order the sentence is expected to start
        // with.
        for (const AppRecord &app : model->apps()) {
            if (notUpdated.remove(app.bundle_id))
                names.append(app.app_name);
        }
        QVERIFY(notUpdated.isEmpty());
        // The sheet's wording and detailsPlace appear exactly when the sheet shows.
        QVERIFY2(end.contains(QStringLiteral("see details above")) == sheetShown, qPrintable(end));
        QVERIFY2(end.contains(UpdateRunAnnouncer::detailsPlace()) == sheetShown, qPrintable(end));
        if (!sheetShown) {
            QVERIFY2(end.contains(QStringLiteral(": ") + names.constFirst() + QStringLiteral(", ")), qPrintable(end));
            // Without a sheet, the sentence lists the names and ends with cardsPlace for their
            // count.
            QVERIFY2(end.endsWith(UpdateRunAnnouncer::cardsPlace(names.size())), qPrintable(end));
        }
    }

    // An app's own update (its card's Update) and a scan say what came of
    // them once each as they end, in the words the screen shows: the card's
    // new name, and the status bar's line and counts.
    void anUpdateAndAScanSayTheirOutcome()
    {
        ModelFixture fixture;
        QVERIFY(fixture.ready);
        AppModel *model = fixture.model.get();
        model->setShowOnboarding(false);
        VarnoTest::await(model->scan());
        WorkshopWindow window(model);
        // A fixed size, so the status bar's cells and the cards are laid out the same on every
        // run.
        window.resize(1100, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        std::optional<AppRecord> outdated;
        for (const AppRecord &app : model->apps()) {
            // The first app that is outdated and not self-managed, so the model's update can act
            // on it.
            if (app.isOutdated() && !model->isSelfManaged(app)) {
                outdated = app;
                break;
            }
        }
        QVERIFY(outdated);
        const QString cardName = QStringLiteral("app-card-") + outdated->bundle_id;
        // Cards are created after layout, so the test polls for the card's object name.
        QVERIFY(VarnoTest::waitUntil([&] { return window.findChild<QWidget *>(cardName); }));
        // Attached once the card exists, so only the update's and the scan's sentences are
        // recorded.
        AnnouncementLog log(window.announcer());

        VarnoTest::await(model->update(*outdated), 60s);
        QVERIFY(VarnoTest::waitUntil([&] { return !log.said().isEmpty(); }));
        const QWidget *card = window.findChild<QWidget *>(cardName);
        QVERIFY(card);
        // Exactly one sentence, equal to the card's accessible name after the update; the next
        // check ensures that name is no longer the in-progress one.
        QCOMPARE(log.said(), QStringList{card->accessibleName()});
        QVERIFY2(!card->accessibleName().contains(QStringLiteral("Updating now")), qPrintable(card->accessibleName()));

        log.clear();
        VarnoTest::await(model->scan(), 60s);
        QVERIFY(VarnoTest::waitUntil([&] { return !log.said().isEmpty(); }));
        // The scan says its outcome once, starting with the posture title and holding each status
        // bar cell's accessible name.
        QCOMPARE(log.said().size(), 1);
        const QString said = log.said().constFirst();
        StatusBarView *bar = window.statusBar();
        QVERIFY2(said.startsWith(bar->postureTitle()), qPrintable(said));
        for (const StatusBarRules::Cell cell : StatusBarRules::cells())
            QVERIFY2(said.contains(bar->cell(cell)->accessibleName()), qPrintable(said));
    }

    // A library read by a load (its list, its incidents and the error it
    // clears) is one change: the window's views and the menu-bar panel redraw
    // once for it, not once per signal. Read again unchanged, it is not
    // applied and redraws nothing.
    void aLoadedLibraryRedrawsEachViewOnce()
    {
        // Clears the process' cached values and prepares a simulated Mac, then scans it with the
        // engine so load has a library to read.
        VARNOProcess::resetCachedValuesForTesting();
        QVERIFY(VarnoTest::prepareSimulatedMac());
        QVERIFY(VarnoTest::runEngine({QStringLiteral("scan")}).exitCode == 0);
        AppModelServices services = quietServices();
        // Seals are asked for and fail: the records stay as the engine lists them.
        services.trustSeal = failingSeal;
        AppModel model(services);
        model.setShowOnboarding(false);
        // A stale error, so the load's clearing of it is part of the same change.
        model.setError(QStringLiteral("an older failure"));
        WorkshopWindow window(&model);
        MenuBarPanel panel(&model);
        window.show();
        panel.show();
        QList<QObject *> views;
        // The views whose redraws are counted, in this order; the failure message names each one
        // by class.
        views << window.sidebar() << window.toolbar() << window.shelf() << window.statusBar() << &panel;

        // Each change as it is told, with what every view had redrawn by then
        // (this spy is connected after the views, so it runs after them).
        struct Told {
            ModelChanges::Fields what;
            QList<int> refreshes;
        };
        QList<Told> told;
        const auto refreshes = [&views] {
            QList<int> counts;
            for (QObject *view : views)
                counts.append(ModelChanges::refreshesOf(view));
            return counts;
        };
        const QList<int> start = refreshes();
        // Connected after the views were built, so Qt calls it after their slots and the counts
        // include their redraw for the same change.
        connect(ModelChanges::of(&model), &ModelChanges::changed, this, [&](ModelChanges::Fields what) {
            told.append({what, refreshes()});
        });
        QSignalSpy apps(&model, &AppModel::appsChanged);

        VarnoTest::await(model.load());
        // The simulated library holds 25 apps, and one load emits appsChanged once.
        QCOMPARE(model.apps().size(), 25);
        QVERIFY(!model.error());
        QCOMPARE(apps.count(), 1);
        QVERIFY(!told.isEmpty());
        using F = ModelChanges::Field;
        // Probes that answer at once may join it; the library's parts are in it.
        const ModelChanges::Fields library = F::apps | F::incidents | F::error;
        // The first change carries apps, incidents and error together; probes answering at once
        // may add other fields.
        QCOMPARE(told.first().what & library, library);
        // Each view has redrawn exactly once by the time the first change is told.
        for (qsizetype i = 0; i < views.size(); ++i)
            QVERIFY2(told.first().refreshes.at(i) == start.at(i) + 1,
                     qPrintable(QStringLiteral("%1 redrew %2 times for one library")
                                    .arg(QString::fromLatin1(views.at(i)->metaObject()->className()))
                                    .arg(told.first().refreshes.at(i) - start.at(i))));

        // The probes and the last-scan time the load started answer later,
        // each a change of its own.
        QVERIFY(VarnoTest::waitUntil([&model] {
            return !model.isEnrichingSeals() && !model.isCheckingOpenCore() && !model.isCheckingMacOSUpdate()
                && !model.isCheckingMechanismHealth() && !model.isReadingScanHistory();
        }));
        const quint64 revision = model.libraryRevision();
        const QList<int> settled = refreshes();
        told.clear();
        apps.clear();
        // Reloading an unchanged library emits nothing: no appsChanged, same revision, no change
        // told and no redraw.
        VarnoTest::await(model.load());
        QCOMPARE(apps.count(), 0);
        QCOMPARE(model.libraryRevision(), revision);
        QVERIFY(told.isEmpty());
        QCOMPARE(refreshes(), settled);
        // The second load starts another scan-history read; the wait keeps it from running past
        // the test.
        QVERIFY(VarnoTest::waitUntil([&model] { return !model.isReadingScanHistory(); }));
    }

    void ghostBannerFollowsTheGhosts()
    {
        // The banner starts hidden, since the shared model has no ghost apps.
        QVERIFY(!m_window->ghostBanner()->isVisible());
        VARNOProcess::resetCachedValuesForTesting();
        QVERIFY(VarnoTest::prepareSimulatedMac());
        const QByteArray ghosts =
            "[{\"bundle_id\":\"org.gone\",\"app_name\":\"Gone\",\"install_path\":\"/Applications/Gone.app\",\"cask_token\":\"\"}]";
        // The ghost list is written before the scan, in the file the engine keeps it in.
        QVERIFY(VarnoTest::writeFile(VarnoPaths::appSupportDir() + QStringLiteral("/ghosts.json"), ghosts));
        VarnoTest::await(m_model->scan());
        // Waits until seal enrichment ends before expecting the scan's ghost list in the model.
        QVERIFY(VarnoTest::waitUntil([this] { return !m_model->isEnrichingSeals(); }));
        QVERIFY2(!m_model->ghostApps().isEmpty(),
                 "the scan kept no ghost: this test needs the ghost list written before it, as the engine keeps it");
        QVERIFY(m_window->ghostBanner()->isVisible());
        StyledButton *review = nullptr;
        // Takes the last child button labelled Review.
        for (StyledButton *b : m_window->ghostBanner()->findChildren<StyledButton *>())
            review = b->text() == QStringLiteral("Review") ? b : review;
        QTest::mouseClick(review, Qt::LeftButton);
        QVERIFY(m_window->isSheetShown(WorkshopSheet::ghosts));
        // Dismissing ghosts through the model hides the banner.
        m_model->dismissGhosts();
        QVERIFY(!m_window->ghostBanner()->isVisible());
        // Waits for the other probes the scan started, so they do not outlive the test.
        QVERIFY(VarnoTest::waitUntil([this] {
            return !m_model->isCheckingOpenCore() && !m_model->isCheckingMacOSUpdate()
                && !m_model->isCheckingMechanismHealth();
        }));
    }
};

// The class with Q_OBJECT is defined in this source file, which is why the generated
// tst_window.moc is included after it.
VARNO_TEST_CLASS(TestWorkshopWindow)

#include "tst_window.moc"
