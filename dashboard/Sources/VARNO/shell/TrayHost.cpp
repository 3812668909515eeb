#include "shell/TrayHost.h"

#include "kit/AccessibleText.h"
#include "kit/ColorPair.h"
#include "kit/FocusChain.h"
#include "kit/VarnoColor.h"
#include "kit/WindowAccessibility.h"
#include "model/AppModel.h"
#include "platform/Appearance.h"
#include "platform/ResourceLocator.h"
#include "platform/UserNotifications.h"
#include "shell/MainMenu.h"
#include "shell/TrayBalloon.h"
#include "shell/TrayItemTitle.h"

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

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// How long the session bus may take to say whether a status-notifier host is there.
constexpr int kStatusNotifierAnswerMs = 5000;
// How long the tray's own balloon shows.
constexpr int kBalloonMs = 10000;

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

namespace {

QFont withPixelSize(QFont font, int size)
{
    font.setPixelSize(size);
    return font;
}

// The ink of the figures drawn in `font`, from their baseline origin.
QRectF figureInk(const QFont &font, const QString &text)
{
    return QFontMetricsF(font).tightBoundingRect(text);
}

// `font` at the pixel size whose figures are at most `height` tall (and at
// least 5 px).
QFont withFigureHeight(QFont font, int height)
{
    static const QString figures = QStringLiteral("0123456789");
    font.setPixelSize(100);
    const qreal perPixel = figureInk(font, figures).height() / 100;
    int size = std::max(5, int(std::lround(height / std::max<qreal>(perPixel, 0.1))));
    font.setPixelSize(size);
    while (size > 5 && std::lround(figureInk(font, figures).height()) > height)
        font.setPixelSize(--size);
    while (std::lround(QFontMetricsF(withPixelSize(font, size + 1)).tightBoundingRect(figures).height()) <= height)
        font.setPixelSize(++size);
    return font;
}

// Figures of the app's own for digits too small for a font: a face's
// strokes there are as wide as its counters, so that a 6 closes into an 8
// and a 0 into a blot. Each is 4 pixels wide and 7 tall, one pixel per
// stroke, with its counters and openings a pixel or more across.
constexpr int pixelFigureWidth = 4;
constexpr std::array<std::array<const char *, pixelFigureHeight>, 10> pixelFigures{{
    {".##.", "#..#", "#..#", "#..#", "#..#", "#..#", ".##."}, // 0
    {"..#.", ".##.", "..#.", "..#.", "..#.", "..#.", ".###"}, // 1
    {".##.", "#..#", "...#", "..#.", ".#..", "#...", "####"}, // 2
    {"###.", "...#", "...#", ".##.", "...#", "...#", "###."}, // 3
    {"#..#", "#..#", "#..#", "####", "...#", "...#", "...#"}, // 4
    {"####", "#...", "###.", "...#", "...#", "#..#", ".##."}, // 5
    {".##.", "#...", "#...", "###.", "#..#", "#..#", ".##."}, // 6
    {"####", "...#", "...#", "..#.", "..#.", ".#..", ".#.."}, // 7
    {".##.", "#..#", "#..#", ".##.", "#..#", "#..#", ".##."}, // 8
    {".##.", "#..#", "#..#", ".###", "...#", "...#", ".##."}, // 9
}};

// The width of `count` in the figures above, `gap` clear pixels between two.
int pixelFiguresWidth(const QString &count, int gap)
{
    return int(count.size()) * (pixelFigureWidth + gap) - gap;
}

// `count` in the figures above, opaque in `mask` from `topLeft`, `gap` clear
// pixels between two.
void drawPixelFigures(QImage &mask, const QString &count, const QPoint &topLeft, int gap)
{
    int x = topLeft.x();
    for (const QChar digit : count) {
        const int value = digit.digitValue();
        if (value >= 0) {
            for (int row = 0; row < pixelFigureHeight; ++row) {
                for (int column = 0; column < pixelFigureWidth; ++column) {
                    const QPoint at(x + column, topLeft.y() + row);
                    if (pixelFigures[value][row][column] == '#' && mask.rect().contains(at))
                        mask.scanLine(at.y())[at.x()] = 255;
                }
            }
        }
        x += pixelFigureWidth + gap;
    }
}

// The whole pixels a figure drawn in `font` from the origin (0, 0) inks, as
// the badge shows them: where `wholePixels`, the pixels at least half
// covered. Measured on the figure drawn, since a face's metrics may give a
// box wider than its ink.
QRect figurePixels(const QFont &font, QChar figure, bool wholePixels)
{
    const int reach = std::max(8, font.pixelSize() * 2);
    QImage scratch(QSize(reach * 2, reach * 2), QImage::Format_Alpha8);
    scratch.fill(0);
    {
        QPainter painter(&scratch);
        painter.setFont(font);
        painter.setPen(VarnoColor::white().resolved());
        painter.drawText(QPoint(reach, reach), QString(figure));
    }
    QRect inked;
    for (int y = 0; y < scratch.height(); ++y) {
        const uchar *coverage = scratch.constScanLine(y);
        for (int x = 0; x < scratch.width(); ++x) {
            if (wholePixels ? coverage[x] >= 128 : coverage[x] > 0)
                inked |= QRect(x - reach, y - reach, 1, 1);
        }
    }
    return inked;
}

// Where each figure of `count` drawn in `font` stands, from the left edge of
// the first one's ink: side by side, `gap` clear pixels between one's ink
// and the next one's. `inked` gets the box of all their ink, from the first
// one's left edge and the baseline.
QList<int> figureOrigins(const QFont &font, const QString &count, int gap, bool wholePixels, QRect *inked)
{
    QList<int> origins;
    int cursor = 0;
    QRect all;
    for (const QChar figure : count) {
        const QRect ink = figurePixels(font, figure, wholePixels);
        origins.append(cursor - ink.left());
        all |= ink.translated(cursor - ink.left(), 0);
        cursor += ink.width() + gap;
    }
    *inked = all;
    return origins;
}

} // namespace

