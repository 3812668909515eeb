/*
 * Builds the sidebar column: a header with icon and wordmark, a scrolling list of filter rows in
 * Library and Mechanism sections plus a macOS row, and a footer with the version, a Check chip and
 * the install date. Rows hold no selection of their own: `SidebarView::refresh` pushes counts, dot
 * colours, known-ness and the model's selected filter into every row each time the model publishes
 * a change. Clicks and activation keys make a row emit `chosen`, arrows emit `moveRequested`; the
 * view turns both into `AppModel::setSelectedFilter`, and the next refresh marks the new row
 * selected. Filter rows get a custom accessible interface through a factory installed once, the
 * first time a row is built.
 */
#include "workshop/SidebarView.h"

#include "kit/AccessibleText.h"
#include "kit/BrandArtwork.h"
#include "kit/ContentScroll.h"
#include "kit/FocusRing.h"
#include "kit/KeyboardConventions.h"
#include "kit/Labels.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "model/AppModel.h"
#include "model/ModelChanges.h"
#include "platform/Workspace.h"
#include "services/AppMetadata.h"
#include "services/SparkleUpdater.h"
#include "workshop/LibraryFilters.h"
#include "workshop/SidebarRules.h"
#include "workshop/ViewHelpers.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int kDotSide = 7;
constexpr int kRowInset = 8;    // the selection's inset from the column's edges
constexpr int kRowPadding = 10; // the content's padding inside the selection
constexpr int kDotSpacing = 10;
// Library rows draw a single line; mechanism rows and the macOS row need room for a title over a
// second line.
constexpr int kLibraryRowHeight = 28;
constexpr int kMechanismRowHeight = 40;

// `x` is the dot's left edge and `centreY` its middle; halving with 2.0 keeps the fraction, so a
// 7-pixel dot centred on 20 spans 16.5 to 23.5.
void paintDot(QPainter &painter, int x, int centreY, const ColorPair &color)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(color.resolved());
    painter.drawEllipse(QRectF(x, centreY - kDotSide / 2.0, kDotSide, kDotSide));
}

// What assistive technology reads of a filter row: its title with what the
// row shows of its counts as the name ("Outdated, 12 apps", "Homebrew, 6
// updates · 12 apps"; the Linux bridge passes no value of a list item
// on), its count also as the value ("12 apps"), its tooltip as the
// description, and whether it is the chosen one.
class SidebarRowAccessible : public QAccessibleWidget {
public:
    // The ListItem role lets screen readers present the rows as a selectable list.
    explicit SidebarRowAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::ListItem)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        // The static cast holds because the factory below only builds this interface for objects
        // whose class name is SidebarRow.
        const auto *row = static_cast<const SidebarRow *>(widget());
        switch (t) {
        case QAccessible::Value:
            return row->accessibleValue();
        case QAccessible::Description:
            return SidebarRules::rowHelp(row->filter());
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        // Mirrors the row's own flag; `SidebarRow::setSelected` sends the matching state-change
        // event so readers learn of the change.
        s.selected = static_cast<const SidebarRow *>(widget())->isSelected();
        return s;
    }
};

QAccessibleInterface *sidebarRowAccessible(const QString &className, QObject *object)
{
    // Returning null for every other class leaves those objects to Qt's other factories and its
    // default interfaces.
    if (className == QLatin1String("SidebarRow") && object && object->isWidgetType())
        return new SidebarRowAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

QLabel *sectionHeader(const QString &text, QWidget *parent)
{
    QLabel *label = Labels::plain(text, VarnoFont::ui(11, QFont::DemiBold), VarnoColor::textTertiary(), parent);
    // The left margin of 18 (row inset plus padding) lines the header text up with the rows' dots.
    label->setContentsMargins(kRowInset + kRowPadding, 12, 0, 4);
    return label;
}

} // namespace

// --- SidebarRow ---------------------------------------------------------------------

