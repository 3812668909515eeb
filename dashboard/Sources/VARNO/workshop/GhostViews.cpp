/*
 * The ghost-app banner and the review sheet, both filled from AppModel::ghostApps() and refilled
 * whenever the model emits ghostAppsChanged. The banner states the count in mixed-face text drawn
 * by TextRuns and opens the sheet through a callback. The sheet lists one GhostRow per ghost, and
 * each row's trailing mark is chosen by GhostRules from the sheet's table of brew statuses. "Check
 * Homebrew status" runs the brew checks off the GUI thread as a coroutine, keeps the statuses and
 * rebuilds the rows. Done and All clear dismiss the ghosts on the model and close the sheet; the
 * banner's close mark only dismisses them.
 */
#include "workshop/GhostViews.h"

#include "base/Async.h"
#include "kit/AccessibleText.h"
#include "kit/BrandArtwork.h"
#include "kit/ButtonStyles.h"
#include "kit/ContentScroll.h"
#include "kit/Labels.h"
#include "kit/QuietParts.h"
#include "kit/SymbolIcons.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "model/AppModel.h"
#include "platform/PlainText.h"
#include "widgets/TextLabels.h"
#include "workshop/GhostRules.h"
#include "workshop/StatusBarView.h"
#include "workshop/ToolbarAreaView.h"
#include "workshop/ViewHelpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

namespace {

// The review sheet's one margin: its header, its rows and its footer all
// keep it from the sheet's edges, so that they begin and end in one line.
constexpr int kSheetMargin = 20;
// The footer's buttons keep less room above and below.
constexpr int kFooterPaddingY = 14;

// The font is taken by value, so the caller keeps its upright face and gets an italic copy for the
// emphasised run.
QFont italic(QFont font)
{
    font.setItalic(true);
    return font;
}

// The letter tile of a ghost row.
class InitialTile : public QWidget {
public:
    InitialTile(const QString &letter, QWidget *parent)
        : QWidget(parent)
        , m_letter(letter)
    {
        setFixedSize(36, 36);
        VarnoColor::repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Colours are resolved at paint time, so the repaint that follows an appearance change
        // picks up the new palette.
        painter.setBrush(VarnoColor::surface().resolved());
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
        painter.setFont(VarnoFont::ui(16, QFont::Medium));
        painter.setPen(VarnoColor::textSecondary().resolved());
        painter.drawText(rect(), Qt::AlignCenter, m_letter);
    }

private:
    QString m_letter;
};

// A status badge: the text in its colour on a capsule of that colour at 0.1.
class StatusBadge : public QLabel {
public:
    StatusBadge(const QString &text, const ColorPair &color, QWidget *parent)
        : QLabel(text, parent)
        , m_color(color)
    {
        // Plain text, so a status string is never read as markup.
        setTextFormat(Qt::PlainText);
        setFont(VarnoFont::mono(11));
        setContentsMargins(8, 3, 8, 3);
        VarnoColor::bindForeground(this, color);
    }
    ColorPair color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            // The inner scope ends this painter before QLabel::paintEvent opens its own, since a
            // widget takes one active painter at a time; the text is then drawn over the capsule.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_color.resolved(0.1));
            // Half the height as the radius gives round ends at whatever height the text and
            // margins make.
            const qreal radius = height() / 2.0;
            painter.drawRoundedRect(QRectF(rect()), radius, radius);
        }
        QLabel::paintEvent(event);
    }

private:
    ColorPair m_color;
};

