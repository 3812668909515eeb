/*
 * Builds the design gallery pages: colour tokens and faces, every button style in its states,
 * keyboard focus rings beside resting controls, and the brand artwork and symbol set. Each create
 * function returns a new parentless page whose children are parented to it, so the caller owns the
 * whole tree. The local widgets (Swatch, EmblemPreview, ImagePreview) resolve their colours at
 * paint time and ask for a repaint on an appearance change, so one page can be shown in either
 * scheme. States a pointer or keyboard would normally cause are forced instead: hover by a
 * synthetic enter event, pressed by setDown, focus by a pinned ring. focusPairs only finds pairs
 * in a page made by createFocusView, because it reads the "focusTwin" property that page sets.
 */
#include "screenshots/DesignGallery.h"

#include "cards/CardParts.h"
#include "kit/BrandArtwork.h"
#include "kit/ButtonStyles.h"
#include "kit/FocusRing.h"
#include "kit/Labels.h"
#include "kit/SettingsButton.h"
#include "kit/SymbolIcons.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "screens/EnvironmentView.h"
#include "screens/PanelParts.h"
#include "settings/SettingsForm.h"
#include "workshop/SidebarView.h"
#include "workshop/ToolbarAreaView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The small secondary-colour mono label used for the grids' row names and column headers.
QLabel *caption(const QString &text, QWidget *parent)
{
    return Labels::plain(text, VarnoFont::mono(10), VarnoColor::textSecondary(), parent);
}

// A section title in the light 18-point brusk face, above each grid or row.
QLabel *heading(const QString &text, QWidget *parent)
{
    return Labels::plain(text, VarnoFont::brusk(18, QFont::Light), VarnoColor::textPrimary(), parent);
}

// Every gallery page starts as a plain widget with the background token bound to it; with no
// parent it belongs to the caller.
QWidget *page(QWidget *parent = nullptr)
{
    auto *widget = new QWidget(parent);
    VarnoColor::bindBackground(widget, VarnoColor::background());
    return widget;
}

// A painted colour swatch with its token name and both hex values.
class Swatch : public QWidget {
public:
    Swatch(QString name, ColorPair pair, QWidget *parent)
        : QWidget(parent)
        , m_name(std::move(name))
        , m_pair(std::move(pair))
    {
        // 164 by 56 leaves room for the 40-pixel chip at the left and the two lines of text that
        // start at x = 48.
        setFixedSize(164, 56);
        // The colours are resolved in paintEvent, so without this the swatch would keep the
        // previous scheme's colours after a switch.
        VarnoColor::repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath chip;
        // The half-pixel offset puts the one-pixel border on pixel centres, so the 40 by 40 chip
        // with 8-pixel corners gets a sharp outline.
        chip.addRoundedRect(QRectF(0.5, 0.5, 40, 40), 8, 8);
        painter.fillPath(chip, m_pair.resolved());
        painter.setPen(QPen(VarnoColor::border().resolved(), 1));
        painter.drawPath(chip);
        painter.setPen(VarnoColor::textPrimary().resolved());
        painter.setFont(VarnoFont::ui(12, QFont::Medium));
        // Baselines at 16 and 32 stack the token name above its hex values within the 56-pixel
        // height.
        painter.drawText(QPointF(48, 16), m_name);
        painter.setPen(VarnoColor::textSecondary().resolved());
        painter.setFont(VarnoFont::mono(10));
        // Both values are printed whatever the scheme in force, dark first, so one picture
        // documents the whole pair.
        painter.drawText(QPointF(48, 32), m_pair.dark() + QStringLiteral(" / ") + m_pair.light());
    }

private:
    QString m_name;
    ColorPair m_pair;
};

// The emblem BruskView draws when a persona image is missing.
class EmblemPreview : public QWidget {
public:
    EmblemPreview(qreal side, BruskVariant variant, QWidget *parent)
        : QWidget(parent)
        , m_variant(variant)
    {
        // The side is truncated to whole pixels, so a side of 28.5 gives a 28 by 28 widget.
        setFixedSize(int(side), int(side));
        VarnoColor::repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // paintEmblem is called directly, so the emblem is shown even for a variant whose persona
        // image exists.
        BruskView::paintEmblem(painter, QRectF(rect()), m_variant);
    }

private:
    BruskVariant m_variant;
};

