/*
 * Gives SelectableTextLabel an accessible interface with a text interface, answered from the
 * QLabel's text and selection. The first label constructed installs an accessibility factory, once
 * per process. Qt asks that factory for objects' interfaces, and it answers only for
 * SelectableTextLabel widgets. Selection and caret queries map onto QLabel's selectionStart,
 * selectedText and setSelection, with at most one selection. setText sends a text-update event
 * after each real change.
 */
#include "kit/SelectableTextLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <algorithm>

namespace {

class SelectableTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit SelectableTextAccessible(QLabel *label)
        : QAccessibleWidget(label, QAccessible::EditableText)
    {
    }

    // Hands out the text interface when asked for it; every other interface comes from the widget
    // base.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.editable = false;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    // The text interface, over the label's text and its selection.

    QString text(int startOffset, int endOffset) const override
    {
        const QString whole = label()->text();
        // Offsets are clamped into the text, and a negative end means up to the end. For "Hello",
        // (2, -1) gives "llo", and (3, 1) gives "" because the end is clamped up to the start.
        const int start = std::clamp(startOffset, 0, int(whole.size()));
        const int end = endOffset < 0 ? int(whole.size()) : std::clamp(endOffset, start, int(whole.size()));
        return whole.mid(start, end - start);
    }

    int characterCount() const override { return int(label()->text().size()); }

    int selectionCount() const override { return label()->hasSelectedText() ? 1 : 0; }

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = 0;
        // Only index 0 exists, and only while text is selected; otherwise both offsets stay 0.
        if (selectionIndex != 0 || !label()->hasSelectedText())
            return;
        *startOffset = label()->selectionStart();
        *endOffset = *startOffset + int(label()->selectedText().size());
    }

    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }

    void removeSelection(int selectionIndex) override
    {
        // A zero-length selection at the caret, which is the old selection's end, leaves no text
        // selected.
        if (selectionIndex == 0 && label()->hasSelectedText())
            label()->setSelection(cursorPosition(), 0);
    }

    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex != 0)
            return;
        const int count = characterCount();
        // Either order of offsets works: (7, 2) on a 5-character text selects from 2 to 5, length
        // 3.
        const int start = std::clamp(std::min(startOffset, endOffset), 0, count);
        const int end = std::clamp(std::max(startOffset, endOffset), 0, count);
        label()->setSelection(start, end - start);
    }

    // A label keeps no caret of its own apart from its selection: the caret
    // is the selection's end, else the start of the text.
    int cursorPosition() const override
    {
        if (!label()->hasSelectedText())
            return 0;
        return label()->selectionStart() + int(label()->selectedText().size());
    }

    void setCursorPosition(int position) override
    {
        label()->setSelection(std::clamp(position, 0, characterCount()), 0);
    }

    // Where each character is drawn is the label's own affair: no bounds.
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}

    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        // One run of plain text without attributes.
        *startOffset = offset < 0 || offset > characterCount() ? -1 : 0;
        *endOffset = offset < 0 || offset > characterCount() ? -1 : characterCount();
        return QString();
    }

private:
    QLabel *label() const { return static_cast<QLabel *>(widget()); }
};

QAccessibleInterface *selectableTextFactory(const QString &className, QObject *object)
{
    // Matches on the class name and returns nullptr for every other object, so Qt looks elsewhere
    // for their interfaces.
    if (className == QLatin1String("SelectableTextLabel") && object && object->isWidgetType())
        return new SelectableTextAccessible(static_cast<QLabel *>(object));
    return nullptr;
}

} // namespace

SelectableTextLabel::SelectableTextLabel(QWidget *parent)
    : QLabel(parent)
{
    // The lambda runs only on the first construction, so the factory is installed once however
    // many labels are made.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(selectableTextFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void SelectableTextLabel::setText(const QString &text)
{
    const QString old = QLabel::text();
    // An unchanged text sends no event; a change is reported as the whole old text replaced by the
    // new one, from offset 0.
    if (text == old)
        return;
    QLabel::setText(text);
    QAccessibleTextUpdateEvent event(this, 0, old, text);
    QAccessible::updateAccessibility(&event);
}
