/*
 * Builds the widgets the Settings panes are made of and paints the custom ones. The free functions
 * wrap plain layouts: a one-pixel line padded by margins, and a scroll area that fills a pane and
 * hands back its page's column. A SettingsSection stacks a header label, a SettingsGroup that
 * paints a rounded box behind its row layout, and a footer layout, and its rows always land inside
 * that box. ToggleSwitch paints its elided label to the left of a SwitchTrack and, while reading,
 * shows a spinner between the two. Colours are looked up at paint time, so each painted widget
 * asks for a repaint when the appearance changes.
 */
#include "settings/SettingsForm.h"

#include "kit/AccessibleText.h"
#include "kit/ContentScroll.h"
#include "kit/FocusRing.h"
#include "kit/SpinnerView.h"
#include "kit/SwitchTrack.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

namespace SettingsForm {

QWidget *divider(const ColorPair &color, int spacing, QWidget *parent)
{
    // The spacing is carried by the holder's layout margins, so the line itself stays exactly one
    // pixel high; callers get the holder, not the line.
    auto *holder = new QWidget(parent);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, spacing, 0, spacing);
    auto *line = new QWidget(holder);
    line->setFixedHeight(1);
    VarnoColor::bindBackground(line, color);
    layout->addWidget(line);
    return holder;
}

QVBoxLayout *scrollingPage(QWidget *pane, const QString &pageName, int spacing)
{
    auto *outer = new QVBoxLayout(pane);
    // Zero margins let the scroll area fill the whole pane.
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = ContentScroll::create(pane);
    outer->addWidget(scroll);

    auto *page = new QWidget(scroll);
    page->setObjectName(pageName);
    // The page's height is the one its wrapped text takes at the pane's
    // width, not the taller one it would take at its narrowest, so that the
    // scroll bar shows only when the page does not fit.
    page->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    scroll->setWidget(page);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace SettingsForm

// --- SettingsGroup -------------------------------------------------------------

SettingsGroup::SettingsGroup(QWidget *parent)
    : QWidget(parent)
    , m_rows(new QVBoxLayout(this))
{
    // These margins keep the rows clear of the rounded corners painted below.
    m_rows->setContentsMargins(12, 10, 12, 10);
    m_rows->setSpacing(10);
    // paintEvent resolves its colours each time it runs, so a change of appearance only needs a
    // repaint.
    VarnoColor::repaintOnAppearanceChange(this);
}

void SettingsGroup::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel border on pixel centres inside the rectangle, so it
    // is neither blurred nor clipped at the widget's edges.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 8, 8);
    // The same path is filled first and stroked after, so the border is drawn on top of the fill.
    painter.fillPath(path, VarnoColor::surface().resolved(0.55));
    painter.setPen(QPen(VarnoColor::border().resolved(), 1));
    painter.drawPath(path);
}

// --- SettingsSection -----------------------------------------------------------

SettingsSection::SettingsSection(const QString &header, const QFont &headerFont, QWidget *parent)
    : QWidget(parent)
    , m_header(SettingsForm::label(header, headerFont, VarnoColor::textSecondary(), false, this))
    , m_group(new SettingsGroup(this))
    , m_footer(new QVBoxLayout)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // The header and footer text are indented 4 pixels, so they do not sit flush with the group's
    // edge.
    m_header->setContentsMargins(4, 0, 0, 0);
    layout->addWidget(m_header);
    layout->addWidget(m_group);
    // m_footer was created without a parent; addLayout below gives it its owner, and without that
    // call it would be neither shown nor freed.
    m_footer->setContentsMargins(4, 0, 4, 0);
    m_footer->setSpacing(4);
    layout->addLayout(m_footer);
}

void SettingsSection::addRow(QWidget *row)
{
    // Rows go into the group's own layout, so they are drawn inside the rounded box and not below
    // it.
    m_group->rows()->addWidget(row);
}

void SettingsSection::addRow(QLayout *row)
{
    m_group->rows()->addLayout(row);
}

QLabel *SettingsSection::addFooterText(const QString &text, const QFont &font, const ColorPair &color)
{
    // The footer label wraps, so long footer texts grow the section's height instead of its width.
    QLabel *footer = SettingsForm::label(text, font, color, true, this);
    m_footer->addWidget(footer);
    return footer;
}

// --- ToggleSwitch --------------------------------------------------------------

ToggleSwitch::ToggleSwitch(const QString &text, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(text);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    AccessibleText::setName(this, text);
    setFont(VarnoFont::ui(13));
    // Expanding width lets the switch take the whole row, which keeps the track at the row's right
    // edge.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    VarnoColor::repaintOnAppearanceChange(this);
}

QSize ToggleSwitch::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The 12 is the same gap paintEvent leaves between the text and the track. For text 100 pixels
    // wide the width is 100 + 12 + kTrackWidth + 4, and the height is the taller of the font and
    // the track, plus 4.
    return QSize(metrics.horizontalAdvance(text()) + 12 + kTrackWidth + 4, qMax(metrics.height(), kTrackHeight) + 4);
}

QSize ToggleSwitch::minimumSizeHint() const
{
    // The minimum leaves only 40 pixels for the label beside the track; paintEvent elides whatever
    // does not fit.
    return QSize(kTrackWidth + 40, sizeHint().height());
}

bool ToggleSwitch::hitButton(const QPoint &pos) const
{
    // The whole rectangle counts as the button, so clicking the label toggles the switch as well
    // as clicking the track.
    return rect().contains(pos);
}

void ToggleSwitch::setReading(bool reading)
{
    // The spinner is created on the first call that turns reading on and is only shown or hidden
    // after that.
    if (reading && !m_spinner) {
        m_spinner = new SpinnerView(14, this);
        placeSpinner();
    }
    if (m_spinner)
        m_spinner->setVisible(reading);
}

bool ToggleSwitch::isReading() const
{
    // isVisibleTo asks about the spinner relative to the switch, so this stays true while the
    // switch itself is hidden.
    return m_spinner && m_spinner->isVisibleTo(this);
}

void ToggleSwitch::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    // The track's position follows the widget's size, so the spinner is placed again on every
    // resize.
    placeSpinner();
}

void ToggleSwitch::placeSpinner()
{
    if (!m_spinner)
        return;
    const QRectF track = SwitchTrack::trackIn(QRectF(rect()));
    const QSize side = m_spinner->sizeHint();
    // The spinner sits 8 pixels left of the track and is centred on it vertically; for a hint 14
    // pixels wide and a track starting at 200, its left edge is 178.
    m_spinner->setGeometry(int(track.left()) - 8 - side.width(), int(track.center().y() - side.height() / 2.0),
                           side.width(), side.height());
}

void ToggleSwitch::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled switch draws its label at 0.45 opacity.
    const qreal opacity = isEnabled() ? 1.0 : 0.45;

    const QRectF track = SwitchTrack::trackIn(QRectF(rect()));
    const QRectF textRect(0, 0, track.left() - 12, height());
    painter.setPen(VarnoColor::textPrimary().resolved(opacity));
    painter.setFont(font());
    // Text wider than the space before the track ends in an ellipsis rather than running under the
    // spinner or the track.
    const QString shown = QFontMetrics(font()).elidedText(text(), Qt::ElideRight, int(textRect.width()));
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, shown);
    SwitchTrack::paint(painter, *this, track);
}