// An image resource fitted into a square; a template image is tinted with
// the primary text colour, as the menu bar shows it.
class ImagePreview : public QWidget {
public:
    ImagePreview(QString name, int side, bool tinted, QWidget *parent)
        : QWidget(parent)
        , m_name(std::move(name))
        , m_tinted(tinted)
    {
        setFixedSize(side, side);
        setAccessibleName(m_name);
        VarnoColor::repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // A name with no artwork leaves the widget empty rather than drawing a placeholder.
        const auto artwork = BrandArtwork::image(m_name);
        if (!artwork)
            return;
        // The artwork is drawn into a transparent layer at device-pixel size first, because the
        // SourceIn tint below would otherwise also colour whatever lies under the widget; at a
        // ratio of 2 a 36-pixel preview gets a 72 by 72 layer.
        const qreal dpr = devicePixelRatioF();
        QImage layer(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(dpr);
        layer.fill(Qt::transparent);
        {
            QPainter painter(&layer);
            artwork->paintFitted(painter, QRectF(rect()));
            if (m_tinted) {
                // SourceIn keeps only the artwork's alpha and replaces its colour with the primary
                // text colour, so the template image follows the scheme as the menu bar would.
                painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
                painter.fillRect(rect(), VarnoColor::textPrimary().resolved());
            }
        }
        // The layer's painter was ended by the inner scope before this draw, so the layer is
        // complete when it is copied onto the widget.
        QPainter(this).drawImage(QPointF(0, 0), layer);
    }

private:
    QString m_name;
    bool m_tinted;
};

// Sends a synthetic enter event at (4, 4), as local, scene and global position, so the button
// shows its hover state without a real pointer; no leave event follows, so the state stays for the
// picture.
void showHovered(StyledButton *button)
{
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QCoreApplication::sendEvent(button, &enter);
}

// The caption name of each variant; a value outside the four cases gives an empty string.
QString variantName(BruskVariant variant)
{
    switch (variant) {
    case BruskVariant::main:
        return QStringLiteral("main");
    case BruskVariant::sentry:
        return QStringLiteral("sentry");
    case BruskVariant::craftsman:
        return QStringLiteral("craftsman");
    case BruskVariant::curator:
        return QStringLiteral("curator");
    }
    return QString();
}

// The order here is the column order of the Brusk grid in createBrandView.
constexpr BruskVariant kVariants[] = {BruskVariant::main, BruskVariant::sentry, BruskVariant::craftsman,
                                      BruskVariant::curator};

} // namespace

