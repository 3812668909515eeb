#include "widgets/SheetFrame.h"

#include "kit/AccessibleText.h"
#include "kit/ButtonStyles.h"
#include "kit/ContentScroll.h"
#include "kit/Labels.h"
#include "kit/QuietParts.h"
#include "kit/SpinnerView.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "platform/PlainText.h"
#include "widgets/SymbolView.h"
#include "widgets/TextLabels.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace SheetParts {

// --- Card --------------------------------------------------------------------------------

Card::Card(QWidget *parent)
    : QWidget(parent)
    , m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(12, 12, 12, 12);
    m_column->setSpacing(10);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    VarnoColor::repaintOnAppearanceChange(this);
}

void Card::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, VarnoColor::surface().resolved());
}

// --- Small parts -------------------------------------------------------------------------

QString bounded(const QString &text, qsizetype limit)
{
    const QString head = PlainText::prefixCharacters(text, limit);
    return head.size() < text.size() ? head + QStringLiteral("…") : text;
}

namespace {

class Divider : public QWidget {
public:
    explicit Divider(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        VarnoColor::repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), VarnoColor::border().resolved());
    }
};

} // namespace

QWidget *divider(QWidget *parent)
{
    return new Divider(parent);
}

QWidget *statusLine(const QString &symbol, const ColorPair &tint, const QString &title, QWidget *parent)
{
    auto *line = new QWidget(parent);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new SymbolView(symbol, tint, 16, line));
    QLabel *heading = Labels::plain(title, VarnoFont::ui(13, QFont::Medium), VarnoColor::textPrimary(), line);
    heading->setObjectName(QStringLiteral("status-title"));
    row->addWidget(heading, 1);
    return line;
}

LineLimitedLabel *paragraph(const QString &text, const QFont &font, const ColorPair &color, QWidget *parent)
{
    auto *label = new LineLimitedLabel(font, color, 0, parent);
    label->setBoundsText(false);
    label->setText(text);
    return label;
}

LineLimitedLabel *bodyText(const QString &text, QWidget *parent)
{
    auto *block = paragraph(text, VarnoFont::ui(12), VarnoColor::textSecondary(), parent);
    block->setLineSpacing(3);
    return block;
}

QWidget *progressLine(const QString &text, QWidget *parent)
{
    auto *line = new QWidget(parent);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // An indeterminate indicator at 0.7 of its 20-point size.
    auto *spinner = new SpinnerView(14, line);
    AccessibleText::setName(spinner, text);
    row->addWidget(spinner);
    row->addWidget(Labels::plain(text, VarnoFont::ui(12), VarnoColor::textSecondary(), line), 1);
    return line;
}

} // namespace SheetParts

// --- SheetFrame ----------------------------------------------------------------------------

SheetFrame::SheetFrame(int width, QWidget *parent)
    : QDialog(parent)
    , m_width(width)
{
    // Made and filled before it shows: a screen reader hears of it once it
    // shows, and meets it as it is then.
    QuietParts::quietWhileHidden(this);
    setWindowModality(Qt::WindowModal);
    setFixedWidth(width);
    VarnoColor::bindBackground(this, VarnoColor::background());

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header, filled in by setHeader().
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("sheet-header"));
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(20, 20, 20, 20);
    headerLayout->setSpacing(4);
    column->addWidget(header);
    column->addWidget(SheetParts::divider(this));

    m_scroll = ContentScroll::create(this);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_stateHost = new QWidget(m_scroll);
    m_stateHost->setObjectName(QStringLiteral("sheet-state"));
    m_stateHost->setAutoFillBackground(false);
    m_stateLayout = new QVBoxLayout(m_stateHost);
    m_stateLayout->setContentsMargins(20, 20, 20, 20);
    m_stateLayout->setSpacing(12);
    m_scroll->setWidget(m_stateHost);
    column->addWidget(m_scroll);

    column->addWidget(SheetParts::divider(this));
    auto *footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("sheet-footer"));
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(14, 14, 14, 14);
    footerLayout->setSpacing(8);
    m_ghost = new StyledButton(QStringLiteral("Cancel"), GhostButtonStyle(), footer);
    m_primary = new StyledButton(QString(), PrimaryButtonStyle(), footer);
    m_primary->hide();
    footerLayout->addWidget(m_ghost);
    footerLayout->addWidget(m_primary);
    footerLayout->addStretch(1);
    column->addWidget(footer);
    connect(m_ghost, &QPushButton::clicked, this, &QDialog::reject);
}

void SheetFrame::setHeader(const QString &title, const QFont &titleFont, const QString &subtitle)
{
    auto *header = findChild<QWidget *>(QStringLiteral("sheet-header"));
    auto *layout = static_cast<QVBoxLayout *>(header->layout());
    QLabel *heading = Labels::plain(title, titleFont, VarnoColor::textPrimary(), header);
    heading->setObjectName(QStringLiteral("sheet-title"));
    heading->setWordWrap(true);
    layout->addWidget(heading);
    QLabel *sub = Labels::plain(subtitle, VarnoFont::ui(12), VarnoColor::textSecondary(), header);
    sub->setObjectName(QStringLiteral("sheet-subtitle"));
    sub->setWordWrap(true); // a long app name goes on to a second line rather than out of the sheet
    layout->addWidget(sub);
    setWindowTitle(title);
}

void SheetFrame::setStateView(QWidget *view)
{
    if (m_stateView) {
        m_stateLayout->removeWidget(m_stateView);
        m_stateView->hide();
        m_stateView->deleteLater();
    }
    m_stateView = view;
    if (view) {
        view->setParent(m_stateHost);
        m_stateLayout->addWidget(view);
        view->show();
        // Measured as it will be drawn: styles and fonts applied.
        view->ensurePolished();
    }
    fitToContent();
}

void SheetFrame::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    fitToContent();
}

void SheetFrame::fitToContent()
{
    // The state area is as tall as its content at the sheet's width, up to
    // the maximum; beyond that it scrolls.
    m_stateLayout->activate();
    const int content = m_stateLayout->hasHeightForWidth() ? m_stateLayout->totalHeightForWidth(m_width)
                                                           : m_stateLayout->totalSizeHint().height();
    // While the sheet shows, the area does not shrink: a shorter state (a
    // result after the question) leaves the footer, and the button that
    // answered, where they were.
    const int area = qMin(content, kMaximumStateHeight);
    m_stateAreaHeight = isVisible() ? std::max(area, m_stateAreaHeight) : area;
    m_scroll->setFixedHeight(m_stateAreaHeight);
    // A scroll bar only when the content is taller than the area.
    m_scroll->setVerticalScrollBarPolicy(content > kMaximumStateHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // The whole sheet measured at the width it is shown at: a height worked
    // out at the narrower width of its size hint would wrap the header's
    // lines once more and hand the rest to the footer.
    if (QLayout *column = layout()) {
        column->activate();
        const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(m_width)
                                                       : column->totalSizeHint().height();
        // Fixed, so that the minimum the layout works out at its narrowest
        // (wrapped labels a word to a line) does not make it taller.
        setFixedHeight(height);
    }
}

QStringList SheetFrame::stateTexts() const
{
    QStringList texts;
    if (!m_stateView)
        return texts;
    const QList<QWidget *> widgets = m_stateView->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        if (!widget->isVisibleTo(m_stateView))
            continue;
        if (auto *l = qobject_cast<QLabel *>(widget)) {
            if (!l->text().isEmpty())
                texts.append(l->text());
        } else if (auto *block = qobject_cast<LineLimitedLabel *>(widget)) {
            if (!block->text().isEmpty())
                texts.append(block->text());
        }
    }
    return texts;
}
