/*
 * Gives each named button style its values in its constructor, then paints a QPushButton from
 * whichever ButtonStyle it holds. StyledButton measures its label (an optional leading symbol or
 * spinner, then the text) from the label font. Both sizeHint and painting centre that label inside
 * the style's padding. A HoverFade holds the hover state, and its eased progress blends the fill,
 * stroke and text colours. Pressing and disabling dim either the fill alone or, through an
 * offscreen layer, the whole button; the spinner is a child widget, so placeProgress reruns
 * whenever size, font or label change.
 */
#include "kit/ButtonStyles.h"

#include "kit/FocusRing.h"
#include "kit/HoverFade.h"
#include "kit/SpinnerView.h"
#include "kit/SymbolIcons.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "platform/Appearance.h"

#include <QEnterEvent>
#include <QEvent>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <cmath>

// --- The styles --------------------------------------------------------------

PrimaryButtonStyle::PrimaryButtonStyle()
{
    text = VarnoColor::background(); // dark on gold
    fill = VarnoColor::accent();
    // Scales the fill's alpha as hover eases in: at hover progress 0.5 the fill is drawn at 1 +
    // (0.82 − 1) × 0.5 = 0.91.
    fillHoveredOpacity = 0.82;
    // Applied to the whole rendered button in paintEvent, not just the fill; together with
    // disabledOpacity a pressed, disabled button draws at 0.75 × 0.5 = 0.375.
    pressedOpacity = 0.75;
    disabledOpacity = 0.5;
    cornerRadius = 8;
    horizontalPadding = 14;
    verticalPadding = 6;
    tracksHover = true;
}

GhostButtonStyle::GhostButtonStyle()
{
    text = VarnoColor::textSecondary();
    // With tracksHover set, paintButton blends text, fill and stroke toward these hovered colours
    // by the same hover progress, so all three move together.
    textHovered = VarnoColor::textPrimary();
    fill = VarnoColor::surface();
    fillHovered = VarnoColor::surfaceHover();
    stroke = VarnoColor::border();
    strokeHovered = VarnoColor::textTertiary();
    pressedOpacity = 0.8;
    disabledOpacity = 0.5;
    cornerRadius = 8;
    horizontalPadding = 14;
    verticalPadding = 6;
    tracksHover = true;
}

SecondaryButtonStyle::SecondaryButtonStyle()
{
    // The ghost's look, also when disabled.
}

// Only the fill changes; the primary constructor runs first, so text, paddings, opacities and the
// 0.82 hover thinning are inherited.
DestructiveButtonStyle::DestructiveButtonStyle()
{
    // The primary's text colour: dark on red in the dark appearance, near
    // white in the light.
    fill = VarnoColor::danger();
}

PanelPrimaryButton::PanelPrimaryButton()
{
    // Setting a face makes applyStyle replace the button's font; tracksHover stays false, so
    // paintButton uses a hover progress of 0 for every panel style.
    face = Face{13, QFont::DemiBold};
    text = VarnoColor::background();
    fill = VarnoColor::accent();
    // Pressing dims only the fill, because pressedOpacity keeps its default of 1 and paintEvent
    // takes the layer path only when the button is disabled.
    fillPressedOpacity = 0.85;
    cornerRadius = 8;
    verticalPadding = 9;
    // Gives the button an Expanding horizontal policy in applyStyle and lets minimumSizeHint drop
    // below the label's width.
    fillsWidth = true;
    disabledOpacity = 0.5;
}

PanelSecondaryButton::PanelSecondaryButton()
{
    face = Face{12, QFont::Normal};
    text = VarnoColor::textPrimary();
    fill = VarnoColor::surface();
    fillPressedOpacity = 0.7;
    stroke = VarnoColor::border();
    cornerRadius = 8;
    verticalPadding = 7;
    fillsWidth = true;
    disabledOpacity = 0.5;
}

PanelGhostButton::PanelGhostButton()
{
    face = Face{11, QFont::Normal};
    text = VarnoColor::textPrimary();
    fill = VarnoColor::backgroundRaised();
    fillPressedOpacity = 0.6;
    stroke = VarnoColor::border();
    cornerRadius = 4;
    horizontalPadding = 10;
    verticalPadding = 4;
    disabledOpacity = 0.5;
}

// Builds on the panel ghost: it replaces text and stroke, and strokeOpacity halves the stroke
// colour's alpha through withOpacity.
PanelDangerGhostButton::PanelDangerGhostButton()
{
    text = VarnoColor::dangerText();
    stroke = VarnoColor::danger();
    strokeOpacity = 0.5;
}

