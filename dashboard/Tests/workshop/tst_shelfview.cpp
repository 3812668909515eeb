#include "TestRegistry.h"
#include "TestSupport.h"

#include "AnnouncementLog.h"
#include "AppearanceTestSupport.h"
#include "ModelFixture.h"

#include "cards/AppCardSimpleView.h"
#include "engine/UpdateEvent.h"
#include "kit/ButtonStyles.h"
#include "kit/VarnoColor.h"
#include "shell/WorkshopWindow.h"
#include "widgets/ShelfCard.h"
#include "widgets/Skeleton.h"
#include "workshop/ShelfCardGrid.h"
#include "workshop/ShelfRules.h"
#include "workshop/ShelfView.h"
#include "workshop/SidebarView.h"
#include "workshop/StatusBarView.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>

#include <cmath>

using ShelfRules::ShelfState;

namespace {

QList<AppRecord> bigLibrary(int count)
{
    QList<AppRecord> apps;
    for (int i = 0; i < count; ++i) {
        apps.append(makeRecord(
            QStringLiteral(
                R"({"bundle_id":"org.big.app%1","app_name":"Big App %1","current_version":"1.%2","latest_version":"1.%3","update_mechanism":"cask"})")
                .arg(i)
                .arg(i % 3)
                .arg(i % 5)
                .toUtf8()));
    }
    return apps;
}

int journalCount(const QByteArray &needle)
{
    return int(VarnoTest::runEngine({QStringLiteral("sim"), QStringLiteral("journal")}).standardOutput.count(needle));
}

} // namespace

