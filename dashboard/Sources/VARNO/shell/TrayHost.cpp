#include "shell/TrayHost.h"

#include "kit/ColorPair.h"
#include "kit/FocusChain.h"
#include "kit/VarnoColor.h"
#include "kit/WindowAccessibility.h"
#include "model/AppModel.h"
#include "platform/Appearance.h"
#include "platform/ResourceLocator.h"
#include "platform/UserNotifications.h"
#include "shell/MainMenu.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace {

// How long the session bus may take to say whether a status-notifier host is there.
constexpr int kStatusNotifierAnswerMs = 5000;

} // namespace

namespace MenuBarLabel {

QString fallbackGlyph()
{
    return QString::fromUcs4(U"\U0001F9AB");
}

QString countText(const AppModel &model)
{
    const qsizetype count = model.libraryCounts().outdated;
    return count > 0 ? QString::number(count) : QString();
}

std::optional<QImage> templateIcon()
{
    return ResourceLocator::image(QStringLiteral("MenuBarIconTemplate"));
}

QString toolTip(const AppModel &model)
{
    const QString count = countText(model);
    if (count.isEmpty())
        return QStringLiteral("VARNO Workshop");
    return QStringLiteral("VARNO Workshop \u2014 %1 outdated").arg(count);
}

QColor haloFor(const QColor &tint)
{
    // The app's background of the other appearance to its text: dark behind
    // a light tint, light behind a dark one.
    const bool lightTint = tint.lightnessF() > 0.5;
    return ColorPair::parseHex(lightTint ? VarnoColor::background().dark() : VarnoColor::background().light());
}

namespace {

// The icon (a template: its shape in the tint), or the glyph in its place,
// drawn into `iconRect`.
void paintIcon(QPainter &painter, const QRectF &iconRect, const std::optional<QImage> &icon, const QColor &tint,
               const QSize &pixels, qreal devicePixelRatio)
{
    if (icon && !icon->isNull()) {
        QImage shape(pixels, QImage::Format_ARGB32_Premultiplied);
        shape.setDevicePixelRatio(devicePixelRatio);
        shape.fill(Qt::transparent);
        {
            QPainter layer(&shape);
            layer.setRenderHint(QPainter::SmoothPixmapTransform);
            const QSizeF fitted = QSizeF(icon->size()).scaled(iconRect.size(), Qt::KeepAspectRatio);
            const QRectF target(iconRect.center().x() - fitted.width() / 2, iconRect.center().y() - fitted.height() / 2,
                                fitted.width(), fitted.height());
            layer.drawImage(target, *icon);
            layer.setCompositionMode(QPainter::CompositionMode_SourceIn);
            layer.fillRect(QRectF(QPointF(0, 0), QSizeF(pixels) / devicePixelRatio), tint);
        }
        painter.drawImage(QPointF(0, 0), shape);
    } else {
        QFont glyphFont = QGuiApplication::font();
        glyphFont.setPixelSize(int(iconRect.height()) - 4);
        painter.setFont(glyphFont);
        painter.setPen(tint);
        painter.drawText(iconRect, Qt::AlignCenter, MenuBarLabel::fallbackGlyph());
    }
}

// A transparent image of `pixels` with the icon (or the glyph) in the
// square of `iconSide` at its upper left.
QImage iconInk(const std::optional<QImage> &icon, const QColor &tint, qreal iconSide, const QSize &pixels,
               qreal devicePixelRatio)
{
    QImage ink(pixels, QImage::Format_ARGB32_Premultiplied);
    ink.setDevicePixelRatio(devicePixelRatio);
    ink.fill(Qt::transparent);
    QPainter painter(&ink);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    paintIcon(painter, QRectF(0, 0, iconSide, iconSide), icon, tint, pixels, devicePixelRatio);
    return ink;
}

// `ink` ringed by a halo in the opposite lightness to `tint`, so that one of
// the two stands out on a light tray bar and on a dark one.
QImage withHalo(QImage ink, const QColor &tint, qreal devicePixelRatio)
{
    QImage halo = ink;
    {
        QPainter layer(&halo);
        layer.setCompositionMode(QPainter::CompositionMode_SourceIn);
        layer.fillRect(halo.rect(), MenuBarLabel::haloFor(tint));
    }
    QImage image(ink.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Drawn in device pixels: the halo's rings, then the ink over them.
    const int reach = std::max(1, int(std::lround(MenuBarLabel::haloWidth * devicePixelRatio)));
    halo.setDevicePixelRatio(1);
    ink.setDevicePixelRatio(1);
    painter.scale(1 / devicePixelRatio, 1 / devicePixelRatio);
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            if ((dx != 0 || dy != 0) && dx * dx + dy * dy <= reach * reach + reach)
                painter.drawImage(QPoint(dx, dy), halo);
        }
    }
    painter.drawImage(QPoint(0, 0), ink);
    return image;
}

} // namespace