// One ghost: tile, name over cask token or install path, status mark.
class GhostRow : public QWidget {
public:
    GhostRow(const GhostAppRecord &ghost, const QHash<QString, QString> &brewStatus, QWidget *parent)
        : QWidget(parent)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(14, 10, 14, 10);
        row->setSpacing(12);
        row->addWidget(new InitialTile(GhostRules::initial(ghost.app_name), this));
        auto *lines = new QVBoxLayout();
        lines->setSpacing(2);
        // The one bounded name serves both the label and the row's accessible name, so a screen
        // reader hears what is shown.
        const QString shownName = PlainText::forField(ghost.app_name);
        QLabel *name = Labels::plain(shownName, VarnoFont::ui(13, QFont::Medium), VarnoColor::textPrimary(), this);
        lines->addWidget(name);
        // Kept for detailText(), which reports the whole detail even when the label cuts it.
        m_detail = GhostRules::rowDetail(ghost);
        // Middle elision keeps both the start and the end of a long path or token visible; a token
        // row is drawn in the secondary colour, a path row in the tertiary one.
        auto *detail = new ElidedLabel(VarnoFont::mono(11),
                                       ghost.cask_token.isEmpty() ? VarnoColor::textTertiary()
                                                                  : VarnoColor::textSecondary(),
                                       Qt::ElideMiddle, this);
        detail->setText(m_detail);
        detail->setToolTip(Labels::toolTip(m_detail));
        lines->addWidget(detail);
        row->addLayout(lines, 1);
        switch (GhostRules::mark(ghost, brewStatus)) {
        case GhostRules::Mark::badge: {
            // Present in the table, since mark() only returns badge when the bundle id is a key.
            const QString status = brewStatus.value(ghost.bundle_id);
            // As tall as its text and padding, centred on the row.
            row->addWidget(new StatusBadge(status, VarnoColor::tone(GhostRules::badgeColor(status)), this), 0,
                           Qt::AlignVCenter);
            // m_mark holds the badge's status here and the help text in the other cases;
            // rowMarks() reports it.
            m_mark = status;
            break;
        }
        case GhostRules::Mark::unchecked:
            m_mark = GhostRules::uncheckedHelp();
            row->addWidget(symbol(QStringLiteral("questionmark.circle"), VarnoColor::textTertiary(), m_mark));
            break;
        case GhostRules::Mark::removed:
            m_mark = GhostRules::removedHelp();
            row->addWidget(symbol(QStringLiteral("checkmark.circle"), VarnoColor::success(), m_mark));
            break;
        }
        AccessibleText::setName(this, shownName);
        VarnoColor::repaintOnAppearanceChange(this);
    }

    QString markText() const { return m_mark; }
    QString detailText() const { return m_detail; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(VarnoColor::border().resolved(), 1));
        painter.setBrush(VarnoColor::surface().resolved());
        // The half-pixel inset puts the 1-pixel border on whole pixels and keeps it inside the
        // widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

private:
    QWidget *symbol(const QString &name, const ColorPair &color, const QString &help)
    {
        // Its tooltip and its accessible name carry the same help text, so the bare symbol is
        // explained both by pointer and by screen reader.
        auto *mark = new SymbolMark(16, this);
        mark->setSymbol(name, color);
        mark->setToolTip(help);
        AccessibleText::setName(mark, help);
        return mark;
    }

    QString m_mark;
    QString m_detail;
};

} // namespace

// --- TextRuns ----------------------------------------------------------------------------

TextRuns::TextRuns(QWidget *parent)
    : QWidget(parent)
{
    // The height is fixed at the hint's height, the tallest run; only the width follows the
    // layout.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    VarnoColor::repaintOnAppearanceChange(this);
}

void TextRuns::setRuns(QList<Run> runs)
{
    m_runs = std::move(runs);
    // The accessible name is the runs joined into one sentence.
    AccessibleText::setName(this, text());
    // The size hint depends on the runs, so the layout is asked to measure again.
    updateGeometry();
    update();
}

QString TextRuns::text() const
{
    QString all;
    for (const Run &run : m_runs)
        all += run.text;
    return all;
}

