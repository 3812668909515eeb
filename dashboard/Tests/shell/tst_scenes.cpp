#include "AppTestSupport.h"
#include "AppearanceTestSupport.h"
#include "KeyboardTestSupport.h"
#include "TestRegistry.h"

#include "kit/ButtonStyles.h"
#include "kit/ColorPair.h"
#include "kit/SettingsButton.h"
#include "kit/VarnoColor.h"
#include "kit/WindowFit.h"
#include "kit/WindowRegistry.h"
#include "menubar/MenuBarPanel.h"
#include "platform/MainBundle.h"
#include "platform/ResourceLocator.h"
#include "platform/UserNotifications.h"
#include "settings/SettingsView.h"
#include "shell/MainMenu.h"
#include "shell/TrayBalloon.h"
#include "shell/TrayHost.h"
#include "shell/TrayItemTitle.h"
#include "shell/VarnoApplication.h"
#include "shell/WorkshopWindow.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QHash>
#include <QLineF>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

// What is wrong with the count in a tray icon's badge (an icon with no ink
// around it): "" when its ink shows `count.size()` digits, each at least
// `height` device pixels tall, with at least `gap` columns of the badge's
// red, untouched by either, between one's ink and the next one's. An empty
// `count` wants a badge with no digits in it.
QString countDigitsFault(QImage image, const QString &count, int gap, int height)
{
    image.setDevicePixelRatio(1);
    const QColor red = ColorPair::parseHex(VarnoColor::danger().light());
    const auto isRed = [&red](const QColor &pixel) {
        return pixel.alpha() > 250 && std::abs(pixel.red() - red.red()) <= 3
            && std::abs(pixel.green() - red.green()) <= 3 && std::abs(pixel.blue() - red.blue()) <= 3;
    };
    QRect badge;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (isRed(image.pixelColor(x, y)))
                badge |= QRect(x, y, 1, 1);
        }
    }
    if (badge.isNull())
        return QStringLiteral("no badge");
    // The digits' rows and reach: the pixels in the badge nearer white than red.
    QRect band;
    for (int y = badge.top(); y <= badge.bottom(); ++y) {
        for (int x = badge.left(); x <= badge.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 200 && pixel.green() > (red.green() + 255) / 2)
                band |= QRect(x, y, 1, 1);
        }
    }
    if (count.isEmpty())
        return band.isNull() ? QString() : QStringLiteral("digits where none fit");
    if (band.isNull())
        return QStringLiteral("no digits");
    // Each run of columns with any ink in the digits' rows is one digit; the
    // columns between two are the badge's red from top to bottom.
    QList<QPair<int, int>> runs;
    for (int x = band.left(); x <= band.right(); ++x) {
        bool ink = false;
        for (int y = band.top(); y <= band.bottom() && !ink; ++y)
            ink = !isRed(image.pixelColor(x, y));
        if (!ink)
            continue;
        if (!runs.isEmpty() && runs.last().second == x - 1)
            runs.last().second = x;
        else
            runs.append({x, x});
    }
    QStringList spans;
    for (const auto &run : runs)
        spans << QStringLiteral("%1-%2").arg(run.first).arg(run.second);
    if (runs.size() != count.size())
        return QStringLiteral("%1 digits' ink in %2 runs (%3)").arg(count.size()).arg(runs.size()).arg(spans.join(u' '));
    for (qsizetype index = 1; index < runs.size(); ++index) {
        const int clear = runs.at(index).first - runs.at(index - 1).second - 1;
        if (clear < gap)
            return QStringLiteral("%1 clear column(s) between digits (%2)").arg(clear).arg(spans.join(u' '));
    }
    if (band.height() < height)
        return QStringLiteral("digits %1 px tall").arg(band.height());
    return QString();
}

} // namespace

namespace {

// Counts the pixels that are not transparent in a column range.
int inkIn(const QImage &image, int fromX, int toX)
{
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = fromX; x < std::min(toX, image.width()); ++x)
            ink += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    }
    return ink;
}

// The contrast ratio of two opaque colours (WCAG's relative luminance).
double contrastRatio(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Of the label's pixels (at least half opaque), the share that stands at
// least 3:1 from the bar it is drawn on.
double shareStandingOut(const QImage &label, const QColor &bar)
{
    QImage onBar(label.size(), QImage::Format_RGB32);
    onBar.setDevicePixelRatio(label.devicePixelRatio());
    onBar.fill(bar);
    {
        QPainter painter(&onBar);
        painter.drawImage(QPoint(0, 0), label);
    }
    int drawn = 0;
    int standing = 0;
    for (int y = 0; y < label.height(); ++y) {
        for (int x = 0; x < label.width(); ++x) {
            if (qAlpha(label.pixel(x, y)) < 128)
                continue;
            ++drawn;
            standing += contrastRatio(onBar.pixelColor(x, y), bar) >= 3.0 ? 1 : 0;
        }
    }
    return drawn == 0 ? 0.0 : double(standing) / drawn;
}

} // namespace

