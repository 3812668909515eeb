/*
 * Painted text labels on a shared base. TextLabel holds the text, font and a colour pair resolved
 * while painting, and names itself for accessibility. It also installs, once, a factory that gives
 * widgets of the TextLabel class a static-text accessibility interface. ElidedLabel draws one line
 * elided to its width and caches the text's advance, its size hint and a prepared QStaticText;
 * text or font changes drop these caches. LineLimitedLabel wraps its text with TextLines up to a
 * line cap and answers height-for-width, so layouts give it the height its wrapped lines need.
 */
#include "widgets/TextLabels.h"

#include "kit/AccessibleText.h"
#include "kit/StaticTextAccessible.h"
#include "kit/TextLines.h"
#include "kit/VarnoColor.h"
#include "platform/PlainText.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

QAccessibleInterface *textLabelAccessible(const QString &className, QObject *object)
{
    // Asked for each class of a widget in turn, from its own up.
    if (className == QLatin1String("TextLabel") && object && object->isWidgetType())
        return new StaticTextAccessible(static_cast<QWidget *>(object));
    // Returning null lets Qt try the next class up, or the next factory.
    return nullptr;
}

} // namespace

// --- TextLabel -----------------------------------------------------------------

TextLabel::TextLabel(const QFont &font, ColorPair color, QWidget *parent)
    : QWidget(parent)
    , m_color(std::move(color))
{
    // A function-local static runs the lambda only on the first TextLabel built, so the factory is
    // installed once however many labels exist.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(textLabelAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setFont(font);
    VarnoColor::repaintOnAppearanceChange(this);
}

void TextLabel::setText(const QString &whole)
{
    // The comparison is made against the text after PlainText::forField, so a text that bounds to
    // the current one changes nothing.
    const QString text = m_boundsText ? PlainText::forField(whole) : whole;
    if (m_text == text)
        return;
    m_text = text;
    // textChanged() lets a subclass drop its caches before geometry and paint are asked for again.
    textChanged();
    AccessibleText::setName(this, text);
    updateGeometry();
    update();
}

void TextLabel::setColor(const ColorPair &color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
}

// --- ElidedLabel ---------------------------------------------------------------

ElidedLabel::ElidedLabel(const QFont &font, ColorPair color, Qt::TextElideMode mode, QWidget *parent)
    : TextLabel(font, std::move(color), parent)
    , m_mode(mode)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::textChanged()
{
    // -1 and an invalid size mark the caches empty; they are rebuilt on the next paint or size
    // query.
    m_shownWidth = -1;
    m_textWidth = -1;
    m_hint = QSize();
}

void ElidedLabel::setHintWidthLimit(int limit)
{
    // Negative limits count as 0, which sizeHint() treats as no cap.
    m_hintWidthLimit = std::max(0, limit);
    m_hint = QSize();
    updateGeometry();
}

qreal ElidedLabel::textWidth() const
{
    // The whole text's advance, measured once per text and font: the layout
    // asks for the size hint several times per pass and every paint asks
    // whether the text fits. A text of several length variants, split by
    // U+009C, counts as never fitting (eliding picks the variant).
    if (m_textWidth < 0) {
        m_textWidth = text().contains(QChar(0x9c)) ? qreal(QWIDGETSIZE_MAX)
                                                   : QFontMetricsF(font()).horizontalAdvance(text());
    }
    return m_textWidth;
}

QString ElidedLabel::shownText() const
{
    // A text that fits is shown whole, as eliding would show it.
    if (textWidth() <= width())
        return text();
    // A text that does not fit is elided to the width in this label's mode; with Qt::ElideRight,
    // for example, it ends in "…".
    return fontMetrics().elidedText(text(), m_mode, width());
}

QSize ElidedLabel::sizeHint() const
{
    if (!m_hint.isValid()) {
        const QFontMetrics metrics = fontMetrics();
        // QFontMetrics rounds the same advance QFontMetricsF gives; a text of
        // variants is as wide as its first one.
        const qreal whole = textWidth();
        int advance = whole < qreal(QWIDGETSIZE_MAX) ? qRound(whole) : metrics.horizontalAdvance(text());
        // For example, an advance of 95.4 rounds to 95, and the added pixel makes a hint width of
        // 96.
        advance += 1;
        // A limit of 80 would then cut that 96 to 80.
        if (m_hintWidthLimit > 0)
            advance = std::min(advance, m_hintWidthLimit);
        m_hint = QSize(advance, metrics.height());
    }
    return m_hint;
}

