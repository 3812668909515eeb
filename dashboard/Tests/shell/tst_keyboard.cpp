#include "TestRegistry.h"
#include "TestSupport.h"

#include "KeyboardTestSupport.h"
#include "WindowTestSupport.h"

#include "engine/UpdateEvent.h"
#include "kit/ButtonStyles.h"
#include "kit/FocusChain.h"
#include "kit/VarnoSignals.h"
#include "model/AppModel.h"
#include "provenance/ProvenanceDrawerView.h"
#include "screens/DiagnosticsView.h"
#include "screens/OnboardingView.h"
#include "shell/WorkshopWindow.h"
#include "widgets/SheetFactories.h"
#include "widgets/ShelfCard.h"
#include "workshop/ShelfCardGrid.h"
#include "workshop/ShelfView.h"
#include "workshop/SidebarView.h"
#include "workshop/StatusBarView.h"
#include "workshop/ToolbarAreaView.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QJsonObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

AppRecord keyboardRecord(const QString &id, const QString &name, const QString &latest)
{
    return *AppRecord::fromJson(
        QJsonObject{{QStringLiteral("bundle_id"), id},
                    {QStringLiteral("app_name"), name},
                    {QStringLiteral("current_version"), QStringLiteral("1.0")},
                    {QStringLiteral("latest_version"), latest},
                    {QStringLiteral("install_path"), QStringLiteral("/Applications/") + name + QStringLiteral(".app")},
                    {QStringLiteral("update_mechanism"), QStringLiteral("cask")}});
}

// Every widget of the window's content and whether it is enabled.
QHash<QWidget *, bool> enabledStates(QWidget *content)
{
    QHash<QWidget *, bool> states;
    for (QWidget *widget : content->findChildren<QWidget *>())
        states.insert(widget, widget->isEnabled());
    return states;
}

} // namespace

// The Workshop window from the keyboard, with what lies over it: the
// first-run overlay and the drawer own the keyboard while they show (nothing
// they cover takes the focus, a key or a click), the sheets keep Tab to
// themselves, and the shelf reads card by card, each card's buttons after it.
class TestOverlayKeyboard : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<WindowTest::WindowScope> m_scope;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<WorkshopWindow> m_window;

    QList<ShelfCard *> cards() const { return m_window->shelf()->grid()->cardsInView(); }

    // Shows the first-run overlay and waits for its summary and controls.
    OnboardingView *showOnboarding()
    {
        m_model->setShowOnboarding(true);
        auto *overlay = qobject_cast<OnboardingView *>(m_window->onboarding());
        if (!overlay || !VarnoTest::waitUntil([overlay] { return overlay->phase() == OnboardingPhase::done; }))
            return nullptr;
        return overlay;
    }

