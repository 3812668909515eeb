/*
 * Gives both kinds of shelf card one accessible interface. A factory, installed once, answers only
 * for widgets of the two card classes. The interface it builds reads each card's own label and
 * version-check status, gives the simple card's hint as the Description for either kind, and turns
 * the press action into the card's openProvenance(). Any other text, action or key binding falls
 * through to QAccessibleWidget.
 */
#include "cards/CardAccessibility.h"

#include "cards/AppCardDetailView.h"
#include "cards/AppCardSimpleView.h"

AppCardAccessible::AppCardAccessible(ChoosableCard *card)
    : QAccessibleWidget(card, QAccessible::Button)
{
    addControllingSignal(QStringLiteral("destroyed()"));
}

ChoosableCard *AppCardAccessible::card() const
{
    return static_cast<ChoosableCard *>(widget());
}

// Name and Value try each card class in turn by qobject_cast; a card of neither class gets the
// widget's default text.
QString AppCardAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name:
        if (const auto *simple = qobject_cast<const AppCardSimpleView *>(card()))
            return simple->accessibilityLabel();
        if (const auto *row = qobject_cast<const AppCardDetailView *>(card()))
            return row->accessibilityLabel();
        return QAccessibleWidget::text(t);
    case QAccessible::Description:
        return AppCardSimpleView::accessibilityHint();
    case QAccessible::Value:
        if (const auto *simple = qobject_cast<const AppCardSimpleView *>(card()))
            return simple->app().versionCheckStatus();
        if (const auto *row = qobject_cast<const AppCardDetailView *>(card()))
            return row->app().versionCheckStatus();
        return QAccessibleWidget::text(t);
    default:
        return QAccessibleWidget::text(t);
    }
}

QStringList AppCardAccessible::actionNames() const
{
    // The press action is listed first, ahead of the widget's own actions.
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
}

void AppCardAccessible::doAction(const QString &actionName)
{
    if (actionName == pressAction()) {
        card()->openProvenance();
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

QStringList AppCardAccessible::keyBindingsForAction(const QString &actionName) const
{
    if (actionName == pressAction())
        return {QStringLiteral("Return")};
    return QAccessibleWidget::keyBindingsForAction(actionName);
}

namespace CardAccessibility {

namespace {

QAccessibleInterface *cardAccessibleFactory(const QString &className, QObject *object)
{
    // Matches the class name Qt passes and checks that the object is a widget before the
    // static_cast; returning nullptr leaves every other class to other factories.
    if ((className == QLatin1String("AppCardSimpleView") || className == QLatin1String("AppCardDetailView")) && object
        && object->isWidgetType())
        return new AppCardAccessible(static_cast<ChoosableCard *>(object));
    return nullptr;
}

} // namespace

void install()
{
    // A function-local static is initialised once, so repeated install() calls register the
    // factory a single time.
    static const bool installed = [] {
        QAccessible::installFactory(cardAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace CardAccessibility