QImage renderSquare(const std::optional<QImage> &icon, const QString &count, const QColor &tint, int side,
                    qreal devicePixelRatio, bool withDigits)
{
    const QSize pixels(int(std::ceil(side * devicePixelRatio)), int(std::ceil(side * devicePixelRatio)));
    QImage image = withHalo(iconInk(icon, tint, side, pixels, devicePixelRatio), tint, devicePixelRatio);
    if (count.isEmpty())
        return image;

    // The badge is laid out in device pixels, so that its edges and the
    // digits' origin fall on whole pixels.
    const int square = pixels.width();
    const int digitHeight = std::max(5, int(std::lround(side * badgeDigitShare * devicePixelRatio)));
    // (The pixel figures are taller than the digits of a square under 16 px
    // would be: the badge keeps a pixel above and below them.)
    const int badgeHeight = std::max({digitHeight + 2, digitHeight < smallestFaceDigitPixels ? pixelFigureHeight + 2 : 0,
                                      int(std::lround(side * badgeHeightShare * devicePixelRatio))});
    // The figures: the app's own pixel figures where a face's would be too
    // small to read, else the face's in bold, each on a whole pixel with
    // clear pixels between two so that they never run together.
    const qreal pixel = std::max<qreal>(1, std::round(devicePixelRatio));
    const bool severalDigits = withDigits && count.size() > 1;
    // Two clear device pixels between two figures where the count fits the
    // square so; else (three digits in a small square) one, which stays
    // clear as the figures stand on whole pixels there.
    const bool onWholePixels = digitHeight < smoothDigitPixels;
    const int roomyGap = std::max(figureGapPixels, int(pixel));
    const int tightGap = onWholePixels ? 1 : roomyGap;
    const auto pixelFiguresGap = [&count, square, roomyGap]() -> std::optional<int> {
        for (const int gap : {roomyGap, 1}) {
            if (pixelFiguresWidth(count, gap) + 2 <= square)
                return gap;
        }
        return std::nullopt;
    };
    bool ownFigures = !withDigits || digitHeight < smallestFaceDigitPixels;
    QFont badgeFont = QGuiApplication::font();
    badgeFont.setWeight(QFont::Bold);
    badgeFont.setHintingPreference(QFont::PreferFullHinting);
    badgeFont = withFigureHeight(badgeFont, digitHeight);
    int gap = roomyGap;
    QRect inked;
    QList<int> origins;
    if (!ownFigures) {
        // As wide as the digits need, never wider than the square, so that
        // the icon still shows beside two digits: a longer count's figures
        // stand closer, then are made smaller until they fit; where they
        // would be smaller than the pixel figures, those stand in for them.
        origins = figureOrigins(badgeFont, count, gap, onWholePixels, &inked);
        if (inked.width() + 2 > square && tightGap != gap) {
            gap = tightGap;
            origins = figureOrigins(badgeFont, count, gap, onWholePixels, &inked);
        }
        while (badgeFont.pixelSize() > 5 && inked.width() + 2 > square) {
            badgeFont.setPixelSize(badgeFont.pixelSize() - 1);
            origins = figureOrigins(badgeFont, count, gap, onWholePixels, &inked);
        }
        ownFigures = onWholePixels && inked.height() < pixelFigureHeight && pixelFiguresGap().has_value();
    }
    // Where even the pixel figures do not fit the square (three of them
    // under 16 px), the badge shows without digits: the tooltip and the
    // tray item's title carry the count.
    bool digitsFit = true;
    int inkWidth = inked.width();
    if (ownFigures) {
        const std::optional<int> figuresGap = withDigits ? pixelFiguresGap() : std::nullopt;
        digitsFit = figuresGap.has_value();
        gap = figuresGap.value_or(1);
        inkWidth = digitsFit ? pixelFiguresWidth(count, gap) : 0;
    }
    const int margin = severalDigits ? int(pixel) : std::max(2, int(std::lround(badgeHeight * 0.15)));
    const int badgeWidth = std::min(square, std::max(badgeHeight, inkWidth + 2 * margin));
    const QRect badge(square - badgeWidth, square - badgeHeight, badgeWidth, badgeHeight);

    image.setDevicePixelRatio(1);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The icon cleared around the badge, so that the two never merge.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::SolidPattern);
        // A disc round one digit; round the corners only of a wider badge,
        // whose digits reach nearer its ends.
        const qreal radius = severalDigits ? std::round(badgeHeight * 0.3) : badgeHeight / 2.0;
        const QRectF around = QRectF(badge).adjusted(-pixel, -pixel, pixel, pixel);
        painter.drawRoundedRect(around, radius + pixel, radius + pixel);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setBrush(ColorPair::parseHex(VarnoColor::danger().light()));
        painter.drawRoundedRect(QRectF(badge), radius, radius);
    }

    // The digits, their ink centred in the badge from a whole-pixel origin.
    QImage digits(image.size(), QImage::Format_Alpha8);
    digits.fill(0);
    const QPointF centre = QRectF(badge).center();
    const int inkLeft = int(std::lround(centre.x() - inkWidth / 2.0));
    if (ownFigures) {
        if (digitsFit)
            drawPixelFigures(digits, count, QPoint(inkLeft, int(std::lround(centre.y() - pixelFigureHeight / 2.0))), gap);
    } else {
        // Each figure on its own, as figureOrigins() measured it: where two
        // figures' faint edges meet in the clear pixels between them, the two
        // drawn over each other would reach more than half of a pixel that
        // neither covers half of.
        const int baseline = int(std::lround(centre.y() - (inked.top() + inked.height() / 2.0)));
        QImage figure(digits.size(), QImage::Format_Alpha8);
        for (qsizetype index = 0; index < count.size(); ++index) {
            figure.fill(0);
            {
                QPainter painter(&figure);
                painter.setFont(badgeFont);
                // An alpha mask: only the pen's opacity counts, not its colour.
                painter.setPen(VarnoColor::white().resolved());
                painter.drawText(QPoint(inkLeft + origins.at(index), baseline), QString(count.at(index)));
            }
            for (int y = 0; y < digits.height(); ++y) {
                const uchar *from = figure.constScanLine(y);
                uchar *to = digits.scanLine(y);
                for (int x = 0; x < digits.width(); ++x) {
                    const uchar alpha = onWholePixels ? (from[x] >= 128 ? 255 : 0) : from[x];
                    to[x] = std::max(to[x], alpha);
                }
            }
        }
    }
    // Small digits on whole pixels: each pixel of their ink opaque or clear.
    const QRgb white = VarnoColor::white().resolved().rgb();
    QImage glyphs(image.size(), QImage::Format_ARGB32_Premultiplied);
    glyphs.fill(Qt::transparent);
    for (int y = badge.top(); y <= badge.bottom(); ++y) {
        const uchar *coverage = digits.constScanLine(y);
        auto *out = reinterpret_cast<QRgb *>(glyphs.scanLine(y));
        for (int x = badge.left(); x <= badge.right(); ++x) {
            int alpha = coverage[x];
            if (onWholePixels)
                alpha = alpha >= 128 ? 255 : 0;
            out[x] = qPremultiply(qRgba(qRed(white), qGreen(white), qBlue(white), alpha));
        }
    }
    {
        QPainter painter(&image);
        painter.drawImage(QPoint(0, 0), glyphs);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

const QList<int> &traySides()
{
    // Every whole size from 12 px to 24, where panels draw a tray's icons, so
    // that a tray asking for the size it draws gets an image drawn for it: a
    // count scaled from another size blurs its one-pixel strokes and gaps,
    // so that "16" reads as "18". (A status-notifier host that picks the
    // largest image and scales it to its own size gets one whose badge has
    // no digits: statusNotifierPictures().)
    static const QList<int> sides = [] {
        QList<int> all;
        for (int side = 12; side <= 24; ++side)
            all.append(side);
        all << 32 << 48 << 64;
        return all;
    }();
    return sides;
}

QList<QImage> statusNotifierPictures(const std::optional<QImage> &icon, const QString &count, const QColor &tint)
{
    const QList<int> &sides = traySides();
    const int largest = *std::max_element(sides.cbegin(), sides.cend());
    QList<QImage> pictures;
    for (const int side : sides)
        pictures.append(renderSquare(icon, count, tint, side, 1.0, side != largest));
    return pictures;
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
        // A status-notifier tray names the item by its title: the label,
        // count and all, as the tooltip tells it.
        m_itemTitle = TrayItemTitle::install(trayLabelText());
        if (m_itemTitle)
            m_itemTitle->setPictures(statusNotifierPictures());
    }
}