private Q_SLOTS:
    void init()
    {
        m_scope = std::make_unique<WindowTest::WindowScope>();
        m_model = std::make_unique<AppModel>(AppModelServices::quiet());
        m_model->setShowOnboarding(false);
        m_model->setHasEverScanned(true);
        m_model->setApps({keyboardRecord(QStringLiteral("org.alpha"), QStringLiteral("Alpha"), QStringLiteral("2.0")),
                          keyboardRecord(QStringLiteral("org.beta"), QStringLiteral("Beta"), QStringLiteral("1.0")),
                          keyboardRecord(QStringLiteral("org.gamma"), QStringLiteral("Gamma"), QStringLiteral("3.0")),
                          keyboardRecord(QStringLiteral("org.delta"), QStringLiteral("Delta"), QStringLiteral("1.0")),
                          keyboardRecord(QStringLiteral("org.omega"), QStringLiteral("Omega"), QStringLiteral("1.5"))});
        m_window = std::make_unique<WorkshopWindow>(m_model.get());
        m_window->show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QCOMPARE(cards().size(), 5);
    }

    void cleanup()
    {
        m_window.reset();
        m_model.reset();
        m_scope.reset();
    }

    // Under the first-run overlay the focus is on its first control, and Tab
    // and Shift+Tab go round its own controls only; when it ends, every part
    // of the window is as enabled as it was, and the focus is back.
    void onboardingOwnsTheKeyboard()
    {
        QWidget *content = m_window->centralWidget();
        ShelfCard *before = cards().at(2);
        before->setFocus(Qt::TabFocusReason);
        const QHash<QWidget *, bool> states = enabledStates(content);
        QVERIFY(m_window->toolbar()->updateAllButton()->isEnabled());

        OnboardingView *overlay = showOnboarding();
        QVERIFY(overlay);
        QCOMPARE(m_window->focusWidget(), overlay->launchAtLoginBox());
        for (const bool backwards : {false, true}) {
            const QList<QWidget *> stops = KeyboardTest::walk(6, backwards);
            QSet<QWidget *> reached;
            for (QWidget *stop : stops) {
                QVERIFY2(stop && overlay->isAncestorOf(stop),
                         qPrintable(QStringLiteral("Tab reached %1 under the overlay").arg(KeyboardTest::describe(stop))));
                reached.insert(stop);
            }
            QCOMPARE(reached, (QSet<QWidget *>{overlay->launchAtLoginBox(), overlay->openWorkshopButton()}));
        }
        // Nothing under it can take the focus.
        for (QWidget *widget : content->findChildren<QWidget *>()) {
            if (widget != overlay && !overlay->isAncestorOf(widget) && widget->isVisible())
                QVERIFY2(!FocusChain::isTabStop(widget), qPrintable(KeyboardTest::describe(widget)));
        }

        overlay->launchAtLoginBox()->setChecked(false);
        QTest::keyClick(overlay->openWorkshopButton(), Qt::Key_Space);
        QVERIFY(!m_window->onboarding());
        const QHash<QWidget *, bool> after = enabledStates(content);
        for (auto it = states.cbegin(); it != states.cend(); ++it) {
            if (after.contains(it.key()))
                QVERIFY2(after.value(it.key()) == it.value(), qPrintable(KeyboardTest::describe(it.key())));
        }
        QCOMPARE(m_window->focusWidget(), before);
    }

    // Onboarding gives back what it took and nothing else: a part disabled
    // before it stays disabled, a button whose own rule changed meanwhile
    // follows the rule, and a drawer opened under it waits disabled until it
    // ends, then has the focus.
    void onboardingGivesBackExactlyWhatItTook()
    {
        StyledButton *updateAll = m_window->toolbar()->updateAllButton();
        QVERIFY(updateAll->isEnabled());
        m_window->statusBar()->setEnabled(false);
        OnboardingView *overlay = showOnboarding();
        QVERIFY(overlay);
        // A button disabled meanwhile stays disabled; nothing is outdated any
        // more, and Update All's rule hides it.
        StyledButton *diagnostics = m_window->toolbar()->diagnosticsButton();
        diagnostics->setEnabled(false);
        QList<AppRecord> apps;
        for (const AppRecord &app : m_model->apps())
            apps.append(keyboardRecord(app.bundle_id, app.app_name, QStringLiteral("1.0")));
        m_model->setApps(apps);
        VarnoSignals::postShowProvenance(QStringLiteral("org.gamma"));
        ProvenanceDrawerView *drawer = m_window->drawer();
        QVERIFY(drawer);
        QVERIFY(!drawer->isEnabled());
        QCOMPARE(m_window->focusWidget(), overlay->launchAtLoginBox());

        m_model->completeOnboarding();
        QVERIFY(!m_window->onboarding());
        QVERIFY(!m_window->statusBar()->isEnabled());
        // The drawer now covers the window: what it covers waits, disabled,
        // until it closes.
        QVERIFY(!m_window->sidebar()->isEnabled());
        QVERIFY(!updateAll->isVisible());
        QVERIFY(!diagnostics->isEnabled());
        QVERIFY(drawer->isEnabled());
        QVERIFY2(drawer->isAncestorOf(m_window->focusWidget()),
                 qPrintable(KeyboardTest::describe(m_window->focusWidget())));
        m_window->setShowProvenance(std::nullopt);
        QVERIFY(!m_window->statusBar()->isEnabled());
        QVERIFY(m_window->sidebar()->isEnabled());
        QVERIFY(!diagnostics->isEnabled());
        QVERIFY(m_window->toolbar()->scanButton()->isEnabled());
        apps[0] = keyboardRecord(QStringLiteral("org.alpha"), QStringLiteral("Alpha"), QStringLiteral("2.0"));
        m_model->setApps(apps);
        QVERIFY(updateAll->isVisible() && updateAll->isEnabled());
    }

    // What the overlay covers does nothing, whatever reaches it: a key on the
    // toolbar's buttons or a card, a click on a card.
    void coveredControlsDoNothing_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("key"); // 0: a click
        QTest::newRow("Space on Update All") << QStringLiteral("update all") << int(Qt::Key_Space);
        QTest::newRow("Space on Scan") << QStringLiteral("scan") << int(Qt::Key_Space);
        QTest::newRow("Return on a card") << QStringLiteral("card") << int(Qt::Key_Return);
        QTest::newRow("a click on a card") << QStringLiteral("card") << 0;
    }

    void coveredControlsDoNothing()
    {
        QFETCH(QString, target);
        QFETCH(int, key);
        QWidget *widget = target == QLatin1String("update all") ? m_window->toolbar()->updateAllButton()
            : target == QLatin1String("scan")                   ? m_window->toolbar()->scanButton()
                                                                : static_cast<QWidget *>(cards().at(0));
        QVERIFY(showOnboarding());
        QSignalSpy scans(m_model.get(), &AppModel::isScanningChanged);
        QSignalSpy updates(m_model.get(), &AppModel::isUpdatingChanged);
        if (key)
            QTest::keyClick(widget, Qt::Key(key));
        else
            QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(4, widget->height() / 2));
        QCoreApplication::processEvents();
        QCOMPARE(scans.count(), 0);
        QCOMPARE(updates.count(), 0);
        QVERIFY(!m_window->isSheetShown(WorkshopSheet::updateFlow));
        QVERIFY(!m_window->drawer());
        QVERIFY(!m_window->showProvenance());
    }

    // With the drawer open Tab goes round its controls, never to the dimmed
    // window behind; closing it gives the focus back to the card it was
    // opened from, else to the shelf.
    void drawerOwnsTheKeyboard_data()
    {
        QTest::addColumn<bool>("details");
        QTest::addColumn<QString>("openedBy");
        QTest::addColumn<QString>("expected"); // the card that has the focus after Close
        QTest::newRow("Return on a card") << false << QStringLiteral("return") << QStringLiteral("org.gamma");
        QTest::newRow("Return on a row") << true << QStringLiteral("return") << QStringLiteral("org.gamma");
        QTest::newRow("switched to another app") << false << QStringLiteral("switch") << QStringLiteral("org.gamma");
        QTest::newRow("the menu, a card focused") << false << QStringLiteral("menu") << QStringLiteral("org.gamma");
        QTest::newRow("the menu, the search focused") << false << QStringLiteral("search") << QStringLiteral("org.alpha");
    }

    void drawerOwnsTheKeyboard()
    {
        QFETCH(bool, details);
        QFETCH(QString, openedBy);
        QFETCH(QString, expected);
        m_model->setDetailsMode(details);
        QVERIFY(VarnoTest::waitUntil([this] { return cards().size() == 5; }));
        ShelfCard *gamma = cards().at(2);
        QCOMPARE(gamma->bundleId(), QStringLiteral("org.gamma"));
        if (openedBy == QLatin1String("search")) {
            m_window->searchField()->setFocus(Qt::TabFocusReason);
            VarnoSignals::postShowProvenance(QStringLiteral("org.delta"));
        } else {
            gamma->setFocus(Qt::TabFocusReason);
            if (openedBy == QLatin1String("menu"))
                VarnoSignals::postShowProvenance(QStringLiteral("org.gamma"));
            else
                KeyboardTest::press(Qt::Key_Return);
            if (openedBy == QLatin1String("switch"))
                VarnoSignals::postShowProvenance(QStringLiteral("org.omega"));
        }
        ProvenanceDrawerView *drawer = m_window->drawer();
        QVERIFY(drawer);
        QVERIFY2(drawer->isAncestorOf(m_window->focusWidget()),
                 qPrintable(KeyboardTest::describe(m_window->focusWidget())));

        QSet<QWidget *> stops;
        for (const bool backwards : {false, true}) {
            for (QWidget *stop : KeyboardTest::walk(12, backwards)) {
                QVERIFY2(stop && drawer->isAncestorOf(stop),
                         qPrintable(QStringLiteral("Tab reached %1 behind the drawer").arg(KeyboardTest::describe(stop))));
                stops.insert(stop);
            }
        }
        QVERIFY(stops.contains(drawer->closeButton()));
        QVERIFY(stops.contains(drawer->modePicker()));

        // Tab to Close, and Space on it.
        for (int press = 0; press < 12 && QApplication::focusWidget() != drawer->closeButton(); ++press)
            KeyboardTest::press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), drawer->closeButton());
        KeyboardTest::press(Qt::Key_Space);
        QVERIFY(!m_window->drawer());
        ShelfCard *focused = KeyboardTest::enclosing<ShelfCard>(m_window->focusWidget());
        QVERIFY2(focused, qPrintable(KeyboardTest::describe(m_window->focusWidget())));
        QCOMPARE(focused->bundleId(), expected);
    }

    // The drawer as a listener meets it: opening it puts the focus on its
    // first control inside a panel named with the app; nothing it covers can
    // be pressed through the accessibility tree; Escape closes it and gives
    // the focus back to its card or row.
    void drawerIsHeardAndLetsTheKeyboardOut_data()
    {
        QTest::addColumn<bool>("details");
        QTest::newRow("a card") << false;
        QTest::newRow("a row") << true;
    }

    void drawerIsHeardAndLetsTheKeyboardOut()
    {
        QFETCH(bool, details);
        m_model->setDetailsMode(details);
        QVERIFY(VarnoTest::waitUntil([this] { return cards().size() == 5; }));
        ShelfCard *gamma = cards().at(2);
        gamma->setFocus(Qt::TabFocusReason);
        KeyboardTest::press(Qt::Key_Return);
        ProvenanceDrawerView *drawer = m_window->drawer();
        QVERIFY(drawer);
        QWidget *first = m_window->focusWidget();
        QVERIFY2(first && first == drawer->firstControl() && !qobject_cast<QAbstractScrollArea *>(first),
                 qPrintable(KeyboardTest::describe(first)));
        QAccessibleInterface *panel = QAccessible::queryAccessibleInterface(drawer);
        QVERIFY(panel);
        QCOMPARE(panel->role(), QAccessible::Pane);
        QCOMPARE(panel->text(QAccessible::Name), QStringLiteral("Gamma"));

        // What the drawer covers is disabled to assistive technology, and its
        // press action does nothing.
        QWidget *content = m_window->centralWidget();
        for (QWidget *widget : content->findChildren<QWidget *>()) {
            if (widget == drawer || drawer->isAncestorOf(widget) || !widget->isVisible())
                continue;
            QAccessibleInterface *covered = QAccessible::queryAccessibleInterface(widget);
            if (covered && (covered->state().focusable || covered->actionInterface()))
                QVERIFY2(covered->state().disabled, qPrintable(KeyboardTest::describe(widget)));
        }
        QSignalSpy updates(m_model.get(), &AppModel::isUpdatingChanged);
        QAccessibleInterface *updateAll = QAccessible::queryAccessibleInterface(m_window->toolbar()->updateAllButton());
        QVERIFY(updateAll && updateAll->actionInterface());
        updateAll->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCoreApplication::processEvents();
        QCOMPARE(updates.count(), 0);
        QVERIFY(!m_window->isSheetShown(WorkshopSheet::updateFlow));

        // Escape closes it; the card (or row) it was opened from has the focus.
        KeyboardTest::press(Qt::Key_Escape);
        QVERIFY(!m_window->drawer());
        ShelfCard *focused = KeyboardTest::enclosing<ShelfCard>(m_window->focusWidget());
        QVERIFY2(focused, qPrintable(KeyboardTest::describe(m_window->focusWidget())));
        QCOMPARE(focused->bundleId(), QStringLiteral("org.gamma"));
        QVERIFY(m_window->toolbar()->updateAllButton()->isEnabled());
        QVERIFY(m_window->sidebar()->isEnabled());
    }

    // Every sheet over the window keeps Tab among its own controls, and the
    // window's focus is where it was once the sheet closes.
    void sheetsKeepTheKeyboard_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::newRow("update run") << QStringLiteral("update run");
        QTest::newRow("environment") << QStringLiteral("environment");
        QTest::newRow("diagnostics") << QStringLiteral("diagnostics");
        QTest::newRow("ghost review") << QStringLiteral("ghosts");
        QTest::newRow("restore") << QStringLiteral("restore");
        QTest::newRow("adopt") << QStringLiteral("adopt");
        QTest::newRow("contribute") << QStringLiteral("contribute");
    }

    void sheetsKeepTheKeyboard()
    {
        QFETCH(QString, sheet);
        ShelfCard *gamma = cards().at(2);
        gamma->setFocus(Qt::TabFocusReason);
        QDialog *dialog = nullptr;
        const AppRecord app = m_model->apps().at(2);
        if (sheet == QLatin1String("update run") || sheet == QLatin1String("environment")
            || sheet == QLatin1String("diagnostics") || sheet == QLatin1String("ghosts")) {
            const WorkshopSheet which = sheet == QLatin1String("update run") ? WorkshopSheet::updateFlow
                : sheet == QLatin1String("environment")                      ? WorkshopSheet::environment
                : sheet == QLatin1String("diagnostics")                      ? WorkshopSheet::diagnostics
                                                                             : WorkshopSheet::ghosts;
            m_window->setSheetShown(which, true);
            dialog = m_window->sheet(which);
        } else if (sheet == QLatin1String("restore")) {
            m_window->setShowProvenance(app);
            m_window->drawer()->showRestoreSheet();
            dialog = m_window->drawer()->findChild<QDialog *>();
        } else if (sheet == QLatin1String("adopt")) {
            dialog = SheetFactories::makeAdoptConsentSheet(m_model.get(), app, m_window.get());
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->open();
        } else {
            dialog = SheetFactories::makeContributeSheet(m_model.get(), app, m_window.get());
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->open();
        }
        QVERIFY(dialog);
        const QPointer<QDialog> guard(dialog);
        QWidget *inWindow = m_window->focusWidget();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        for (const bool backwards : {false, true}) {
            for (QWidget *stop : KeyboardTest::walk(10, backwards)) {
                QVERIFY2(stop && stop->window() == dialog,
                         qPrintable(QStringLiteral("Tab reached %1 under the sheet").arg(KeyboardTest::describe(stop))));
            }
        }
        dialog->close();
        QVERIFY(VarnoTest::waitUntil([&guard] { return !guard || !guard->isVisible(); }));
        QCOMPARE(m_window->focusWidget(), inWindow);
    }

    // Tab walks the shelf card by card, each card's own buttons right after
    // it, in the grid and in the details list; a button a card makes later
    // (its app turns outdated) takes its place too.
    void cardButtonsFollowTheirCard_data()
    {
        QTest::addColumn<bool>("details");
        QTest::newRow("grid") << false;
        QTest::newRow("details list") << true;
    }

    void cardButtonsFollowTheirCard()
    {
        QFETCH(bool, details);
        m_model->setDetailsMode(details);
        QVERIFY(VarnoTest::waitUntil([this] { return cards().size() == 5; }));
        // Delta turns outdated and Gamma's update fails: their cards make
        // their buttons now, after every other widget of the window.
        QList<AppRecord> apps = m_model->apps();
        apps[3] = keyboardRecord(QStringLiteral("org.delta"), QStringLiteral("Delta"), QStringLiteral("4.0"));
        m_model->setApps(apps);
        m_model->handleUpdateEvent(UpdateEvent(UpdateEvent::AppStart{QStringLiteral("org.gamma"), 1, 1, {}}));
        UpdateEvent::AppDone failed;
        failed.bundleId = QStringLiteral("org.gamma");
        failed.error = QStringLiteral("It went wrong.");
        failed.errorCode = QStringLiteral("BREW_LOCKED");
        m_model->handleUpdateEvent(UpdateEvent(failed));
        QVERIFY(m_model->incidents().contains(QStringLiteral("org.gamma")));
        QVERIFY(VarnoTest::waitUntil([this] { return cards().size() == 5; }));

        const QList<ShelfCard *> shown = cards();
        QList<QWidget *> expected;
        for (ShelfCard *card : shown) {
            expected.append(card);
            for (StyledButton *button : card->findChildren<StyledButton *>()) {
                if (FocusChain::isTabStop(button))
                    expected.append(button);
            }
        }
        QVERIFY(expected.size() > shown.size());
        shown.first()->setFocus(Qt::TabFocusReason);
        QList<QWidget *> walked{shown.first()};
        walked += KeyboardTest::walk(int(expected.size()) - 1);
        QCOMPARE(KeyboardTest::describe(walked), KeyboardTest::describe(expected));
        QCOMPARE(walked, expected);
    }
};

VARNO_TEST_CLASS(TestOverlayKeyboard)

#include "tst_keyboard.moc"