QSize TextRuns::sizeHint() const
{
    // The width sums each run's advance and the height is the tallest run's font height: advances
    // 90, 40 and 150 with heights 17, 17 and 16 give 280×17.
    int width = 0;
    int height = 0;
    for (const Run &run : m_runs) {
        const QFontMetrics metrics(run.font);
        width += metrics.horizontalAdvance(run.text);
        height = std::max(height, metrics.height());
    }
    return QSize(width, height);
}

QSize TextRuns::minimumSizeHint() const
{
    // A zero minimum width lets the layout squeeze the text; what lies past the widget's width is
    // cut off at its edge.
    return QSize(0, sizeHint().height());
}

void TextRuns::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    int ascent = 0;
    for (const Run &run : m_runs)
        ascent = std::max(ascent, QFontMetrics(run.font).ascent());
    // All runs share one baseline: the block of runs is centred in the widget's height and offset
    // by the largest ascent. A height of 28, a hint height of 17 and an ascent of 13 give a
    // baseline at 5 + 13 = 18.
    const int baseline = (height() - sizeHint().height()) / 2 + ascent;
    qreal x = 0;
    for (const Run &run : m_runs) {
        painter.setFont(run.font);
        painter.setPen(run.color.resolved());
        painter.drawText(QPointF(x, baseline), run.text);
        // The next run starts where this one's advance ends, so the face can change mid-sentence
        // without a gap.
        x += QFontMetricsF(run.font).horizontalAdvance(run.text);
    }
}

// --- GhostBannerView ---------------------------------------------------------------------

GhostBannerView::GhostBannerView(AppModel *model, std::function<void()> showGhosts, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_message(new TextRuns(this))
    , m_review(new StyledButton(QStringLiteral("Review"), GhostButtonStyle(), this))
    , m_close(new StyledButton(ButtonStyle(), this))
{
    setObjectName(QStringLiteral("ghostBanner"));
    VarnoColor::repaintOnAppearanceChange(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);
    row->addWidget(new BruskView(28, BruskVariant::craftsman, this));
    row->addWidget(m_message);
    row->addStretch(1);
    row->addWidget(m_review);
    // Both buttons say what they act on: the ghosts the banner tells of.
    AccessibleText::setName(m_review, QStringLiteral("Review ghost apps"));
    // The callback is copied into the slot; an empty one makes Review do nothing.
    connect(m_review, &QPushButton::clicked, this, [showGhosts] {
        if (showGhosts)
            showGhosts();
    });
    // The close mark, in the plain style (no chrome).
    ButtonStyle plain;
    plain.text = VarnoColor::textSecondary();
    m_close->setButtonStyle(plain);
    m_close->setFont(VarnoFont::ui(11));
    m_close->setSymbol(QStringLiteral("xmark"));
    AccessibleText::setName(m_close, QStringLiteral("Close ghost apps banner"));
    row->addWidget(m_close);
    // Without a model the close mark does nothing.
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->dismissGhosts();
    });
    // Without a model there is nothing to follow; refresh still runs once and shows "0 apps".
    if (m_model)
        connect(m_model, &AppModel::ghostAppsChanged, this, &GhostBannerView::refresh);
    refresh();
}

QString GhostBannerView::message() const
{
    return m_message->text();
}

void GhostBannerView::refresh()
{
    // A missing model counts as zero ghosts.
    const qsizetype count = m_model ? m_model->ghostApps().size() : 0;
    const QFont face = VarnoFont::brusk(13, QFont::Light);
    m_message->setRuns({{QStringLiteral("Brusk removed "), face, VarnoColor::textSecondary()},
                        {GhostRules::countText(count), italic(face), VarnoColor::attention()},
                        {QStringLiteral(" that are no longer on disk."), face, VarnoColor::textSecondary()}});
}

void GhostBannerView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A faint warning wash, with a stronger 1-pixel line along the bottom edge as the divider.
    painter.fillRect(rect(), VarnoColor::warning().resolved(0.08));
    painter.fillRect(QRect(0, height() - 1, width(), 1), VarnoColor::warning().resolved(0.2));
}

