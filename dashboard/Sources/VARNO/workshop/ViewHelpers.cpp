#include "workshop/ViewHelpers.h"

#include "kit/Labels.h"
#include "kit/VarnoColor.h"

FittedLabel::FittedLabel(const QString &text, Qt::TextElideMode mode, QWidget *parent)
    : QLabel(parent)
    , m_mode(mode)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFullText(text);
}

void FittedLabel::setFullText(const QString &text)
{
    m_full = text;
    setToolTip(Labels::toolTip(text));
    setAccessibleName(text);
    QLabel::setText(text);
    updateGeometry();
    elide();
}

QSize FittedLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

void FittedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void FittedLabel::elide()
{
    const QString shown = fontMetrics().elidedText(m_full, m_mode, std::max(0, width()));
    if (shown != text())
        QLabel::setText(shown);
}

namespace WorkshopParts {

QWidget *divider(QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedHeight(1);
    VarnoColor::bindBackground(line, VarnoColor::border());
    return line;
}

} // namespace WorkshopParts