QSize ElidedLabel::minimumSizeHint() const
{
    // The width can shrink to 0 and elide everything, but the height stays one line.
    return QSize(0, sizeHint().height());
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    // The static text is laid out again only when the width has changed or a reset set it to -1.
    if (m_shownWidth != width()) {
        m_shown.setTextFormat(Qt::PlainText);
        m_shown.setText(shownText());
        m_shown.prepare(QTransform(), font());
        m_shownWidth = width();
    }
    QPainter painter(this);
    painter.setPen(color().resolved());
    painter.setFont(font());
    // One line, left-aligned and centred vertically, where drawText() with
    // Qt::AlignLeft | Qt::AlignVCenter puts it.
    const QFontMetricsF metrics(font());
    // For example, ascent 11.2 and descent 2.9 give 15. In a widget 20 high, the text's top then
    // sits at 2.5, the point drawStaticText() takes.
    const qreal lineHeight = std::ceil(metrics.ascent() + metrics.descent());
    painter.drawStaticText(QPointF(0, (height() - lineHeight) / 2), m_shown);
}

void ElidedLabel::changeEvent(QEvent *event)
{
    // A new font changes every measurement, so all three caches reset.
    if (event->type() == QEvent::FontChange) {
        m_shownWidth = -1;
        m_textWidth = -1;
        m_hint = QSize();
    }
    QWidget::changeEvent(event);
}

// --- LineLimitedLabel -----------------------------------------------------------

LineLimitedLabel::LineLimitedLabel(const QFont &font, ColorPair color, int maxLines, QWidget *parent)
    : TextLabel(font, std::move(color), parent)
    , m_maxLines(std::max(0, maxLines))
{
    // Height-for-width makes layouts call heightForWidth() with the width they will give the
    // label.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LineLimitedLabel::setMaxLines(int lines)
{
    // Negative line counts become 0.
    m_maxLines = std::max(0, lines);
    updateGeometry();
    update();
}

void LineLimitedLabel::setLineHeight(qreal height)
{
    m_lineHeight = std::max<qreal>(0, height);
    updateGeometry();
    update();
}

void LineLimitedLabel::setLineSpacing(qreal spacing)
{
    m_lineSpacing = spacing;
    updateGeometry();
    update();
}

void LineLimitedLabel::setHintWidthLimit(int limit)
{
    // The limit is at least 1, so sizeHint() never asks for a width of 0 or less.
    m_hintWidthLimit = std::max(1, limit);
    updateGeometry();
}

void LineLimitedLabel::setVerticalAlignment(Qt::Alignment alignment)
{
    // Only the vertical flags are kept, and paintEvent acts on AlignVCenter alone.
    m_verticalAlignment = alignment & Qt::AlignVertical_Mask;
    update();
}

qreal LineLimitedLabel::lineHeight() const
{
    // A line height of 0 means the font's own height.
    return m_lineHeight > 0 ? m_lineHeight : QFontMetricsF(font()).height();
}

QStringList LineLimitedLabel::linesFor(int width) const
{
    return TextLines::wrapped(text(), font(), m_maxLines, width);
}

int LineLimitedLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const qsizetype count = linesFor(width - margins.left() - margins.right()).size();
    // For example, 3 lines of height 16 with spacing 3 give 3*16 + 2*3 = 54, plus the top and
    // bottom margins.
    return int(std::ceil(count * lineHeight() + (count - 1) * m_lineSpacing)) + margins.top() + margins.bottom();
}

QSize LineLimitedLabel::sizeHint() const
{
    // The natural width is the whole text on one line plus one pixel; the limit caps it, and the
    // height follows for that width.
    const int natural = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 1;
    const int width = std::min(natural, m_hintWidthLimit);
    return QSize(width, heightForWidth(width));
}

QSize LineLimitedLabel::minimumSizeHint() const
{
    // The label is at least 40 wide and one line tall.
    return QSize(40, int(std::ceil(lineHeight())));
}

void LineLimitedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(color().resolved());
    const QRect area = contentsRect();
    const QStringList lines = linesFor(area.width());
    const qreal pitch = lineHeight() + m_lineSpacing;
    const qreal ascent = QFontMetricsF(font()).ascent();
    qreal y = area.top();
    if (m_verticalAlignment & Qt::AlignVCenter) {
        // The height used is lines times pitch, less the trailing spacing. For example, 2 lines of
        // 16 with spacing 3 use 35, so an area 45 high starts 5 lower; an overflowing text starts
        // at the top.
        const qreal used = lines.size() * pitch - m_lineSpacing;
        y += std::max(0, int(area.height() - used) / 2);
    }
    for (const QString &line : lines) {
        // drawText() takes a baseline point, hence the added ascent.
        painter.drawText(QPointF(area.left(), y + ascent), line);
        y += pitch;
    }
}
