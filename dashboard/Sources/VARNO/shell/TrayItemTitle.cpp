#include "shell/TrayItemTitle.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QMetaClassInfo>
#include <QMetaObject>
#include <QRgb>

namespace {

const char *const itemInterface = "org.kde.StatusNotifierItem";
// Qt numbers the items of a process from 1, one for each it makes (asking
// whether there is a tray makes one too, which goes again at once).
constexpr int kItemNumbersLookedAt = 64;

bool answersItemInterface(const QObject *adaptor)
{
    const QMetaObject *meta = adaptor->metaObject();
    const int index = meta->indexOfClassInfo("D-Bus Interface");
    return index >= 0 && qstrcmp(meta->classInfo(index).value(), itemInterface) == 0;
}

// Qt's own types of the item's pictures and tooltip, by the names Qt
// registers them under; invalid where Qt has none.
QMetaType picturesType()
{
    return QMetaType::fromName("QXdgDBusImageVector");
}

QMetaType toolTipType()
{
    return QMetaType::fromName("QXdgDBusToolTipStruct");
}

// Qt's value (or an empty one of its type, from which the bus learns the
// signature) written as Qt writes it.
void writeAsQtDoes(QDBusArgument &argument, const QVariant &value, QMetaType type)
{
    argument.appendVariant(value.metaType() == type ? value : QVariant(type));
}

} // namespace

TrayItemPicture TrayItemPicture::from(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    TrayItemPicture picture;
    picture.width = argb.width();
    picture.height = argb.height();
    picture.pixels.reserve(qsizetype(argb.width()) * argb.height() * 4);
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb pixel = line[x];
            picture.pixels.append(char(qAlpha(pixel)));
            picture.pixels.append(char(qRed(pixel)));
            picture.pixels.append(char(qGreen(pixel)));
            picture.pixels.append(char(qBlue(pixel)));
        }
    }
    return picture;
}

QDBusArgument &operator<<(QDBusArgument &argument, const TrayItemPicture &picture)
{
    argument.beginStructure();
    argument << picture.width << picture.height << picture.pixels;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, TrayItemPicture &picture)
{
    argument.beginStructure();
    argument >> picture.width >> picture.height >> picture.pixels;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const TrayItemPictures &pictures)
{
    if (!pictures.own) {
        writeAsQtDoes(argument, pictures.value, picturesType());
        return argument;
    }
    argument.beginArray(QMetaType::fromType<TrayItemPicture>());
    for (const TrayItemPicture &picture : *pictures.own)
        argument << picture;
    argument.endArray();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, TrayItemPictures &)
{
    return argument; // the item's values are only ever written
}

QDBusArgument &operator<<(QDBusArgument &argument, const TrayItemToolTip &toolTip)
{
    writeAsQtDoes(argument, toolTip.value, toolTipType());
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, TrayItemToolTip &)
{
    return argument;
}

TrayItemTitle *TrayItemTitle::install(const QString &title)
{
    // Without Qt's types of the item's pictures and tooltip there is no
    // item of Qt's to pass them on from.
    if (!picturesType().isValid() || !toolTipType().isValid())
        return nullptr;
    static const bool registered = [] {
        qDBusRegisterMetaType<TrayItemPicture>();
        qDBusRegisterMetaType<TrayItemPictures>();
        qDBusRegisterMetaType<TrayItemToolTip>();
        return true;
    }();
    Q_UNUSED(registered)
    const qint64 pid = QCoreApplication::applicationPid();
    for (int number = 1; number <= kItemNumbersLookedAt; ++number) {
        const QDBusConnection connection(QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(pid).arg(number));
        if (!connection.isConnected())
            continue;
        QObject *item = connection.objectRegisteredAt(QStringLiteral("/StatusNotifierItem"));
        if (!item)
            continue;
        QDBusAbstractAdaptor *qtAdaptor = nullptr;
        for (QObject *child : item->children()) {
            if (auto *installed = qobject_cast<TrayItemTitle *>(child)) {
                installed->setTitle(title);
                return installed;
            }
            if (auto *adaptor = qobject_cast<QDBusAbstractAdaptor *>(child); adaptor && answersItemInterface(adaptor))
                qtAdaptor = adaptor;
        }
        if (!qtAdaptor)
            continue;
        auto *titled = new TrayItemTitle(item, qtAdaptor, title);
        // Qt's bus answers an interface with the adaptor of the object made
        // last for it, once it has gone through the object's adaptors, which
        // it does on the next turn of the event loop: it goes through them
        // now, so that no tray reads Qt's title meanwhile. A tray that read
        // it already reads again on NewTitle.
        for (QObject *child : item->children()) {
            if (qstrcmp(child->metaObject()->className(), "QDBusAdaptorConnector") == 0)
                QMetaObject::invokeMethod(child, "polish", Qt::DirectConnection);
        }
        Q_EMIT titled->NewTitle();
        return titled;
    }
    return nullptr;
}

TrayItemTitle::TrayItemTitle(QObject *item, QDBusAbstractAdaptor *qtAdaptor, const QString &title)
    : QDBusAbstractAdaptor(item)
    , m_qt(qtAdaptor)
    , m_title(title)
{
    // Qt's item tells its changes through its own adaptor, whose signals no
    // longer reach the bus: they go on through this one. Qt installs no
    // header for its adaptor's class, so its signals are named by their
    // signatures.
    connect(qtAdaptor, SIGNAL(NewAttentionIcon()), this, SIGNAL(NewAttentionIcon()));
    connect(qtAdaptor, SIGNAL(NewIcon()), this, SIGNAL(NewIcon()));
    connect(qtAdaptor, SIGNAL(NewOverlayIcon()), this, SIGNAL(NewOverlayIcon()));
    connect(qtAdaptor, SIGNAL(NewMenu()), this, SIGNAL(NewMenu()));
    connect(qtAdaptor, SIGNAL(NewStatus(QString)), this, SIGNAL(NewStatus(QString)));
    connect(qtAdaptor, SIGNAL(NewTitle()), this, SIGNAL(NewTitle()));
    connect(qtAdaptor, SIGNAL(NewToolTip()), this, SIGNAL(NewToolTip()));
}

void TrayItemTitle::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT NewTitle();
}

void TrayItemTitle::setPictures(const QList<QImage> &images)
{
    QList<TrayItemPicture> pictures;
    for (const QImage &image : images)
        pictures.append(TrayItemPicture::from(image));
    if (m_pictures == pictures)
        return;
    m_pictures = std::move(pictures);
    Q_EMIT NewIcon();
}

QVariant TrayItemTitle::passed(const char *property) const
{
    return m_qt ? m_qt->property(property) : QVariant();
}

void TrayItemTitle::Activate(int x, int y)
{
    if (m_qt)
        QMetaObject::invokeMethod(m_qt, "Activate", Q_ARG(int, x), Q_ARG(int, y));
}

void TrayItemTitle::ContextMenu(int x, int y)
{
    if (m_qt)
        QMetaObject::invokeMethod(m_qt, "ContextMenu", Q_ARG(int, x), Q_ARG(int, y));
}

void TrayItemTitle::Scroll(int delta, const QString &orientation)
{
    if (m_qt)
        QMetaObject::invokeMethod(m_qt, "Scroll", Q_ARG(int, delta), Q_ARG(QString, orientation));
}

void TrayItemTitle::SecondaryActivate(int x, int y)
{
    if (m_qt)
        QMetaObject::invokeMethod(m_qt, "SecondaryActivate", Q_ARG(int, x), Q_ARG(int, y));
}