// Has no fill, so paintButton draws neither fill nor stroke, and the focus ring falls back to
// kLinkRingRadius.
PanelLinkButton::PanelLinkButton()
{
    face = Face{11, QFont::Medium};
    text = VarnoColor::textSecondary();
    textPressed = VarnoColor::accent();
    // Room for the focus ring beside the text, so that it never crosses it.
    horizontalPadding = int(FocusRing::kOutset) + 2;
    verticalPadding = 4;
    // sizeHint never goes below this: a 15 px line plus 2 × 4 padding gives 23, raised to 24.
    minimumHeight = 24;
    disabledOpacity = 0.5;
}

PanelCompactWarningButton::PanelCompactWarningButton()
{
    face = Face{11, QFont::DemiBold};
    text = VarnoColor::background();
    fill = VarnoColor::warning();
    fillPressedOpacity = 0.85;
    cornerRadius = 4;
    horizontalPadding = 10;
    verticalPadding = 4;
    disabledOpacity = 0.5;
}

// --- StyledButton --------------------------------------------------------------

namespace {

// The focus ring's corners around a button that draws no chrome.
constexpr qreal kLinkRingRadius = 4;

// Multiplies the colour's own alpha rather than replacing it, with the factor clamped to 0..1:
// alpha 0.8 at opacity 0.5 gives 0.4, and opacity 1.3 leaves it at 0.8.
QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(float(color.alphaF() * qBound(0.0, opacity, 1.0)));
    return color;
}

} // namespace

StyledButton::StyledButton(const QString &text, const ButtonStyle &style, QWidget *parent)
    : QPushButton(text, parent)
    , m_style(style)
{
    // In a QDialog, an auto-default QPushButton becomes the default button when it takes focus;
    // this one never does.
    setAutoDefault(false);
    setAttribute(Qt::WA_Hover);
    // A style with a face sets the font in applyStyle instead; without one, the kit's 13-point
    // medium face is the starting font.
    if (!m_style.face)
        setFont(VarnoFont::ui(13, QFont::Medium));
    applyStyle();
    VarnoColor::repaintOnAppearanceChange(this);

    // Created last. applyStyle does not use it, but setButtonStyle, the hover accessors and
    // paintButton all dereference it.
    m_hover = new HoverFade(this, QEasingCurve::OutQuad);
}

StyledButton::StyledButton(const ButtonStyle &style, QWidget *parent)
    : StyledButton(QString(), style, parent)
{
}

void StyledButton::setButtonStyle(const ButtonStyle &style)
{
    // The defaulted operator== compares every field, so reapplying an equal style does nothing.
    if (m_style == style)
        return;
    m_style = style;
    applyStyle();
    // The spinner copied the text colour when it was created, so it is retinted for the new style.
    if (m_progress)
        m_progress->setTint(m_style.text);
    if (!m_style.tracksHover)
        m_hover->clear();
    updateGeometry();
    update();
}

