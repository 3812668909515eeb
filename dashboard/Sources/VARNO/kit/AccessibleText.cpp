#include "kit/AccessibleText.h"

#include <QWidget>

namespace AccessibleText {

void setName(QWidget *widget, const QString &name)
{
    if (!widget || widget->accessibleName() == name)
        return;
    widget->setAccessibleName(name);
}

void setDescription(QWidget *widget, const QString &description)
{
    if (!widget || widget->accessibleDescription() == description)
        return;
    widget->setAccessibleDescription(description);
}

} // namespace AccessibleText
