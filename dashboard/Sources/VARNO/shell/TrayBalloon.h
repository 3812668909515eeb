#pragma once

#include <QBasicTimer>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QLabel;
class StyledButton;

// The tray's message where the tray is an XEmbed icon and no notification
// server showed it: a balloon of the app's own beside the icon, with the face
// and the text colours of the app's tooltips, its title in bold over its
// body (both shown as written, never read as markup) and a close mark. A
// click anywhere on it closes it; it closes by itself after its time unless
// the pointer rests on it.
class TrayBalloon : public QWidget {
    Q_OBJECT

public:
    TrayBalloon(const QString &title, const QString &body, QWidget *parent = nullptr);

    QString title() const;
    QString body() const;
    QAbstractButton *closeButton() const;

    // Shows the balloon beside `anchor` (the tray icon on the screen): under
    // an icon in the upper half of its screen, over one in the lower half,
    // inside the screen and kScreenMargin away from its edges. It closes
    // after `timeoutMs` (none when 0 or less).
    void showBeside(const QRect &anchor, int timeoutMs);

    // The widest the body's lines run before they wrap.
    static constexpr int kBodyWidth = 320;
    // The room kept between the balloon and the edges of its screen.
    static constexpr int kScreenMargin = 8;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QLabel *m_title;
    QLabel *m_body;
    StyledButton *m_close;
    QBasicTimer m_timeout;
};