namespace DesignGallery {

// The colour token swatches in a five-column grid, then one line of sample text per face, each in
// its own font.
QWidget *createTokensView()
{
    QWidget *root = page();
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    layout->addWidget(heading(QStringLiteral("Colour tokens"), root));

    // The order of this list is the reading order of the swatch grid.
    const std::pair<const char *, const ColorPair &> tokens[] = {
        {"background", VarnoColor::background()},
        {"backgroundRaised", VarnoColor::backgroundRaised()},
        {"surface", VarnoColor::surface()},
        {"surfaceHover", VarnoColor::surfaceHover()},
        {"border", VarnoColor::border()},
        {"textPrimary", VarnoColor::textPrimary()},
        {"textSecondary", VarnoColor::textSecondary()},
        {"textTertiary", VarnoColor::textTertiary()},
        {"accent", VarnoColor::accent()},
        {"success", VarnoColor::success()},
        {"warning", VarnoColor::warning()},
        {"attention", VarnoColor::attention()},
        {"danger", VarnoColor::danger()},
        {"dangerText", VarnoColor::dangerText()},
        {"info", VarnoColor::info()},
    };
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    int index = 0;
    for (const auto &[name, pair] : tokens) {
        // Five swatches per row: the eighth token (index 7, textTertiary) lands at row 1, column
        // 2, and the fifteen tokens fill exactly three rows.
        grid->addWidget(new Swatch(QLatin1String(name), pair, root), index / 5, index % 5);
        ++index;
    }
    layout->addLayout(grid);

    layout->addWidget(heading(QStringLiteral("Faces"), root));
    struct Sample {
        QString text;
        QFont font;
    };
    // The italic sample is built by a lambda called on the spot, so that it can be written in the
    // array as one expression.
    const Sample samples[] = {
        {QStringLiteral("brusk 22 light italic — All tidy."),
         [] {
             QFont f = VarnoFont::brusk(22, QFont::Light);
             f.setItalic(true);
             return f;
         }()},
        {QStringLiteral("brusk 14 regular — Nothing scanned yet."), VarnoFont::brusk(14)},
        {QStringLiteral("ui 13 semibold — Update all (3)"), VarnoFont::ui(13, QFont::DemiBold)},
        {QStringLiteral("ui 12 regular — Run a scan so Brusk can see your apps."), VarnoFont::ui(12)},
        {QStringLiteral("ui 22 semibold — 0123456789"), VarnoFont::ui(22, QFont::DemiBold)},
        {QStringLiteral("mono 10 — VERSION 2.4.1 · 3/7"), VarnoFont::mono(10)},
        {QStringLiteral("mono 12 medium — org.varno.scan"), VarnoFont::mono(12, QFont::Medium)},
    };
    for (const Sample &sample : samples) {
        auto *label = new QLabel(sample.text, root);
        // Plain text, so a sample string is never taken for rich text.
        label->setTextFormat(Qt::PlainText);
        label->setFont(sample.font);
        VarnoColor::bindForeground(label, VarnoColor::textPrimary());
        layout->addWidget(label);
    }
    layout->addStretch(1);
    return root;
}

// The window button styles in five states each, plus their icon variants and the settings button,
// then the panel button styles in three states.
QWidget *createButtonsView()
{
    QWidget *root = page();
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);

    layout->addWidget(heading(QStringLiteral("Window buttons"), root));
    auto *windowGrid = new QGridLayout;
    windowGrid->setHorizontalSpacing(16);
    windowGrid->setVerticalSpacing(8);
    // One caption per state column; the grid's column 0 holds the style names, so state c sits in
    // column c + 1.
    const char *states[] = {"normal", "hovered", "pressed", "hovered + pressed", "disabled"};
    for (int column = 0; column < 5; ++column)
        windowGrid->addWidget(caption(QLatin1String(states[column]), root), 0, column + 1);
    const std::pair<QString, ButtonStyle> windowStyles[] = {
        {QStringLiteral("Primary"), PrimaryButtonStyle()},
        {QStringLiteral("Ghost"), GhostButtonStyle()},
    };
    int row = 1;
    for (const auto &[name, style] : windowStyles) {
        windowGrid->addWidget(caption(name, root), row, 0);
        for (int column = 0; column < 5; ++column) {
            auto *button = new StyledButton(QStringLiteral("Update All"), style, root);
            // The columns combine the forced states: 1 and 3 hovered, 2 and 3 pressed, 4 disabled,
            // so column 3 shows hover and press together.
            if (column == 1 || column == 3)
                showHovered(button);
            if (column == 2 || column == 3)
                button->setDown(true);
            if (column == 4)
                button->setEnabled(false);
            windowGrid->addWidget(button, row, column + 1, Qt::AlignLeft);
        }
        // Each window style takes two rows, its states and then its icon row: Primary uses rows 1
        // and 2, Ghost rows 3 and 4.
        ++row;
        // An icon-only button and an icon with text, as in the toolbar.
        auto *iconOnly = new StyledButton(style, root);
        iconOnly->setSymbol(QStringLiteral("arrow.clockwise"));
        iconOnly->setAccessibleName(QStringLiteral("Refresh"));
        auto *iconText = new StyledButton(QStringLiteral("Scan"), style, root);
        iconText->setSymbol(QStringLiteral("magnifyingglass"));
        auto *iconHovered = new StyledButton(style, root);
        iconHovered->setSymbol(QStringLiteral("stethoscope"));
        iconHovered->setAccessibleName(QStringLiteral("Diagnostics"));
        showHovered(iconHovered);
        windowGrid->addWidget(iconOnly, row, 1, Qt::AlignLeft);
        windowGrid->addWidget(iconText, row, 2, Qt::AlignLeft);
        windowGrid->addWidget(iconHovered, row, 3, Qt::AlignLeft);
        ++row;
    }
    // The settings button comes after both styles, in row 5, resting and hovered.
    windowGrid->addWidget(caption(QStringLiteral("Settings"), root), row, 0);
    windowGrid->addWidget(new SettingsButton(root), row, 1, Qt::AlignLeft);
    auto *settingsHovered = new SettingsButton(root);
    showHovered(settingsHovered);
    windowGrid->addWidget(settingsHovered, row, 2, Qt::AlignLeft);
    layout->addLayout(windowGrid);