QImage render(const std::optional<QImage> &icon, const QString &count, const QColor &tint, qreal devicePixelRatio)
{
    QFont countFont = QGuiApplication::font();
    countFont.setPixelSize(countPixelSize);
    countFont.setWeight(QFont::DemiBold);
    const QFontMetricsF metrics(countFont);
    const qreal countWidth = count.isEmpty() ? 0 : std::ceil(metrics.horizontalAdvance(count));
    const qreal width = iconSide + (count.isEmpty() ? 0 : spacing + countWidth);
    const QSize pixels(int(std::ceil(width * devicePixelRatio)), int(std::ceil(iconSide * devicePixelRatio)));

    // The ink: the icon, or the glyph, and the count.
    QImage ink = iconInk(icon, tint, iconSide, pixels, devicePixelRatio);
    if (!count.isEmpty()) {
        QPainter painter(&ink);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(countFont);
        painter.setPen(tint);
        painter.drawText(QRectF(iconSide + spacing, 0, countWidth, iconSide), Qt::AlignLeft | Qt::AlignVCenter, count);
    }
    return withHalo(ink, tint, devicePixelRatio);
}

QImage renderSquare(const std::optional<QImage> &icon, const QString &count, const QColor &tint, int side,
                    qreal devicePixelRatio)
{
    const QSize pixels(int(std::ceil(side * devicePixelRatio)), int(std::ceil(side * devicePixelRatio)));
    // With a count the icon keeps to the upper left, so that the badge
    // covers no more than its lower right corner.
    const qreal iconSide = count.isEmpty() ? side : std::round(side * badgedIconShare);
    QImage image = withHalo(iconInk(icon, tint, iconSide, pixels, devicePixelRatio), tint, devicePixelRatio);
    if (count.isEmpty())
        return image;

    // The badge: a pill at the lower right corner, as wide as its digits
    // need and never wider than the square; longer counts in narrower
    // digits.
    QFont badgeFont = QGuiApplication::font();
    badgeFont.setWeight(QFont::Bold);
    const qreal badgeHeight = std::round(side * badgeHeightShare);
    qreal fontSize = std::round(side * badgeFontShare);
    badgeFont.setPixelSize(int(fontSize));
    if (count.size() > 1)
        badgeFont.setStretch(QFont::Condensed);
    const qreal inset = std::max<qreal>(1.5, badgeHeight / 6);
    while (fontSize > 6 && QFontMetricsF(badgeFont).horizontalAdvance(count) + 2 * inset > side) {
        fontSize -= 1;
        badgeFont.setPixelSize(int(fontSize));
    }
    const qreal textWidth = QFontMetricsF(badgeFont).horizontalAdvance(count);
    const qreal badgeWidth = std::min<qreal>(side, std::max(badgeHeight, std::ceil(textWidth + 2 * inset)));
    const QRectF badge(side - badgeWidth, side - badgeHeight, badgeWidth, badgeHeight);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The icon cleared around the badge, so that the two never merge.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::SolidPattern);
    const qreal gap = 1;
    painter.drawRoundedRect(badge.adjusted(-gap, -gap, gap, gap), badgeHeight / 2 + gap, badgeHeight / 2 + gap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setBrush(ColorPair::parseHex(VarnoColor::danger().light()));
    painter.drawRoundedRect(badge, badgeHeight / 2, badgeHeight / 2);
    painter.setFont(badgeFont);
    painter.setPen(VarnoColor::white().resolved());
    painter.drawText(badge, Qt::AlignCenter, count);
    return image;
}

const QList<int> &traySides()
{
    static const QList<int> sides{16, 22, 24, 32, 48, 64};
    return sides;
}

} // namespace MenuBarLabel

