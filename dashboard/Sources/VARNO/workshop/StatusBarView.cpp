/*
 * Builds the status strip: four count cells, each a value over its caption, then a stretch, then
 * the posture chip with a tone mark, the brand mark and an italic title. Cells are appended in
 * StatusBarRules::cells() order, so index i of m_cells and m_values belongs to the i-th cell. The
 * view follows the model's apps, error, scan-date and library-read fields and redraws all texts in
 * refresh(). Cells and chip are StatusStripElements, which assistive technology meets as static
 * text.
 */
#include "workshop/StatusBarView.h"

#include "kit/AccessibleText.h"
#include "kit/BrandArtwork.h"
#include "kit/Labels.h"
#include "kit/StaticTextAccessible.h"
#include "kit/SymbolIcons.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "model/AppModel.h"
#include "model/ModelChanges.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

QAccessibleInterface *statusStripElementAccessible(const QString &className, QObject *object)
{
    // Answers only for widgets whose class name is StatusStripElement; nullptr lets Qt fall back
    // to its other factories.
    if (className == QLatin1String("StatusStripElement") && object && object->isWidgetType())
        return new StaticTextAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

// --- StatusStripElement ------------------------------------------------------------------

StatusStripElement::StatusStripElement(QWidget *parent)
    : QWidget(parent)
{
    // The lambda runs only on the first construction, so the factory is installed once however
    // many elements are made.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(statusStripElementAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
}

// --- SymbolMark --------------------------------------------------------------------------

SymbolMark::SymbolMark(int side, QWidget *parent)
    : QWidget(parent)
    , m_side(side)
{
    setFixedSize(side, side);
    VarnoColor::repaintOnAppearanceChange(this);
}

void SymbolMark::setSymbol(const QString &symbol, const ColorPair &color)
{
    // A mark given the same symbol and colour skips the repaint.
    if (symbol == m_symbol && color == m_color)
        return;
    m_symbol = symbol;
    m_color = color;
    update();
}

QSize SymbolMark::sizeHint() const
{
    return QSize(m_side, m_side);
}

void SymbolMark::paintEvent(QPaintEvent *)
{
    // With no symbol yet, the mark stays blank.
    if (m_symbol.isEmpty())
        return;
    QPainter painter(this);
    // The colour is resolved at paint time, so a repaint after an appearance change picks up the
    // current appearance.
    SymbolIcons::shared().paint(painter, QRectF(rect()), m_symbol, m_color.resolved());
}

// --- StatusBarView -----------------------------------------------------------------------

StatusBarView::StatusBarView(AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    using namespace StatusBarRules;
    setObjectName(QStringLiteral("statusBar"));
    VarnoColor::repaintOnAppearanceChange(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(24);
    for (const Cell which : cells()) {
        auto *cell = new StatusStripElement(this);
        auto *column = new QVBoxLayout(cell);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(1);
        // Created empty; refresh() fills in the count.
        QLabel *value = Labels::plain(QString(), VarnoFont::mono(15, QFont::Medium), valueColor(which), cell);
        QLabel *caption = Labels::plain(QString(), VarnoFont::mono(11, QFont::Medium), VarnoColor::textTertiary(), cell);
        caption->setText(label(which));
        column->addWidget(value);
        column->addWidget(caption);
        // The tooltip is keyed by the caption, so only VERIFIED and AT RISK get an explanatory
        // sentence.
        cell->setToolTip(tooltip(label(which)));
        row->addWidget(cell);
        m_cells.append(cell);
        m_values.append(value);
    }
    row->addStretch(1);

    m_chip = new StatusStripElement(this);
    auto *chip = new QHBoxLayout(m_chip);
    chip->setContentsMargins(0, 0, 0, 0);
    chip->setSpacing(8);
    m_tone = new SymbolMark(12, m_chip);
    chip->addWidget(m_tone);
    chip->addWidget(new BruskView(20, BruskVariant::sentry, m_chip));
    QFont titleFont = VarnoFont::brusk(13, QFont::Light);
    titleFont.setItalic(true);
    m_title = Labels::plain(QString(), titleFont, VarnoColor::textSecondary(), m_chip);
    chip->addWidget(m_title);
    row->addWidget(m_chip);

    // Without a model nothing is followed, and refresh() returns early, leaving the values empty.
    if (m_model) {
        using F = ModelChanges::Field;
        ModelChanges::follow(m_model, this,
                             F::apps | F::error | F::lastScanDate | F::hasEverScanned | F::libraryReadFailed,
                             [this] { refresh(); });
    }
    refresh();
}

QWidget *StatusBarView::cell(StatusBarRules::Cell cell) const
{
    // A cell missing from cells() gives index -1, and QList::value then returns nullptr.
    return m_cells.value(StatusBarRules::cells().indexOf(cell));
}

QString StatusBarView::cellValue(StatusBarRules::Cell cell) const
{
    const QLabel *value = m_values.value(StatusBarRules::cells().indexOf(cell));
    return value ? value->text() : QString();
}

QString StatusBarView::postureTitle() const
{
    return m_title->text();
}

void StatusBarView::refresh()
{
    using namespace StatusBarRules;
    if (!m_model)
        return;
    const LibraryFilters::Counts counts = LibraryFilters::counts(*m_model);
    // The counts of a library that could not be read would call it empty.
    const bool known = LibraryStates::countsKnown(m_model->libraryState());
    // The counts are taken once above, and each cell reads its number from them.
    for (qsizetype i = 0; i < cells().size(); ++i) {
        const Cell which = cells().at(i);
        const qsizetype value = count(counts, which);
        // While the library cannot be read, "—" is shown rather than a zero that would claim an
        // empty library.
        m_values.at(i)->setText(known ? QString::number(value) : unknownValue());
        // Only a change is told to assistive technology (each call is).
        const QString name = known ? accessibleLabel(label(which), value) : unknownAccessibleLabel(label(which));
        AccessibleText::setName(m_cells.at(i), name);
    }
    const PosturePresentation posture = PosturePresenter::statusBar(snapshot(*m_model));
    // The tone is named by the presentation and mapped to a colour pair here.
    m_tone->setSymbol(toneSymbol(posture.tone), VarnoColor::tone(PosturePresenter::tone(posture.tone)));
    m_title->setText(posture.title);
    // The chip's accessible name is set only when it differs from the current one.
    if (const QString name = chipAccessibleLabel(posture); m_chip->accessibleName() != name)
        AccessibleText::setName(m_chip, name);
}

void StatusBarView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), VarnoColor::background().resolved());
    // A one-pixel border line along the top edge.
    painter.fillRect(QRect(0, 0, width(), 1), VarnoColor::border().resolved());
}
