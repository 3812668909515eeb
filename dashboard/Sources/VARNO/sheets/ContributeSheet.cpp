#include "sheets/ContributeSheet.h"

#include "base/Logging.h"
#include "engine/VARNOProcess.h"
#include "kit/AccessibleText.h"
#include "kit/ButtonStyles.h"
#include "kit/QuietParts.h"
#include "kit/SegmentedStyle.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "model/AppModel.h"
#include "model/EngineFailure.h"
#include "platform/PlainText.h"
#include "widgets/SheetFrame.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

// --- Rules -----------------------------------------------------------------------------------

namespace ContributeRules {

const QList<std::pair<QString, QString>> &mechanisms()
{
    static const QList<std::pair<QString, QString>> list{
        {QStringLiteral("sparkle"), QStringLiteral("Sparkle feed")},
        {QStringLiteral("direct_download"), QStringLiteral("Direct download")},
        {QStringLiteral("vendor_self_update"), QStringLiteral("App’s own updater")},
        {QStringLiteral("cask"), QStringLiteral("Homebrew Cask")},
        {QStringLiteral("mas"), QStringLiteral("Mac App Store")},
    };
    return list;
}

bool canSubmit(const ContributeForm &form)
{
    if (form.mechanism.isEmpty())
        return false;
    if (form.mechanism == QLatin1String("sparkle") && form.feedURL.isEmpty())
        return false;
    if (form.mechanism == QLatin1String("direct_download") && form.downloadURL.isEmpty())
        return false;
    if (form.mechanism == QLatin1String("cask") && form.caskToken.isEmpty())
        return false;
    if (form.mechanism == QLatin1String("mas"))
        return !form.masID.isEmpty();
    return true;
}

namespace {

// The values sent, with their options and the names the user knows them by.
struct Field {
    const char *option;
    QString value;
    const char *name;
};

QList<Field> sentFields(const ContributeForm &form)
{
    QList<Field> fields{
        {"--feed-url", form.feedURL, "Feed URL"},
        {"--homepage-url", form.homepageURL, "Homepage URL"},
        {"--download-url", form.downloadURL, "Download URL"},
    };
    if (form.mechanism == QLatin1String("cask"))
        fields.append({"--cask-token", form.caskToken, "Homebrew Cask token"});
    if (form.mechanism == QLatin1String("mas"))
        fields.append({"--mas-id", form.masID, "Mac App Store item ID"});
    return fields;
}

} // namespace

QStringList arguments(const QString &bundleId, const ContributeForm &form)
{
    QStringList argv{QStringLiteral("contribute"), QStringLiteral("--bundle-id"), bundleId,
                     QStringLiteral("--mechanism"), form.mechanism};
    for (const Field &field : sentFields(form)) {
        if (field.value.isEmpty())
            continue;
        argv.append(QString::fromLatin1(field.option));
        argv.append(field.value);
    }
    if (form.shouldPush)
        argv.append(QStringLiteral("--push"));
    return argv;
}

std::optional<QString> refusal(const QString &bundleId, const ContributeForm &form)
{
    if (VARNOProcess::isOptionLike(bundleId))
        return QStringLiteral("This app's bundle id begins with “-”, so Brusk won't hand it to the engine.");
    for (const Field &field : sentFields(form)) {
        if (VARNOProcess::isOptionLike(field.value))
            return QStringLiteral("The ") + QString::fromLatin1(field.name)
                + QStringLiteral(" can't begin with “-”. Check what you typed; nothing was sent.");
    }
    return std::nullopt;
}

} // namespace ContributeRules

// --- The sheet -------------------------------------------------------------------------------