TrayHost::TrayHost(AppModel *model, PanelFactory makePanel, bool useTray, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_makePanel(std::move(makePanel))
{
    if (useTray) {
        m_tray = new QSystemTrayIcon(this);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                showPanel();
        });
        // A notification the desktop could not show becomes the tray's
        // message (without a tray it is only logged).
        const QPointer<TrayHost> host = this;
        UserNotifications::setFallback(
            [host](const UNNotificationRequest &request, const QString &, bool serverReadsMarkup) {
                if (host)
                    host->showFallback(request, serverReadsMarkup);
            });
        askHowTrayShowsMessages();
    }
    if (m_model)
        connect(m_model, &AppModel::appsChanged, this, &TrayHost::refreshLabel);
    connect(&Appearance::instance(), &Appearance::changed, this, &TrayHost::refreshLabel);
    refreshLabel();
    if (m_tray) {
        m_tray->show();
        nameTrayWindow();
    }
}

TrayHost::~TrayHost()
{
    if (m_tray)
        UserNotifications::setFallback(nullptr);
    delete m_panel.data();
}

bool TrayHost::trayAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QWidget *TrayHost::panel()
{
    if (!m_panel && m_makePanel) {
        QWidget *panel = m_makePanel();
        if (m_tray) {
            panel->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
            // A popup is no window of the app to a screen reader unless it
            // is announced as one.
            WindowAccessibility::announcePopup(panel);
        } else {
            panel->setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
            panel->setWindowTitle(QStringLiteral("VARNO"));
            // A window of its own closes as the others do: Escape, as a
            // popup beside a tray does, and Close Window's keys.
            VARNOCommands::addCloseWindowKeys(panel);
            auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), panel);
            escape->setContext(Qt::WindowShortcut);
            connect(escape, &QShortcut::activated, panel, &QWidget::close);
        }
        panel->setAccessibleName(QStringLiteral("VARNO"));
        m_panel = panel;
    }
    return m_panel;
}

void TrayHost::showPanel(bool takeKeyboard)
{
    QWidget *shown = panel();
    if (!shown)
        return;
    const bool opening = !shown->isVisible();
    if (takeKeyboard && !m_unshownMessage.isEmpty()) {
        // The panel tells what the message told.
        m_unshownMessage.clear();
        refreshLabel();
    }
    // A menu whose item was chosen through assistive technology stays open,
    // and while it shows it keeps the keyboard: the panel would show without
    // ever becoming the active window, and Tab would reach none of its
    // controls. A chosen command ends the menus, as a click on its item does.
    for (QWidget *popup = QApplication::activePopupWidget(); popup && popup != shown;) {
        popup->close();
        QWidget *next = QApplication::activePopupWidget();
        if (next == popup)
            break;
        popup = next;
    }
    shown->adjustSize();
    if (m_tray) {
        placePopup(shown);
    } else if (!m_placed) {
        // Where a tray would be: the top right corner of the screen.
        m_placed = true;
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect available = screen->availableGeometry();
            shown->move(available.right() - shown->width() - 16, available.top() + 16);
        }
    }
    // Shown by the app on its own, the window system is asked not to make
    // it the active window, and nothing raises or activates it.
    shown->setAttribute(Qt::WA_ShowWithoutActivating, !takeKeyboard);
    // Qt passes the attribute on to the window once and never takes it back.
    if (QWindow *window = shown->windowHandle())
        window->setProperty("_q_showWithoutActivating", !takeKeyboard);
    shown->show();
    if (takeKeyboard) {
        shown->raise();
        shown->activateWindow();
    }
    // An opened panel is read from its top: its first control has the focus
    // (the panel's own focus, until the person goes to it).
    QWidget *focused = shown->focusWidget();
    if (opening || !FocusChain::isTabStop(focused)) {
        if (QWidget *first = FocusChain::first(shown))
            first->setFocus(takeKeyboard ? Qt::ActiveWindowFocusReason : Qt::OtherFocusReason);
    }
}

void TrayHost::setContextMenu(QMenu *menu)
{
    if (m_tray)
        m_tray->setContextMenu(menu);
}

void TrayHost::setMessageSinkForTesting(MessageSink sink)
{
    m_messageSink = std::move(sink);
}

void TrayHost::setTrayMessagesForTesting(TrayMessages messages)
{
    m_messages = messages;
    m_messagesFixed = true;
}