class TestMenuBarLabel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void countText()
    {
        AppModel model(AppTest::quietServices());
        QCOMPARE(MenuBarLabel::countText(model), QString());
        QList<AppRecord> library;
        for (int i = 0; i < 12; ++i)
            library.append(AppTest::record(QStringLiteral("org.example.old%1").arg(i),
                                           "\"current_version\":\"1.0\",\"latest_version\":\"2.0\""));
        library.append(AppTest::record(QStringLiteral("org.example.current")));
        model.setApps(library);
        QCOMPARE(MenuBarLabel::countText(model), QStringLiteral("12"));
        QVERIFY(MenuBarLabel::toolTip(model).contains(QStringLiteral("12")));
    }

    void labelGeometry_data()
    {
        QTest::addColumn<bool>("withIcon");
        QTest::addColumn<QString>("count");
        QTest::newRow("icon, nothing outdated") << true << "";
        QTest::newRow("icon and 12") << true << "12";
        QTest::newRow("fallback glyph and 3") << false << "3";
    }

    void labelGeometry()
    {
        QFETCH(bool, withIcon);
        QFETCH(QString, count);
        std::optional<QImage> icon;
        if (withIcon) {
            QImage square(36, 36, QImage::Format_ARGB32);
            square.fill(Qt::black);
            icon = square;
        }
        const QImage label = MenuBarLabel::render(icon, count, Qt::red, 2.0);
        QCOMPARE(label.height(), MenuBarLabel::iconSide * 2);
        const int iconWidth = MenuBarLabel::iconSide * 2;
        if (count.isEmpty()) {
            QCOMPARE(label.width(), iconWidth);
        } else {
            QVERIFY(label.width() > iconWidth + MenuBarLabel::spacing * 2);
            QVERIFY(inkIn(label, iconWidth + MenuBarLabel::spacing * 2, label.width()) > 0);
        }
        // The icon (or the glyph) fills its frame's column.
        QVERIFY(inkIn(label, 0, iconWidth) > 0);
        if (withIcon) {
            // A template: drawn in the tint, not its own colour.
            const QColor centre = label.pixelColor(iconWidth / 2, label.height() / 2);
            QCOMPARE(centre.red(), 255);
            QCOMPARE(centre.green(), 0);
        }
    }

    // The tray bar's colour is the desktop's, light or dark whatever the
    // app's appearance: the label, in either appearance's tint, keeps a
    // quarter of itself or more (the halo on a bar like the tint, the ink on
    // the other) at 3:1 or more from bars from black to white.
    void labelStandsOutOnLightAndDarkBars_data()
    {
        QTest::addColumn<Appearance::Scheme>("scheme");
        QTest::addColumn<QColor>("bar");
        QTest::addColumn<qreal>("ratio");
        const QList<std::pair<const char *, QColor>> bars{
            {"black", QColor(0x00, 0x00, 0x00)}, {"dark", QColor(0x2B, 0x2B, 0x2B)},
            {"grey", QColor(0x77, 0x77, 0x77)},  {"light", QColor(0xEC, 0xEC, 0xEC)},
            {"white", QColor(0xFF, 0xFF, 0xFF)},
        };
        for (const auto scheme : {Appearance::Scheme::Light, Appearance::Scheme::Dark}) {
            for (const auto &[name, colour] : bars) {
                for (const qreal ratio : {1.0, 2.0}) {
                    QTest::addRow("%s app, %s bar, @%gx", scheme == Appearance::Scheme::Light ? "light" : "dark", name, ratio)
                        << scheme << colour << ratio;
                }
            }
        }
    }

    void labelStandsOutOnLightAndDarkBars()
    {
        QFETCH(Appearance::Scheme, scheme);
        QFETCH(QColor, bar);
        QFETCH(qreal, ratio);
        AppearanceTest::AppearanceScope appearance(scheme);
        MainBundle::setPathOverride(VarnoTest::stagedBundlePath());
        const auto icon = MenuBarLabel::templateIcon();
        MainBundle::setPathOverride(std::nullopt);
        QVERIFY(icon);
        // The tray's tint: the app's text colour.
        const QColor tint = QApplication::palette().color(QPalette::WindowText);
        for (const QString &count : {QString(), QStringLiteral("12")}) {
            const QImage label = MenuBarLabel::render(icon, count, tint, ratio);
            const double share = shareStandingOut(label, bar);
            QVERIFY2(share >= 0.25,
                     qPrintable(QStringLiteral("tint %1 on %2: %3 of the label stands out")
                                    .arg(tint.name(), bar.name(), QString::number(share))));
        }
    }

    void trayIconCarriesTheCountAndOpensThePanelAsAPopup()
    {
        AppModel model(AppTest::quietServices());
        int made = 0;
        TrayHost host(
            &model,
            [&made] {
                ++made;
                return new QWidget();
            },
            true);
        QVERIFY(host.hasTray());
        QCOMPARE(made, 0); // made on first use
        const int plainWidth = host.labelImage().width();
        QCOMPARE(host.trayIcon()->toolTip(), QStringLiteral("VARNO Workshop"));

        model.setApps({AppTest::record(QStringLiteral("org.example.old"),
                                       "\"current_version\":\"1.0\",\"latest_version\":\"2.0\"")});
        QVERIFY(host.trayIcon()->toolTip().contains(QStringLiteral("1 outdated")));
        QVERIFY(host.labelImage().width() > plainWidth);

        QWidget *panel = host.panel();
        QCOMPARE(host.panel(), panel);
        QCOMPARE(made, 1);
        QVERIFY(panel->windowFlags().testFlag(Qt::Popup));
        QVERIFY(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
    }

    // Qt lists no popup among the app's windows; the panel beside a tray is
    // one to assistive technology while it shows, as the panel's tool window
    // is without a tray.
    void thePanelBesideATrayIsOneOfTheAppsWindows()
    {
        AppModel model(AppTest::quietServices());
        TrayHost host(
            &model, [] { return new QWidget(); }, true);
        QVERIFY(host.hasTray());
        QWidget *panel = host.panel();
        QVERIFY(panel->windowFlags().testFlag(Qt::Popup));
        QAccessibleInterface *application = QAccessible::queryAccessibleInterface(qApp);
        QVERIFY(application);
        const auto windows = [application] {
            QList<QObject *> found;
            for (int i = 0; i < application->childCount(); ++i) {
                if (QAccessibleInterface *child = application->child(i))
                    found.append(child->object());
            }
            return found;
        };
        QVERIFY(!windows().contains(panel));

        host.showPanel();
        QVERIFY(panel->isVisible());
        QVERIFY(windows().contains(panel));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(panel);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::Window);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("VARNO"));
        QCOMPARE(accessible->parent()->object(), qApp);
        const int index = application->indexOfChild(accessible);
        QVERIFY(index >= 0);
        QCOMPARE(application->child(index)->object(), panel);

        panel->hide();
        QVERIFY(!windows().contains(panel));
    }

    // A notification the desktop could not show becomes the message of an
    // XEmbed tray's own balloon. Its body names apps from the library, and a
    // name shows as written: the balloon shows text as it is.
    void trayMessageOfAFailedNotificationShowsNamesAsWritten_data()
    {
        QTest::addColumn<TrayMessages>("tray");
        QTest::addColumn<bool>("serverReadsMarkup");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("shown");
        const QString plain = QStringLiteral("Kettle and 2 more.");
        const QString markup = QStringLiteral("<b>Bold</b> & <a href=\"x\">Link</a>, <img src=\"y\"/> and 1 more.");
        QTest::newRow("XEmbed balloon, plain") << TrayMessages::ownBalloon << true << plain << plain;
        QTest::newRow("XEmbed balloon, markup") << TrayMessages::ownBalloon << true << markup << markup;
        QTest::newRow("XEmbed balloon, markup, server shows text")
            << TrayMessages::ownBalloon << false << markup << markup;
    }

    void trayMessageOfAFailedNotificationShowsNamesAsWritten()
    {
        QFETCH(TrayMessages, tray);
        QFETCH(bool, serverReadsMarkup);
        QFETCH(QString, body);
        QFETCH(QString, shown);
        AppModel model(AppTest::quietServices());
        TrayHost host(
            &model, [] { return new QWidget(); }, true);
        QVERIFY(host.hasTray());
        host.setTrayMessagesForTesting(tray);
        QList<std::pair<QString, QString>> messages;
        host.setMessageSinkForTesting([&messages](const QString &title, const QString &text) {
            messages.append({title, text});
        });
        UNNotificationRequest request;
        request.content.title = QStringLiteral("3 updates ready <i>now</i>");
        request.content.body = body;
        UserNotifications::deliverToFallback(request, QStringLiteral("no notification server"), serverReadsMarkup);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first, request.content.title); // a summary is never read as markup
        QCOMPARE(messages.first().second, shown);
    }

    // A status-notifier tray would hand its message to the notification
    // server that just failed (and show a stock icon in the app's place
    // meanwhile): the message waits in the tooltip, as written, and the icon
    // stays the app's, until the panel is opened.
    void statusNotifierTrayKeepsAFailedNotificationInItsToolTip()
    {
        AppModel model(AppTest::quietServices());
        model.setApps({AppTest::record(QStringLiteral("org.example.old"),
                                       "\"current_version\":\"1.0\",\"latest_version\":\"2.0\"")});
        TrayHost host(
            &model, [] { return new QWidget(); }, true);
        QVERIFY(host.hasTray());
        host.setTrayMessagesForTesting(TrayMessages::notificationServer);
        int balloons = 0;
        host.setMessageSinkForTesting([&balloons](const QString &, const QString &) { ++balloons; });
        const QImage icon = host.trayIcon()->icon().pixmap(QSize(22, 22)).toImage();
        UNNotificationRequest request;
        request.content.title = QStringLiteral("3 updates ready");
        request.content.body = QStringLiteral("<b>Kettle</b> & 2 more.");
        UserNotifications::deliverToFallback(request, QStringLiteral("no notification server"), true);
        QCOMPARE(balloons, 0);
        const QString tip = host.trayIcon()->toolTip();
        QVERIFY2(tip.contains(QStringLiteral("1 outdated")), qPrintable(tip));
        QVERIFY2(tip.contains(request.content.title), qPrintable(tip));
        QVERIFY2(tip.contains(request.content.body), qPrintable(tip));
        QCOMPARE(host.trayIcon()->icon().pixmap(QSize(22, 22)).toImage(), icon);
        host.showPanel();
        QVERIFY(!host.trayIcon()->toolTip().contains(request.content.title));
        QVERIFY(host.trayIcon()->toolTip().contains(QStringLiteral("1 outdated")));
    }

    // The message a status-notifier tray keeps in its tooltip told of the
    // library as it was: a change of the outdated count ends it, and a newer
    // message takes its place; the same library read again keeps it.
    void statusNotifierTrayDropsASupersededMessage_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("kept");     // the message the tooltip still shows, or empty
        QTest::addColumn<QString>("outdated"); // the count the tooltip shows
        QTest::newRow("the count changes") << QStringLiteral("count") << QString() << QStringLiteral("1 outdated");
        QTest::newRow("a newer message") << QStringLiteral("message") << QStringLiteral("1 update ready")
                                         << QStringLiteral("2 outdated");
        QTest::newRow("the same library again")
            << QStringLiteral("reload") << QStringLiteral("2 updates ready") << QStringLiteral("2 outdated");
    }

    void statusNotifierTrayDropsASupersededMessage()
    {
        QFETCH(QString, then);
        QFETCH(QString, kept);
        QFETCH(QString, outdated);
        const auto outdatedApp = [](const char *bundleId) {
            return AppTest::record(QLatin1String(bundleId), "\"current_version\":\"1.0\",\"latest_version\":\"2.0\"");
        };
        AppModel model(AppTest::quietServices());
        model.setApps({outdatedApp("org.example.one"), outdatedApp("org.example.two")});
        TrayHost host(
            &model, [] { return new QWidget(); }, true);
        QVERIFY(host.hasTray());
        host.setTrayMessagesForTesting(TrayMessages::notificationServer);
        const auto deliver = [](const QString &title) {
            UNNotificationRequest request;
            request.content.title = title;
            UserNotifications::deliverToFallback(request, QStringLiteral("no notification server"), true);
        };
        deliver(QStringLiteral("2 updates ready"));
        QVERIFY(host.trayIcon()->toolTip().contains(QStringLiteral("2 updates ready")));
        if (then == QLatin1String("count")) {
            model.setApps({outdatedApp("org.example.one")});
        } else if (then == QLatin1String("message")) {
            deliver(QStringLiteral("1 update ready"));
        } else {
            QList<AppRecord> same = model.apps();
            same[0].app_name += QStringLiteral(" Pro");
            model.setApps(same);
        }
        const QString tip = host.trayIcon()->toolTip();
        QVERIFY2(tip.contains(outdated), qPrintable(tip));
        QCOMPARE(tip.contains(QStringLiteral("2 updates ready")), kept == QStringLiteral("2 updates ready"));
        if (!kept.isEmpty())
            QVERIFY2(tip.contains(kept), qPrintable(tip));
        else
            QCOMPARE(tip, host.trayIcon()->toolTip().section(u'\n', 0, 0));
    }

    // Linux trays give the icon a square slot of about 22 px: the icon fills
    // it, and the count sits in a badge whose digits stay readable there
    // (the label of old, shrunk to fit, had an icon 11 px tall and digits of
    // about 7).
    void trayIconFillsASquareSlotWithAReadableCount_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<QString>("count");
        for (const int side : {22, 24}) {
            for (const char *count : {"", "3", "12", "128"})
                QTest::addRow("%d px, count \"%s\"", side, count) << side << QString::fromLatin1(count);
        }
    }

    void trayIconFillsASquareSlotWithAReadableCount()
    {
        QFETCH(int, side);
        QFETCH(QString, count);
        MainBundle::setPathOverride(VarnoTest::stagedBundlePath());
        const auto icon = MenuBarLabel::templateIcon();
        MainBundle::setPathOverride(std::nullopt);
        QVERIFY(icon);
        const QImage image = MenuBarLabel::renderSquare(icon, count, Qt::black, side);
        QCOMPARE(image.size(), QSize(side, side));
        // The badge: its red; the digits: white inside it. The icon: its
        // dark ink (the tint) outside it.
        const QColor red = ColorPair::parseHex(VarnoColor::danger().light());
        QRect badge;
        int inkTop = side;
        int inkBottom = -1;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() > 240 && std::abs(pixel.red() - red.red()) < 6
                    && std::abs(pixel.green() - red.green()) < 6 && std::abs(pixel.blue() - red.blue()) < 6)
                    badge |= QRect(x, y, 1, 1);
                if (pixel.alpha() > 128 && pixel.lightness() < 60) {
                    inkTop = std::min(inkTop, y);
                    inkBottom = std::max(inkBottom, y);
                }
            }
        }
        const int inkHeight = inkBottom - inkTop + 1;
        if (count.isEmpty()) {
            QVERIFY(badge.isNull());
            QVERIFY2(inkHeight >= side * 0.7, qPrintable(QStringLiteral("icon ink %1 px tall").arg(inkHeight)));
            return;
        }
        QVERIFY(!badge.isNull());
        // Beside one digit the icon shows around the badge; two digits as
        // tall take the badge's row, and the icon shows over it.
        if (count.size() == 1)
            QVERIFY2(inkHeight >= side * 3 / 5, qPrintable(QStringLiteral("icon ink %1 px tall").arg(inkHeight)));
        else if (count.size() == 2)
            QVERIFY2(inkTop < side / 4 && inkBottom >= badge.top() - 3,
                     qPrintable(QStringLiteral("icon ink %1 px tall from %2").arg(inkHeight).arg(inkTop)));
        // The badge sits in the square's lower right corner, over no more
        // than its lower 60 %.
        QVERIFY2(badge.bottom() >= side - 2 && badge.right() >= side - 2 && badge.top() >= side * 2 / 5,
                 qPrintable(
                     QStringLiteral("badge %1,%2 %3x%4").arg(badge.x()).arg(badge.y()).arg(badge.width()).arg(badge.height())));
        QRect digits;
        for (int y = badge.top(); y <= badge.bottom(); ++y) {
            for (int x = badge.left(); x <= badge.right(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() > 200 && pixel.red() > 200 && pixel.green() > 200 && pixel.blue() > 200)
                    digits |= QRect(x, y, 1, 1);
            }
        }
        // Digits over a third of the square tall (the shrunk label's were
        // about 7 px at 22), the whole count inside the badge.
        QVERIFY2(digits.height() >= side * 0.34, qPrintable(QStringLiteral("digits %1 px tall").arg(digits.height())));
        QVERIFY(digits.left() >= badge.left() && digits.right() <= badge.right());
        QVERIFY(digits.width() >= int(count.size()) * 3);
    }

    // At 1x in a tray's slot the count reads: digits about half the square
    // tall, each pixel of them white or the badge's red (a blend of the two
    // is the pink blur of a thin stem), and a "1" has a stem that is white
    // from its top to its foot in one column.
    void trayBadgeDigitsAreTallAndCrispAtOneX_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<QString>("count");
        for (const int side : {22, 24}) {
            for (const char *count : {"1", "7", "12", "41"})
                QTest::addRow("%d px, count \"%s\"", side, count) << side << QString::fromLatin1(count);
        }
    }

    void trayBadgeDigitsAreTallAndCrispAtOneX()
    {
        QFETCH(int, side);
        QFETCH(QString, count);
        MainBundle::setPathOverride(VarnoTest::stagedBundlePath());
        const auto icon = MenuBarLabel::templateIcon();
        MainBundle::setPathOverride(std::nullopt);
        QVERIFY(icon);
        const QImage image = MenuBarLabel::renderSquare(icon, count, Qt::black, side, 1.0);
        const QColor red = ColorPair::parseHex(VarnoColor::danger().light());
        const auto near = [](const QColor &a, const QColor &b) {
            return std::abs(a.red() - b.red()) < 6 && std::abs(a.green() - b.green()) < 6
                && std::abs(a.blue() - b.blue()) < 6;
        };
        const auto isWhite = [](const QColor &pixel) {
            return pixel.alpha() == 255 && pixel.red() >= 250 && pixel.green() >= 250 && pixel.blue() >= 250;
        };
        QRect badge;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() > 240 && near(pixel, red))
                    badge |= QRect(x, y, 1, 1);
            }
        }
        QVERIFY(!badge.isNull());
        QRect digits;
        for (int y = badge.top(); y <= badge.bottom(); ++y) {
            for (int x = badge.left(); x <= badge.right(); ++x) {
                if (isWhite(image.pixelColor(x, y)))
                    digits |= QRect(x, y, 1, 1);
            }
        }
        QVERIFY2(digits.height() >= 9, qPrintable(QStringLiteral("digits %1 px tall").arg(digits.height())));
        QStringList blended;
        for (int y = digits.top(); y <= digits.bottom(); ++y) {
            for (int x = digits.left(); x <= digits.right(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() > 240 && !near(pixel, red) && !isWhite(pixel))
                    blended.append(QStringLiteral("%1,%2 %3").arg(x).arg(y).arg(pixel.name()));
            }
        }
        QVERIFY2(blended.isEmpty(), qPrintable(QStringLiteral("between white and red: ") + blended.join(u' ')));
        if (count.contains(u'1')) {
            bool stem = false;
            for (int x = digits.left(); x <= digits.right() && !stem; ++x) {
                int run = 0;
                for (int y = digits.top(); y <= digits.bottom(); ++y)
                    run = isWhite(image.pixelColor(x, y)) ? run + 1 : 0;
                stem = run == digits.height();
            }
            QVERIFY2(stem, "no column of the digits is white from their top to their foot");
        }
    }

    // Two digits read as two at every size the tray may draw, 16 px at 1x
    // and 1.5x among them: each digit's ink stands apart from its
    // neighbour's (a clear column between them), is at least 7 device pixels
    // tall, and keeps its counters open, as many as the digit has (a 6 one,
    // an 8 two), so that "16" never reads as "18".
    void trayBadgeDigitsStaySeparateAndOpen_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QString>("count");
        for (const int side : {16, 22}) {
            for (const qreal ratio : {1.0, 1.5, 2.0}) {
                for (const char *count : {"6", "8", "10", "16", "18", "19", "38", "68", "86", "99", "100", "128"})
                    QTest::addRow("%d px at %gx, \"%s\"", side, ratio, count)
                        << side << ratio << QString::fromLatin1(count);
            }
        }
    }

    void trayBadgeDigitsStaySeparateAndOpen()
    {
        QFETCH(int, side);
        QFETCH(qreal, ratio);
        QFETCH(QString, count);
        // An icon with no ink: only the badge and its digits show.
        QImage blank(QSize(32, 32), QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        QImage image = MenuBarLabel::renderSquare(blank, count, Qt::black, side, ratio);
        image.setDevicePixelRatio(1);
        const QColor red = ColorPair::parseHex(VarnoColor::danger().light());
        QRect badge;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() > 240 && std::abs(pixel.red() - red.red()) < 6
                    && std::abs(pixel.green() - red.green()) < 6 && std::abs(pixel.blue() - red.blue()) < 6)
                    badge |= QRect(x, y, 1, 1);
            }
        }
        QVERIFY(!badge.isNull());
        // The digits' ink: inside the badge, nearer white than red.
        const auto inked = [&](int x, int y) {
            if (!badge.contains(x, y))
                return false;
            const QColor pixel = image.pixelColor(x, y);
            return pixel.alpha() > 200 && pixel.green() > (red.green() + 255) / 2;
        };
        // Each run of columns with ink is one digit.
        QList<QRect> glyphs;
        for (int x = badge.left(); x <= badge.right(); ++x) {
            QRect column;
            for (int y = badge.top(); y <= badge.bottom(); ++y) {
                if (inked(x, y))
                    column |= QRect(x, y, 1, 1);
            }
            if (column.isNull())
                continue;
            if (!glyphs.isEmpty() && glyphs.last().right() == x - 1)
                glyphs.last() |= column;
            else
                glyphs.append(column);
        }
        QVERIFY2(glyphs.size() == count.size(),
                 qPrintable(QStringLiteral("%1 digits' ink in %2 runs").arg(count.size()).arg(glyphs.size())));
        static const QHash<QChar, int> counters{{u'0', 1}, {u'1', 0}, {u'2', 0}, {u'3', 0}, {u'5', 0},
                                                {u'6', 1}, {u'7', 0}, {u'8', 2}, {u'9', 1}};
        for (qsizetype index = 0; index < count.size(); ++index) {
            const QRect glyph = glyphs.at(index);
            const QChar digit = count.at(index);
            QVERIFY2(glyph.height() >= 7, qPrintable(QStringLiteral("%1 is %2 px tall").arg(digit).arg(glyph.height())));
            // Its counters: the clear regions its ink closes in, reached
            // from no edge of the box around it (a pixel wider all round).
            const QRect box = glyph.adjusted(-1, -1, 1, 1);
            QSet<QPoint> seen;
            int closed = 0;
            for (int y = box.top(); y <= box.bottom(); ++y) {
                for (int x = box.left(); x <= box.right(); ++x) {
                    if (inked(x, y) || seen.contains(QPoint(x, y)))
                        continue;
                    bool reachesEdge = false;
                    QList<QPoint> todo{QPoint(x, y)};
                    seen.insert(QPoint(x, y));
                    while (!todo.isEmpty()) {
                        const QPoint at = todo.takeLast();
                        if (at.x() == box.left() || at.x() == box.right() || at.y() == box.top()
                            || at.y() == box.bottom())
                            reachesEdge = true;
                        for (const QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                            const QPoint next = at + step;
                            if (box.contains(next) && !inked(next.x(), next.y()) && !seen.contains(next)) {
                                seen.insert(next);
                                todo.append(next);
                            }
                        }
                    }
                    closed += reachesEdge ? 0 : 1;
                }
            }
            if (counters.contains(digit))
                QVERIFY2(closed == counters.value(digit),
                         qPrintable(QStringLiteral("%1 has %2 counters").arg(digit).arg(closed)));
        }
    }

    // Every count of one to three digits reads as its digits at every size a
    // tray asks for, 1x, 1.5x and 2x: between one digit's ink and the next
    // one's stand whole columns of the badge's red, untouched by either
    // (two of them; one between three digits, which may not fit a small
    // square with two), and each digit is at least 7 device pixels
    // tall. Two figures' faint edges meeting in a single clear column once
    // made "18" one shape at 22 px.
    void trayCountsKeepTheirDigitsApart_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<qreal>("ratio");
        for (const int side : {16, 22, 24, 32}) {
            for (const qreal ratio : {1.0, 1.5, 2.0})
                QTest::addRow("%d px at %gx", side, ratio) << side << ratio;
        }
    }

    void trayCountsKeepTheirDigitsApart()
    {
        QFETCH(int, side);
        QFETCH(qreal, ratio);
        QImage blank(QSize(32, 32), QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        QStringList faults;
        for (int value = 1; value <= 999; ++value) {
            const QString count = QString::number(value);
            // (Three digits may stand a pixel apart in a small square.)
            const int gap = count.size() == 3 ? 1 : 2;
            const QString fault = countDigitsFault(MenuBarLabel::renderSquare(blank, count, Qt::black, side, ratio),
                                                   count, gap, 7);
            if (!fault.isEmpty())
                faults << count + QStringLiteral(": ") + fault;
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 20).join(u'\n')));
    }

    // A tray draws the icon at a size of its own: the icon holds an image
    // drawn at each whole size up to 24 px, so that none is scaled from
    // another and blurred, each with its digits apart; where even the pixel figures
    // do not fit the square, the badge shows without them and the title and
    // tooltip carry the count.
    void trayIconHoldsAnImageDrawnAtEachSmallSize_data()
    {
        QTest::addColumn<QString>("count");
        for (const char *count : {"6", "16", "18", "38", "88", "128"})
            QTest::newRow(count) << QString::fromLatin1(count);
    }

    void trayIconHoldsAnImageDrawnAtEachSmallSize()
    {
        QFETCH(QString, count);
        AppModel model(AppTest::quietServices());
        QList<AppRecord> apps;
        for (int index = 0; index < count.toInt(); ++index)
            apps.append(AppTest::record(QStringLiteral("org.example.old%1").arg(index),
                                        "\"current_version\":\"1.0\",\"latest_version\":\"2.0\""));
        model.setApps(apps);
        TrayHost host(
            &model, [] { return new QWidget(); }, true);
        QVERIFY(host.trayToolTip().contains(count));
        const QIcon icon = host.trayIcon()->icon();
        const QColor tint = QApplication::palette().color(QPalette::WindowText);
        MainBundle::setPathOverride(VarnoTest::stagedBundlePath());
        const auto templateIcon = MenuBarLabel::templateIcon();
        MainBundle::setPathOverride(std::nullopt);
        QImage blank(QSize(32, 32), QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        for (int side = 12; side <= 24; ++side) {
            // The image the tray gets at this size is the one drawn for it.
            QImage image = icon.pixmap(QSize(side, side), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
            image.setDevicePixelRatio(1);
            const QImage drawn = MenuBarLabel::renderSquare(templateIcon, count, tint, side, 1.0)
                                     .convertToFormat(QImage::Format_ARGB32);
            QVERIFY2(image == drawn, qPrintable(QStringLiteral("%1 px: not the image drawn at that size").arg(side)));
            // Drawn there, its digits stand apart, or the badge shows none.
            const bool fits = !(count.size() == 3 && side < 16);
            const int gap = count.size() == 3 ? 1 : 2;
            const QString fault = countDigitsFault(MenuBarLabel::renderSquare(blank, count, Qt::black, side, 1.0),
                                                   fits ? count : QString(), gap, 7);
            QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("%1 px: %2").arg(side).arg(fault)));
        }
    }

    // A status-notifier host may take the item's largest picture and scale
    // it to its own icon size (the xfce4 panel's tray does: the 64 px one,
    // down to 16 px), which blurs digits into another number ("16" read as
    // "18"). Scaled so to any size a panel draws the icon at, the largest
    // picture shows the badge with no digits in it, which reads as no
    // number at all; a host that takes the picture of its own size gets the
    // label drawn at that size, digits and all.
    void statusNotifierPicturesNeverBlurTheCountIntoAnother_data()
    {
        QTest::addColumn<QString>("count");
        for (const char *count : {"6", "16", "18", "88", "128"})
            QTest::newRow(count) << QString::fromLatin1(count);
    }

    void statusNotifierPicturesNeverBlurTheCountIntoAnother()
    {
        QFETCH(QString, count);
        AppModel model(AppTest::quietServices());
        QList<AppRecord> apps;
        for (int index = 0; index < count.toInt(); ++index)
            apps.append(AppTest::record(QStringLiteral("org.example.old%1").arg(index),
                                        "\"current_version\":\"1.0\",\"latest_version\":\"2.0\""));
        model.setApps(apps);
        TrayHost host(
            &model, [] { return new QWidget(); }, true);
        const QList<QImage> pictures = host.statusNotifierPictures();
        QCOMPARE(pictures.size(), MenuBarLabel::traySides().size());
        const QImage largest = *std::max_element(pictures.cbegin(), pictures.cend(), [](const QImage &a, const QImage &b) {
            return a.width() * a.height() < b.width() * b.height();
        });
        const QColor red = ColorPair::parseHex(VarnoColor::danger().light());
        for (const int drawn : {12, 14, 16, 20, 22, 24, 32}) {
            const QImage scaled = largest.scaled(drawn, drawn, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                      .convertToFormat(QImage::Format_ARGB32);
            // The badge: the pixels of its red.
            QRect badge;
            for (int y = 0; y < drawn; ++y) {
                for (int x = 0; x < drawn; ++x) {
                    const QColor pixel = scaled.pixelColor(x, y);
                    if (pixel.alpha() > 240 && std::abs(pixel.red() - red.red()) < 12
                        && std::abs(pixel.green() - red.green()) < 12 && std::abs(pixel.blue() - red.blue()) < 12)
                        badge |= QRect(x, y, 1, 1);
                }
            }
            QVERIFY2(!badge.isNull(), qPrintable(QStringLiteral("%1 px: no badge").arg(drawn)));
            // Inside it, no ink of a digit: no pixel nearer white than red.
            const QPointF centre = QRectF(badge).center();
            const qreal reach = std::min(badge.width(), badge.height()) / 2.0 - 1;
            QStringList inked;
            for (int y = badge.top(); y <= badge.bottom(); ++y) {
                for (int x = badge.left(); x <= badge.right(); ++x) {
                    const QColor pixel = scaled.pixelColor(x, y);
                    if (QLineF(centre, QPointF(x + 0.5, y + 0.5)).length() <= reach && pixel.alpha() > 200
                        && pixel.green() > (red.green() + 255) / 2)
                        inked << QStringLiteral("(%1,%2)").arg(x).arg(y);
                }
            }
            QVERIFY2(inked.isEmpty(),
                     qPrintable(QStringLiteral("%1 px: digits' ink at %2").arg(drawn).arg(inked.join(u' '))));
        }
        // The others are the label drawn at their sizes, with the count.
        const QColor tint = QApplication::palette().color(QPalette::WindowText);
        MainBundle::setPathOverride(VarnoTest::stagedBundlePath());
        const auto templateIcon = MenuBarLabel::templateIcon();
        MainBundle::setPathOverride(std::nullopt);
        for (const QImage &picture : pictures) {
            if (picture.size() == largest.size())
                continue;
            const QImage drawn = MenuBarLabel::renderSquare(templateIcon, count, tint, picture.width(), 1.0);
            QVERIFY2(picture.convertToFormat(QImage::Format_ARGB32) == drawn.convertToFormat(QImage::Format_ARGB32),
                     qPrintable(QStringLiteral("%1 px: not the label drawn at that size").arg(picture.width())));
        }
    }

    // The item's pictures go on the bus as the status-notifier item
    // carries them: each pixel's alpha, red, green and blue, in that order.
    void statusNotifierPicturesAreArgbInNetworkOrder()
    {
        QImage image(QSize(2, 1), QImage::Format_ARGB32);
        image.setPixel(0, 0, qRgba(0x10, 0x20, 0x30, 0xff));
        image.setPixel(1, 0, qRgba(0, 0, 0, 0));
        const TrayItemPicture picture = TrayItemPicture::from(image);
        QCOMPARE(picture.width, 2);
        QCOMPARE(picture.height, 1);
        QCOMPARE(picture.pixels,
                 QByteArray::fromHex("ff102030"
                                     "00000000"));
    }

    // The tray's icon, its tooltip and the name a screen reader reads of it
    // carry the count.
    void trayIconIsTheSquareLabel()
    {
        AppModel model(AppTest::quietServices());
        model.setApps({AppTest::record(QStringLiteral("org.example.old"),
                                       "\"current_version\":\"1.0\",\"latest_version\":\"2.0\"")});
        TrayHost host(
            &model, [] { return new QWidget(); }, true);
        const QIcon icon = host.trayIcon()->icon();
        for (const int side : MenuBarLabel::traySides()) {
            const QPixmap pixmap = icon.pixmap(QSize(side, side));
            QCOMPARE(pixmap.size(), QSize(side, side));
        }
        QVERIFY(host.trayToolTip().contains(QStringLiteral("1 outdated")));
    }

    // Qt's own balloon (an XEmbed tray without a notification server) closes
    // with the style's close icon: the app's own, drawn in its tokens.
    void theBalloonsCloseButtonHasAnIcon()
    {
        MainBundle::setPathOverride(VarnoTest::stagedBundlePath());
        const QIcon close = QApplication::style()->standardIcon(QStyle::SP_TitleBarCloseButton);
        MainBundle::setPathOverride(std::nullopt);
        QVERIFY(!close.isNull());
        const QImage drawn = close.pixmap(QSize(18, 18)).toImage();
        const QColor ink = VarnoColor::textSecondary().resolved();
        int matching = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor pixel = drawn.pixelColor(x, y);
                if (pixel.alpha() > 200 && std::abs(pixel.red() - ink.red()) < 8
                    && std::abs(pixel.green() - ink.green()) < 8 && std::abs(pixel.blue() - ink.blue()) < 8)
                    ++matching;
            }
        }
        QVERIFY2(matching >= 8, qPrintable(QString::number(matching)));
    }

    // An XEmbed tray's message shows in a balloon of the app's own: the face
    // of the app's tooltips in either appearance (never the stock pale
    // yellow and its olive edge), and a close button whose mark stands out
    // from that face. The close button closes it.
    void trayBalloonHasTheHouseLookAndAVisibleCloseMark_data()
    {
        QTest::addColumn<Appearance::Scheme>("scheme");
        QTest::newRow("dark") << Appearance::Scheme::Dark;
        QTest::newRow("light") << Appearance::Scheme::Light;
    }

    void trayBalloonHasTheHouseLookAndAVisibleCloseMark()
    {
        QFETCH(Appearance::Scheme, scheme);
        AppearanceTest::AppearanceScope appearance(scheme);
        MainBundle::setPathOverride(VarnoTest::stagedBundlePath());
        const auto restoreBundle = qScopeGuard([] { MainBundle::setPathOverride(std::nullopt); });
        AppModel model(AppTest::quietServices());
        TrayHost host(
            &model, [] { return new QWidget(); }, true);
        QVERIFY(host.hasTray());
        host.setTrayMessagesForTesting(TrayMessages::ownBalloon);
        UNNotificationRequest request;
        request.content.title = QStringLiteral("3 updates ready");
        request.content.body = QStringLiteral("Kettle, Quarry and Saltmarsh can be updated.");
        UserNotifications::deliverToFallback(request, QStringLiteral("no notification server"), false);

        QPointer<TrayBalloon> balloon;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *shown = qobject_cast<TrayBalloon *>(window); shown && shown->isVisible())
                balloon = shown;
        }
        QVERIFY2(balloon, "no balloon of the app's own shows the message");
        QCOMPARE(balloon->title(), request.content.title);
        QCOMPARE(balloon->body(), request.content.body);

        const QImage picture = balloon->grab().toImage();
        const QColor face = QApplication::palette().color(QPalette::ToolTipBase);
        const auto near = [](const QColor &a, const QColor &b, int tolerance) {
            return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
                && std::abs(a.blue() - b.blue()) <= tolerance;
        };
        const QColor stockFill(0xff, 0xff, 0xe1);
        const QColor stockEdge(0x9f, 0x9f, 0x8d);
        int stock = 0;
        int ofFace = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor pixel = picture.pixelColor(x, y);
                const bool edge = x == 0 || y == 0 || x == picture.width() - 1 || y == picture.height() - 1;
                stock += near(pixel, stockFill, 4) || (edge && near(pixel, stockEdge, 4)) ? 1 : 0;
                ofFace += near(pixel, face, 2) ? 1 : 0;
            }
        }
        QCOMPARE(stock, 0);
        QVERIFY2(ofFace * 2 > picture.width() * picture.height(),
                 qPrintable(QStringLiteral("%1 of %2 pixels in the tooltips' face %3")
                                .arg(ofFace)
                                .arg(picture.width() * picture.height())
                                .arg(face.name())));

        QAbstractButton *close = balloon->closeButton();
        QVERIFY(close && close->isVisible());
        const qreal ratio = picture.devicePixelRatio();
        const QRect button(close->mapTo(balloon, QPoint(0, 0)) * ratio, close->size() * ratio);
        int mark = 0;
        for (int y = button.top(); y <= button.bottom(); ++y) {
            for (int x = button.left(); x <= button.right(); ++x)
                mark += contrastRatio(picture.pixelColor(x, y), face) >= 3.0 ? 1 : 0;
        }
        QVERIFY2(mark >= 8, qPrintable(QStringLiteral("%1 pixels of the close mark stand out").arg(mark)));
        close->click();
        QVERIFY(!balloon || !balloon->isVisible());
    }

    // Beside an icon at the screen's right edge the balloon keeps off the
    // edge, and its texts and close mark stand as far from its left side as
    // from its right.
    void trayBalloonKeepsItsMarginsEven()
    {
        TrayBalloon balloon(QStringLiteral("3 updates ready"), QStringLiteral("Kettle, Quarry and Saltmarsh."));
        QScreen *screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        const QRect available = screen->availableGeometry();
        balloon.showBeside(QRect(available.right() - 21, available.top(), 22, 22), 0);
        QVERIFY(QTest::qWaitForWindowExposed(&balloon));
        QCOMPARE(available.right() - balloon.geometry().right(), TrayBalloon::kScreenMargin);
        QCOMPARE(balloon.geometry().top() - available.top(), 22 + 4);

        const QImage picture = balloon.grab().toImage();
        const QColor face = QApplication::palette().color(QPalette::ToolTipBase);
        // The ink of the texts and the mark, inside the balloon's edge.
        int left = picture.width();
        int right = -1;
        for (int y = 3; y < picture.height() - 3; ++y) {
            for (int x = 3; x < picture.width() - 3; ++x) {
                if (contrastRatio(picture.pixelColor(x, y), face) >= 1.5) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        QVERIFY(right > left);
        const int before = left;
        const int after = picture.width() - 1 - right;
        QVERIFY2(std::abs(before - after) <= 1,
                 qPrintable(QStringLiteral("%1 px before the ink, %2 after it").arg(before).arg(after)));
    }

    void templateIconIsFoundAmongTheImages()
    {
        MainBundle::setPathOverride(VarnoTest::stagedBundlePath());
        const auto icon = MenuBarLabel::templateIcon();
        const auto appIcon = ResourceLocator::image(QStringLiteral("AppIcon"));
        MainBundle::setPathOverride(std::nullopt);
        QVERIFY(icon && !icon->isNull());
        QVERIFY(appIcon && !appIcon->isNull());
    }
};

class TestScenes : public QObject {
    Q_OBJECT

private:
    struct App {
        // A home of its own: what an earlier test left in the process's home
        // (a scan on record) is not what these tests look at.
        VarnoTest::TempHome home;
        AppTest::RecordingLaunch recording;
        std::unique_ptr<AppModel> model = std::make_unique<AppModel>(AppTest::quietServices());
        std::unique_ptr<AppDelegate> delegate;
        std::unique_ptr<VarnoApplication> scenes;

        App()
        {
            recording.model = model.get();
            // The first-run overlay is not what these tests look at: its flow
            // would install the engine and the agent for real and could still
            // be running when the test ends.
            model->setShowOnboarding(false);
            delegate = std::make_unique<AppDelegate>(model.get(), recording.environment());
            scenes = std::make_unique<VarnoApplication>(delegate.get(), false);
            QObject::connect(delegate.get(), &AppDelegate::launchTaskFinished, [this] { finished = true; });
        }
        bool finished = false;

        // The launch has ended and what it shows on its own has shown: the
        // panel that comes once the launch load has answered (which may be
        // after the launch task ends), its window-system events handled.
        // The offscreen platform makes every window it shows the active one,
        // so a panel shown after a test activated its own window would take
        // the keyboard from it in the middle of the test.
        bool settle()
        {
            if (!VarnoTest::waitUntil([this] { return finished && delegate->launchLoadAnswered(); }))
                return false;
            QWidget *panel = scenes->trayHost()->panel();
            if (!panel || !panel->isVisible())
                return false;
            // One pass of the event loop delivers what the window system
            // queued for the showing.
            QCoreApplication::processEvents();
            return true;
        }

        // The launch task ends before the fakes it calls go away.
        ~App()
        {
            if (!finished)
                VarnoTest::waitUntil([this] { return finished; });
            scenes.reset();
            delegate.reset();
        }
    };

private Q_SLOTS:
    void startOpensTheScenesAndRunsTheLaunch()
    {
        App app;
        QSignalSpy finished(app.delegate.get(), &AppDelegate::launchTaskFinished);
        app.scenes->start();
        QVERIFY(!QApplication::quitOnLastWindowClosed());

        auto *window = qobject_cast<QMainWindow *>(app.scenes->workshopWindow());
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("VARNO Workshop"));
        QVERIFY(window->isVisible());
        QVERIFY(window->menuBar()->actions().size() >= 7);

        // Without a tray the panel is a tool window the user can see, shown
        // once the launch load has answered (before, it could only say that
        // the library didn't load).
        QWidget *panel = app.scenes->trayHost()->panel();
        QVERIFY(qobject_cast<MenuBarPanel *>(panel));
        QVERIFY(!panel->isVisible());
        QVERIFY(panel->windowFlags().testFlag(Qt::Tool));
        QVERIFY(VarnoTest::waitUntil([&] { return app.delegate->launchLoadAnswered(); }));
        QVERIFY(app.recording.journal.contains(QStringLiteral("load preparing=0")));
        QVERIFY(panel->isVisible());

        QVERIFY(SettingsButton::hasSettingsOpener());
        QVERIFY(finished.count() == 1 || finished.wait(10000));
        QVERIFY(app.recording.journal.contains(QStringLiteral("permission")));
    }

    void theWorkshopWindowIsMadeAfreshEachTime()
    {
        App app;
        app.scenes->start();
        QPointer<QWidget> first = app.scenes->workshopWindow();
        QVERIFY(first);
        QCOMPARE(app.scenes->openWorkshop(), first.data());

        first->close();
        QVERIFY(VarnoTest::waitUntil([&] { return first.isNull(); }));
        QVERIFY(!app.scenes->workshopWindow());

        WindowRegistry::openWorkshop();
        QWidget *second = app.scenes->workshopWindow();
        QVERIFY(second);
        QVERIFY(second->isVisible());
    }

    // A window opens at its default size only where that fits the screen's
    // available area; else it opens at that area's size, never below its
    // own minimum.
    void fittedSizeStaysInsideTheAvailableArea_data()
    {
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("fitted");
        QTest::newRow("room to spare") << QSize(1100, 720) << QSize(860, 585) << QSize(1920, 1050) << QSize(1100, 720);
        QTest::newRow("1.5 scale on 1600 x 1000")
            << QSize(1100, 720) << QSize(860, 585) << QSize(1066, 666) << QSize(1066, 666);
        QTest::newRow("shorter than the minimum")
            << QSize(1100, 720) << QSize(860, 585) << QSize(800, 500) << QSize(860, 585);
        QTest::newRow("no screen known") << QSize(1100, 720) << QSize(860, 585) << QSize() << QSize(1100, 720);
    }

    void fittedSizeStaysInsideTheAvailableArea()
    {
        QFETCH(QSize, wanted);
        QFETCH(QSize, minimum);
        QFETCH(QSize, available);
        QFETCH(QSize, fitted);
        QCOMPARE(WindowFit::fittedSize(wanted, minimum, available), fitted);
    }

    // Once the window manager frames a window, the frame too lies inside the
    // available area: the window shrinks by the frame, never below its
    // minimum, and moves in where the frame hangs past an edge. The numbers
    // are a 1.5 scale on a 1600 x 1000 screen (1066 x 666 logical pixels) and
    // a frame of 1 px at the sides, 13 px of title bar and a 3 px bottom edge.
    void framedGeometryKeepsTheFrameInsideTheAvailableArea_data()
    {
        QTest::addColumn<QRect>("client");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("fitted");
        const QMargins frame(1, 13, 1, 3);
        const QSize minimum(860, 585);
        const QRect screen(0, 0, 1066, 666);
        QTest::newRow("fits already") << QRect(20, 40, 1000, 600) << frame << minimum << screen
                                      << QRect(20, 40, 1000, 600);
        QTest::newRow("too tall by the frame")
            << QRect(1, 13, 1066, 666) << frame << minimum << screen << QRect(1, 13, 1064, 650);
        QTest::newRow("too wide") << QRect(1, 13, 1100, 600) << frame << minimum << screen << QRect(1, 13, 1064, 600);
        QTest::newRow("minimum larger than the room")
            << QRect(1, 13, 800, 500) << frame << minimum << QRect(0, 0, 800, 500) << QRect(1, 13, 860, 585);
        QTest::newRow("placed off the bottom right")
            << QRect(500, 300, 900, 600) << frame << minimum << screen << QRect(165, 63, 900, 600);
        QTest::newRow("below a top panel")
            << QRect(1, 13, 1066, 666) << frame << minimum << QRect(0, 24, 1066, 642) << QRect(1, 37, 1064, 626);
        QTest::newRow("no screen known") << QRect(1, 13, 1066, 666) << frame << minimum << QRect()
                                         << QRect(1, 13, 1066, 666);
    }

    void framedGeometryKeepsTheFrameInsideTheAvailableArea()
    {
        QFETCH(QRect, client);
        QFETCH(QMargins, frame);
        QFETCH(QSize, minimum);
        QFETCH(QRect, available);
        QFETCH(QRect, fitted);
        QCOMPARE(WindowFit::framedGeometry(client, frame, minimum, available), fitted);
    }

    // The offscreen screen (800 x 800) is narrower than the Workshop window's
    // default size: it opens inside the screen's available area, or at its
    // minimum where that is larger; so does a sheet it opens.
    void windowsOpenInsideTheirScreen()
    {
        App app;
        app.scenes->start();
        QVERIFY(app.settle());
        QWidget *window = app.scenes->workshopWindow();
        QVERIFY(window);
        const QRect available = window->screen()->availableGeometry();
        QVERIFY(available.width() < 1100);
        const auto inside = [&available](const QWidget *shown) {
            const QSize minimum = shown->minimumSize().expandedTo(shown->minimumSizeHint());
            const bool fits = shown->width() <= std::max(available.width(), minimum.width())
                && shown->height() <= std::max(available.height(), minimum.height());
            if (!fits)
                qWarning() << shown << shown->size() << "on" << available.size() << "minimum" << minimum;
            return fits;
        };
        QVERIFY(inside(window));
        auto *workshop = qobject_cast<WorkshopWindow *>(window);
        QVERIFY(workshop);
        workshop->setSheetShown(WorkshopSheet::diagnostics, true);
        QDialog *sheet = workshop->sheet(WorkshopSheet::diagnostics);
        QVERIFY(sheet);
        QVERIFY(inside(sheet));
        workshop->setSheetShown(WorkshopSheet::diagnostics, false);
    }

    // A window as large as the available area, once framed (the offscreen
    // platform draws a frame around a window as a window manager does), is
    // shrunk and moved once so that its frame too lies inside that area.
    void aFramedWindowKeepsItsFrameInsideTheScreen()
    {
        QWidget window;
        window.setMinimumSize(200, 150);
        const QRect available = window.screen()->availableGeometry();
        window.setGeometry(available);
        WindowFit::fitToScreen(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(VarnoTest::waitUntil([&] { return window.frameGeometry() != window.geometry(); }));
        QVERIFY2(VarnoTest::waitUntil([&] { return available.contains(window.frameGeometry()); }),
                 qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                .arg(window.frameGeometry().x())
                                .arg(window.frameGeometry().y())
                                .arg(window.frameGeometry().width())
                                .arg(window.frameGeometry().height())));
        QVERIFY(window.width() < available.width() && window.height() < available.height());
    }

    void settingsOpensOneWindow()
    {
        App app;
        app.scenes->start();
        WindowRegistry::showSettings();
        QPointer<QWidget> settings = app.scenes->settingsWindow();
        QVERIFY(settings);
        QVERIFY(qobject_cast<SettingsView *>(settings.data()));
        QVERIFY(settings->isVisible());
        QVERIFY(settings->width() >= SettingsView::kMinimumWidth && settings->height() >= SettingsView::kMinimumHeight);
        WindowRegistry::showSettings();
        QCOMPARE(app.scenes->settingsWindow(), settings.data());

        // Closed, it goes; the next opening makes a new one.
        settings->close();
        QVERIFY(VarnoTest::waitUntil([&] { return settings.isNull(); }));
        QVERIFY(!app.scenes->settingsWindow());
        WindowRegistry::showSettings();
        QVERIFY(qobject_cast<SettingsView *>(app.scenes->settingsWindow()));
    }

    // Close Window (Ctrl+W) closes the key window, whichever it is: Settings
    // as well as the Workshop window, with or without the other open.
    void closeWindowClosesTheKeyWindow_data()
    {
        QTest::addColumn<QString>("key");       // the window Ctrl+W is pressed in
        QTest::addColumn<bool>("withWorkshop"); // the Workshop window is open
        QTest::newRow("Settings") << QStringLiteral("settings") << true;
        QTest::newRow("Settings alone") << QStringLiteral("settings") << false;
        QTest::newRow("the Workshop window") << QStringLiteral("workshop") << true;
    }

    void closeWindowClosesTheKeyWindow()
    {
        QFETCH(QString, key);
        QFETCH(bool, withWorkshop);
        App app;
        app.scenes->start();
        QPointer<QWidget> workshop = app.scenes->workshopWindow();
        if (!withWorkshop) {
            workshop->close();
            QVERIFY(VarnoTest::waitUntil([&] { return workshop.isNull(); }));
        }
        WindowRegistry::showSettings();
        QPointer<QWidget> settings = app.scenes->settingsWindow();
        QVERIFY(settings);
        // The launch's fakes leave an error; its alert would hold the
        // Workshop window's keys.
        QVERIFY(app.settle());
        app.model->setError(std::nullopt);
        QVERIFY(VarnoTest::waitUntil([] { return !QApplication::activeModalWidget(); }));
        QWidget *target = key == QLatin1String("settings") ? settings.data() : workshop.data();
        QPointer<QWidget> other = key == QLatin1String("settings") ? workshop : settings;
        target->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(target));
        QTest::keyClick(target->windowHandle(), Qt::Key_W, Qt::ControlModifier);
        QVERIFY(VarnoTest::waitUntil([&] { return !(key == QLatin1String("settings") ? settings : workshop); }));
        if (other)
            QVERIFY(other->isVisible());
        QCOMPARE(bool(other), key == QLatin1String("workshop") || withWorkshop);
    }

    // Ctrl+Q quits from a sheet of the Workshop window (the update run's,
    // which stays open while a run goes on) as from the window itself:
    // through the menu's Quit VARNO, once.
    void quitKeysWorkInTheWorkshopSheets_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("the update run's sheet") << QStringLiteral("update run");
        QTest::newRow("Diagnostics") << QStringLiteral("diagnostics");
        QTest::newRow("the Workshop window") << QStringLiteral("workshop");
    }

    void quitKeysWorkInTheWorkshopSheets()
    {
        QFETCH(QString, where);
        App app;
        app.scenes->start();
        QVERIFY(app.settle());
        app.model->setError(std::nullopt);
        QVERIFY(VarnoTest::waitUntil([] { return !QApplication::activeModalWidget(); }));
        auto *window = qobject_cast<WorkshopWindow *>(app.scenes->workshopWindow());
        QVERIFY(window);
        QAction *quit = nullptr;
        for (QAction *menu : window->menuBar()->actions()) {
            for (QAction *item : menu->menu()->actions()) {
                if (item->text().remove(QLatin1Char('&')) == QLatin1String("Quit VARNO"))
                    quit = item;
            }
        }
        QVERIFY(quit);
        QCOMPARE(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
        QSignalSpy quitting(quit, &QAction::triggered);
        QWidget *target = window;
        if (where != QLatin1String("workshop")) {
            const WorkshopSheet which = where == QLatin1String("update run") ? WorkshopSheet::updateFlow
                                                                             : WorkshopSheet::diagnostics;
            window->setSheetShown(which, true);
            target = window->sheet(which);
            QVERIFY(target);
        }
        target->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(target));
        QTest::keyClick(target->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(quitting.count(), 1);
    }

    // The panel the app shows at launch (onboarding may be on screen) asks
    // the window system not to take the keyboard from the window the person
    // is in, and neither raises nor activates itself; opened by the person,
    // it is the active window.
    void thePanelShownAtLaunchTakesNoKeyboard()
    {
        App app;
        app.scenes->start();
        QWidget *panel = app.scenes->trayHost()->panel();
        QVERIFY(VarnoTest::waitUntil([&] { return app.delegate->launchLoadAnswered(); }));
        QVERIFY(panel->isVisible());
        QVERIFY(panel->testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(panel->windowHandle()->property("_q_showWithoutActivating").toBool());

        panel->close();
        app.scenes->showPanel();
        QVERIFY(panel->isVisible());
        QVERIFY(!panel->testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(!panel->windowHandle()->property("_q_showWithoutActivating").toBool());
        QVERIFY(QTest::qWaitForWindowActive(panel));
    }

    // Without a tray the panel is a window of its own, closed as the others
    // are from the keyboard.
    void thePanelWithoutATrayClosesFromTheKeyboard_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("Escape") << QKeySequence(Qt::Key_Escape);
        QTest::newRow("Ctrl+W") << QKeySequence(QStringLiteral("Ctrl+W"));
    }

    void thePanelWithoutATrayClosesFromTheKeyboard()
    {
        QFETCH(QKeySequence, keys);
        AppModel model(AppTest::quietServices());
        TrayHost host(
            &model, [&model] { return new MenuBarPanel(&model); }, false);
        host.showPanel();
        QWidget *panel = host.panel();
        QVERIFY(QTest::qWaitForWindowActive(panel));
        QVERIFY(panel->focusWidget());
        QTest::keySequence(panel->focusWidget(), keys);
        QTRY_VERIFY(!panel->isVisible());
    }

    // The Workshop window's menus open from the keyboard: F10 puts the
    // keyboard on the menu bar as Alt does (the first title highlighted, no
    // menu open) and Down opens that menu, Alt and a letter opens any of them;
    // every title has a letter of its own.
    void theWorkshopMenusOpenFromTheKeyboard()
    {
        App app;
        app.scenes->start();
        QVERIFY(app.settle());
        app.model->setError(std::nullopt);
        QVERIFY(VarnoTest::waitUntil([] { return !QApplication::activeModalWidget(); }));
        auto *window = qobject_cast<QMainWindow *>(app.scenes->workshopWindow());
        QSet<QChar> letters;
        QStringList titles;
        for (QAction *menu : window->menuBar()->actions()) {
            const QKeySequence mnemonic = QKeySequence::mnemonic(menu->text());
            QVERIFY2(!mnemonic.isEmpty(), qPrintable(menu->text()));
            letters.insert(QChar(mnemonic[0].key()).toLower());
            titles.append(menu->text().remove(QLatin1Char('&')));
            // Every item of the menu has a mnemonic too.
            for (QAction *item : menu->menu()->actions())
                QVERIFY2(item->isSeparator() || !QKeySequence::mnemonic(item->text()).isEmpty(),
                         qPrintable(item->text()));
        }
        QCOMPARE(letters.size(), titles.size());
        QCOMPARE(titles.first(), QStringLiteral("File"));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_F10);
        QTRY_COMPARE(QApplication::focusWidget(), window->menuBar());
        QCOMPARE(window->menuBar()->activeAction(), window->menuBar()->actions().first());
        QVERIFY(!QApplication::activePopupWidget());
        QTest::keyClick(window->menuBar(), Qt::Key_Down);
        QTRY_VERIFY(QApplication::activePopupWidget());
        QCOMPARE(qobject_cast<QMenu *>(QApplication::activePopupWidget()), window->menuBar()->actions().first()->menu());
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }

    // The panel opened again reads from its top: its first control has the
    // focus, wherever the focus was when it closed.
    void anOpenedPanelReadsFromItsTop()
    {
        App app;
        app.scenes->start();
        QVERIFY(VarnoTest::waitUntil([&] { return app.delegate->launchLoadAnswered(); }));
        app.model->setApps(
            {AppTest::record(QStringLiteral("org.one"), "\"current_version\":\"1\",\"latest_version\":\"2\""),
             AppTest::record(QStringLiteral("org.two"), "\"current_version\":\"1\",\"latest_version\":\"2\"")});
        auto *panel = qobject_cast<MenuBarPanel *>(app.scenes->trayHost()->panel());
        QVERIFY(panel && panel->isVisible());
        QCOMPARE(panel->state(), PanelState::pending);
        StyledButton *quit = nullptr;
        for (StyledButton *button : panel->findChildren<StyledButton *>())
            quit = button->text() == QLatin1String("Quit") ? button : quit;
        quit->setFocus(Qt::TabFocusReason);
        panel->close();
        app.scenes->showPanel();
        QVERIFY(panel->isVisible());
        auto *focused = qobject_cast<StyledButton *>(panel->focusWidget());
        QVERIFY(focused);
        QCOMPARE(focused->text(), QStringLiteral("Update all (2)"));
    }

    // The panel chosen from the Window menu while the menu still shows (as
    // assistive technology chooses an item: the menu stays open) takes the
    // keyboard: the menu closes, the panel is the active window, its first
    // control has the focus and Tab goes on among its controls.
    void thePanelChosenFromAnOpenMenuTakesTheKeyboard()
    {
        App app;
        app.scenes->start();
        QVERIFY(VarnoTest::waitUntil([&] { return app.delegate->launchLoadAnswered(); }));
        app.model->setApps(
            {AppTest::record(QStringLiteral("org.one"), "\"current_version\":\"1\",\"latest_version\":\"2\""),
             AppTest::record(QStringLiteral("org.two"), "\"current_version\":\"1\",\"latest_version\":\"2\"")});
        QWidget *panel = app.scenes->trayHost()->panel();
        panel->close();
        auto *window = qobject_cast<QMainWindow *>(app.scenes->workshopWindow());
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QMenu *windowMenu = nullptr;
        for (QAction *menu : window->menuBar()->actions())
            windowMenu = menu->text().remove(QLatin1Char('&')) == QLatin1String("Window") ? menu->menu() : windowMenu;
        QVERIFY(windowMenu);
        QAction *show = window->menuBar()->findChild<QAction *>(QStringLiteral("showMenuBarPanel"));
        QVERIFY(show);
        windowMenu->popup(window->mapToGlobal(QPoint(20, 20)));
        QVERIFY(QTest::qWaitForWindowExposed(windowMenu));
        QCOMPARE(QApplication::activePopupWidget(), windowMenu);

        show->trigger();
        QVERIFY(QTest::qWaitForWindowActive(panel));
        QVERIFY(VarnoTest::waitUntil([&] { return QApplication::activeWindow() == panel; }));
        QVERIFY(!windowMenu->isVisible());
        QCOMPARE(QApplication::activePopupWidget(), nullptr);
        QWidget *first = QApplication::focusWidget();
        QVERIFY2(first && panel->isAncestorOf(first), qPrintable(KeyboardTest::describe(first)));
        auto *button = qobject_cast<StyledButton *>(first);
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("Update all (2)"));
        QTest::keyClick(first, Qt::Key_Tab);
        QWidget *next = QApplication::focusWidget();
        QVERIFY2(next && next != first && panel->isAncestorOf(next), qPrintable(KeyboardTest::describe(next)));
    }

    // Without a tray nothing but the Window menu and another start lead back
    // to a closed panel.
    void theClosedPanelCanBeReachedAgain()
    {
        App app;
        app.scenes->start();
        QVERIFY(VarnoTest::waitUntil([&] { return app.delegate->launchLoadAnswered(); }));
        QWidget *panel = app.scenes->trayHost()->panel();
        QVERIFY(panel->isVisible());

        panel->close();
        QVERIFY(!panel->isVisible());
        auto *window = qobject_cast<QMainWindow *>(app.scenes->workshopWindow());
        QAction *show = window->menuBar()->findChild<QAction *>(QStringLiteral("showMenuBarPanel"));
        QVERIFY(show);
        QList<QAction *> windowItems;
        for (QAction *menu : window->menuBar()->actions()) {
            if (menu->text().remove(QLatin1Char('&')) == QLatin1String("Window"))
                windowItems = menu->menu()->actions();
        }
        QVERIFY(windowItems.contains(show));
        QCOMPARE(show->text().remove(QLatin1Char('&')), QStringLiteral("Show Menu-Bar Panel"));
        show->trigger();
        QVERIFY(panel->isVisible());

        panel->close();
        app.scenes->handleMessage({});
        QVERIFY(panel->isVisible());
        QVERIFY(app.scenes->workshopWindow()->isVisible());
    }

    // Before the launch load there is no library: the panel records no
    // detection event from it; once a library without App Store apps is
    // read, the banner's event is recorded once.
    void noBannerEventFromALibraryNeverRead()
    {
        QStringList events;
        MenuBarPanel::setEventRecorderForTesting([&events](const QString &event) { events.append(event); });
        {
            AppModel model(AppTest::quietServices());
            model.setHasEverScanned(true);
            QVERIFY(!model.hasDetectionFailure());
            MenuBarPanel panel(&model);
            panel.show();
            QCoreApplication::processEvents();
            QVERIFY(events.isEmpty());

            model.setApps({AppTest::record(QStringLiteral("org.example.cask"), "\"update_mechanism\":\"cask\"")});
            QCoreApplication::processEvents();
            QCOMPARE(events.count(QStringLiteral("detection_failure_banner_shown")), 1);
        }
        MenuBarPanel::setEventRecorderForTesting({});
    }

    void anotherStartsMessage()
    {
        App app;
        app.scenes->start();
        app.scenes->workshopWindow()->close();
        QVERIFY(VarnoTest::waitUntil([&] { return !app.scenes->workshopWindow(); }));

        // URLs go to the delegate's handler, and open nothing else.
        app.scenes->handleMessage({QStringLiteral("varno://update"), QStringLiteral("varno://scan")});
        QCOMPARE(app.recording.journal.count(QStringLiteral("checkForUpdates")), 1);
        QVERIFY(!app.scenes->workshopWindow());

        // A plain second start brings the Workshop window back.
        app.scenes->handleMessage({});
        QVERIFY(app.scenes->workshopWindow());
    }
};

VARNO_TEST_CLASS(TestMenuBarLabel)
VARNO_TEST_CLASS(TestScenes)
#include "tst_scenes.moc"
