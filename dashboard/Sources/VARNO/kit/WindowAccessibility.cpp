#include "kit/WindowAccessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QWidget>

namespace {

class PlainWidgetAccessible : public QAccessibleWidget {
public:
    explicit PlainWidgetAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::Client)
    {
    }

    // Asked each time: a widget made without a parent is a window until a
    // layout takes it in.
    QAccessible::Role role() const override { return widget()->isWindow() ? QAccessible::Window : QAccessible::Client; }
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    // Qt asks the factories for each class of the object from the most
    // derived up; reaching QWidget means no class below it has an interface
    // of its own, and Qt's would be a client area.
    if (className != QLatin1String("QWidget") || !object || !object->isWidgetType())
        return nullptr;
    return new PlainWidgetAccessible(static_cast<QWidget *>(object));
}

// The popups announced as windows, in the order they were announced.
QList<QPointer<QWidget>> &announcedPopups()
{
    static QList<QPointer<QWidget>> popups;
    return popups;
}

// The app as assistive technology meets it: the windows Qt lists, then each
// announced popup that shows.
class ApplicationAccessible : public QAccessibleApplication {
public:
    int childCount() const override { return QAccessibleApplication::childCount() + int(shownPopups().size()); }

    QAccessibleInterface *child(int index) const override
    {
        const int listed = QAccessibleApplication::childCount();
        if (index < listed)
            return QAccessibleApplication::child(index);
        const QList<QWidget *> popups = shownPopups();
        return index - listed < popups.size() ? QAccessible::queryAccessibleInterface(popups.at(index - listed))
                                              : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (const int listed = QAccessibleApplication::indexOfChild(child); listed >= 0)
            return listed;
        if (!child)
            return -1;
        const qsizetype popup = shownPopups().indexOf(qobject_cast<QWidget *>(child->object()));
        return popup < 0 ? -1 : QAccessibleApplication::childCount() + int(popup);
    }

private:
    static QList<QWidget *> shownPopups()
    {
        QList<QWidget *> shown;
        for (const QPointer<QWidget> &popup : std::as_const(announcedPopups())) {
            if (popup && popup->isWindow() && popup->isVisible() && popup->windowType() == Qt::Popup)
                shown.append(popup);
        }
        return shown;
    }
};

QAccessibleInterface *applicationFactory(const QString &className, QObject *object)
{
    // Qt asks with the app's class only for the app itself.
    if (className != QLatin1String("QApplication") || !object || object != qApp)
        return nullptr;
    return new ApplicationAccessible;
}

} // namespace

namespace WindowAccessibility {

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        QAccessible::installFactory(applicationFactory);
        // The app's interface may have been made before the factory was
        // there: it is made again, ours this time.
        if (qApp) {
            QAccessibleInterface *application = QAccessible::queryAccessibleInterface(qApp);
            if (application && !dynamic_cast<ApplicationAccessible *>(application))
                QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(application));
        }
        return true;
    }();
    (void)installed;
}

void announcePopup(QWidget *popup)
{
    install();
    QList<QPointer<QWidget>> &popups = announcedPopups();
    popups.removeAll(nullptr);
    if (popup && !popups.contains(popup))
        popups.append(popup);
}

void popUpMenu(QMenu *menu, const QPoint &at)
{
    if (!menu)
        return;
    announcePopup(menu);
    menu->popup(at);
    if (!menu->isVisible())
        return;
    // Qt tells of a menu's items as they are chosen, never of the menu. A
    // screen reader given several focus moves at once presents only the last:
    // with an item chosen right away it would say the item and not the menu.
    QAccessibleEvent focus(menu, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

} // namespace WindowAccessibility
