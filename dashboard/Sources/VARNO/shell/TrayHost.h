#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class AppModel;
class QIcon;
class QMenu;
class QSystemTrayIcon;
class QWidget;
class TrayBalloon;
class TrayItemTitle;
struct UNNotificationRequest;

// The menu-bar extra's label: the template icon "MenuBarIconTemplate" tinted
// to the text colour in an 18 x 18 frame (the character U+1F9AB in its place
// when the image is missing), then, 3 px on, the number of outdated apps in
// 12 px semibold when there are any; all of it ringed by a 1 px halo that
// stands out where the tray bar's colour hides the tint.
namespace MenuBarLabel {

constexpr int iconSide = 18;
constexpr int spacing = 3;
constexpr int countPixelSize = 12;
// The ring around the ink, in the opposite lightness to the tint.
constexpr qreal haloWidth = 1;

QString fallbackGlyph();
// The outdated count as a plain integer, or "" when nothing is outdated.
QString countText(const AppModel &model);
std::optional<QImage> templateIcon();
// The label drawn at `devicePixelRatio`, in the tint ringed by its halo; its
// logical height is iconSide.
QImage render(const std::optional<QImage> &icon, const QString &count, const QColor &tint, qreal devicePixelRatio = 1.0);
// The halo's colour for a tint: the app's dark background behind a light
// tint, its light background behind a dark one.
QColor haloFor(const QColor &tint);

// The label in a tray's square slot (Linux trays give an icon about 22 px
// square, and would shrink the label above to fit): the icon fills the
// square, ringed by its halo; with a count, the count sits in a badge at the
// lower right corner, in bold digits near half the square tall (white on the
// danger red), the icon cleared around it, two clear pixels or more between
// two digits. Where the digits are small (at 1x in a tray's slot) they stand
// on whole pixels, opaque or clear, so that a thin stem never blurs into the
// red; where they would be too small for a face's counters to stay open (a
// 16 px slot at 1x), they are pixel figures of the app's own, 7 px tall.
// With `withDigits` false the badge is a disc without digits, at any size.
QImage renderSquare(const std::optional<QImage> &icon, const QString &count, const QColor &tint, int side,
                    qreal devicePixelRatio = 1.0, bool withDigits = true);
// The badge's share of the square's height, and its digits' height (the
// ink of a figure) as a share of the square.
constexpr qreal badgeHeightShare = 0.6;
constexpr qreal badgeDigitShare = 0.45;
// Digits drawn this many device pixels tall or taller keep their smooth
// edges; smaller ones stand on whole pixels.
constexpr int smoothDigitPixels = 16;
// Digits shorter than this many device pixels are drawn in the pixel
// figures, this many pixels tall, rather than in a face.
constexpr int smallestFaceDigitPixels = 9;
constexpr int pixelFigureHeight = 7;
// The clear device pixels between two figures of the count (one between the
// pixel figures of a three-digit count in 16 px, where no more fit).
constexpr int figureGapPixels = 2;
// The sides the tray's icon is drawn at, for the tray to choose from: each
// whole size a panel may draw it at up to 24 px, then 32, 48 and 64.
const QList<int> &traySides();
// The pictures of the status-notifier item, one at each of traySides(): the
// square label drawn at that size, but for the largest, whose badge shows
// no digits. A host that scales (the xfce4 panel's tray takes the largest
// picture and scales it to its own icon size, 64 px to 16) would blur the
// digits of that one into another number, "16" into "18"; a host that
// takes the picture of its own size gets the digits drawn for it. The
// item's title and tooltip carry the count either way.
QList<QImage> statusNotifierPictures(const std::optional<QImage> &icon, const QString &count, const QColor &tint);
// "VARNO Workshop", and the outdated count when there is one.
QString toolTip(const AppModel &model);

} // namespace MenuBarLabel

// How the tray shows its messages. A desktop that hosts status-notifier items
// gets the tray as one, and Qt hands the tray's messages to the desktop's
// notification server, which may read markup in a body; an XEmbed tray shows
// them in a balloon of the app's own (TrayBalloon), which shows a body as text.
enum class TrayMessages { ownBalloon, notificationServer };

// Hosts the menu-bar panel. With a system tray, the label is the tray icon and
// a click opens the panel as a frameless popup beside it. Without one (and
// under tests) the panel is a small tool window, shown at start and reachable
// again by starting the app once more.
class TrayHost : public QObject {
    Q_OBJECT

public:
    using PanelFactory = std::function<QWidget *()>;

    TrayHost(AppModel *model, PanelFactory makePanel, bool useTray, QObject *parent = nullptr);
    ~TrayHost() override;

    static bool trayAvailable();

    bool hasTray() const { return m_tray != nullptr; }
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    // The panel, made on first use.
    QWidget *panel();
    // Shows the panel, the active window with its first control focused. A
    // panel the app shows on its own (at launch) takes no keyboard from the
    // window the person is in: `takeKeyboard` false shows it behind.
    void showPanel(bool takeKeyboard = true);
    // The tray's context menu (Open Workshop, Quit VARNO), when there is a tray.
    void setContextMenu(QMenu *menu);

    // The label as it stands now, and the tray's icon: the label in the
    // tray's square slot, at each of traySides().
    QImage labelImage() const;
    QIcon trayIconImage() const;
    // The status-notifier item's pictures (MenuBarLabel::statusNotifierPictures).
    QList<QImage> statusNotifierPictures() const;
    void refreshLabel();

    // The tray's tooltip: "VARNO Workshop", the outdated count, and a
    // message no notification server showed, until the panel is opened, a
    // newer message replaces it or the outdated count changes (the message
    // told of the library as it was).
    QString trayToolTip() const;

    // How the tray shows its messages: asked of the session bus when the
    // tray is made (a notification server until it answers).
    TrayMessages trayMessages() const { return m_messages; }

    // Where the tray's messages go instead of the tray (tests); an empty
    // function restores the tray.
    using MessageSink = std::function<void(const QString &title, const QString &body)>;
    void setMessageSinkForTesting(MessageSink sink);
    // Fixes how the tray shows its messages, whatever the session bus says.
    void setTrayMessagesForTesting(TrayMessages messages);

private:
    void askHowTrayShowsMessages();
    // The label as words: "VARNO Workshop", and the outdated count.
    QString trayLabelText() const;
    // Names the tray's icon: the status-notifier item's title, which the
    // tray hands a screen reader, and the XEmbed icon's window in the app's
    // own accessibility tree (Qt embeds that window without telling the tray
    // where its accessible object is, so no tray reads that name).
    void nameTrayWindow();
    void placePopup(QWidget *popup) const;
    // A notification the desktop did not show, as the tray's message.
    void showFallback(const UNNotificationRequest &request, bool serverReadsMarkup);
    void showMessage(const QString &title, const QString &body);

    QPointer<AppModel> m_model;
    PanelFactory m_makePanel;
    QPointer<QWidget> m_panel;
    QSystemTrayIcon *m_tray = nullptr;
    QPointer<TrayBalloon> m_balloon;
    QPointer<TrayItemTitle> m_itemTitle;
    MessageSink m_messageSink;
    TrayMessages m_messages = TrayMessages::notificationServer;
    bool m_messagesFixed = false;
    bool m_placed = false;
    // A message that no notification server showed, kept in the tooltip,
    // and the outdated count when it came.
    QString m_unshownMessage;
    qsizetype m_unshownMessageCount = 0;
};