namespace {

QLineEdit *field(const QString &placeholder, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    AccessibleText::setName(edit, placeholder);
    edit->setFont(VarnoFont::ui(13));
    return edit;
}

// The segments in rows across `width`, each label whole at the app's
// smallest caption size: as few rows as let every label fit, the segments in
// columns of one width (the earlier rows full, the last one taking the rest
// from its leading edge), so that the rows read as one control. Only where a
// label alone is wider than `width` is it cut with "…".
struct SegmentLayout {
    QFont font;
    QStringList texts;
    QList<int> widths;
    QList<int> rowStarts; // the index of the first segment of each row
};

SegmentLayout segmentLayout(const QStringList &labels, int width)
{
    SegmentLayout layout;
    layout.font = VarnoFont::ui(10);
    layout.texts = labels;
    const int count = int(labels.size());
    if (count == 0)
        return layout;
    const QFontMetricsF metrics(layout.font);
    // A segment's room: the label and its room at both sides.
    const auto needed = [&](int i) {
        return int(std::ceil(metrics.horizontalAdvance(labels.at(i)))) + 2 * SegmentedStyle::kLabelPadding;
    };
    // The width of column `column` of `columns`: the room shared out evenly,
    // the earlier columns taking one more where it does not share evenly.
    const auto columnWidth = [width](int column, int columns) {
        return width / columns + (column < width % columns ? 1 : 0);
    };
    int columns = 1;
    for (int rows = 1; rows <= count; ++rows) {
        columns = (count + rows - 1) / rows;
        bool fits = true;
        for (int i = 0; i < count; ++i)
            fits = fits && needed(i) <= columnWidth(i % columns, columns);
        if (fits || columns == 1)
            break;
    }
    layout.widths.resize(count);
    for (int i = 0; i < count; ++i) {
        if (i % columns == 0)
            layout.rowStarts.append(i);
        layout.widths[i] = columnWidth(i % columns, columns);
        if (needed(i) > layout.widths[i]) {
            // One label alone, wider than the picker: cut.
            layout.texts[i] = QFontMetrics(layout.font)
                                  .elidedText(labels.at(i), Qt::ElideRight,
                                              layout.widths[i] - 2 * SegmentedStyle::kLabelPadding);
        }
    }
    return layout;
}

// A bordered-prominent button: the primary style, drawn at half opacity while disabled.
ButtonStyle prominentStyle()
{
    ButtonStyle style = PrimaryButtonStyle();
    style.disabledOpacity = 0.5;
    return style;
}

ButtonStyle cancelStyle()
{
    ButtonStyle style = GhostButtonStyle();
    style.disabledOpacity = 0.5;
    return style;
}

constexpr const char *kMechanismSegmentProperty = "varnoMechanismSegment";

// A segment of the mechanism picker as assistive technology meets it: one
// choice of several, a radio button, checked while it is the chosen one (Qt
// gives a checkable tool button the role of a check box).
class MechanismSegmentAccessible : public QAccessibleWidget {
public:
    explicit MechanismSegmentAccessible(QToolButton *segment)
        : QAccessibleWidget(segment, QAccessible::RadioButton)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = segment()->isChecked();
        return state;
    }
    QStringList actionNames() const override
    {
        return QStringList{toggleAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &actionName) override
    {
        if (!segment()->isEnabled())
            return;
        if (actionName == toggleAction() || actionName == pressAction())
            segment()->click();
        else
            QAccessibleWidget::doAction(actionName);
    }

private:
    QToolButton *segment() const { return static_cast<QToolButton *>(widget()); }
};

QAccessibleInterface *mechanismSegmentAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("QToolButton") && object && object->property(kMechanismSegmentProperty).toBool())
        return new MechanismSegmentAccessible(static_cast<QToolButton *>(object));
    return nullptr;
}

} // namespace

const QString ContributeSheet::explanationText = QStringLiteral(
    "VARNO doesn't know how this app updates yet. Share what you know and Brusk will remember it for this Mac (and "
    "the community, if you push).");

QString ContributeSheet::titleText(const QString &appName)
{
    return QStringLiteral("Help Brusk classify ") + PlainText::forField(appName);
}

