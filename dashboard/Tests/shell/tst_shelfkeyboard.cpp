#include "TestRegistry.h"
#include "TestSupport.h"

#include "KeyboardTestSupport.h"
#include "WindowTestSupport.h"

#include "engine/UpdateEvent.h"
#include "kit/ButtonStyles.h"
#include "kit/FocusChain.h"
#include "model/AppModel.h"
#include "provenance/ProvenanceDrawerView.h"
#include "settings/SettingsForm.h"
#include "shell/WorkshopWindow.h"
#include "widgets/IncidentActionButton.h"
#include "widgets/SheetFactories.h"
#include "widgets/ShelfCard.h"
#include "workshop/ShelfCardGrid.h"
#include "workshop/ShelfView.h"
#include "workshop/ToolbarAreaView.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QDialog>
#include <QJsonObject>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include <memory>

namespace {

constexpr int kShelfApps = 30;

// Every third app is outdated: its card has an Update button of its own.
AppRecord shelfKeyboardRecord(int number)
{
    const QString name = QStringLiteral("App %1").arg(number, 2, 10, QLatin1Char('0'));
    const QString id = QStringLiteral("org.shelf.app%1").arg(number, 2, 10, QLatin1Char('0'));
    const bool outdated = number % 3 == 0;
    return *AppRecord::fromJson(
        QJsonObject{{QStringLiteral("bundle_id"), id},
                    {QStringLiteral("app_name"), name},
                    {QStringLiteral("current_version"), QStringLiteral("1.0")},
                    {QStringLiteral("latest_version"), outdated ? QStringLiteral("2.0") : QStringLiteral("1.0")},
                    {QStringLiteral("install_path"), QStringLiteral("/Applications/") + name + QStringLiteral(".app")},
                    {QStringLiteral("update_mechanism"), QStringLiteral("cask")}});
}

// A stop as the walk records it: "card <id>" for a card, "<id>: <name>" for
// a control inside a card, "<name>" for anything else.
QString shelfStopName(QWidget *widget)
{
    QAccessibleInterface *accessible = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    const QString name = accessible ? accessible->text(QAccessible::Name) : QString();
    ShelfCard *card = KeyboardTest::enclosing<ShelfCard>(widget);
    if (card == widget)
        return QStringLiteral("card ") + card->bundleId();
    if (card)
        return card->bundleId() + QStringLiteral(": ") + name;
    return name;
}

} // namespace

// The shelf from the keyboard in a window too short to show it whole: one
// Tab cycle, forward and backward, reaches every card and each card's own
// buttons in reading order wherever the shelf is scrolled, and every stop on
// the way has a name; switching the layout keeps the focus on its app.
class TestShelfKeyboard : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<WindowTest::WindowScope> m_scope;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<WorkshopWindow> m_window;

    ShelfCardGrid *grid() const { return m_window->shelf()->grid(); }

    bool showLayout(bool details)
    {
        m_model->setDetailsMode(details);
        return VarnoTest::waitUntil([this, details] {
            const QList<ShelfCard *> cards = grid()->cardsInView();
            return grid()->detailsMode() == details && !cards.isEmpty() && grid()->heightsSettled()
                && grid()->verticalScrollBar()->maximum() > 0;
        });
    }

