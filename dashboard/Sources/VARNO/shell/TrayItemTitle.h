#pragma once

#include <QByteArray>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <optional>

// One picture of the item as the bus carries it, (iiay): its width, height
// and pixels, ARGB32 in network byte order.
struct TrayItemPicture {
    int width = 0;
    int height = 0;
    QByteArray pixels;

    static TrayItemPicture from(const QImage &image);
    friend bool operator==(const TrayItemPicture &, const TrayItemPicture &) = default;
};
// The item's pictures (D-Bus a(iiay)): its own, or where it has none Qt's
// value passed on as it is; and Qt's tooltip ((sa(iiay)ss)). The types of
// Qt's values are Qt's own.
struct TrayItemPictures {
    QVariant value;
    std::optional<QList<TrayItemPicture>> own;
};
struct TrayItemToolTip {
    QVariant value;
};
Q_DECLARE_METATYPE(TrayItemPicture)
Q_DECLARE_METATYPE(TrayItemPictures)
Q_DECLARE_METATYPE(TrayItemToolTip)

// The title of the tray's status-notifier item. Qt gives the item no title
// of its own: the item it puts on the session bus answers Title with the
// application's name (Qt 6.4, QStatusNotifierItemAdaptor::title()), and
// QSystemTrayIcon has nothing to set it, while a tray such as the xfce4
// panel names the item by its Title, which is what a screen reader reads of
// it. So the item's interface is answered by this adaptor instead: the
// title is the tray's own, and so are its pictures (IconPixmap) once the
// tray sets them; every other property, method and signal is Qt's item's,
// passed through as they are.
//
// install() finds Qt's item where Qt 6.4 puts it (the object at
// /StatusNotifierItem on the bus connection Qt opens for it, named after the
// process and the item's number) and puts this adaptor beside Qt's; where
// there is no such item (an XEmbed tray, no session bus) it does nothing and
// returns nullptr.
class TrayItemTitle : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_CLASSINFO("D-Bus Introspection",
                "<interface name=\"org.kde.StatusNotifierItem\">"
                "<property name=\"Category\" type=\"s\" access=\"read\"/>"
                "<property name=\"Id\" type=\"s\" access=\"read\"/>"
                "<property name=\"Title\" type=\"s\" access=\"read\"/>"
                "<property name=\"Status\" type=\"s\" access=\"read\"/>"
                "<property name=\"Menu\" type=\"o\" access=\"read\"/>"
                "<property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>"
                "<property name=\"IconName\" type=\"s\" access=\"read\"/>"
                "<property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
                "<property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>"
                "<property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
                "<property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>"
                "<property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
                "<property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>"
                "<property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>"
                "<method name=\"ContextMenu\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
                "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
                "<method name=\"Activate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
                "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
                "<method name=\"SecondaryActivate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
                "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
                "<method name=\"Scroll\"><arg name=\"delta\" type=\"i\" direction=\"in\"/>"
                "<arg name=\"orientation\" type=\"s\" direction=\"in\"/></method>"
                "<signal name=\"NewTitle\"/><signal name=\"NewIcon\"/><signal name=\"NewAttentionIcon\"/>"
                "<signal name=\"NewOverlayIcon\"/><signal name=\"NewMenu\"/><signal name=\"NewToolTip\"/>"
                "<signal name=\"NewStatus\"><arg name=\"status\" type=\"s\"/></signal>"
                "</interface>")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(TrayItemPictures IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ overlayIconName)
    Q_PROPERTY(TrayItemPictures OverlayIconPixmap READ overlayIconPixmap)
    Q_PROPERTY(QString AttentionIconName READ attentionIconName)
    Q_PROPERTY(TrayItemPictures AttentionIconPixmap READ attentionIconPixmap)
    Q_PROPERTY(QString AttentionMovieName READ attentionMovieName)
    Q_PROPERTY(TrayItemToolTip ToolTip READ toolTip)

public:
    // Puts the title in place on the tray's item, titled `title`; nullptr
    // where there is no status-notifier item of Qt's to title.
    static TrayItemTitle *install(const QString &title);

    // Changes the title and tells the tray (NewTitle).
    void setTitle(const QString &title);
    // The item's pictures from now on, in place of Qt's; a change is told
    // to the tray (NewIcon).
    void setPictures(const QList<QImage> &images);

    QString category() const { return passed("Category").toString(); }
    QString id() const { return passed("Id").toString(); }
    QString title() const { return m_title; }
    QString status() const { return passed("Status").toString(); }
    QDBusObjectPath menu() const { return passed("Menu").value<QDBusObjectPath>(); }
    bool itemIsMenu() const { return passed("ItemIsMenu").toBool(); }
    QString iconName() const { return passed("IconName").toString(); }
    TrayItemPictures iconPixmap() const { return {passed("IconPixmap"), m_pictures}; }
    QString overlayIconName() const { return passed("OverlayIconName").toString(); }
    TrayItemPictures overlayIconPixmap() const { return {passed("OverlayIconPixmap"), std::nullopt}; }
    QString attentionIconName() const { return passed("AttentionIconName").toString(); }
    TrayItemPictures attentionIconPixmap() const { return {passed("AttentionIconPixmap"), std::nullopt}; }
    QString attentionMovieName() const { return passed("AttentionMovieName").toString(); }
    TrayItemToolTip toolTip() const { return {passed("ToolTip")}; }

    // The item's D-Bus methods: D-Bus calls only an adaptor's public slots.
public Q_SLOTS:
    void Activate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString &orientation);
    void SecondaryActivate(int x, int y);

Q_SIGNALS:
    void NewAttentionIcon();
    void NewIcon();
    void NewOverlayIcon();
    void NewMenu();
    void NewStatus(const QString &status);
    void NewTitle();
    void NewToolTip();

private:
    TrayItemTitle(QObject *item, QDBusAbstractAdaptor *qtAdaptor, const QString &title);
    QVariant passed(const char *property) const;

    QPointer<QDBusAbstractAdaptor> m_qt;
    QString m_title;
    std::optional<QList<TrayItemPicture>> m_pictures;
};
