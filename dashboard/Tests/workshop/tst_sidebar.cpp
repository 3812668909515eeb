/*
 * Tests the workshop sidebar in two layers. Data-driven slots check the pure SidebarRules
 * functions for subtitles, counts, dots and help texts. The other slots build SidebarRow,
 * SidebarView or a whole WorkshopWindow over an AppModel fed by FakeModelServices, then check what
 * the widgets show, say to accessibility and do on keys and clicks. The helpers in the anonymous
 * namespace turn tones and colour pairs into words, so rows can state the expected dot as "green"
 * or "grey". Slots that install a shared Workspace or SparkleUpdater clear it again with nullptr
 * so later slots start without it.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "AppearanceTestSupport.h"
#include "ModelFixture.h"

#include "kit/VarnoColor.h"
#include "model/Tone.h"
#include "platform/MainBundle.h"
#include "platform/UpdaterController.h"
#include "platform/Workspace.h"
#include "services/SparkleUpdater.h"
#include "shell/WorkshopWindow.h"
#include "workshop/LibraryFilters.h"
#include "workshop/SidebarRules.h"
#include "workshop/SidebarView.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Maps each Tone to the colour word the data rows use, so a compared dot reads as a word in
// failure output.
QString toneName(Tone tone)
{
    switch (tone) {
    case Tone::good:
        return QStringLiteral("green");
    case Tone::caution:
        return QStringLiteral("orange");
    case Tone::risk:
        return QStringLiteral("red");
    case Tone::neutral:
        return QStringLiteral("grey");
    }
    // Reached only for a value outside the four listed tones; the number still gives QCOMPARE
    // something to print.
    return QString::number(int(tone));
}

// The name of the tone whose token a shown dot has.
QString tokenName(const ColorPair &pair)
{
    // Tries each tone's token in turn and names the first whose ColorPair equals the dot's.
    for (const Tone tone : {Tone::good, Tone::caution, Tone::risk, Tone::neutral}) {
        if (VarnoColor::tone(tone) == pair)
            return toneName(tone);
    }
    // A pair that matches no tone token is printed as its dark and light values joined by a slash,
    // so a failure shows which colours the dot really had.
    return pair.dark() + QLatin1Char('/') + pair.light();
}

// Builds a status from the fields the system-row cases vary; every other field keeps its default.
MacOSUpdateStatus status(qint64 count, const QString &headline, std::optional<QString> detail = std::nullopt)
{
    MacOSUpdateStatus s;
    s.availableCount = count;
    s.headline = headline;
    s.detail = std::move(detail);
    return s;
}

} // namespace

// The sidebar: its rows' texts, counts and dots, the macOS row, the footer,
// and the view over a real model.
class TestSidebar : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The "apps" word stays plural even for a total of one, while "update" turns singular at one.
    // A zero pending count drops the updates part and its middle-dot separator.
    void subtitles_data()
    {
        QTest::addColumn<int>("pending");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("none") << 0 << 0 << "0 apps";
        QTest::newRow("total of one stays plural") << 0 << 1 << "1 apps";
        QTest::newRow("one of one") << 1 << 1 << "1 update \u00B7 1 apps";
        QTest::newRow("three of forty") << 3 << 40 << "3 updates \u00B7 40 apps";
    }

    void subtitles()
    {
        QFETCH(int, pending);
        QFETCH(int, total);
        QFETCH(QString, subtitle);
        QCOMPARE(SidebarRules::mechanismSubtitle(pending, total), subtitle);
    }

    // The spoken value is singular at one ("1 app"), unlike the subtitle. The visible count is
    // empty at zero rather than "0".
    void accessibilityValues_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("digits");
        QTest::newRow("0") << 0 << "0 apps"
                           << "";
        QTest::newRow("1") << 1 << "1 app"
                           << "1";
        QTest::newRow("12") << 12 << "12 apps"
                            << "12";
    }

    void accessibilityValues()
    {
        QFETCH(int, count);
        QFETCH(QString, value);
        QFETCH(QString, digits);
        QCOMPARE(SidebarRules::accessibilityValue(count), value);
        QCOMPARE(SidebarRules::countText(count), digits);
    }

    // Any row with no apps is grey whatever the health. With apps, unknown health is grey, healthy
    // is green and unavailable is orange.
    void mechanismDots_data()
    {
        QTest::addColumn<MechanismHealth>("health");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("dot");
        QTest::newRow("healthy without apps") << MechanismHealth::healthy() << 0 << "grey";
        QTest::newRow("missing tool without apps") << MechanismHealth::unavailable("brew not found") << 0 << "grey";
        QTest::newRow("unknown") << MechanismHealth::unknown() << 3 << "grey";
        QTest::newRow("healthy") << MechanismHealth::healthy() << 3 << "green";
        QTest::newRow("unavailable") << MechanismHealth::unavailable("brew failed") << 3 << "orange";
    }

    void mechanismDots()
    {
        QFETCH(MechanismHealth, health);
        QFETCH(int, total);
        QFETCH(QString, dot);
        QCOMPARE(toneName(SidebarRules::mechanismDot(health, total)), dot);
    }

    // A row's words stand level with its dot: a one-line row's title, a
    // mechanism row's title over its updates-and-apps line, and a mechanism
    // row whose counts are unknown (the engine could not start), which has
    // its title alone. Measured on the row as drawn: the middle of the ink
    // beside the dot against the middle of the dot.
    void rowWordsStandLevelWithTheirDot_data()
    {
        QTest::addColumn<AppFilter>("filter");
        QTest::addColumn<bool>("mechanism");
        QTest::addColumn<bool>("known");
        // The first mechanism bucket stands for every mechanism row; which one it is does not
        // matter to the layout.
        const AppFilter mechanism = AppFilters::mechanismBuckets().constFirst();
        QTest::newRow("a library row") << AppFilter::all << false << true;
        QTest::newRow("a mechanism row") << mechanism << true << true;
        QTest::newRow("a mechanism row, counts unknown") << mechanism << true << false;
    }

    void rowWordsStandLevelWithTheirDot()
    {
        QFETCH(AppFilter, filter);
        QFETCH(bool, mechanism);
        QFETCH(bool, known);
        SidebarRow row(filter);
        const ColorPair red = VarnoColor::danger();
        // Count 3; the secondary count 12 is given only to mechanism rows, and `known` false
        // models counts that could not be read. The dot takes the danger colour, which is the
        // colour the scan below looks for.
        row.setContent(3, mechanism ? std::optional<qsizetype>(12) : std::nullopt, red, known);
        // Width 220 at the row's own height, so the layout is the one the row asks for.
        row.resize(220, row.sizeHint().height());
        // On the sidebar's background.
        const QColor background = VarnoColor::background().resolved();
        QImage image(row.size(), QImage::Format_ARGB32);
        image.fill(background);
        // Drawn onto an image filled with the sidebar's background, so the lightness test below
        // has a known base to compare against.
        row.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor dotColour = red.resolved();
        QRect dot;
        // Scans only the left third for pixels within 8 per channel of the dot colour. The union
        // of those pixels gives the dot's bounding box. Antialiased edge pixels that miss the
        // tolerance are simply left out of the box.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width() / 3; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (std::abs(pixel.red() - dotColour.red()) < 8 && std::abs(pixel.green() - dotColour.green()) < 8
                    && std::abs(pixel.blue() - dotColour.blue()) < 8)
                    dot |= QRect(x, y, 1, 1);
            }
        }
        QVERIFY(!dot.isNull());
        QRect words;
        for (int y = 0; y < image.height(); ++y) {
            // Ink is looked for from 3 px past the dot's right edge. A pixel counts when its
            // lightness differs from the background's by more than 60. The box spans every text
            // line, so for a title over a subtitle its middle falls between the two lines.
            for (int x = dot.right() + 3; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (std::abs(pixel.lightness() - background.lightness()) > 60)
                    words |= QRect(x, y, 1, 1);
            }
        }
        QVERIFY(!words.isNull());
        // Middles are taken as top plus half the height. For example, a dot at top 10 with height
        // 8 has its middle at 14.0, and words from 8 to 21 (height 14) have theirs at 15.0. That
        // is within the 2 px allowed, so the check passes.
        const qreal dotMiddle = dot.top() + dot.height() / 2.0;
        const qreal wordsMiddle = words.top() + words.height() / 2.0;
        QVERIFY2(std::abs(dotMiddle - wordsMiddle) <= 2,
                 qPrintable(QStringLiteral("dot's middle at %1, the words' at %2 (rows %3-%4)")
                                .arg(dotMiddle)
                                .arg(wordsMiddle)
                                .arg(words.top())
                                .arg(words.bottom())));
    }

    void rowDots_data()
    {
        // Each record is one app as JSON. The App Store health comes from the fake check, and each
        // case names the row's filter and the dot it should get.
        QTest::addColumn<QByteArrayList>("records");
        QTest::addColumn<MechanismHealth>("masHealth");
        QTest::addColumn<AppFilter>("filter");
        QTest::addColumn<QString>("dot");
        const QByteArray unmeasuredMas =
            R"({"bundle_id":"m","app_name":"M","update_mechanism":"mas","version_check_status":"unmeasured"})";
        const QByteArray ignoredMas =
            R"({"bundle_id":"m","app_name":"M","update_mechanism":"mas","version_check_status":"unmeasured","update_mode":"ignore"})";
        const QByteArray userIgnoredMas =
            R"({"bundle_id":"m","app_name":"M","update_mechanism":"mas","version_check_status":"unmeasured","user_ignored":2})";
        const QByteArray currentMas =
            R"({"bundle_id":"c","app_name":"C","update_mechanism":"mas","current_version":"1","latest_version":"1"})";
        const QByteArray sparkleOld =
            R"({"bundle_id":"s","app_name":"S","update_mechanism":"sparkle","current_version":"1","latest_version":"2"})";
        const QByteArray selfChecked =
            R"({"bundle_id":"v","app_name":"V","update_mechanism":"vendor_self_update","version_check_status":"current"})";
        const QByteArray selfUnchecked =
            R"({"bundle_id":"u","app_name":"U","update_mode":"self","version_check_status":"unmeasured"})";
        // A single unmeasured App Store app turns the mas row orange while mas is healthy.
        // Ignoring that app, either through update_mode or through user_ignored, brings the row
        // back to green.
        QTest::newRow("unchecked App Store app while mas is healthy")
            << QByteArrayList{unmeasuredMas} << MechanismHealth::healthy() << AppFilter::mas << "orange";
        QTest::newRow("the same app ignored by mode")
            << QByteArrayList{ignoredMas} << MechanismHealth::healthy() << AppFilter::mas << "green";
        QTest::newRow("the same app ignored by the user")
            << QByteArrayList{userIgnoredMas} << MechanismHealth::healthy() << AppFilter::mas << "green";
        QTest::newRow("mas unknown, none unchecked")
            << QByteArrayList{currentMas} << MechanismHealth::unknown() << AppFilter::mas << "grey";
        // Sparkle is green even with an outdated app. An app counts as self-managed from
        // update_mode "self" alone, and one unchecked self-managed app among checked ones turns
        // the row orange.
        QTest::newRow("sparkle green whatever the updates")
            << QByteArrayList{sparkleOld} << MechanismHealth::healthy() << AppFilter::sparkle << "green";
        QTest::newRow("no sparkle apps") << QByteArrayList{currentMas} << MechanismHealth::healthy()
                                         << AppFilter::sparkle << "grey";
        QTest::newRow("self-managed all checked")
            << QByteArrayList{selfChecked} << MechanismHealth::healthy() << AppFilter::selfManaged << "green";
        QTest::newRow("self-managed one unchecked") << QByteArrayList{selfChecked, selfUnchecked}
                                                    << MechanismHealth::healthy() << AppFilter::selfManaged << "orange";
        QTest::newRow("no self-managed apps")
            << QByteArrayList{currentMas} << MechanismHealth::healthy() << AppFilter::selfManaged << "grey";
        // Library rows keep the colour libraryDot gives them: At Risk stays red even with no apps,
        // and All Apps stays grey.
        QTest::newRow("library rows keep their colour")
            << QByteArrayList{} << MechanismHealth::healthy() << AppFilter::atRisk << "red";
        QTest::newRow("all apps grey") << QByteArrayList{sparkleOld} << MechanismHealth::healthy() << AppFilter::all
                                       << "grey";
    }

    void rowDots()
    {
        QFETCH(QByteArrayList, records);
        QFETCH(MechanismHealth, masHealth);
        QFETCH(AppFilter, filter);
        QFETCH(QString, dot);
        FakeModelServices fakes;
        AppModelServices services = fakes.services();
        // The fake App Store check ignores its numeric argument and always reports this case's
        // health.
        services.checkMas = [masHealth](double) { return masHealth; };
        AppModel model(services);
        QList<AppRecord> apps;
        for (const QByteArray &json : records)
            apps.append(makeRecord(json));
        model.setApps(apps);
        // For unknown cases no refresh runs, so the model keeps the health it had before any
        // check. Otherwise the refresh is forced, and the test waits for the asynchronous result
        // before reading the dot.
        if (!masHealth.isUnknown()) {
            model.refreshMechanismHealthIfNeeded(true);
            QVERIFY(VarnoTest::waitUntil([&] { return model.masHealth() == masHealth; }));
        }
        // The library dot is passed in as the colour for rows that have no mechanism of their own.
        QCOMPARE(toneName(SidebarRules::rowDotColor(model, filter, SidebarRules::libraryDot(filter))), dot);
    }

    void systemRow_data()
    {
        // The dot and secondary text follow the update count. One or more updates gives orange and
        // "N update(s) available". The starting unavailable status gives grey "Can't check right
        // now". A zero count gives green "Up to date".
        QTest::addColumn<MacOSUpdateStatus>("status");
        QTest::addColumn<bool>("settings");
        QTest::addColumn<QString>("dot");
        QTest::addColumn<QString>("secondary");
        QTest::addColumn<QString>("help");
        const QString noSettings = QStringLiteral(
            " System Settings panes exist only on macOS; this desktop has none to open.");
        QTest::newRow("three updates") << status(3, "macOS update ready", QStringLiteral("macOS 15.2")) << true
                                       << "orange"
                                       << "3 updates available"
                                       << "macOS updates are available. Click to open Software Update.";
        QTest::newRow("one update") << status(1, "macOS update ready") << true << "orange"
                                    << "1 update available"
                                    << "macOS updates are available. Click to open Software Update.";
        QTest::newRow("the model's starting status")
            << MacOSUpdateStatus::unavailable() << true << "grey"
            << "Can't check right now"
            << "VARNO couldn't query Software Update right now. Click to open Software Update.";
        // A zero count with an unavailable-sounding headline and a detail still reads as up to
        // date. The headline's words alone do not make a status unavailable.
        QTest::newRow("unavailable headline with a detail")
            << status(0, "macOS update check unavailable", QStringLiteral("softwareupdate failed")) << true << "green"
            << "Up to date"
            << "macOS appears up to date. Click to open Software Update.";
        QTest::newRow("up to date") << status(0, "macOS up to date") << true << "green"
                                    << "Up to date"
                                    << "macOS appears up to date. Click to open Software Update.";
        // Where no System Settings pane opens, no click is promised.
        QTest::newRow("updates, no System Settings") << status(2, "macOS update ready") << false << "orange"
                                                     << "2 updates available"
                                                     << "macOS updates are available." + noSettings;
        QTest::newRow("the starting status, no System Settings")
            << MacOSUpdateStatus::unavailable() << false << "grey"
            << "Can't check right now"
            << "VARNO couldn't query Software Update right now." + noSettings;
        QTest::newRow("up to date, no System Settings") << status(0, "macOS up to date") << false << "green"
                                                        << "Up to date"
                                                        << "macOS appears up to date." + noSettings;
    }

    void systemRow()
    {
        QFETCH(MacOSUpdateStatus, status);
        QFETCH(bool, settings);
        QFETCH(QString, dot);
        QFETCH(QString, secondary);
        QFETCH(QString, help);
        QCOMPARE(toneName(SidebarRules::systemDotColor(status)), dot);
        QCOMPARE(SidebarRules::systemSecondary(status), secondary);
        QCOMPARE(SidebarRules::systemHelp(status, settings), help);
    }

    void footerDateLine()
    {
        QCOMPARE(SidebarRules::footerDateLine(QStringLiteral("Mar 4")), QStringLiteral("VARNO updated Mar 4"));
        // Never "VARNO updated updated recently".
        QCOMPARE(SidebarRules::footerDateLine(std::nullopt), QStringLiteral("VARNO updated recently"));
    }

    void rowsFollowTheModel()
    {
        ModelFixture f;
        // One outdated cask app, which the Homebrew row counts as one update among one app.
        f.model->setApps({makeRecord(
            R"({"bundle_id":"b","app_name":"B","update_mechanism":"cask","current_version":"1","latest_version":"2"})")});
        SidebarView sidebar(f.model.get());
        // Titles in order, "Not checked" before "Verified".
        QStringList titles;
        for (SidebarRow *row : sidebar.rows())
            titles.append(row->title());
        QCOMPARE(titles,
                 (QStringList{"All Apps", "Outdated", "At Risk", "Not checked", "Verified", "Homebrew", "App Store",
                              "Sparkle", "Self-managed"}));
        SidebarRow *brew = sidebar.row(AppFilter::brew);
        QCOMPARE(brew->subtitle(), QStringLiteral("1 update \u00B7 1 apps"));
        QCOMPARE(brew->accessibleValue(), QStringLiteral("1 app"));
        QCOMPARE(sidebar.row(AppFilter::all)->countText(), QStringLiteral("1"));
        // Verified has no apps here, so its visible count is empty while its spoken value still
        // says "0 apps".
        QCOMPARE(sidebar.row(AppFilter::verified)->countText(), QString());
        QCOMPARE(sidebar.row(AppFilter::verified)->accessibleValue(), QStringLiteral("0 apps"));
        QCOMPARE(sidebar.row(AppFilter::atRisk)->toolTip(),
                 QStringLiteral("At Risk highlights apps VARNO believes need urgent attention."));
        // The accessible name joins the title and subtitle with a comma; the value carries the
        // spoken count separately.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(brew);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Homebrew, 1 update \u00B7 1 apps"));
        QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("1 app"));

        // An empty library: grey dots, "0 apps" everywhere, Homebrew too while
        // brew is healthy.
        f.model->refreshMechanismHealthIfNeeded(true);
        QVERIFY(VarnoTest::waitUntil([&] { return f.model->brewHealth().isHealthy(); }));
        QCOMPARE(tokenName(brew->dotColor()), QStringLiteral("green"));
        // Emptying the model updates the rows already built, and the same accessible interface
        // reports the new name.
        f.model->setApps({});
        QCOMPARE(tokenName(brew->dotColor()), QStringLiteral("grey"));
        QCOMPARE(brew->subtitle(), QStringLiteral("0 apps"));
        QCOMPARE(sidebar.row(AppFilter::all)->countText(), QString());
        QCOMPARE(sidebar.row(AppFilter::all)->accessibleValue(), QStringLiteral("0 apps"));
        // The names follow the counts.
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Homebrew, 0 apps"));
        QCOMPARE(QAccessible::queryAccessibleInterface(sidebar.row(AppFilter::all))->text(QAccessible::Name),
                 QStringLiteral("All Apps, 0 apps"));
    }

    // A screen reader hears what a row shows: the Linux bridge passes a list
    // item's name and description on, not its value, so the counts are in the
    // name.
    void rowNamesCarryWhatTheRowsShow_data()
    {
        QTest::addColumn<AppFilter>("filter");
        QTest::addColumn<QString>("name");
        QTest::newRow("all apps") << AppFilter::all << "All Apps, 3 apps";
        QTest::newRow("outdated") << AppFilter::outdated << "Outdated, 2 apps";
        QTest::newRow("one at risk") << AppFilter::atRisk << "At Risk, 1 app";
        // Verified shows no count at zero, yet its name still speaks "0 apps".
        QTest::newRow("none verified, no count shown") << AppFilter::verified << "Verified, 0 apps";
        // Mechanism rows name themselves with their subtitle, so App Store with one app and no
        // updates reads "1 apps". Library rows use the spoken value, which is singular at one.
        QTest::newRow("homebrew with updates") << AppFilter::brew << "Homebrew, 2 updates \u00B7 2 apps";
        QTest::newRow("app store without updates") << AppFilter::mas << "App Store, 1 apps";
        QTest::newRow("no sparkle apps") << AppFilter::sparkle << "Sparkle, 0 apps";
    }

    void rowNamesCarryWhatTheRowsShow()
    {
        QFETCH(AppFilter, filter);
        QFETCH(QString, name);
        ModelFixture f;
        // Three apps: two casks, both outdated, one of them high risk; and one App Store app that
        // is current. This gives All Apps 3, Outdated 2, At Risk 1 and Verified 0.
        f.model->setApps({
            makeRecord(
                R"({"bundle_id":"a","app_name":"A","update_mechanism":"cask","current_version":"1","latest_version":"2"})"),
            makeRecord(
                R"({"bundle_id":"b","app_name":"B","update_mechanism":"cask","current_version":"3","latest_version":"4","risk_tier":"high"})"),
            makeRecord(
                R"({"bundle_id":"c","app_name":"C","update_mechanism":"mas","current_version":"5","latest_version":"5"})"),
        });
        SidebarView sidebar(f.model.get());
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(sidebar.row(filter));
        QVERIFY(accessible);
        // Each row presents itself as a list item, the role whose name the comment above relies
        // on.
        QCOMPARE(accessible->role(), QAccessible::ListItem);
        QCOMPARE(accessible->text(QAccessible::Name), name);
    }

    // In the smallest window every section shows whole, the System section
    // among them: the list does not scroll.
    void sectionsFitTheSmallestWindow()
    {
        // Measured in the app's own faces, as the app draws them.
        AppearanceTest::BundledFacesScope faces;
        // Without the bundled faces the measurement would depend on whatever fonts the machine
        // has.
        QVERIFY(faces.loaded());
        // The temporary home keeps settings the window may read or write away from the real ones.
        VarnoTest::TempHome home;
        FakeModelServices fakes;
        AppModel model(fakes.services());
        // Onboarding is turned off so the window shows the workshop with its sidebar.
        model.setShowOnboarding(false);
        // The System section only exists off open-core Macs, so this test needs the model to
        // report false here.
        QVERIFY(!model.isOpenCore());
        WorkshopWindow window(&model);
        window.resize(WorkshopWindow::kMinimumWidth, WorkshopWindow::kMinimumHeight);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Activating the layout settles the sidebar's geometry before it is measured.
        window.centralWidget()->layout()->activate();
        SidebarView *sidebar = window.sidebar();
        QCOMPARE(sidebar->height(), WorkshopWindow::kMinimumHeight);
        auto *system = sidebar->findChild<QWidget *>(QStringLiteral("sidebar-system-row"));
        QVERIFY(system && system->isVisibleTo(sidebar));
        auto *scroll = sidebar->findChild<QScrollArea *>();
        QVERIFY(scroll && scroll->widget());
        // The inner layout is activated too, so the scroll bar's range reflects the final content.
        // A maximum of 0 means the content fits without scrolling.
        scroll->widget()->layout()->activate();
        QVERIFY2(scroll->verticalScrollBar()->maximum() == 0,
                 qPrintable(QStringLiteral("the list scrolls by %1").arg(scroll->verticalScrollBar()->maximum())));
    }

    // A row takes the keys a focused button takes: Space, Return and Enter
    // with no modifier held, once for a key held down.
    void aRowTakesTheKeysOfAButton_data()
    {
        QTest::addColumn<int>("key");
        // Modifiers travel as int because that is how the data column stores them. Keypad Enter
        // carries KeypadModifier and still counts as pressed with no modifier.
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<bool>("chooses");
        QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier) << false << true;
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << false << true;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false << true;
        QTest::newRow("Shift+Return") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false << false;
        QTest::newRow("Ctrl+Space") << int(Qt::Key_Space) << int(Qt::ControlModifier) << false << false;
        QTest::newRow("Alt+Enter") << int(Qt::Key_Enter) << int(Qt::AltModifier) << false << false;
        QTest::newRow("Return held down") << int(Qt::Key_Return) << int(Qt::NoModifier) << true << false;
        QTest::newRow("Space held down") << int(Qt::Key_Space) << int(Qt::NoModifier) << true << false;
    }

    void aRowTakesTheKeysOfAButton()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, autoRepeat);
        QFETCH(bool, chooses);
        VarnoTest::TempHome home;
        FakeModelServices fakes;
        AppModel model(fakes.services());
        SidebarView sidebar(&model);
        sidebar.resize(210, 700);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        SidebarRow *row = sidebar.row(AppFilter::sparkle);
        row->setFocus();
        // The model starts on All Apps, so a row that ignores the key leaves the filter there.
        QCOMPARE(model.selectedFilter(), AppFilter::all);
        // The event is built by hand so the auto-repeat flag can be set; a repeated press must not
        // choose the row again.
        QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), QString(), autoRepeat);
        QApplication::sendEvent(row, &press);
        QCOMPARE(model.selectedFilter(), chooses ? AppFilter::sparkle : AppFilter::all);
    }

    void choosingRowsSetsTheFilterAndTheMacOSRowDoesNot()
    {
        VarnoTest::TempHome home;
        FakeModelServices fakes;
        AppModel model(fakes.services());
        // The recording workspace is shared for the whole sidebar, so any URL a click tries to
        // open is captured rather than opened.
        auto recording = std::make_shared<RecordingWorkspace>();
        Workspace::setShared(recording);
        SidebarView sidebar(&model);
        sidebar.resize(210, 700);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));

        QTest::mouseClick(sidebar.row(AppFilter::sparkle), Qt::LeftButton);
        QCOMPARE(model.selectedFilter(), AppFilter::sparkle);
        QVERIFY(sidebar.row(AppFilter::sparkle)->isSelected());
        QVERIFY(!sidebar.row(AppFilter::all)->isSelected());
        // The keyboard: Up moves to the row above and chooses it.
        sidebar.row(AppFilter::sparkle)->setFocus();
        // App Store stands directly above Sparkle in the row order, so Up selects it and makes it
        // the filter.
        QTest::keyClick(sidebar.row(AppFilter::sparkle), Qt::Key_Up);
        QCOMPARE(model.selectedFilter(), AppFilter::mas);
        // The model's filter, set elsewhere, moves the selection.
        model.setSelectedFilter(AppFilter::unmeasured);
        QVERIFY(sidebar.row(AppFilter::unmeasured)->isSelected());

        QVERIFY(sidebar.systemSection()->isVisible());
        QCOMPARE(sidebar.systemRow()->secondary(), QStringLiteral("Can't check right now"));
        // Here no System Settings pane opens: the row tells the status and
        // why a click does nothing, and is no button to press.
        QVERIFY(!Workspace::systemSettingsAvailable());
        SidebarSystemRow *system = sidebar.systemRow();
        // Disabled, with the no-settings help as its tooltip: no "Click" in it, and the reason at
        // the end. The accessible description repeats the tooltip, the cursor stays an arrow, and
        // accessibility reports the row as disabled.
        QVERIFY(!system->isEnabled());
        QCOMPARE(system->toolTip(), SidebarRules::systemHelp(model.macOSUpdateStatus(), false));
        QVERIFY(!system->toolTip().contains(QStringLiteral("Click")));
        QVERIFY(system->toolTip().endsWith(Workspace::systemSettingsUnavailableReason()));
        QCOMPARE(system->accessibleDescription(), system->toolTip());
        QCOMPARE(system->cursor().shape(), Qt::ArrowCursor);
        QAccessibleInterface *row = QAccessible::queryAccessibleInterface(system);
        QVERIFY(row && row->state().disabled);
        // Clicking the disabled row neither changes the filter nor opens a URL.
        QTest::mouseClick(system, Qt::LeftButton);
        QCOMPARE(model.selectedFilter(), AppFilter::unmeasured);
        QVERIFY(recording->openedUrls().isEmpty());
        // The shared workspace is cleared before the open-core step, so later slots start without
        // it.
        Workspace::setShared(nullptr);

        // On an OpenCore Mac there is no System section.
        fakes.openCore = true;
        model.refreshOpenCoreStatusIfNeeded(true);
        QVERIFY(VarnoTest::waitUntil([&] { return model.isOpenCore(); }));
        QVERIFY(!sidebar.systemSection()->isVisible());
    }

    void checkChipFollowsTheUpdaterOnRedraw()
    {
        VarnoTest::TempHome home;
        AppModel model;
        // With no shared updater the chip is hidden, while the version and date lines still show.
        SparkleUpdater::setShared(nullptr);
        SidebarView sidebar(&model);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        // No updater: no chip; the version and the date line stay.
        QVERIFY(!sidebar.checkChip()->isVisible());
        QVERIFY(sidebar.versionLabel()->text().startsWith(QLatin1Char('v')));
        QVERIFY(sidebar.dateLabel()->text().startsWith(QStringLiteral("VARNO updated ")));
        QVERIFY(!sidebar.dateLabel()->text().contains(QStringLiteral("updated updated")));
        QCOMPARE(sidebar.checkChip()->accessibleName(), QStringLiteral("Check for VARNO app update"));
    }

    // Where the app's updater can check, the chip shows, and pressing it asks
    // the updater for a check of the user's.
    void checkChipAsksTheUpdater()
    {
        VarnoTest::TempHome home;
        QPointer<FakeUpdaterController> fake;
        // The helper returns the owned updater and fills `fake` with its controller. QPointer
        // turns null if that controller is destroyed, which the check below would catch.
        const std::unique_ptr<SparkleUpdater> owned = VarnoTest::updaterWithFeed(fake, true);
        QVERIFY(owned);
        SparkleUpdater &updater = *owned;
        QVERIFY(fake);
        QVERIFY(updater.canCheckForUpdates());

        // Installed before the sidebar is built, and it must report that it can check for the chip
        // to show.
        SparkleUpdater::setShared(&updater);
        AppModel model;
        SidebarView sidebar(&model);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        QVERIFY(sidebar.checkChip()->isVisible());
        QCOMPARE(fake->userChecks(), 0);
        // A click counts as one user check and no background check.
        QTest::mouseClick(sidebar.checkChip(), Qt::LeftButton);
        QCOMPARE(fake->userChecks(), 1);
        QCOMPARE(fake->backgroundChecks(), 0);
        // Cleared while `owned` still lives, so no shared pointer is left to the updater destroyed
        // at the end of the scope.
        SparkleUpdater::setShared(nullptr);
    }
};

VARNO_TEST_CLASS(TestSidebar)
#include "tst_sidebar.moc"