SidebarRow::SidebarRow(AppFilter filter, QWidget *parent)
    : QWidget(parent)
    , m_filter(filter)
    , m_dot(VarnoColor::textTertiary())
{
    // A function-local static runs its initialiser once, so the factory is installed by the first
    // row constructed and never again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(sidebarRowAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("sidebar-row-") + AppFilters::title(filter));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    // Its help is its description already (SidebarRowAccessible).
    AccessibleText::setName(this, SidebarRules::rowAccessibleName(m_filter, m_count, m_total));
    setToolTip(SidebarRules::rowHelp(filter));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    VarnoColor::repaintOnAppearanceChange(this);
}

QString SidebarRow::title() const
{
    return AppFilters::title(m_filter);
}

void SidebarRow::setContent(qsizetype count, std::optional<qsizetype> total, const ColorPair &dot, bool known)
{
    // The subtitle is worked out before the comparison so a change in it alone still counts as a
    // change; while not known it is empty, which makes painting take the single-line path.
    const QString subtitle = total && known ? SidebarRules::mechanismSubtitle(count, *total) : QString();
    // Unchanged content returns without repainting and without renaming, so repeated refreshes do
    // not flood assistive technology with name changes.
    if (count == m_count && total == m_total && dot == m_dot && subtitle == m_subtitle && known == m_known)
        return;
    m_count = count;
    m_total = total;
    m_dot = dot;
    m_known = known;
    m_subtitle = subtitle;
    // Tells assistive technology of the new name.
    AccessibleText::setName(this,
                            m_known ? SidebarRules::rowAccessibleName(m_filter, m_count, m_total)
                                    : SidebarRules::unknownRowAccessibleName(m_filter));
    update();
}

QString SidebarRow::countText() const
{
    // Mechanism rows carry their counts in the second line, and unknown rows show none, so both
    // get no trailing count.
    return m_total || !m_known ? QString() : SidebarRules::countText(m_count);
}

QString SidebarRow::accessibleValue() const
{
    return m_known ? SidebarRules::accessibilityValue(m_count) : SidebarRules::unknownAccessibilityValue();
}