private Q_SLOTS:
    void init()
    {
        m_scope = std::make_unique<WindowTest::WindowScope>();
        m_model = std::make_unique<AppModel>(AppModelServices::quiet());
        m_model->setShowOnboarding(false);
        m_model->setHasEverScanned(true);
        QList<AppRecord> apps;
        for (int number = 1; number <= kShelfApps; ++number)
            apps.append(shelfKeyboardRecord(number));
        m_model->setApps(apps);
        m_window = std::make_unique<WorkshopWindow>(m_model.get());
        m_window->resize(900, 560);
        m_window->show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    void cleanup()
    {
        m_window.reset();
        m_model.reset();
        m_scope.reset();
    }

    void tabCycleReachesEveryCard_data()
    {
        QTest::addColumn<bool>("details");
        QTest::addColumn<bool>("scrolledToBottom");
        QTest::addColumn<bool>("backwards");
        for (const bool details : {false, true}) {
            for (const bool bottom : {false, true}) {
                for (const bool backwards : {false, true}) {
                    const QString name = QStringLiteral("%1, %2, %3")
                                             .arg(details ? QStringLiteral("details") : QStringLiteral("grid"),
                                                  bottom ? QStringLiteral("at the bottom") : QStringLiteral("at the top"),
                                                  backwards ? QStringLiteral("Shift+Tab") : QStringLiteral("Tab"));
                    QTest::newRow(qPrintable(name)) << details << bottom << backwards;
                }
            }
        }
    }

    void tabCycleReachesEveryCard()
    {
        QFETCH(bool, details);
        QFETCH(bool, scrolledToBottom);
        QFETCH(bool, backwards);
        QVERIFY(showLayout(details));
        QScrollBar *bar = grid()->verticalScrollBar();
        bar->setValue(scrolledToBottom ? bar->maximum() : 0);
        QLineEdit *start = m_window->searchField();
        start->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), start);

        // Round the window once, back to the search field.
        QStringList walked;
        QStringList nameless;
        for (int press = 0; press < 400; ++press) {
            KeyboardTest::press(backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                                backwards ? Qt::ShiftModifier : Qt::NoModifier);
            QWidget *stop = QApplication::focusWidget();
            QVERIFY(stop);
            if (stop == start)
                break;
            const QString name = shelfStopName(stop);
            if (name.isEmpty() || name.endsWith(QStringLiteral(": ")))
                nameless.append(KeyboardTest::describe(stop));
            if (KeyboardTest::enclosing<ShelfCard>(stop)) {
                walked.append(name);
                // Each card shows as the focus reaches it.
                QWidget *card = KeyboardTest::enclosing<ShelfCard>(stop);
                const QRect shown(card->mapTo(grid()->viewport(), QPoint()), card->size());
                QVERIFY2(grid()->viewport()->rect().contains(shown), qPrintable(name));
            }
        }
        QCOMPARE(QApplication::focusWidget(), start);
        QVERIFY2(nameless.isEmpty(), qPrintable(nameless.join(QStringLiteral("; "))));

        QStringList expected;
        for (int number = 1; number <= kShelfApps; ++number) {
            const AppRecord app = shelfKeyboardRecord(number);
            QStringList ofCard{QStringLiteral("card ") + app.bundle_id};
            // The details rows have no Update button.
            if (number % 3 == 0 && !details)
                ofCard.append(app.bundle_id + QStringLiteral(": Update ") + app.app_name);
            expected += ofCard;
        }
        if (backwards)
            std::reverse(expected.begin(), expected.end());
        QCOMPARE(walked, expected);
    }

    // Switching the layout with a card or one of its buttons focused leaves
    // the focus on that app's card in the new layout, and Tab goes on from it.
    void layoutSwitchKeepsTheApp_data()
    {
        QTest::addColumn<bool>("fromDetails");
        QTest::addColumn<bool>("onButton");
        QTest::newRow("grid to details, a card") << false << false;
        QTest::newRow("grid to details, its Update button") << false << true;
        QTest::newRow("details to grid, a row") << true << false;
    }

    void layoutSwitchKeepsTheApp()
    {
        QFETCH(bool, fromDetails);
        QFETCH(bool, onButton);
        QVERIFY(showLayout(fromDetails));
        const QString app = QStringLiteral("org.shelf.app03");
        QVERIFY(m_window->shelf()->focusApp(app));
        if (onButton)
            KeyboardTest::press(Qt::Key_Tab);
        ShelfCard *before = KeyboardTest::enclosing<ShelfCard>(QApplication::focusWidget());
        QVERIFY(before);
        QCOMPARE(before->bundleId(), app);
        QCOMPARE(QApplication::focusWidget() != before, onButton);

        QVERIFY(showLayout(!fromDetails));
        ShelfCard *after = qobject_cast<ShelfCard *>(QApplication::focusWidget());
        QVERIFY2(after, qPrintable(KeyboardTest::describe(QApplication::focusWidget())));
        QCOMPARE(after->bundleId(), app);
        QVERIFY(grid()->cardsInView().contains(after));
        // Tab goes on from it (the grid's card to its Update button, the
        // row to the next row).
        KeyboardTest::press(Qt::Key_Tab);
        ShelfCard *next = KeyboardTest::enclosing<ShelfCard>(QApplication::focusWidget());
        QVERIFY2(next, qPrintable(KeyboardTest::describe(QApplication::focusWidget())));
        QCOMPARE(next->bundleId(), fromDetails ? app : QStringLiteral("org.shelf.app04"));
    }

    // A remedy disabled while something runs leaves the focus on its row
    // (never on the next app's row or the sidebar) and takes it back once
    // enabled again; the adopt sheet, however it closes, gives the focus
    // back to the Adopt button that opened it.
    void remedyKeepsTheFocusOnItsApp_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("bundleId");
        QTest::addColumn<QString>("how"); // "busy", or how the adopt sheet closes
        QTest::newRow("Fix It, the last row")
            << QStringLiteral("NETWORK_TIMEOUT") << QStringLiteral("org.shelf.app30") << QStringLiteral("busy");
        QTest::newRow("Get help, a row") << QStringLiteral("UNKNOWN") << QStringLiteral("org.shelf.app05")
                                         << QStringLiteral("busy");
        QTest::newRow("Approve, a row") << QStringLiteral("UPDATE_MODE_ASK_HEADLESS")
                                        << QStringLiteral("org.shelf.app07") << QStringLiteral("busy");
        QTest::newRow("Adopt, Escape") << QStringLiteral("BREW_NO_CASK") << QStringLiteral("org.shelf.app05")
                                       << QStringLiteral("escape");
        QTest::newRow("Adopt, closed while busy")
            << QStringLiteral("BREW_NO_CASK") << QStringLiteral("org.shelf.app05") << QStringLiteral("busy sheet");
    }

    void remedyKeepsTheFocusOnItsApp()
    {
        QFETCH(QString, code);
        QFETCH(QString, bundleId);
        QFETCH(QString, how);
        // The app's update failed with this code; running it again makes
        // its remedy wait, disabled, until the run of the app ends.
        const auto fail = [this, bundleId, code] {
            UpdateEvent::AppDone failed;
            failed.bundleId = bundleId;
            failed.error = QStringLiteral("It went wrong.");
            failed.errorCode = code;
            m_model->handleUpdateEvent(UpdateEvent(failed));
        };
        const auto run = [this, bundleId] {
            m_model->handleUpdateEvent(UpdateEvent(UpdateEvent::AppStart{bundleId, 1, 1, {}}));
        };
        run();
        fail();
        QVERIFY(m_model->incidents().contains(bundleId));
        QVERIFY(showLayout(true));
        QVERIFY(m_window->shelf()->focusApp(bundleId));
        auto *row = qobject_cast<ShelfCard *>(QApplication::focusWidget());
        QVERIFY(row);
        auto *remedy = row->findChild<IncidentActionButton *>();
        QVERIFY(remedy && remedy->spec().visible);
        KeyboardTest::press(Qt::Key_Tab);
        QWidget *button = QApplication::focusWidget();
        QCOMPARE(button, remedy->button());

        if (how == QLatin1String("busy")) {
            run();
            QVERIFY(!button->isEnabled());
            QCOMPARE(KeyboardTest::describe(QApplication::focusWidget()), KeyboardTest::describe(row));
            fail();
            QVERIFY(button->isEnabled());
            QCOMPARE(QApplication::focusWidget(), button);
            return;
        }
        KeyboardTest::press(Qt::Key_Space);
        QDialog *sheet = remedy->adoptSheet();
        QVERIFY(sheet);
        const QPointer<QDialog> guard(sheet);
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        if (how == QLatin1String("busy sheet"))
            run();
        KeyboardTest::press(Qt::Key_Escape);
        QVERIFY(VarnoTest::waitUntil([&guard] { return !guard || !guard->isVisible(); }));
        QWidget *expected = button;
        if (how == QLatin1String("busy sheet")) {
            // Disabled meanwhile: its row has the focus, until it is enabled.
            expected = row;
            QCOMPARE(KeyboardTest::describe(m_window->focusWidget()), KeyboardTest::describe(expected));
            fail();
            expected = button;
        }
        QCOMPARE(KeyboardTest::describe(m_window->focusWidget()), KeyboardTest::describe(expected));
    }

    // A card's Update (the simple layout's) pressed from the keyboard: as its update starts, a
    // spinner takes the button's place, and the focus goes to the button's
    // card, where a key starts nothing, never to nowhere (a screen reader
    // then hears nothing more of the update) nor to the next card's Update.
    void updateKeepsTheFocusOnItsApp()
    {
        const QString bundleId = QStringLiteral("org.shelf.app06");
        QVERIFY(showLayout(false));
        QVERIFY(m_window->shelf()->focusApp(bundleId));
        auto *card = qobject_cast<ShelfCard *>(QApplication::focusWidget());
        QVERIFY(card);
        QAbstractButton *update = nullptr;
        for (QAbstractButton *button : card->findChildren<QAbstractButton *>()) {
            if (button->text() == QLatin1String("Update") && button->isVisible())
                update = button;
        }
        QVERIFY(update);
        update->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), update);

        m_model->handleUpdateEvent(UpdateEvent(UpdateEvent::AppStart{bundleId, 1, 1, {}}));
        QVERIFY(VarnoTest::waitUntil([card] { return !card->findChild<QAbstractButton *>(); }));
        QCOMPARE(KeyboardTest::describe(m_window->focusWidget()), KeyboardTest::describe(card));
    }

    // A sheet the window opens gives the focus back to what opened it once
    // it closes, or, when that is gone meanwhile, to a stop beside where it
    // was: the update run started from Update All, which the run's end hid.
    void sheetGivesTheFocusBackToItsOpener_data()
    {
        QTest::addColumn<bool>("openerGone");
        QTest::newRow("Update All still there") << false;
        QTest::newRow("Update All gone") << true;
    }

    void sheetGivesTheFocusBackToItsOpener()
    {
        QFETCH(bool, openerGone);
        QWidget *updateAll = m_window->toolbar()->updateAllButton();
        QVERIFY(FocusChain::isTabStop(updateAll));
        updateAll->setFocus(Qt::TabFocusReason);
        m_window->setSheetShown(WorkshopSheet::updateFlow, true);
        QPointer<QDialog> sheet = m_window->sheet(WorkshopSheet::updateFlow);
        QVERIFY(sheet);
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        if (openerGone) {
            // Every app up to date: nothing left for Update All.
            QList<AppRecord> apps = m_model->apps();
            for (AppRecord &app : apps)
                app.latest_version = app.current_version;
            m_model->setApps(apps);
            QVERIFY(!updateAll->isVisible());
        }
        sheet->close();
        QVERIFY(VarnoTest::waitUntil([&sheet] { return !sheet || !sheet->isVisible(); }));
        QWidget *focused = m_window->focusWidget();
        if (!openerGone) {
            QCOMPARE(focused, updateAll);
        } else {
            QVERIFY2(focused && m_window->toolbar()->isAncestorOf(focused), qPrintable(KeyboardTest::describe(focused)));
        }
    }

    // No scrolled area is a nameless Tab stop: each is either no stop (what
    // it holds is) or named.
    void scrollAreasAreNoNamelessStops_data()
    {
        QTest::addColumn<QString>("view");
        for (const char *view : {"window", "drawer", "update run", "environment", "diagnostics", "ghosts", "restore",
                                 "adopt", "settings page"})
            QTest::newRow(view) << QString::fromLatin1(view);
    }

    void scrollAreasAreNoNamelessStops()
    {
        QFETCH(QString, view);
        const AppRecord app = m_model->apps().at(2);
        QWidget *root = nullptr;
        QPointer<QDialog> dialog;
        QWidget pane;
        if (view == QLatin1String("window")) {
            root = m_window.get();
        } else if (view == QLatin1String("drawer")) {
            m_window->setShowProvenance(app);
            root = m_window->drawer();
        } else if (view == QLatin1String("restore")) {
            m_window->setShowProvenance(app);
            m_window->drawer()->showRestoreSheet();
            dialog = m_window->drawer()->findChild<QDialog *>();
        } else if (view == QLatin1String("adopt")) {
            dialog = SheetFactories::makeAdoptConsentSheet(m_model.get(), app, m_window.get());
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->open();
        } else if (view == QLatin1String("settings page")) {
            // The Storage and Developer panes scroll their page through this.
            SettingsForm::scrollingPage(&pane, QStringLiteral("page"), 8);
            root = &pane;
        } else {
            const WorkshopSheet which = view == QLatin1String("update run") ? WorkshopSheet::updateFlow
                : view == QLatin1String("environment")                      ? WorkshopSheet::environment
                : view == QLatin1String("diagnostics")                      ? WorkshopSheet::diagnostics
                                                                            : WorkshopSheet::ghosts;
            m_window->setSheetShown(which, true);
            dialog = m_window->sheet(which);
        }
        if (dialog)
            root = dialog;
        QVERIFY(root);
        const QList<QAbstractScrollArea *> areas = root->findChildren<QAbstractScrollArea *>();
        QVERIFY(!areas.isEmpty());
        for (QAbstractScrollArea *area : areas) {
            // A picker's popup list is a window of its own.
            if (area->window() != root->window())
                continue;
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(area);
            const bool named = accessible && !accessible->text(QAccessible::Name).isEmpty();
            QVERIFY2((area->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || named,
                     qPrintable(KeyboardTest::describe(area)));
        }
        if (dialog)
            dialog->close();
    }
};

VARNO_TEST_CLASS(TestShelfKeyboard)

#include "tst_shelfkeyboard.moc"
