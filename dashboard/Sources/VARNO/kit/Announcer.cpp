#include "kit/Announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>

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
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
};

QAccessibleInterface *announcerAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("Announcer") && object && object->isWidgetType())
        return new AnnouncerAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

Announcer::Announcer(QWidget *parent)
    : Announcer(parent, false)
{
}

Announcer::Announcer(QWidget *parent, bool second)
    : QWidget(parent)
    , m_isSecond(second)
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
    // Hidden until its first sentence: a notification that comes into view
    // with its window, saying nothing, is heard as an empty "notification".
    hide();
}

void Announcer::announce(const QString &text)
{
    if (text.isEmpty())
        return;
    m_last = text;
    Announcer *voice = this;
    if (!m_isSecond && parentWidget()) {
        if (m_secondNext) {
            if (!m_second)
                m_second = new Announcer(parentWidget(), true);
            voice = m_second;
        }
        m_secondNext = !m_secondNext;
    }
    voice->say(text);
    m_lastVoice = voice;
    Q_EMIT announced(text);
}

void Announcer::say(const QString &text)
{
    m_last = text;
    setAccessibleName(text);
    // The first sentence is heard as the notification shows.
    if (isHidden()) {
        show();
        return;
    }
    // Showing again is what a screen reader hears, also for the same
    // sentence twice.
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}