void StyledButton::applyStyle()
{
    if (m_style.face)
        setFont(VarnoFont::ui(m_style.face->size, m_style.face->weight));
    // Height is always fixed at sizeHint; width stretches only for fillsWidth styles.
    setSizePolicy(m_style.fillsWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StyledButton::setTitleShown(bool shown)
{
    if (m_titleShown == shown)
        return;
    m_titleShown = shown;
    updateGeometry();
    update();
}

QString StyledButton::shownTitle() const
{
    return m_titleShown ? text() : QString();
}

void StyledButton::setSymbol(const QString &symbol)
{
    if (m_symbol == symbol)
        return;
    m_symbol = symbol;
    updateGeometry();
    update();
}

void StyledButton::setSymbolScale(qreal scale)
{
    // Non-positive scales are ignored. There is no updateGeometry: the scale grows only the drawn
    // symbol, never the square that sizes the button.
    if (scale <= 0 || qFuzzyCompare(scale, m_symbolScale))
        return;
    m_symbolScale = scale;
    update();
}

void StyledButton::setShowsProgress(bool shows)
{
    if (m_showsProgress == shows)
        return;
    m_showsProgress = shows;
    // The spinner is made once, sized from the font at that moment, and afterwards only shown or
    // hidden; a later font change moves it but does not resize it.
    if (shows && !m_progress) {
        m_progress = new SpinnerView(symbolSide(labelFont()), this);
        // In the label's colour, as the symbol it stands for.
        m_progress->setTint(m_style.text);
    }
    if (m_progress) {
        m_progress->setVisible(shows);
        placeProgress();
    }
    updateGeometry();
    update();
}

QFont StyledButton::labelFont() const
{
    return font();
}

int StyledButton::symbolSide(const QFont &font) const
{
    // Rounds the box SymbolIcons gives for the font's pixel size to a whole-pixel side.
    return int(std::lround(SymbolIcons::boxForFontSize(QFontInfo(font).pixelSize())));
}

QSize StyledButton::contentSize() const
{
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    qreal width = 0;
    // An icon-only label is as tall as its symbol; a text sets the line height.
    qreal height = shownTitle().isEmpty() ? 0 : metrics.height();
    // Also true while progress shows without a symbol, so the spinner's square is reserved.
    // Example: side 16, text advance 40.3 and line height 17.2 give 16 + 6 + 40.3 = 62.3 by 17.2,
    // rounded up to 63 by 18.
    if (hasLeadingMark()) {
        const int side = symbolSide(font);
        width += side;
        height = std::max(height, qreal(side));
        if (!shownTitle().isEmpty())
            width += kSymbolSpacing;
    }
    if (!shownTitle().isEmpty())
        width += metrics.horizontalAdvance(shownTitle());
    return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

QRectF StyledButton::leadingMarkRect(const QRectF &rect) const
{
    // The label is centred in the padded area; the mark leads it.
    const QRectF area = rect.adjusted(m_style.horizontalPadding, m_style.verticalPadding, -m_style.horizontalPadding,
                                      -m_style.verticalPadding);
    // Clamped to the area, so a label wider than the area starts at its left edge. Example: rect
    // width 120 with padding 14 gives an area 92 wide, and content 63 puts the mark at 14 + (92 −
    // 63) / 2 = 28.5.
    const qreal contentWidth = std::min<qreal>(contentSize().width(), area.width());
    const qreal x = area.left() + (area.width() - contentWidth) / 2;
    const int side = symbolSide(labelFont());
    // Vertically the mark centres on the whole rect, not on the padded area.
    return QRectF(x, rect.center().y() - side / 2.0, side, side);
}

void StyledButton::placeProgress()
{
    if (!m_progress || !m_showsProgress)
        return;
    const QRectF mark = leadingMarkRect(QRectF(rect()));
    const QSize spinner = m_progress->size();
    // Child widgets sit on whole pixels, so the spinner's centre is rounded onto the mark's
    // centre.
    m_progress->move(qRound(mark.center().x() - spinner.width() / 2.0),
                     qRound(mark.center().y() - spinner.height() / 2.0));
}

void StyledButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    // The label is centred, so any resize moves the mark and the spinner must follow.
    placeProgress();
}

QSize StyledButton::sizeHint() const
{
    const QSize content = contentSize();
    const int width = content.width() + 2 * m_style.horizontalPadding;
    // Example: content 63 by 18 with padding 14 and 6 gives 91 by 30; minimumHeight matters only
    // when it is larger.
    const int height = std::max(content.height() + 2 * m_style.verticalPadding, m_style.minimumHeight);
    return QSize(width, height);
}

QSize StyledButton::minimumSizeHint() const
{
    const QSize hint = sizeHint();
    // For fillsWidth styles the minimum width is at most 48 plus both paddings (76 with padding
    // 14), so a layout can squeeze the button.
    if (!m_style.fillsWidth)
        return hint;
    // A full-width button may be narrower than its label; the label is elided.
    return QSize(std::min(hint.width(), 2 * m_style.horizontalPadding + 48), hint.height());
}

bool StyledButton::isHovered() const
{
    return m_hover->isHovered();
}

qreal StyledButton::hoverProgress() const
{
    return m_hover->progress();
}

void StyledButton::setHovered(bool hovered)
{
    m_hover->setHovered(hovered, m_style.tracksHover);
}

void StyledButton::enterEvent(QEnterEvent *event)
{
    QPushButton::enterEvent(event);
    setHovered(true);
}

void StyledButton::leaveEvent(QEvent *event)
{
    QPushButton::leaveEvent(event);
    setHovered(false);
}

void StyledButton::changeEvent(QEvent *event)
{
    QPushButton::changeEvent(event);
    // contentSize depends on the font, so both the size hint and the spinner's position change.
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        placeProgress();
    }
}

void StyledButton::paintEvent(QPaintEvent *)
{
    // The label may have changed since the button was last sized.
    placeProgress();
    QPainter painter(this);
    const bool pressed = isDown();
    qreal opacity = pressed ? m_style.pressedOpacity : 1.0;
    if (!isEnabled())
        opacity *= m_style.disabledOpacity;
    // Below full opacity the button goes through the layer; at full opacity it paints directly and
    // skips the allocation.
    if (opacity < 1.0) {
        // The whole button fades as one: render it into a layer first, so that
        // the label does not show the fill through itself.
        const qreal dpr = devicePixelRatioF();
        // Sized in device pixels with the ratio set, so the layer stays sharp on high-density
        // screens while its painter still works in logical coordinates.
        QImage layer(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(dpr);
        layer.fill(Qt::transparent);
        {
            // Scoped so this painter finishes with the image before the image is drawn.
            QPainter layerPainter(&layer);
            paintButton(layerPainter, QRectF(rect()));
        }
        painter.setOpacity(opacity);
        painter.drawImage(QPointF(0, 0), layer);
        return;
    }
    paintButton(painter, QRectF(rect()));
}

void StyledButton::paintButton(QPainter &painter, const QRectF &rect) const
{
    const bool dark = Appearance::instance().isDark();
    const bool pressed = isDown();
    // Styles without tracksHover paint as if never hovered, whatever the HoverFade holds.
    const qreal hover = m_style.tracksHover ? m_hover->progress() : 0.0;
    painter.setRenderHint(QPainter::Antialiasing);

    if (m_style.fill) {
        QColor fill = m_style.fill->resolve(dark);
        if (m_style.fillHovered)
            fill = VarnoColor::mix(fill, m_style.fillHovered->resolve(dark), hover);
        qreal opacity = 1.0 + (m_style.fillHoveredOpacity - 1.0) * hover;
        if (pressed)
            opacity *= m_style.fillPressedOpacity;
        QPainterPath shape;
        shape.addRoundedRect(rect, m_style.cornerRadius, m_style.cornerRadius);
        painter.fillPath(shape, withOpacity(fill, opacity));

        // The stroke is drawn only inside the fill branch, so a style without a fill never gets an
        // outline.
        if (m_style.stroke) {
            QColor stroke = m_style.stroke->resolve(dark);
            if (m_style.strokeHovered)
                stroke = VarnoColor::mix(stroke, m_style.strokeHovered->resolve(dark), hover);
            // The centred hairline stays inside the button: inset by half its width.
            const qreal inset = m_style.strokeWidth / 2;
            QPainterPath outline;
            // Example: a stroke width of 1 and corner radius 8 give an outline inset by 0.5 with
            // radius 7.5, keeping its arc parallel to the fill's.
            outline.addRoundedRect(rect.adjusted(inset, inset, -inset, -inset),
                                   std::max(0.0, m_style.cornerRadius - inset),
                                   std::max(0.0, m_style.cornerRadius - inset));
            painter.setPen(QPen(withOpacity(stroke, m_style.strokeOpacity), m_style.strokeWidth));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(outline);
        }
    }

    // The ring follows the button's corners (a button without chrome, a
    // link, gets those of the smallest chrome), under the label: the link's
    // padding is narrower than the ring.
    if (FocusRing::shows(this))
        FocusRing::paint(painter, rect, std::max(m_style.cornerRadius, kLinkRingRadius));

    QColor textColor = m_style.text.resolve(dark);
    // A pressed button without textPressed falls through to the hover mix, so a ghost keeps its
    // hovered text colour while pressed.
    if (pressed && m_style.textPressed)
        textColor = m_style.textPressed->resolve(dark);
    else if (m_style.textHovered)
        textColor = VarnoColor::mix(textColor, m_style.textHovered->resolve(dark), hover);

    // The label, centred in the padded area.
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    const QRectF area = rect.adjusted(m_style.horizontalPadding, m_style.verticalPadding, -m_style.horizontalPadding,
                                      -m_style.verticalPadding);
    qreal x = 0;
    if (hasLeadingMark()) {
        const QRectF mark = leadingMarkRect(rect);
        // The spinner, a child of its own, turns in the mark's place.
        if (!m_showsProgress) {
            // Grows the square equally on all sides: side 16 at scale 1.25 grows by 2 each way,
            // drawn as a 20 px square about the same centre.
            const qreal grown = mark.width() * (m_symbolScale - 1) / 2;
            SymbolIcons::shared().paint(painter, mark.adjusted(-grown, -grown, grown, grown), m_symbol, textColor);
        }
        x = mark.right() + (shownTitle().isEmpty() ? 0 : kSymbolSpacing);
    } else {
        const qreal contentWidth = std::min<qreal>(contentSize().width(), area.width());
        x = area.left() + (area.width() - contentWidth) / 2;
    }
    if (!shownTitle().isEmpty()) {
        // Room from the label's start to the padded area's right edge; negative room is clamped to
        // 0 before eliding.
        const qreal available = area.right() - x;
        const QString shown = metrics.elidedText(shownTitle(), Qt::ElideRight, std::max<qreal>(0, available));
        painter.setFont(font);
        painter.setPen(textColor);
        // Spans the full button height and centres vertically, as the mark centres on the rect.
        const QRectF textRect(x, rect.top(), std::max<qreal>(0, available), rect.height());
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
}