    layout->addSpacing(8);
    layout->addWidget(heading(QStringLiteral("Panel buttons"), root));
    auto *panelGrid = new QGridLayout;
    panelGrid->setHorizontalSpacing(16);
    panelGrid->setVerticalSpacing(8);
    panelGrid->addWidget(caption(QStringLiteral("normal"), root), 0, 1);
    panelGrid->addWidget(caption(QStringLiteral("pressed"), root), 0, 2);
    panelGrid->addWidget(caption(QStringLiteral("disabled"), root), 0, 3);
    struct PanelRow {
        QString name;
        QString label;
        ButtonStyle style;
    };
    const PanelRow panelStyles[] = {
        {QStringLiteral("PanelPrimary"), QStringLiteral("Update all (3)"), PanelPrimaryButton()},
        {QStringLiteral("PanelSecondary"), QStringLiteral("Scan now"), PanelSecondaryButton()},
        {QStringLiteral("PanelGhost"), QStringLiteral("Pause"), PanelGhostButton()},
        {QStringLiteral("PanelDangerGhost"), QStringLiteral("Stop"), PanelDangerGhostButton()},
        {QStringLiteral("PanelLink"), QStringLiteral("Open Workshop"), PanelLinkButton()},
        {QStringLiteral("PanelCompactWarning"), QStringLiteral("Run diagnostics"), PanelCompactWarningButton()},
    };
    row = 1;
    for (const PanelRow &panelRow : panelStyles) {
        panelGrid->addWidget(caption(panelRow.name, root), row, 0);
        for (int column = 0; column < 3; ++column) {
            auto *button = new StyledButton(panelRow.label, panelRow.style, root);
            // A style that fills its width would stretch to the cell; a fixed 220 pixels keeps its
            // three states the same size.
            if (panelRow.style.fillsWidth)
                button->setFixedWidth(220);
            // The panel grid has no hovered column: column 1 is pressed and column 2 disabled.
            if (column == 1)
                button->setDown(true);
            if (column == 2)
                button->setEnabled(false);
            panelGrid->addWidget(button, row, column + 1, Qt::AlignLeft | Qt::AlignVCenter);
        }
        ++row;
    }
    layout->addLayout(panelGrid);
    layout->addStretch(1);
    return root;
}

