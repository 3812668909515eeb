/*
 * Gives each combo box marked by readValue an accessible interface whose text is its current text.
 * readValue installs a factory once and sets a dynamic property on the picker. Qt asks the factory
 * for each object's interface. The factory builds a PickerAccessible only for a non-editable
 * QComboBox carrying that property, and returns null for anything else so Qt's default interface
 * applies. The interface keeps the combo box role, derives expanded and collapsed from the popup
 * view, and serves the current text as read-only text.
 */
#include "kit/PickerAccessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>

namespace {

constexpr const char *kReadsValueProperty = "varnoPickerReadsValue";

// A picker as a combo box without children whose text is its chosen value.
class PickerAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit PickerAccessible(QComboBox *picker)
        : QAccessibleWidget(picker, QAccessible::ComboBox)
    {
    }

    // Answers the text interface with this object, so the value is served through both the value
    // text and the text interface.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Value)
            return value();
        return QAccessibleWidget::text(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        // Expanded only while the popup list is showing; a picker with no view counts as
        // collapsed.
        state.expanded = picker()->view() && picker()->view()->isVisible();
        state.collapsed = !state.expanded;
        return state;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString &actionName) override
    {
        // A disabled picker ignores every action; both named actions open the popup.
        if (!picker()->isEnabled())
            return;
        if (actionName == showMenuAction() || actionName == pressAction())
            picker()->showPopup();
    }

    // The text: the chosen value, read-only.
    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        const QString whole = value();
        // Offsets are clamped to the value, and a negative end means its end: for "Automatic", (2,
        // -1) gives "tomatic", and (5, 3) clamps end to 5, giving "".
        const int start = qBound(0, startOffset, int(whole.size()));
        const int end = endOffset < 0 ? int(whole.size()) : qBound(start, endOffset, int(whole.size()));
        return whole.mid(start, end - start);
    }
    int characterCount() const override { return int(value().size()); }
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    // The whole text is one run with no attributes.
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = offset < 0 ? 0 : characterCount();
        return QString();
    }

private:
    QComboBox *picker() const { return static_cast<QComboBox *>(widget()); }
    QString value() const { return picker()->currentText(); }
};

QAccessibleInterface *pickerAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("QComboBox") && object && object->property(kReadsValueProperty).toBool()) {
        auto *picker = static_cast<QComboBox *>(object);
        // An editable combo box gets null and so keeps Qt's own interface.
        if (!picker->isEditable())
            return new PickerAccessible(picker);
    }
    return nullptr;
}

} // namespace

namespace PickerAccessibility {

void readValue(QComboBox *picker)
{
    // The static is initialised on the first call only, so the factory is installed once however
    // many pickers are marked.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(pickerAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    if (picker)
        picker->setProperty(kReadsValueProperty, true);
}

} // namespace PickerAccessibility