void SidebarRow::setSelected(bool selected)
{
    // The guard keeps each refresh from sending a selection event to every row whose state did not
    // change.
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
    QAccessible::State changed;
    // Only the `selected` field is flagged in the event, telling readers which part of the state
    // moved.
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

QSize SidebarRow::sizeHint() const
{
    // The width is a hint only; the expanding policy lets the row take the column's width.
    return QSize(160, SidebarRules::isMechanismRow(m_filter) ? kMechanismRowHeight : kLibraryRowHeight);
}

void SidebarRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The highlight band is inset 8 pixels from each side and 1 from top and bottom, so stacked
    // rows show a 2-pixel gap between bands.
    const QRectF band = QRectF(rect()).adjusted(kRowInset, 1, -kRowInset, -1);
    if (m_selected || m_hovered) {
        painter.setPen(Qt::NoPen);
        // Selected rows take the hover surface; a row that is only hovered takes the plain
        // surface, and a row that is neither draws no band.
        painter.setBrush(m_selected ? VarnoColor::surfaceHover().resolved() : VarnoColor::surface().resolved());
        painter.drawRoundedRect(band, 6, 6);
    }
    if (FocusRing::shows(this))
        FocusRing::paint(painter, band, 6);
    // Text starts after the dot: 18 + 7 + 10 = 35 pixels from the left edge.
    int x = kRowInset + kRowPadding;
    paintDot(painter, x, height() / 2, m_dot);
    x += kDotSide + kDotSpacing;
    const int right = width() - kRowInset - kRowPadding;

    const QFont titleFont = VarnoFont::ui(13);
    const QFontMetrics titleMetrics(titleFont);
    if (m_total && !m_subtitle.isEmpty()) {
        // Title over the updates-and-apps line (none while the counts are
        // unknown: the title alone then, level with its dot).
        const QFont subFont = VarnoFont::ui(11);
        const QFontMetrics subMetrics(subFont);
        const int block = titleMetrics.height() + 1 + subMetrics.height();
        // The two lines are centred as one block; for example a 16-pixel title and a 13-pixel line
        // make a 30-pixel block, which sits at top 5 in a 40-pixel row.
        const int top = (height() - block) / 2;
        painter.setFont(titleFont);
        painter.setPen(VarnoColor::textPrimary().resolved());
        painter.drawText(QRect(x, top, right - x, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         titleMetrics.elidedText(title(), Qt::ElideRight, right - x));
        painter.setFont(subFont);
        painter.setPen(VarnoColor::textTertiary().resolved());
        painter.drawText(QRect(x, top + titleMetrics.height() + 1, right - x, subMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, subMetrics.elidedText(m_subtitle, Qt::ElideRight, right - x));
        return;
    }
    // Title, then the count at its ideal width at the trailing edge.
    const QString count = countText();
    int titleRight = right;
    if (!count.isEmpty()) {
        const QFont countFont = VarnoFont::mono(11);
        // The count is measured first so the title can be elided to the space left: its right edge
        // moves in by the count's width plus an 8-pixel gap.
        const int countWidth = QFontMetrics(countFont).horizontalAdvance(count);
        painter.setFont(countFont);
        painter.setPen(VarnoColor::textTertiary().resolved());
        painter.drawText(QRect(right - countWidth, 0, countWidth, height()), Qt::AlignRight | Qt::AlignVCenter, count);
        titleRight = right - countWidth - 8;
    }
    painter.setFont(titleFont);
    painter.setPen(VarnoColor::textPrimary().resolved());
    painter.drawText(QRect(x, 0, titleRight - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(title(), Qt::ElideRight, titleRight - x));
}

void SidebarRow::mouseReleaseEvent(QMouseEvent *event)
{
    // A release outside the row does nothing, so pressing and dragging away cancels the choice.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT chosen(m_filter);
}

void SidebarRow::keyPressEvent(QKeyEvent *event)
{
    // Activation keys are handled before the arrows; any other key goes to the base class so Tab
    // and shortcuts keep working.
    if (KeyboardConventions::handleActivation(event, KeyboardConventions::ActivationKeys::returnEnterAndSpace,
                                              [this] { Q_EMIT chosen(m_filter); }))
        return;
    switch (event->key()) {
    case Qt::Key_Up:
        Q_EMIT moveRequested(-1);
        return;
    case Qt::Key_Down:
        Q_EMIT moveRequested(1);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void SidebarRow::enterEvent(QEnterEvent *event)
{
    // Hover only changes painting, so setting the flag and repainting is enough.
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void SidebarRow::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void SidebarRow::focusInEvent(QFocusEvent *event)
{
    // Focus changes repaint so the focus ring appears or disappears.
    update();
    QWidget::focusInEvent(event);
}

void SidebarRow::focusOutEvent(QFocusEvent *event)
{
    update();
    QWidget::focusOutEvent(event);
}

// --- SidebarSystemRow --------------------------------------------------------------------

SidebarSystemRow::SidebarSystemRow(QWidget *parent)
    : QAbstractButton(parent)
    , m_dot(VarnoColor::textTertiary())
{
    setObjectName(QStringLiteral("sidebar-system-row"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    VarnoColor::repaintOnAppearanceChange(this);
}

void SidebarSystemRow::changeEvent(QEvent *event)
{
    // The base handles the change first; the cursor is then set to match the enabled state.
    QAbstractButton::changeEvent(event);
    // The pointing hand promises a click; a disabled row keeps the arrow.
    if (event->type() == QEvent::EnabledChange) {
        if (isEnabled())
            setCursor(Qt::PointingHandCursor);
        else
            unsetCursor();
    }
}

void SidebarSystemRow::setStatus(const QString &secondary, const QString &help, const ColorPair &dot,
                                 qsizetype availableCount)
{
    // Every call repaints and renames, with no unchanged-content check as the filter rows have.
    m_secondary = secondary;
    m_dot = dot;
    m_available = availableCount;
    // The description before the tooltip, which stands for it until then.
    AccessibleText::setDescription(this, help);
    setToolTip(help);
    // The name is "macOS, " plus the second line, e.g. "macOS, Up to date".
    AccessibleText::setName(this, QStringLiteral("macOS, ") + secondary);
    update();
}

QString SidebarSystemRow::countText() const
{
    // Shows digits only when at least one macOS update is counted.
    return SidebarRules::countText(m_available);
}

QSize SidebarSystemRow::sizeHint() const
{
    return QSize(160, kMechanismRowHeight);
}

void SidebarSystemRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pressed row dims as a whole, dot and text included.
    if (isDown())
        painter.setOpacity(0.7);
    if (FocusRing::shows(this))
        FocusRing::paint(painter, QRectF(rect()).adjusted(kRowInset, 1, -kRowInset, -1), 6);
    int x = kRowInset + kRowPadding;
    paintDot(painter, x, height() / 2, m_dot);
    x += kDotSide + kDotSpacing;
    int right = width() - kRowInset - kRowPadding;
    const QString count = countText();
    if (!count.isEmpty()) {
        const QFont countFont = VarnoFont::mono(11);
        const int countWidth = QFontMetrics(countFont).horizontalAdvance(count);
        painter.setFont(countFont);
        // The count is drawn in the attention colour, unlike the filter rows' tertiary count.
        painter.setPen(VarnoColor::attention().resolved());
        painter.drawText(QRect(right - countWidth, 0, countWidth, height()), Qt::AlignRight | Qt::AlignVCenter, count);
        // The title and second line then share what remains left of the count and its 8-pixel gap.
        right -= countWidth + 8;
    }
    const QFont titleFont = VarnoFont::ui(13);
    const QFont subFont = VarnoFont::ui(11);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics subMetrics(subFont);
    // Title and second line are centred as one block with a 2-pixel gap between them.
    const int top = (height() - (titleMetrics.height() + 2 + subMetrics.height())) / 2;
    painter.setFont(titleFont);
    painter.setPen(VarnoColor::textPrimary().resolved());
    // The title is the fixed word "macOS" and is not elided.
    painter.drawText(QRect(x, top, right - x, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("macOS"));
    painter.setFont(subFont);
    painter.setPen(VarnoColor::textTertiary().resolved());
    painter.drawText(QRect(x, top + titleMetrics.height() + 2, right - x, subMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, subMetrics.elidedText(m_secondary, Qt::ElideRight, right - x));
}

// --- SidebarChipButton -------------------------------------------------------------------

SidebarChipButton::SidebarChipButton(const QString &text, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(text);
    setFont(VarnoFont::ui(10, QFont::Medium));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    VarnoColor::repaintOnAppearanceChange(this);
}

QSize SidebarChipButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The chip is its text plus 8 pixels of padding on each side and 4 above and below.
    return QSize(metrics.horizontalAdvance(text()) + 16, metrics.height() + 8);
}

void SidebarChipButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isDown() ? 0.78 : 1.0);
    // The half-pixel inset keeps the 1-pixel outline inside the widget, and a radius of half the
    // height makes the ends round.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = capsule.height() / 2;
    painter.setPen(QPen(VarnoColor::accent().resolved(0.35), 1));
    painter.setBrush(VarnoColor::accent().resolved(0.1));
    painter.drawRoundedRect(capsule, radius, radius);
    if (FocusRing::shows(this))
        FocusRing::paint(painter, QRectF(rect()), radius + 0.5);
    painter.setFont(font());
    painter.setPen(VarnoColor::accent().resolved());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// --- SidebarView -------------------------------------------------------------------------

SidebarView::SidebarView(AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("sidebar"));
    VarnoColor::bindBackground(this, VarnoColor::background());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: the head icon and the wordmark.
    auto *header = new QWidget(this);
    header->setFixedHeight(kHeaderHeight);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 0, 16, 0);
    headerRow->setSpacing(12);
    auto *headIcon = new HeadIconView(42, HeadIconSize::sidebar, header);
    headIcon->setFixedSize(42, 42);
    headerRow->addWidget(headIcon);
    headerRow->addWidget(new BrandWordmarkView(20, header));
    headerRow->addStretch(1);
    column->addWidget(header);
    column->addWidget(WorkshopParts::divider(this));

    // The list of sections. They fit the window at its smallest size (the
    // first section's header keeps its own room below the divider, and the
    // stretch below the last ends the list); they scroll only where they
    // would not, in a larger face.
    auto *scroll = ContentScroll::create(this);
    // The list has no parent until `setWidget` hands it to the scroll area.
    auto *list = new QWidget();
    VarnoColor::bindBackground(list, VarnoColor::background());
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // Rows are appended to `m_rows` in section order, Library then Mechanism, so arrow moves cross
    // from the last Library row into the first Mechanism row.
    auto addSection = [this, list, rows](const QString &title, const QList<AppFilter> &filters) {
        rows->addWidget(sectionHeader(title, list));
        for (const AppFilter filter : filters) {
            auto *row = new SidebarRow(filter, list);
            connect(row, &SidebarRow::chosen, this, &SidebarView::choose);
            // The lambda captures the row so `move` knows where the step starts.
            connect(row, &SidebarRow::moveRequested, this, [this, row](int step) { move(row, step); });
            rows->addWidget(row);
            m_rows.append(row);
        }
    };
    addSection(QStringLiteral("Library"), SidebarRules::libraryRows());
    addSection(QStringLiteral("Mechanism"), SidebarRules::mechanismRows());
    m_systemSection = new QWidget(list);
    auto *system = new QVBoxLayout(m_systemSection);
    system->setContentsMargins(0, 0, 0, 0);
    system->setSpacing(0);
    system->addWidget(sectionHeader(QStringLiteral("System"), m_systemSection));
    m_systemRow = new SidebarSystemRow(m_systemSection);
    // Where no Software Update pane can be opened, the row only tells the
    // status: it is no button to press (its help says why).
    m_systemRow->setEnabled(Workspace::systemSettingsAvailable());
    // A disabled button emits no clicks, so the URL is only opened where settings are available.
    connect(m_systemRow, &QAbstractButton::clicked, this, &SidebarView::openSoftwareUpdateSettings);
    system->addWidget(m_systemRow);
    rows->addWidget(m_systemSection);
    rows->addStretch(1);
    scroll->setWidget(list);
    VarnoColor::bindBackground(scroll->viewport(), VarnoColor::background());
    column->addWidget(scroll, 1);

    // Footer: version and Check chip over the install date.
    column->addWidget(WorkshopParts::divider(this));
    auto *footer = new QWidget(this);
    footer->setFixedHeight(kFooterHeight);
    auto *footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(16, 0, 16, 0);
    footerColumn->setSpacing(4);
    footerColumn->addStretch(1);
    auto *versionRow = new QHBoxLayout();
    versionRow->setSpacing(8);
    m_version = Labels::plain(AppMetadata::shortVersionLabel(), VarnoFont::mono(11), VarnoColor::textSecondary(), footer);
    versionRow->addWidget(m_version);
    versionRow->addStretch(1);
    m_checkChip = new SidebarChipButton(QStringLiteral("Check"), footer);
    AccessibleText::setName(m_checkChip, QStringLiteral("Check for VARNO app update"));
    connect(m_checkChip, &QAbstractButton::clicked, this, &SidebarView::checkForAppUpdate);
    versionRow->addWidget(m_checkChip);
    footerColumn->addLayout(versionRow);
    // The date is formatted only when one is known; otherwise the footer reads its "recently"
    // line.
    const auto installDate = AppMetadata::installDate(AppMetadata::Sources::current());
    m_date = Labels::plain(SidebarRules::footerDateLine(
                               installDate ? std::optional<QString>(AppMetadata::formatInstalledDate(*installDate))
                                           : std::nullopt),
                           VarnoFont::ui(11), VarnoColor::textTertiary(), footer);
    footerColumn->addWidget(m_date);
    footerColumn->addStretch(1);
    column->addWidget(footer);

    // Without a model no changes are followed; the `refresh` call below still runs and returns at
    // once.
    if (m_model) {
        // Every change the model publishes redraws the sidebar (the update
        // run's per-app progress aside: nothing here shows it).
        using F = ModelChanges::Field;
        ModelChanges::follow(m_model, this,
                             F::apps | F::selectedFilter | F::brewHealth | F::masHealth | F::macOSUpdateStatus
                                 | F::isOpenCore | F::isScanning | F::isUpdating | F::error | F::hasEverScanned
                                 | F::lastScanDate | F::ghostApps | F::detailsMode | F::singleUpdateToken
                                 | F::libraryReadFailed,
                             [this] { refresh(); });
    }
    refresh();
}

// A linear search; returns null for a filter that has no row.
SidebarRow *SidebarView::row(AppFilter filter) const
{
    for (SidebarRow *r : m_rows) {
        if (r->filter() == filter)
            return r;
    }
    return nullptr;
}

void SidebarView::refresh()
{
    if (!m_model)
        return;
    const AppModel &model = *m_model;
    // Every count in one pass over the library.
    const LibraryFilters::Counts counts = LibraryFilters::counts(model);
    for (SidebarRow *r : std::as_const(m_rows)) {
        const AppFilter filter = r->filter();
        const std::optional<Tone> fallback = SidebarRules::libraryDot(filter);
        // The row's total, from `totalCount`, decides whether it draws the count or the two-line
        // form, and the known flag from the library state decides whether any count is shown at
        // all.
        r->setContent(counts.count(filter), counts.totalCount(filter),
                      VarnoColor::tone(
                          SidebarRules::rowDotColor(counts, model.brewHealth(), model.masHealth(), filter, fallback)),
                      LibraryStates::countsKnown(model.libraryState()));
        // Selection comes from the model only, so a row turns selected after `choose` has gone
        // through the model and this refresh has run.
        r->setSelected(filter == model.selectedFilter());
    }
    // The whole System section, header included, is hidden when the model reports an open-core
    // build.
    m_systemSection->setVisible(!model.isOpenCore());
    const MacOSUpdateStatus status = model.macOSUpdateStatus();
    m_systemRow->setStatus(SidebarRules::systemSecondary(status),
                           SidebarRules::systemHelp(status, Workspace::systemSettingsAvailable()),
                           VarnoColor::tone(SidebarRules::systemDotColor(status)), status.availableCount);
    // Whether a self-update check is possible is read as the sidebar redraws;
    // the updater itself is not observed.
    SparkleUpdater *updater = SparkleUpdater::shared();
    // The chip is hidden when there is no shared updater or it cannot check; since the updater is
    // not followed, its visibility only changes on the next model change.
    m_checkChip->setVisible(updater && updater->canCheckForUpdates());
}

void SidebarView::choose(AppFilter filter)
{
    if (m_model)
        m_model->setSelectedFilter(filter);
}

void SidebarView::move(SidebarRow *from, int step)
{
    // Stepping from the first row upwards or from the last downwards falls outside the list and is
    // ignored.
    const qsizetype index = m_rows.indexOf(from) + step;
    if (index < 0 || index >= m_rows.size())
        return;
    SidebarRow *to = m_rows.at(index);
    // Arrows move the focus and also choose the filter, so the shelf follows the keyboard without
    // a separate activation.
    to->setFocus(Qt::TabFocusReason);
    choose(to->filter());
}

void SidebarView::openSoftwareUpdateSettings()
{
    const QUrl url = SidebarRules::softwareUpdateSettingsUrl();
    // An invalid URL is dropped rather than passed to the workspace.
    if (url.isValid())
        Workspace::shared()->open(url);
}

void SidebarView::checkForAppUpdate()
{
    // Nothing happens when no shared updater exists.
    if (SparkleUpdater *updater = SparkleUpdater::shared())
        updater->checkForUpdates();
}