// --- GhostAppsView -----------------------------------------------------------------------

GhostAppsView::GhostAppsView(AppModel *model, QWidget *parent)
    : QDialog(parent)
    , m_model(model)
{
    // Made and filled before it shows: a screen reader hears of it once it
    // shows, and meets it as it is then.
    QuietParts::quietWhileHidden(this);
    setObjectName(QStringLiteral("ghostApps"));
    setWindowTitle(QStringLiteral("Ghost apps"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    VarnoColor::bindBackground(this, VarnoColor::background());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: title and subtitle, Done.
    auto *header = new QWidget(this);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(kSheetMargin, kSheetMargin, kSheetMargin, kSheetMargin);
    auto *titles = new QVBoxLayout();
    titles->setSpacing(4);
    auto *title = new TextRuns(header);
    const QFont face = VarnoFont::brusk(20, QFont::Light);
    title->setRuns({{QStringLiteral("Brusk found "), face, VarnoColor::textPrimary()},
                    {QStringLiteral("some ghosts."), italic(face), VarnoColor::accent()}});
    titles->addWidget(title);
    // Empty here; rebuildRows fills it with the count.
    m_subtitle = Labels::plain(QString(), VarnoFont::ui(13), VarnoColor::textSecondary(), header);
    titles->addWidget(m_subtitle);
    headerRow->addLayout(titles, 1);
    m_done = new StyledButton(QStringLiteral("Done"), GhostButtonStyle(), header);
    // As the dialog's default button, Done is what Return presses.
    m_done->setDefault(true);
    headerRow->addWidget(m_done, 0, Qt::AlignTop);
    connect(m_done, &QPushButton::clicked, this, &GhostAppsView::dismissAndClose);
    column->addWidget(header);
    column->addWidget(WorkshopParts::divider(this));

    // The rows.
    auto *scroll = ContentScroll::create(this);
    // A scroll bar only when the rows do not fit, so that otherwise the rows
    // end where Done ends (and the bar does when it shows).
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // No parent here: setWidget hands the list to the scroll area, which then owns it.
    m_list = new QWidget();
    VarnoColor::bindBackground(m_list, VarnoColor::background());
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(kSheetMargin, kSheetMargin, kSheetMargin, kSheetMargin);
    m_rows->setSpacing(6);
    scroll->setWidget(m_list);
    VarnoColor::bindBackground(scroll->viewport(), VarnoColor::background());
    column->addWidget(scroll, 1);

    // Footer: the check, All clear.
    column->addWidget(WorkshopParts::divider(this));
    auto *footer = new QWidget(this);
    auto *footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(kSheetMargin, kFooterPaddingY, kSheetMargin, kFooterPaddingY);
    footerRow->setSpacing(8);
    m_check = new StyledButton(QStringLiteral("Check Homebrew status"), PrimaryButtonStyle(), footer);
    m_check->setSymbol(QStringLiteral("magnifyingglass"));
    m_check->setToolTip(GhostRules::checkHelp());
    AccessibleText::setDescription(m_check, GhostRules::checkHelp());
    // The click starts the coroutine and does not wait for it; the coroutine's own guard refuses a
    // second run.
    connect(m_check, &QPushButton::clicked, this, [this] { Async::detach(checkHomebrewStatus()); });
    footerRow->addWidget(m_check);
    footerRow->addStretch(1);
    m_allClear = new StyledButton(QStringLiteral("All clear"), GhostButtonStyle(), footer);
    connect(m_allClear, &QPushButton::clicked, this, &GhostAppsView::dismissAndClose);
    footerRow->addWidget(m_allClear);
    column->addWidget(footer);

    // Rebuilds on a model change reuse m_brewStatus, so earlier check results stay on the rows of
    // ghosts that remain.
    if (m_model)
        connect(m_model, &AppModel::ghostAppsChanged, this, &GhostAppsView::rebuildRows);
    rebuildRows();
    // Opens at the minimum width and 480 pixels tall.
    resize(kMinimumWidth, 480);
}

QString GhostAppsView::subtitle() const
{
    return m_subtitle->text();
}

QStringList GhostAppsView::rowMarks() const
{
    QStringList marks;
    for (QWidget *row : m_rowWidgets)
        marks.append(static_cast<GhostRow *>(row)->markText());
    return marks;
}

QStringList GhostAppsView::rowDetails() const
{
    QStringList details;
    for (QWidget *row : m_rowWidgets)
        details.append(static_cast<GhostRow *>(row)->detailText());
    return details;
}

void GhostAppsView::rebuildRows()
{
    const QList<GhostAppRecord> ghosts = m_model ? m_model->ghostApps() : QList<GhostAppRecord>();
    m_subtitle->setText(GhostRules::sheetSubtitle(ghosts.size()));
    // The old rows are deleted, then every item left in the layout (the old stretch among them),
    // so the new rows and one stretch start from an empty layout.
    for (QWidget *row : std::as_const(m_rowWidgets))
        delete row;
    m_rowWidgets.clear();
    while (QLayoutItem *item = m_rows->takeAt(0))
        delete item;
    for (const GhostAppRecord &ghost : ghosts) {
        auto *row = new GhostRow(ghost, m_brewStatus, m_list);
        m_rows->addWidget(row);
        m_rowWidgets.append(row);
    }
    // The stretch keeps a short list at the top instead of spreading its rows down the sheet.
    m_rows->addStretch(1);
    // The check is offered only when some ghost has a cask token to ask brew about.
    m_check->setVisible(GhostRules::offersCheck(ghosts));
}

void GhostAppsView::setCheckingBrew(bool checking)
{
    m_checkingBrew = checking;
    // Disabled while a run is going, besides the m_checkingBrew guard in the coroutine.
    m_check->setEnabled(!checking);
    m_check->setSymbol(checking ? QString() : QStringLiteral("magnifyingglass"));
    m_check->setText(checking ? QStringLiteral("Checking brew…") : QStringLiteral("Check Homebrew status"));
    m_check->setShowsProgress(checking);
}

QCoro::Task<void> GhostAppsView::checkHomebrewStatus()
{
    // A second click during a run, or a sheet with no model, returns at once.
    if (m_checkingBrew || !m_model)
        co_return;
    // The QPointer becomes null if the sheet is deleted during the await; after it, the sheet is
    // reached only through `self`.
    QPointer<GhostAppsView> self(this);
    setCheckingBrew(true);
    // The candidates are copied from the model now; ghosts that change during the run are not seen
    // by it.
    const QList<GhostAppRecord> candidates = GhostRules::checkCandidates(m_model->ghostApps());
    const std::optional<QString> brew = GhostRules::brewExecutable(&GhostRules::brewFileExists);
    if (!brew) {
        // No Homebrew: the rows keep their marks, and nothing is said.
        setCheckingBrew(false);
        co_return;
    }
    // One child after another, off the GUI thread; the sheet may close
    // meanwhile, and then the answer is dropped.
    const QString brewPath = *brew;
    // The work captures copies of the candidates and the path, never `this`, so it touches nothing
    // of the sheet.
    Async::Work<QHash<QString, QString>> checks = Async::offThread(nullptr, Async::toolPool(), [candidates, brewPath] {
        return GhostRules::runBrewListChecks(candidates, brewPath);
    });
    const QHash<QString, QString> statuses = co_await checks;
    if (!self)
        co_return;
    // The new table replaces the old one whole, and the rows are rebuilt to show its badges.
    self->m_brewStatus = statuses;
    self->setCheckingBrew(false);
    self->rebuildRows();
}

void GhostAppsView::dismissAndClose()
{
    if (m_model)
        m_model->dismissGhosts();
    // Both Done and All clear end here: the ghosts are dismissed on the model, then the dialog
    // closes as accepted.
    accept();
}