TrayHost::~TrayHost()
{
    if (m_tray)
        UserNotifications::setFallback(nullptr);
    delete m_balloon.data();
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
        AccessibleText::setName(panel, QStringLiteral("VARNO"));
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
        m_unshownMessageCount = m_model ? m_model->libraryCounts().outdated : 0;
        refreshLabel();
        return;
    }
    // Names from the library show as written: escaped only for a server
    // that reads markup in a body. The tray's own balloon shows text as it
    // is, and a summary is never read as markup.
    Q_UNUSED(serverReadsMarkup)
    showMessage(request.content.title, request.content.body);
}

void TrayHost::showMessage(const QString &title, const QString &body)
{
    if (m_messageSink) {
        m_messageSink(title, body);
        return;
    }
    if (!m_tray)
        return;
    // Qt's balloon for an XEmbed tray keeps its stock colours in either
    // appearance and leaves its close button blank: the balloon is the
    // app's own, one at a time.
    delete m_balloon.data();
    m_balloon = new TrayBalloon(title, body);
    QRect anchor = m_tray->geometry();
    if (!anchor.isValid())
        anchor = QRect(QCursor::pos(), QSize(1, 1));
    m_balloon->showBeside(anchor, kBalloonMs);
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

QList<QImage> TrayHost::statusNotifierPictures() const
{
    const QColor tint = QApplication::palette().color(QPalette::WindowText);
    const QString count = m_model ? MenuBarLabel::countText(*m_model) : QString();
    return MenuBarLabel::statusNotifierPictures(MenuBarLabel::templateIcon(), count, tint);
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
    // A message that told of another outdated count is no longer true.
    if (!m_unshownMessage.isEmpty() && m_model && m_model->libraryCounts().outdated != m_unshownMessageCount)
        m_unshownMessage.clear();
    // The item's own pictures first: the tray reads them when Qt tells it
    // of the new icon.
    if (m_itemTitle)
        m_itemTitle->setPictures(statusNotifierPictures());
    m_tray->setIcon(trayIconImage());
    m_tray->setToolTip(trayToolTip());
    nameTrayWindow();
}

QString TrayHost::trayLabelText() const
{
    return m_model ? MenuBarLabel::toolTip(*m_model) : QStringLiteral("VARNO Workshop");
}

void TrayHost::nameTrayWindow()
{
    // An XEmbed tray's icon is a small window of Qt's own ("QSystemTrayIconSys",
    // made when the icon first shows): named as the label is, count and all,
    // in the app's accessibility tree. The tray itself never reaches that
    // name: Qt does not tell it where the window's accessible object is.
    const QString name = trayLabelText();
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String("QSystemTrayIconSys"))
            AccessibleText::setName(window, name);
    }
    if (m_itemTitle)
        m_itemTitle->setTitle(name);
}