void TrayHost::askHowTrayShowsMessages()
{
    // Qt makes its tray a status-notifier item when a status-notifier host
    // is registered with the watcher, and an XEmbed icon otherwise; the same
    // question, asked without starting a watcher that is not running.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        m_messages = TrayMessages::ownBalloon;
        return;
    }
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                                      QStringLiteral("/StatusNotifierWatcher"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    ask << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("IsStatusNotifierHostRegistered");
    ask.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask, kStatusNotifierAnswerMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *finished;
        if (m_messagesFixed)
            return;
        const bool hosted = !reply.isError() && reply.value().variant().toBool();
        m_messages = hosted ? TrayMessages::notificationServer : TrayMessages::ownBalloon;
    });
}

void TrayHost::showFallback(const UNNotificationRequest &request, bool serverReadsMarkup)
{
    if (m_messages == TrayMessages::notificationServer) {
        // A status-notifier tray hands its messages to the notification
        // server that just failed to show this one (and shows a stock icon
        // in the app's place meanwhile): the message waits in the tooltip.
        m_unshownMessage = request.content.body.isEmpty()
            ? request.content.title
            : QStringLiteral("%1\n%2").arg(request.content.title, request.content.body);
        refreshLabel();
        return;
    }
    // Names from the library show as written: escaped only for a server
    // that reads markup in a body. Qt's own balloon shows text as it is, and
    // a summary is never read as markup.
    Q_UNUSED(serverReadsMarkup)
    showMessage(request.content.title, request.content.body);
}

void TrayHost::showMessage(const QString &title, const QString &body)
{
    if (m_messageSink)
        m_messageSink(title, body);
    else if (m_tray)
        m_tray->showMessage(title, body);
}

void TrayHost::placePopup(QWidget *popup) const
{
    QRect anchor = m_tray->geometry();
    if (!anchor.isValid())
        anchor = QRect(QCursor::pos(), QSize(1, 1));
    QScreen *screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    const QSize size = popup->sizeHint().expandedTo(popup->minimumSize());
    // Below a tray at the top of the screen, above one at the bottom.
    const bool trayAtTop = anchor.center().y() < available.center().y();
    int x = anchor.center().x() - size.width() / 2;
    int y = trayAtTop ? anchor.bottom() + 4 : anchor.top() - 4 - size.height();
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() - size.width()));
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() - size.height()));
    popup->move(x, y);
}

QImage TrayHost::labelImage() const
{
    const QColor tint = QApplication::palette().color(QPalette::WindowText);
    const QString count = m_model ? MenuBarLabel::countText(*m_model) : QString();
    qreal ratio = 1.0;
    if (QScreen *screen = QGuiApplication::primaryScreen())
        ratio = screen->devicePixelRatio();
    return MenuBarLabel::render(MenuBarLabel::templateIcon(), count, tint, ratio);
}

QIcon TrayHost::trayIconImage() const
{
    const QColor tint = QApplication::palette().color(QPalette::WindowText);
    const QString count = m_model ? MenuBarLabel::countText(*m_model) : QString();
    const auto icon = MenuBarLabel::templateIcon();
    QIcon made;
    for (const int side : MenuBarLabel::traySides())
        made.addPixmap(QPixmap::fromImage(MenuBarLabel::renderSquare(icon, count, tint, side)));
    return made;
}

QString TrayHost::trayToolTip() const
{
    const QString label = m_model ? MenuBarLabel::toolTip(*m_model) : QStringLiteral("VARNO Workshop");
    return m_unshownMessage.isEmpty() ? label : label + QLatin1Char('\n') + m_unshownMessage;
}

void TrayHost::refreshLabel()
{
    if (!m_tray)
        return;
    m_tray->setIcon(trayIconImage());
    m_tray->setToolTip(trayToolTip());
    nameTrayWindow();
}

void TrayHost::nameTrayWindow()
{
    // An XEmbed tray's icon is a small window of Qt's own ("QSystemTrayIconSys",
    // made when the icon first shows): named as the label is, count and all,
    // for a screen reader.
    const QString name = m_model ? MenuBarLabel::toolTip(*m_model) : QStringLiteral("VARNO Workshop");
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String("QSystemTrayIconSys"))
            window->setAccessibleName(name);
    }
}
