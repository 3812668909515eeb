#include "kit/Announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>

namespace {

// The announcer as assistive technology meets it: a notification, named
// with its sentence, with nothing inside it.
class AnnouncerAccessible : public QAccessibleWidget {
public:
    explicit AnnouncerAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::Notification)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.focusable = false;
        state.invisible = false;
        state.offscreen = false;
        state.readOnly = true;
        return state;
    }
    // Its sentence from the start: a name set as it is made would be told
    // as a change of a notification nobody can see yet.
    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Name)
            return static_cast<const Announcer *>(widget())->sentence();
        return QAccessibleWidget::text(type);
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    // The app's, not the window's it lives in: a screen reader reads a
    // notification inside a dialog after the dialog's name and every text
    // the dialog shows that belongs to no control (its description), so a
    // sheet's result, which the sheet shows, would be heard twice.
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(qApp); }
};

QAccessibleInterface *announcerAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("Announcer") && object && object->isWidgetType())
        return new AnnouncerAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

Announcer::Announcer(QWidget *parent)
    : QWidget(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(announcerAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("announcer"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(0, 0);
    // It says nothing itself: a notification that comes into view with its
    // window, saying nothing, is heard as an empty "notification".
    hide();
}

Announcer::Announcer(QWidget *parent, const QString &sentence)
    : Announcer(parent)
{
    m_last = sentence;
    m_sentence = sentence;
    setObjectName(QStringLiteral("announcement"));
}

void Announcer::announce(const QString &text)
{
    if (text.isEmpty())
        return;
    m_last = text;
    // In the window, which outlives the view that says it.
    QWidget *home = parentWidget() ? parentWidget()->window() : this;
    auto *voice = new Announcer(home, text);
    m_voices.removeIf([](const QPointer<Announcer> &kept) { return kept.isNull(); });
    while (m_voices.size() >= kSentencesKept) {
        if (Announcer *oldest = m_voices.takeFirst())
            oldest->deleteLater();
    }
    m_voices.append(voice);
    // Heard as it comes into view; in a window that does not show it stays
    // hidden, rather than be heard, late, as the window shows.
    if (home->isVisible())
        voice->show();
    Q_EMIT announced(text);
}