// Two columns of focus tables, the app's button styles in one and the stock and own controls in
// the other, each control shown at rest and with its focus ring.
QWidget *createFocusView()
{
    QWidget *root = page();
    auto *columns = new QHBoxLayout(root);
    columns->setContentsMargins(24, 20, 24, 20);
    columns->setSpacing(40);

    // Each control twice: as it rests, and with the ring (pinned, since only
    // one control at a time holds the real focus).
    const auto addPair = [root](QGridLayout *grid, int row, const QString &name, QWidget *plain, QWidget *ringed) {
        grid->addWidget(caption(name, root), row, 0);
        grid->addWidget(plain, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(ringed, row, 2, Qt::AlignLeft | Qt::AlignVCenter);
        // The pinned ring stands in for keyboard focus, and the property lets focusPairs find the
        // resting twin of each ringed control later.
        FocusRing::setPinned(ringed, true);
        ringed->setProperty("focusTwin", QVariant::fromValue<QObject *>(plain));
    };
    // Adds a titled table with the "at rest" and "keyboard focus" headers in row 0, so the callers
    // start their rows at 1.
    const auto grid = [root](QVBoxLayout *column, const QString &title) {
        column->addWidget(heading(title, root));
        auto *table = new QGridLayout;
        table->setHorizontalSpacing(16);
        table->setVerticalSpacing(8);
        table->addWidget(caption(QStringLiteral("at rest"), root), 0, 1);
        table->addWidget(caption(QStringLiteral("keyboard focus"), root), 0, 2);
        column->addLayout(table);
        return table;
    };

    auto *buttonsColumn = new QVBoxLayout;
    buttonsColumn->setSpacing(10);
    QGridLayout *buttons = grid(buttonsColumn, QStringLiteral("Focus: button styles"));
    struct StyleRow {
        QString name;
        QString label;
        ButtonStyle style;
    };
    const StyleRow styles[] = {
        {QStringLiteral("Primary"), QStringLiteral("Update All"), PrimaryButtonStyle()},
        {QStringLiteral("Ghost"), QStringLiteral("Close"), GhostButtonStyle()},
        {QStringLiteral("Secondary"), QStringLiteral("Re-install"), SecondaryButtonStyle()},
        {QStringLiteral("Destructive"), QStringLiteral("Uninstall…"), DestructiveButtonStyle()},
        {QStringLiteral("Update"), QStringLiteral("Update"), UpdateButtonStyle(false)},
        {QStringLiteral("WorkshopWarning"), QStringLiteral("Run diagnostics"), WorkshopWarningButtonStyle()},
        {QStringLiteral("PanelPrimary"), QStringLiteral("Update all (3)"), PanelPrimaryButton()},
        {QStringLiteral("PanelSecondary"), QStringLiteral("Scan now"), PanelSecondaryButton()},
        {QStringLiteral("PanelGhost"), QStringLiteral("Pause"), PanelGhostButton()},
        {QStringLiteral("PanelDangerGhost"), QStringLiteral("Stop"), PanelDangerGhostButton()},
        {QStringLiteral("PanelLink"), QStringLiteral("Open Workshop"), PanelLinkButton()},
        {QStringLiteral("PanelCompactWarning"), QStringLiteral("Run diagnostics"), PanelCompactWarningButton()},
    };
    int row = 1;
    for (const StyleRow &style : styles) {
        // Called twice per style, so the resting and the ringed button are separate but identical
        // widgets; fill-width styles are fixed at 160 pixels here.
        const auto make = [&] {
            auto *button = new StyledButton(style.label, style.style, root);
            if (style.style.fillsWidth)
                button->setFixedWidth(160);
            return button;
        };
        addPair(buttons, row++, style.name, make(), make());
    }
    addPair(buttons, row++, QStringLiteral("Settings"), new SettingsButton(root), new SettingsButton(root));
    buttonsColumn->addStretch(1);
    columns->addLayout(buttonsColumn);

    auto *controlsColumn = new QVBoxLayout;
    controlsColumn->setSpacing(10);
    QGridLayout *controls = grid(controlsColumn, QStringLiteral("Focus: stock controls"));
    row = 1;
    // With autoDefault off, only the button made with isDefault true draws as the default; the
    // other kind gets the play icon next to its longer text.
    const auto pushButton = [root](bool isDefault) {
        auto *button = new QPushButton(isDefault ? QStringLiteral("OK") : QStringLiteral("Run inspection now"), root);
        button->setAutoDefault(false);
        button->setDefault(isDefault);
        if (!isDefault)
            button->setIcon(
                SymbolIcons::shared().icon(QStringLiteral("play.circle"), VarnoColor::textPrimary().resolved(), 16));
        return button;
    };
    addPair(controls, row++, QStringLiteral("push button"), pushButton(false), pushButton(false));
    addPair(controls, row++, QStringLiteral("default button"), pushButton(true), pushButton(true));
    const auto toolButton = [root] {
        auto *button = new QToolButton(root);
        button->setAutoRaise(true);
        button->setIcon(
            SymbolIcons::shared().icon(QStringLiteral("minus.circle"), VarnoColor::textSecondary().resolved(), 16));
        button->setAccessibleName(QStringLiteral("Remove project folder"));
        return button;
    };
    addPair(controls, row++, QStringLiteral("tool button"), toolButton(), toolButton());
    const auto checkBox = [root](bool ticked) {
        auto *box = new QCheckBox(QStringLiteral("Run background scans"), root);
        box->setChecked(ticked);
        return box;
    };
    addPair(controls, row++, QStringLiteral("check box"), checkBox(false), checkBox(false));
    addPair(controls, row++, QStringLiteral("check box, ticked"), checkBox(true), checkBox(true));
    const auto field = [root] {
        auto *edit = new QLineEdit(QStringLiteral("Homebrew cask"), root);
        edit->setAccessibleName(QStringLiteral("Homebrew Cask token"));
        edit->setFixedWidth(150);
        return edit;
    };
    addPair(controls, row++, QStringLiteral("field"), field(), field());
    const auto picker = [root] {
        auto *box = new QComboBox(root);
        box->addItems({QStringLiteral("Automatic"), QStringLiteral("Ask first")});
        box->setAccessibleName(QStringLiteral("Update Mode"));
        box->setFixedWidth(150);
        return box;
    };
    addPair(controls, row++, QStringLiteral("picker"), picker(), picker());
    const auto stepper = [root] {
        auto *box = new QSpinBox(root);
        box->setRange(1, 3650);
        box->setValue(45);
        box->setSuffix(QStringLiteral(" days"));
        box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        box->setFont(VarnoFont::mono(12));
        box->setAccessibleName(QStringLiteral("Maximum backup age"));
        box->setMinimumWidth(96);
        // The spin box's inner line edit gets the same accessible name, since that inner field is
        // what takes the focus.
        if (auto *field = box->findChild<QLineEdit *>())
            field->setAccessibleName(box->accessibleName());
        return box;
    };
    addPair(controls, row++, QStringLiteral("stepper"), stepper(), stepper());
    const auto tabs = [root] {
        auto *bar = new QTabBar(root);
        bar->setDocumentMode(true);
        bar->setDrawBase(false);
        bar->setUsesScrollButtons(false);
        bar->setExpanding(false);
        bar->addTab(SymbolIcons::shared().icon(QStringLiteral("gear"), VarnoColor::textPrimary().resolved(), 16),
                    QStringLiteral("General"));
        bar->addTab(SymbolIcons::shared().icon(QStringLiteral("lock.shield"), VarnoColor::textPrimary().resolved(), 16),
                    QStringLiteral("Privacy"));
        return bar;
    };
    addPair(controls, row++, QStringLiteral("tabs"), tabs(), tabs());

    // The app's own controls go in a third table under the stock controls, in the same column.
    QGridLayout *own = grid(controlsColumn, QStringLiteral("Focus: the app's own controls"));
    row = 1;
    addPair(own, row++, QStringLiteral("switch"), new ToggleSwitch(QStringLiteral("Send opt-in telemetry"), root),
            new ToggleSwitch(QStringLiteral("Send opt-in telemetry"), root));
    addPair(own, row++, QStringLiteral("panel switch"), new PanelsSwitch(QStringLiteral("Background scan"), root),
            new PanelsSwitch(QStringLiteral("Background scan"), root));
    addPair(own, row++, QStringLiteral("mode pill"), new ModePillButton(QStringLiteral("Details"), root),
            new ModePillButton(QStringLiteral("Details"), root));
    addPair(own, row++, QStringLiteral("sidebar chip"), new SidebarChipButton(QStringLiteral("Check"), root),
            new SidebarChipButton(QStringLiteral("Check"), root));
    controlsColumn->addStretch(1);
    columns->addLayout(controlsColumn);
    columns->addStretch(1);
    return root;
}

// Collects a (resting, ringed) pair for every descendant that carries a "focusTwin" property, in
// findChildren order; a null view gives an empty list.
QList<FocusPair> focusPairs(QWidget *focusView)
{
    QList<FocusPair> pairs;
    if (!focusView)
        return pairs;
    for (QWidget *child : focusView->findChildren<QWidget *>()) {
        // A widget without the property yields a null object, which qobject_cast leaves null, so
        // only the ringed controls are listed.
        if (auto *twin = qobject_cast<QWidget *>(child->property("focusTwin").value<QObject *>()))
            pairs.append(FocusPair{twin, child});
    }
    return pairs;
}

// The Brusk variants at several sizes with their emblems, then head icons, menu bar and app icons
// and the wordmark in one row, then every symbol as a ghost button.
QWidget *createBrandView()
{
    QWidget *root = page();
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);

    layout->addWidget(heading(QStringLiteral("Brusk"), root));
    auto *artGrid = new QGridLayout;
    artGrid->setHorizontalSpacing(20);
    artGrid->setVerticalSpacing(6);
    int column = 0;
    // One column per variant: the 96-pixel view in row 0, the 28 and 20 views and two emblems in
    // row 1, and the caption in row 2.
    for (const BruskVariant variant : kVariants) {
        artGrid->addWidget(new BruskView(96, variant, root), 0, column, Qt::AlignCenter);
        auto *small = new QHBoxLayout;
        small->setSpacing(8);
        small->addWidget(new BruskView(28, variant, root));
        small->addWidget(new BruskView(20, variant, root));
        small->addWidget(new EmblemPreview(28, variant, root));
        small->addWidget(new EmblemPreview(48, variant, root));
        small->addStretch(1);
        artGrid->addLayout(small, 1, column);
        artGrid->addWidget(caption(variantName(variant) + QStringLiteral(" · 28 · 20 · emblem"), root), 2, column);
        ++column;
    }
    layout->addLayout(artGrid);

    layout->addSpacing(8);
    layout->addWidget(heading(QStringLiteral("Head icons, menu-bar and app icons, wordmark"), root));
    auto *brandRow = new QHBoxLayout;
    brandRow->setSpacing(20);
    brandRow->addWidget(new HeadIconView(18, HeadIconSize::menuBar, root));
    brandRow->addWidget(new HeadIconView(50, HeadIconSize::menuBar, root));
    brandRow->addWidget(new HeadIconView(100, HeadIconSize::sidebar, root));
    // The menu bar template is drawn tinted at two sizes; the app icon is drawn in its own
    // colours.
    brandRow->addWidget(new ImagePreview(QStringLiteral("MenuBarIconTemplate"), 18, true, root));
    brandRow->addWidget(new ImagePreview(QStringLiteral("MenuBarIconTemplate"), 36, true, root));
    brandRow->addWidget(new ImagePreview(QStringLiteral("AppIcon"), 64, false, root));
    brandRow->addWidget(new BrandWordmarkView(16, root), 0, Qt::AlignVCenter);
    brandRow->addWidget(new BrandWordmarkView(32, root), 0, Qt::AlignVCenter);
    brandRow->addWidget(new BrandWordmarkView(48, root), 0, Qt::AlignVCenter);
    brandRow->addStretch(1);
    layout->addLayout(brandRow);

    layout->addSpacing(8);
    layout->addWidget(heading(QStringLiteral("Symbols"), root));
    auto *symbolGrid = new QGridLayout;
    symbolGrid->setSpacing(6);
    // Sixteen symbols per row, in the order symbolNames gives them: the twenty-first (index 20)
    // sits at row 1, column 4.
    const QStringList names = SymbolIcons::shared().symbolNames();
    for (int i = 0; i < names.size(); ++i) {
        auto *button = new StyledButton(GhostButtonStyle(), root);
        button->setSymbol(names.at(i));
        button->setToolTip(names.at(i));
        button->setAccessibleName(names.at(i));
        symbolGrid->addWidget(button, i / 16, i % 16);
    }
    layout->addLayout(symbolGrid);
    layout->addStretch(1);
    return root;
}

} // namespace DesignGallery