ContributeSheet::ContributeSheet(AppModel *model, const AppRecord &app, QWidget *parent)
    : QDialog(parent)
    , m_model(model)
    , m_app(app)
{
    // Made and filled before it shows: a screen reader hears of it once it
    // shows, and meets it as it is then.
    QuietParts::quietWhileHidden(this);
    if (!model)
        qFatal("ContributeSheet needs the app's model");
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(mechanismSegmentAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("contribute-sheet"));
    setWindowTitle(titleText(app.app_name));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);
    VarnoColor::bindBackground(this, VarnoColor::background());

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto *title = SheetParts::paragraph(titleText(app.app_name), VarnoFont::ui(18, QFont::DemiBold),
                                        VarnoColor::textPrimary(), this);
    title->setObjectName(QStringLiteral("contribute-title"));
    title->setFixedWidth(kWidth - 40);
    column->addWidget(title);
    auto *explanation = SheetParts::paragraph(explanationText, VarnoFont::ui(13), VarnoColor::textSecondary(), this);
    explanation->setFixedWidth(kWidth - 40);
    column->addWidget(explanation);

    // The mechanism picker: one segment per mechanism, its label hidden.
    auto *picker = new QWidget(this);
    picker->setObjectName(QStringLiteral("mechanism-picker"));
    AccessibleText::setName(picker, QStringLiteral("Mechanism"));
    auto *rows = new QVBoxLayout(picker);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    QHBoxLayout *segments = nullptr;
    m_picker = new QButtonGroup(this);
    m_picker->setExclusive(true);
    QStringList labels;
    for (const auto &choice : ContributeRules::mechanisms())
        labels.append(choice.second);
    // Each segment as wide as its label, so that every label shows whole.
    const SegmentLayout layout = segmentLayout(labels, kWidth - 40);
    for (qsizetype i = 0; i < ContributeRules::mechanisms().size(); ++i) {
        const auto &[tag, label] = ContributeRules::mechanisms().at(i);
        auto *segment = new QToolButton(picker);
        // Marked before anything asks for its accessibility (a name set does).
        segment->setProperty(kMechanismSegmentProperty, true);
        segment->setObjectName(QStringLiteral("mechanism-") + tag);
        const qsizetype row = layout.rowStarts.lastIndexOf(int(i));
        if (row >= 0) {
            // A row begins, on a track of its own.
            segments = new QHBoxLayout();
            segments->setContentsMargins(0, 0, 0, 0);
            segments->setSpacing(0);
            // A row shorter than the others keeps to the columns, from the leading edge.
            segments->addStretch(1);
            rows->addLayout(segments);
        }
        segment->setFont(layout.font);
        segment->setText(layout.texts.at(i));
        segment->setToolTip(label);
        AccessibleText::setName(segment, label);
        segment->setCheckable(true);
        // One choice of several: a radio button to assistive technology.
        segment->setAutoExclusive(true);
        segment->setFocusPolicy(Qt::StrongFocus);
        segment->setProperty("tag", tag);
        segment->setFixedWidth(layout.widths.at(i));
        segments->insertWidget(segments->count() - 1, segment);
        m_picker->addButton(segment);
        if (tag == m_form.mechanism)
            segment->setChecked(true);
    }
    SegmentedStyle::apply(picker);
    picker->setFixedWidth(kWidth - 40);
    column->addWidget(picker);

    auto *fields = new QVBoxLayout();
    fields->setSpacing(6);
    m_feed = field(QStringLiteral("Feed URL (Sparkle only)"), this);
    m_homepage = field(QStringLiteral("Homepage URL"), this);
    m_download = field(QStringLiteral("Download URL"), this);
    m_cask = field(QStringLiteral("Homebrew Cask token"), this);
    m_mas = field(QStringLiteral("Mac App Store item ID"), this);
    for (QLineEdit *edit : {m_feed, m_homepage, m_download, m_cask, m_mas}) {
        edit->setFixedWidth(kWidth - 40);
        fields->addWidget(edit);
        // The Save rule follows every keystroke.
        connect(edit, &QLineEdit::textChanged, this, [this] {
            readFields();
            refresh();
        });
    }
    column->addLayout(fields);

    m_push = new QCheckBox(QStringLiteral("Push to community catalog"), this);
    AccessibleText::setName(m_push, QStringLiteral("Push to community catalog"));
    m_push->setFont(VarnoFont::ui(13));
    VarnoColor::bindForeground(m_push, VarnoColor::textSecondary());
    connect(m_push, &QCheckBox::toggled, this, [this](bool on) { m_form.shouldPush = on; });
    column->addWidget(m_push);

    m_error = SheetParts::paragraph(QString(), VarnoFont::ui(13), VarnoColor::dangerText(), this);
    m_error->setObjectName(QStringLiteral("contribute-error"));
    m_error->setFixedWidth(kWidth - 40);
    m_error->hide();
    column->addWidget(m_error);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_cancel = new StyledButton(QStringLiteral("Cancel"), cancelStyle(), this);
    AccessibleText::setName(m_cancel, QStringLiteral("Cancel"));
    m_save = new StyledButton(QStringLiteral("Save"), prominentStyle(), this);
    AccessibleText::setName(m_save, QStringLiteral("Save"));
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    connect(m_picker, &QButtonGroup::buttonClicked, this, [this](QAbstractButton *button) {
        m_form.mechanism = button->property("tag").toString();
        refresh();
    });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &ContributeSheet::submit);
    refresh();
}