// The shelf over a real model: lazy cards, the grid's columns, the details
// list's hairlines, and the states with their buttons.
class TestShelfView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // In the window over the demo library, a card's status line breaks only
    // at its blanks ("Self-updating via Ferrous Updater" never after "Self-"),
    // and its card gives each word room (in the four columns of 1280×800,
    // "Check in App" goes under the texts): it paints the lines a label shows
    // when each holds as many whole words as fit.
    void aStatusLineBreaksOnlyAtBlanks_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("breaks");
        QTest::newRow("1100×720, three columns") << QSize(1100, 720) << true;
        QTest::newRow("1280×800, four columns") << QSize(1280, 800) << false;
    }

    void aStatusLineBreaksOnlyAtBlanks()
    {
        QFETCH(QSize, size);
        QFETCH(bool, breaks);
        ModelFixture f;
        QVERIFY(f.ready);
        QVERIFY(f.scanDirectly());
        VarnoTest::await(f.model->load());
        f.model->setShowOnboarding(false);
        WorkshopWindow window(f.model.get());
        window.resize(size);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString text = QStringLiteral("Self-updating via Ferrous Updater");
        AppCardSimpleView *card = nullptr;
        QVERIFY(VarnoTest::waitUntil([&] {
            window.centralWidget()->layout()->activate();
            for (AppCardSimpleView *candidate : window.findChildren<AppCardSimpleView *>()) {
                if (candidate->isVisible() && candidate->statusText() == text)
                    card = candidate;
            }
            return card != nullptr;
        }));
        QLabel *status = card->statusLabel();
        const int width = status->width();
        const QFontMetricsF metrics(status->font());
        // Narrower than the whole text where it breaks.
        QVERIFY2((metrics.horizontalAdvance(text) > width) == breaks, qPrintable(QString::number(width)));
        QStringList lines;
        for (const QString &word : text.split(QLatin1Char(' '))) {
            if (!lines.isEmpty() && metrics.horizontalAdvance(lines.last() + QLatin1Char(' ') + word) <= width)
                lines.last() += QLatin1Char(' ') + word;
            else
                lines.append(metrics.horizontalAdvance(word) <= width ? word
                                                                      : metrics.elidedText(word, Qt::ElideRight, width));
        }
        // Every word has room: no word is cut.
        QVERIFY2(!lines.join(QLatin1Char(' ')).contains(QChar(0x2026)), qPrintable(lines.join(QLatin1Char('|'))));
        QWidget host;
        QLabel label(&host);
        label.setTextFormat(Qt::PlainText);
        label.setWordWrap(true);
        label.setFont(status->font());
        label.setPalette(status->palette());
        label.setText(lines.join(QLatin1Char('\n')));
        label.resize(status->size());
        // Only the text, over nothing.
        const auto textOf = [](QWidget *widget) {
            QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            return image;
        };
        QCOMPARE(textOf(status), textOf(&label));
        // The card holds every line.
        QVERIFY(status->height() >= int(lines.size()) * QFontMetrics(status->font()).lineSpacing());
    }

    // A card clicked whole in view keeps the focus in view when the window
    // shrinks under it: the shelf scrolls to it, where a key pressed next
    // acts on a card the person sees.
    void theFocusedCardStaysInViewWhenTheShelfShrinks()
    {
        VarnoTest::TempHome home;
        FakeModelServices fakes;
        AppModel model(fakes.services());
        model.setHasEverScanned(true);
        model.setApps(bigLibrary(40));
        ShelfView shelf(&model, {});
        shelf.resize(900, 600);
        shelf.show();
        shelf.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&shelf));
        ShelfCardGrid *grid = shelf.grid();
        QTRY_VERIFY(grid->heightsSettled());
        const auto shownWhole = [grid](const QWidget *card) {
            return card->geometry().top() >= 0 && card->geometry().bottom() < grid->viewport()->height();
        };
        // The lowest card drawn whole, clicked.
        ShelfCard *target = nullptr;
        for (ShelfCard *card : grid->cardsInView()) {
            if (shownWhole(card) && (!target || card->geometry().top() > target->geometry().top()))
                target = card;
        }
        QVERIFY(target);
        const QString app = target->bundleId();
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
        QVERIFY(target->hasFocus());

        // The shelf shrinks to end above the card.
        const int top = target->geometry().top();
        shelf.resize(900, shelf.height() - grid->viewport()->height() + top);
        QTRY_VERIFY(grid->viewport()->height() <= top + 1);
        auto *focused = qobject_cast<ShelfCard *>(QApplication::focusWidget());
        QVERIFY(focused);
        QCOMPARE(focused->bundleId(), app);
        QTRY_VERIFY(shownWhole(focused));
    }

    void aThousandAppsBuildOnlyWhatIsInView()
    {
        VarnoTest::TempHome home;
        FakeModelServices fakes;
        AppModel model(fakes.services());
        model.setHasEverScanned(true);
        QList<AppRecord> apps = bigLibrary(1000);
        // Taller cards far below the first screenful: their rows start as
        // estimates.
        for (const int i : {600, 601, 900})
            apps[i] = makeRecord(
                QStringLiteral(
                    R"({"bundle_id":"org.big.app%1","app_name":"Big App %1","update_mechanism":"vendor_self_update","vendor_updater_name":"an updater whose name is long enough to wrap over several lines of a card"})")
                    .arg(i)
                    .toUtf8());
        model.setApps(apps);
        ShelfView shelf(&model, {});
        shelf.resize(900, 600);
        shelf.show();
        ShelfCardGrid *grid = shelf.grid();
        // Showing measures the rows down to the view's edge and one more;
        // the rest wait for the event loop.
        QVERIFY2(grid->heightsMeasured() < 60, qPrintable(QString::number(grid->heightsMeasured())));
        QVERIFY(!grid->heightsSettled());
        const QRect firstCard = grid->cardsInView().first()->geometry();
        QVERIFY(QTest::qWaitForWindowExposed(&shelf));
        QTRY_VERIFY(grid->heightsSettled());
        QCOMPARE(grid->heightsMeasured(), 1000);
        QCOMPARE(shelf.state(), ShelfState::cardGrid);
        QCOMPARE(grid->columnCount(), ShelfRules::gridColumns(grid->viewport()->width()));
        QVERIFY2(grid->builtCardCount() < 60, qPrintable(QString::number(grid->builtCardCount())));
        QCOMPARE(grid->cardsInView().first()->bundleId(), QStringLiteral("org.big.app0"));
        QCOMPARE(grid->cardsInView().first()->geometry(), firstCard);
        // Every row as tall as its tallest card, estimates all replaced.
        const int columns = grid->columnCount();
        const int width = grid->cellRect(0).width();
        int content = 2 * ShelfRules::kPadding - ShelfRules::kSpacing;
        for (qsizetype first = 0; first < 1000; first += columns) {
            int row = 0;
            for (qsizetype i = first; i < std::min<qsizetype>(first + columns, 1000); ++i)
                row = std::max(row, AppCardSimpleView::heightFor(model, model.apps().at(i), width));
            QCOMPARE(grid->cellRect(first).height(), row);
            content += row + ShelfRules::kSpacing;
        }
        QCOMPARE(grid->contentHeight(), content);

        // Scrolled to the end: the last app is in view, no more cards exist.
        const int built = grid->builtCardCount();
        grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
        QCOMPARE(grid->cardsInView().last()->bundleId(), QStringLiteral("org.big.app999"));
        QVERIFY(grid->builtCardCount() <= built + grid->columnCount() * 2);

        // A search narrows and rebinds; a change of progress rebuilds nothing.
        shelf.setSearchText(QStringLiteral("app99"));
        QCOMPARE(shelf.filteredApps().size(), 11); // 99, 990..999
        const QList<ShelfCard *> before = grid->cardsInView();
        UpdateEvent::AppStart start;
        start.bundleId = QStringLiteral("org.big.app99");
        start.status = QStringLiteral("downloading");
        model.handleUpdateEvent(UpdateEvent(start));
        model.setApps(model.apps()); // the same records again
        QCOMPARE(grid->cardsInView(), before);
    }

    // What moves no focus is said, once: a search that comes to match
    // nothing (typing on, it still matches nothing), and a switch of the
    // layout.
    void noMatchAndLayoutSwitchAreSaid()
    {
        VarnoTest::TempHome home;
        FakeModelServices fakes;
        AppModel model(fakes.services());
        model.setShowOnboarding(false);
        model.setHasEverScanned(true);
        model.setApps(bigLibrary(6));
        WorkshopWindow window(&model);
        window.show();
        AnnouncementLog shelfSaid(window.shelf()->announcer());
        AnnouncementLog windowSaid(window.announcer());

        const QString noMatch = QStringLiteral("No apps match the search.");
        window.setSearchText(QStringLiteral("no such"));
        QCOMPARE(window.shelf()->state(), ShelfState::searchEmpty);
        QCOMPARE(shelfSaid.said(), QStringList{noMatch});
        window.setSearchText(QStringLiteral("no such app"));
        QCOMPARE(shelfSaid.said(), QStringList{noMatch});
        window.setSearchText(QStringLiteral("app1"));
        QCOMPARE(window.shelf()->state(), ShelfState::cardGrid);
        window.setSearchText(QStringLiteral("app1x"));
        QCOMPARE(shelfSaid.said(), (QStringList{noMatch, noMatch}));
        window.setSearchText(QString());

        model.setDetailsMode(true);
        model.setDetailsMode(true);
        model.setDetailsMode(false);
        QCOMPARE(windowSaid.said(), (QStringList{QStringLiteral("Details layout."), QStringLiteral("Simple layout.")}));
    }

    void keptCardHeightsFollowTheRecordsTheModelAndTheWidth()
    {
        VarnoTest::TempHome home;
        FakeModelServices fakes;
        AppModel model(fakes.services());
        model.setHasEverScanned(true);
        QList<AppRecord> apps = bigLibrary(6);
        model.setApps(apps);
        ShelfView shelf(&model, {});
        shelf.resize(900, 600);
        shelf.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shelf));
        ShelfCardGrid *grid = shelf.grid();
        QVERIFY(grid->columnCount() >= 2);
        // A row is as tall as its tallest card, as the card itself measures it
        // at the grid's column width.
        auto expectedRowHeight = [&](qsizetype first) {
            int height = 0;
            const int width = grid->cellRect(first).width();
            for (qsizetype i = first; i < std::min(first + grid->columnCount(), model.apps().size()); ++i)
                height = std::max(height, AppCardSimpleView::heightFor(model, model.apps().at(i), width));
            return height;
        };
        const int plainHeight = grid->cellRect(0).height();
        QCOMPARE(plainHeight, expectedRowHeight(0));

        // Keystrokes measure no card again.
        const int measured = grid->heightsMeasured();
        shelf.setSearchText(QStringLiteral("app1"));
        shelf.setSearchText(QString());
        QCOMPARE(grid->heightsMeasured(), measured);

        // A record whose status line grows gets its new height.
        apps[0] = makeRecord(
            R"({"bundle_id":"org.big.app0","app_name":"Big App 0","update_mechanism":"vendor_self_update","vendor_updater_name":"an updater whose name is long enough to wrap over several lines of a card"})");
        model.setApps(apps);
        QVERIFY2(grid->cellRect(0).height() > plainHeight, qPrintable(QString::number(grid->cellRect(0).height())));
        QCOMPARE(grid->cellRect(0).height(), expectedRowHeight(0));
        const int wrappedHeight = grid->cellRect(0).height();

        // A narrower shelf lays out again: other columns, other heights.
        const int wideColumn = grid->cellRect(0).width();
        shelf.resize(560, 600);
        QTRY_VERIFY(grid->cellRect(0).width() < wideColumn);
        QCOMPARE(grid->columnCount(), ShelfRules::gridColumns(grid->viewport()->width()));
        QCOMPARE(grid->cellRect(0).height(), expectedRowHeight(0));
        QVERIFY(grid->cellRect(0).height() >= wrappedHeight);

        // The model state the cards follow drops the kept heights too: an
        // incident adds its line under the app's detailed row.
        model.setDetailsMode(true);
        QCOMPARE(shelf.state(), ShelfState::detailsList);
        const int rowHeight = grid->cellRect(1).height();
        model.reconcileIncidents(
            {makeRecord(
                R"({"bundle_id":"org.big.app1","app_name":"Big App 1","last_incident_code":"NETWORK_TIMEOUT","last_incident_kind":"failed"})")},
            0);
        QVERIFY(model.incidents().contains(QStringLiteral("org.big.app1")));
        QVERIFY2(grid->cellRect(1).height() > rowHeight, qPrintable(QString::number(grid->cellRect(1).height())));
        QCOMPARE(grid->cellRect(2).height(), rowHeight);
        model.reconcileIncidents(model.apps(), 0);
        QCOMPARE(grid->cellRect(1).height(), rowHeight);
        model.setDetailsMode(false);

        // Back to the plain record at the first width: the first height.
        apps[0] = bigLibrary(1).first();
        model.setApps(apps);
        shelf.resize(900, 600);
        QTRY_COMPARE(grid->cellRect(0).width(), wideColumn);
        QCOMPARE(grid->cellRect(0).height(), plainHeight);
    }

    void detailsListHasHairlinesAndRoundedCorners()
    {
        VarnoTest::TempHome home;
        AppearanceTest::AppearanceScope dark(Appearance::Scheme::Dark);
        FakeModelServices fakes;
        AppModel model(fakes.services());
        model.setHasEverScanned(true);
        model.setApps(bigLibrary(5));
        model.setDetailsMode(true);
        ShelfView shelf(&model, {});
        shelf.resize(700, 500);
        shelf.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shelf));
        QCOMPARE(shelf.state(), ShelfState::detailsList);
        ShelfCardGrid *grid = shelf.grid();
        QCOMPARE(grid->columnCount(), 1);
        const QRect first = grid->cellRect(0);
        const QRect second = grid->cellRect(1);
        QCOMPARE(second.top(), first.bottom() + 2); // one line between rows
        const QImage image = grid->viewport()->grab().toImage();
        const QColor hairline = image.pixelColor(first.center().x(), first.bottom() + 1);
        QCOMPARE(hairline.name(), VarnoColor::border().resolve(true).name());
        // The list's corner is clipped: the scroll area's colour shows there.
        QCOMPARE(image.pixelColor(first.left(), first.top()).name(), VarnoColor::backgroundRaised().resolve(true).name());
    }

    // At a fractional pixel ratio every line between the details rows
    // covers as many pixels as the others (1.5: not one pixel, then two, in
    // turn); at whole ratios the rows stay as they measure.
    void detailsLinesAreEvenAtEveryPixelRatio_data()
    {
        QTest::addColumn<qreal>("ratio");
        for (const qreal ratio : {1.0, 1.25, 1.5, 1.75, 2.0})
            QTest::addRow("@%gx", ratio) << ratio;
    }

    void detailsLinesAreEvenAtEveryPixelRatio()
    {
        QFETCH(qreal, ratio);
        VarnoTest::TempHome home;
        AppearanceTest::AppearanceScope dark(Appearance::Scheme::Dark);
        FakeModelServices fakes;
        AppModel model(fakes.services());
        model.setHasEverScanned(true);
        QList<AppRecord> apps = bigLibrary(8);
        // One taller row among them.
        apps[3] = makeRecord(
            R"({"bundle_id":"org.big.app3","app_name":"Big App 3","update_mechanism":"vendor_self_update","vendor_updater_name":"an updater whose name is long enough to wrap over several lines of a card"})");
        model.setApps(apps);
        model.setDetailsMode(true);
        ShelfView shelf(&model, {});
        shelf.resize(700, 1000);
        shelf.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shelf));
        ShelfCardGrid *grid = shelf.grid();
        grid->setDevicePixelRatioForTesting(ratio);
        const int rows = int(grid->records().size());
        QVERIFY(grid->cellRect(rows - 1).bottom() < grid->viewport()->height());

        QImage image(grid->viewport()->size() * ratio, QImage::Format_RGB32);
        image.setDevicePixelRatio(ratio);
        grid->viewport()->render(&image);
        // Down a column clear of the rows' texts: the runs of the line colour.
        const QColor line = VarnoColor::border().resolve(true);
        const int x = int((grid->cellRect(0).left() + 8) * ratio);
        QList<int> widths;
        int run = 0;
        const int top = int(grid->cellRect(0).top() * ratio) + 2;
        const int bottom = int(grid->cellRect(rows - 1).bottom() * ratio) - 2;
        for (int y = top; y <= bottom; ++y) {
            if (image.pixelColor(x, y) == line) {
                ++run;
            } else if (run > 0) {
                widths.append(run);
                run = 0;
            }
        }
        QCOMPARE(widths.size(), rows - 1);
        for (const int width : std::as_const(widths))
            QVERIFY2(width == widths.first(), qPrintable(QStringLiteral("line widths %1").arg([&] {
                         QStringList shown;
                         for (const int w : std::as_const(widths))
                             shown << QString::number(w);
                         return shown.join(QLatin1Char(' '));
                     }())));
        QVERIFY(widths.first() >= 1 && widths.first() <= std::ceil(ratio));
        // Whole ratios: the rows are placed as they measure, a point apart.
        if (ratio == std::round(ratio)) {
            for (int i = 1; i < rows; ++i)
                QCOMPARE(grid->cellRect(i).top(), grid->cellRect(i - 1).bottom() + 2);
        }
    }

    void scanOverAnEmptyLibraryShowsPlaceholdersEvenWithAnError()
    {
        ModelFixture f;
        QVERIFY(f.ready);
        f.model->setError(QStringLiteral("The engine stopped."));
        ShelfView shelf(f.model.get(), {});
        shelf.show();
        QCOMPARE(shelf.state(), ShelfState::error);
        QCOMPARE(shelf.stateSubtitle()->text(), QStringLiteral("The engine stopped."));
        QCOMPARE(shelf.stateSubtitle()->textFormat(), Qt::PlainText);
        QVERIFY(f.setKnobs("{\"rules\":[{\"command\":\"scan\",\"delay\":0.5}]}"));
        // "Try again": the error goes, the scan runs, placeholders meanwhile.
        QTest::mouseClick(shelf.stateButton(), Qt::LeftButton);
        QVERIFY(!f.model->error());
        QVERIFY(f.model->isScanning());
        QCOMPARE(shelf.state(), ShelfState::placeholders);
        QCOMPARE(shelf.placeholders().size(), 6);
        f.model->setError(QStringLiteral("still scanning"));
        QCOMPARE(shelf.state(), ShelfState::placeholders);
        f.model->setError(std::nullopt);
        QVERIFY(VarnoTest::waitUntil([&] { return !f.model->isScanning(); }));
        QCOMPARE(journalCount("\"scan\"]"), 1);
        QCOMPARE(shelf.state(), ShelfState::cardGrid);
    }

    // Nothing read yet shows placeholders; a list of nothing with no scan on
    // record is a first run, whose Scan now scans; a list that comes back
    // empty after a scan loaded, and says that the scan found no apps, with
    // nothing to reload.
    void firstRunScansAndAnEmptyListAfterAScanFoundNoApps()
    {
        ModelFixture f;
        QVERIFY(f.ready);
        ShelfView shelf(f.model.get(), {});
        QCOMPARE(shelf.state(), ShelfState::placeholders);
        VarnoTest::await(f.model->load());
        QCOMPARE(shelf.state(), ShelfState::firstRun);
        QCOMPARE(shelf.stateTitle()->text(), QStringLiteral("Let's take a look."));
        QCOMPARE(shelf.stateButton()->text(), QStringLiteral("Scan now"));
        QTest::mouseClick(shelf.stateButton(), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return !f.model->isScanning() && !f.model->apps().isEmpty(); }));
        QCOMPARE(journalCount("\"scan\"]"), 1);

        QVERIFY(f.setKnobs("{\"rules\":[{\"command\":\"list\",\"stdout\":\"[]\"}]}"));
        VarnoTest::await(f.model->load());
        QVERIFY(f.model->apps().isEmpty());
        QCOMPARE(shelf.state(), ShelfState::noApps);
        QCOMPARE(shelf.stateTitle()->text(), QStringLiteral("No apps found."));
        QVERIFY(shelf.stateButton()->isHidden());
    }

    // With no card and no button to take it, the focus the shelf is given
    // rests on a part that a screen reader reads as what the shelf shows;
    // once cards show, that part no longer speaks of a state that has gone.
    void aFocusedShelfWithNoCardSaysWhatItShows()
    {
        ModelFixture f;
        QVERIFY(f.ready);
        ShelfView shelf(f.model.get(), {});
        shelf.resize(900, 600);
        shelf.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shelf));
        VarnoTest::await(f.model->load());
        QTest::mouseClick(shelf.stateButton(), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return !f.model->isScanning() && !f.model->apps().isEmpty(); }));
        QVERIFY(f.setKnobs("{\"rules\":[{\"command\":\"list\",\"stdout\":\"[]\"}]}"));
        VarnoTest::await(f.model->load());
        QVERIFY(f.model->apps().isEmpty());
        QCOMPARE(shelf.state(), ShelfState::noApps);
        QVERIFY(!shelf.stateButton()->isVisible());
        shelf.takeFocus();
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused);
        QVERIFY(focused == &shelf || shelf.isAncestorOf(focused));
        QAccessibleInterface *told = QAccessible::queryAccessibleInterface(focused);
        QVERIFY(told);
        QCOMPARE(told->text(QAccessible::Name), shelf.stateTitle()->text());
        QCOMPARE(told->text(QAccessible::Description), shelf.stateSubtitle()->text());

        QVERIFY(f.setKnobs("{\"rules\":[]}"));
        VarnoTest::await(f.model->load());
        QVERIFY(!f.model->apps().isEmpty());
        QCOMPARE(QAccessible::queryAccessibleInterface(&shelf)->text(QAccessible::Name), QString());
    }

    // A library that could not be read never passes for a tidy one: once the
    // window's alert is acknowledged, the shelf says that the library did not
    // load and offers to reload it, and the status strip's posture says that
    // something needs looking at; the same after a reload fails again, until
    // one succeeds. Each reload reads the list once and never scans.
    void aLibraryThatDidNotLoadSaysSoUntilOneLoads()
    {
        ModelFixture f;
        QVERIFY(f.ready);
        QVERIFY(f.scanDirectly());
        f.model->setHasEverScanned(true);
        f.model->setShowOnboarding(false);
        QVERIFY(f.setKnobs(R"({"rules":[{"command":"list","exit":1,"stderr":"boom"}]})"));
        WorkshopWindow window(f.model.get());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ShelfView *shelf = window.shelf();
        const int scans = journalCount("\"scan\"]");
        VarnoTest::await(f.model->load());
        for (const bool failsAgain : {true, false}) {
            QVERIFY(VarnoTest::waitUntil([&] { return window.errorAlert() && window.errorAlert()->isVisible(); }));
            QCOMPARE(shelf->stateTitle()->text(), QStringLiteral("Something's not right."));
            QVERIFY(shelf->stateSubtitle()->text().contains(QStringLiteral("boom")));
            QTest::mouseClick(window.errorAlert()->button(QMessageBox::Ok), Qt::LeftButton);
            QVERIFY(!f.model->error());
            QCOMPARE(shelf->state(), ShelfState::loadFailed);
            QCOMPARE(shelf->stateTitle()->text(), QStringLiteral("Library didn't load."));
            QVERIFY(shelf->stateButton()->isVisible());
            QCOMPARE(shelf->stateButton()->text(), QStringLiteral("Reload library"));
            QCOMPARE(window.statusBar()->postureTitle(), QStringLiteral("Brusk needs inspection."));
            // No count of a library that was not read.
            QCOMPARE(window.statusBar()->cellValue(StatusBarRules::Cell::tracked), QStringLiteral("—"));
            QCOMPARE(window.statusBar()->cell(StatusBarRules::Cell::tracked)->accessibleName(),
                     QStringLiteral("Tracked: not known"));
            SidebarRow *homebrew = window.sidebar()->row(AppFilter::brew);
            QCOMPARE(homebrew->subtitle(), QString());
            QCOMPARE(homebrew->accessibleName(), QStringLiteral("Homebrew, not known"));
            QCOMPARE(window.sidebar()->row(AppFilter::all)->accessibleValue(), QStringLiteral("not known"));

            const int lists = journalCount("\"list\"");
            if (!failsAgain)
                QVERIFY(f.setKnobs(R"({"rules":[]})"));
            QTest::mouseClick(shelf->stateButton(), Qt::LeftButton);
            QVERIFY(VarnoTest::waitUntil([&] { return journalCount("\"list\"") == lists + 1; }));
            if (failsAgain)
                continue;
            QVERIFY(VarnoTest::waitUntil([&] { return shelf->state() == ShelfState::cardGrid; }));
            QVERIFY(!f.model->apps().isEmpty());
            QVERIFY(window.statusBar()->postureTitle() != QStringLiteral("Brusk needs inspection."));
            QCOMPARE(window.statusBar()->cellValue(StatusBarRules::Cell::tracked),
                     QString::number(f.model->apps().size()));
            QVERIFY(window.sidebar()->row(AppFilter::brew)->subtitle().endsWith(QStringLiteral(" apps")));
        }
        QCOMPARE(journalCount("\"scan\"]"), scans);
    }

    // A search that keeps nothing says so under every filter, and nothing of
    // the library; without a search an empty filter shows its own texts.
    void emptyFiltersShowTheirOwnTexts_data()
    {
        QTest::addColumn<AppFilter>("filter");
        QTest::addColumn<QString>("search");
        QTest::addColumn<ShelfState>("state");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("subtitle");
        const QString noMatch = QStringLiteral("No apps match the search.");
        QTest::newRow("no match under All Apps")
            << AppFilter::all << QStringLiteral("no such app") << ShelfState::searchEmpty << noMatch << false;
        QTest::newRow("no match under Homebrew")
            << AppFilter::brew << QStringLiteral("no such app") << ShelfState::searchEmpty << noMatch << false;
        QTest::newRow("no match under an empty filter")
            << AppFilter::selfManaged << QStringLiteral(" zzz ") << ShelfState::searchEmpty << noMatch << false;
        QTest::newRow("an empty filter, blanks searched")
            << AppFilter::selfManaged << QStringLiteral("  ") << ShelfState::filterEmpty
            << QStringLiteral("No self-managed apps found.") << true;
    }

    void emptyFiltersShowTheirOwnTexts()
    {
        QFETCH(AppFilter, filter);
        QFETCH(QString, search);
        QFETCH(ShelfState, state);
        QFETCH(QString, title);
        QFETCH(bool, subtitle);
        VarnoTest::TempHome home;
        FakeModelServices fakes;
        AppModel model(fakes.services());
        model.setHasEverScanned(true);
        model.setApps(bigLibrary(3));
        ShelfView shelf(&model, {});
        shelf.resize(800, 600);
        shelf.show();
        shelf.setFilter(filter);
        shelf.setSearchText(search);
        QCOMPARE(shelf.state(), state);
        QCOMPARE(shelf.stateTitle()->text(), title);
        QVERIFY(shelf.stateTitle()->isVisible());
        QCOMPARE(shelf.stateSubtitle()->isVisible(), subtitle);
        QVERIFY(shelf.stateButton()->isHidden());
        // Cleared, the search shows the filter's list again.
        shelf.setSearchText(QString());
        QVERIFY(shelf.state() != ShelfState::searchEmpty);
    }
};

VARNO_TEST_CLASS(TestShelfView)
#include "tst_shelfview.moc"