QAbstractButton *ContributeSheet::mechanismButton(const QString &tag) const
{
    for (QAbstractButton *button : m_picker->buttons()) {
        if (button->property("tag").toString() == tag)
            return button;
    }
    return nullptr;
}

void ContributeSheet::readFields()
{
    m_form.feedURL = m_feed->text();
    m_form.homepageURL = m_homepage->text();
    m_form.downloadURL = m_download->text();
    m_form.caskToken = m_cask->text();
    m_form.masID = m_mas->text();
}

void ContributeSheet::setStateForPreview(const ContributeForm &form, std::optional<QString> error, bool submitting)
{
    m_form = form;
    const QSignalBlocker blockers[] = {QSignalBlocker(m_feed), QSignalBlocker(m_homepage), QSignalBlocker(m_download),
                                       QSignalBlocker(m_cask), QSignalBlocker(m_mas),      QSignalBlocker(m_push)};
    m_feed->setText(form.feedURL);
    m_homepage->setText(form.homepageURL);
    m_download->setText(form.downloadURL);
    m_cask->setText(form.caskToken);
    m_mas->setText(form.masID);
    m_push->setChecked(form.shouldPush);
    if (QAbstractButton *segment = mechanismButton(form.mechanism))
        segment->setChecked(true);
    m_errorMessage = std::move(error);
    m_isSubmitting = submitting;
    refresh();
}

void ContributeSheet::refresh()
{
    m_cask->setVisible(m_form.mechanism == QLatin1String("cask"));
    m_mas->setVisible(m_form.mechanism == QLatin1String("mas"));
    if (m_errorMessage) {
        m_error->setText(SheetParts::bounded(*m_errorMessage));
        m_error->show();
    } else {
        m_error->hide();
    }
    m_cancel->setEnabled(!m_isSubmitting);
    m_save->setEnabled(!m_isSubmitting && canSubmit());
    Q_EMIT refreshed();
}

void ContributeSheet::submit()
{
    if (m_isSubmitting || !canSubmit())
        return;
    readFields();
    m_isSubmitting = true;
    m_errorMessage.reset();
    refresh();
    QCoro::Task<void> run = runSubmission(m_form);
    Q_UNUSED(run);
}

QCoro::Task<void> ContributeSheet::runSubmission(ContributeForm form)
{
    QPointer<ContributeSheet> self(this);
    QPointer<AppModel> model = m_model;
    const QString bundleId = m_app.bundle_id;

    // A value the engine would take for an option is refused before anything runs.
    if (const std::optional<QString> refused = ContributeRules::refusal(bundleId, form)) {
        if (self) {
            self->m_errorMessage = refused;
            self->m_isSubmitting = false;
            self->refresh();
        }
        co_return;
    }

    const QStringList argv = ContributeRules::arguments(bundleId, form);
    std::optional<EngineFailure> failure;
    try {
        QCoro::Task<QByteArray> run = VARNOProcess::run(argv, kTimeout);
        co_await std::move(run);
    } catch (...) {
        failure = EngineFailure::from(std::current_exception());
    }
    if (failure) {
        qCInfo(lcVarno).noquote() << "contribute for" << bundleId << "failed:" << failure->description;
        if (self) {
            self->m_errorMessage = failure->description;
            self->m_isSubmitting = false;
            self->refresh();
        } else if (model) {
            // The sheet went away meanwhile: the failure is the app's to show.
            model->setError(failure->description);
        }
        co_return;
    }
    if (model) {
        QCoro::Task<void> reload = model->load();
        co_await std::move(reload);
    }
    // Done: the sheet closes (still submitting, so nothing can be pressed).
    if (self)
        self->accept();
}
