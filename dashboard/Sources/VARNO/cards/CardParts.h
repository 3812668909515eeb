#pragma once

#include "cards/CardRules.h"
#include "kit/ButtonStyles.h"
#include "kit/ColorPair.h"
#include "kit/SharedPainting.h"
#include "kit/SpinnerView.h"
#include "model/AppModel.h"
#include "records/AppRecord.h"
#include "widgets/SymbolView.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QColor;
class QPainter;
class QPixmap;
class QRectF;
class QSize;
class StyledButton;
class TrustBadgeView;

// How a card asks for the provenance drawer: the shelf's binding, written
// with the card's record.
using ShowProvenance = std::function<void(const AppRecord &)>;

// The style of the action area's buttons: ui 11 semibold, white on orange
// (red when the app is at risk), padded 10 by 5, corners 8; the fill at 0.82
// under the pointer and the whole button at 0.8 while pressed.
struct UpdateButtonStyle : ButtonStyle {
    explicit UpdateButtonStyle(bool isRisk);
};

// The trailing area of the simple card: the step of a non-idle update, or
// the idle chain's symbol, badge or button (CardRules::actionAreaFor). A badge
// stays the same widget while the area keeps showing it, so that its pop-in
// plays once.
class CardActionArea : public QWidget {
    Q_OBJECT

public:
    CardActionArea(AppModel *model, QWidget *parent = nullptr);

    // Re-evaluates from the record and the model.
    void refresh(const AppRecord &app);

    const CardRules::ActionArea &area() const { return m_area; }
    // The shown widget (a SymbolView, SpinnerView, badge or StyledButton), or
    // nullptr when the area is empty.
    QWidget *content() const { return m_content; }
    StyledButton *button() const;

    // The room the area takes for a choice, from the fonts alone.
    static QSize sizeFor(const CardRules::ActionArea &area);

private:
    void rebuild();
    // The area's enabling, accessible name and description and tooltip on
    // its widget (the description before the tooltip, which stands for it
    // until then); each is told to assistive technology only as it changes.
    void applyState();

    QPointer<AppModel> m_model;
    AppRecord m_app;
    CardRules::ActionArea m_area;
    bool m_built = false;
    QWidget *m_content = nullptr;
};

// The bounding size of a card's status line broken into lines at `width` in
// `font` (TextLines::wrapped(), as many lines as it takes; at no width each
// word on a line of its own, whole) as painted one under another. Worked out
// once per font, text and width and kept until the application's fonts
// change: the shelf measures a card for every record it lays out, and most
// records share their status line.
QSize statusTextSize(const QFont &font, const QString &text, int width);

// The corner radius of a card's face.
constexpr int cardRadius = 12;

// A card's rounded face in `bounds`: its background, its 1-point border and,
// when `focused`, the focus ring in the accent colour.
void paintCardFace(QPainter &painter, const QRectF &bounds, const QColor &background, const QColor &border, bool focused);

// Draws `face`, a card's face painted once into a pixmap (corners rounded at
// `radius`, a 1-pixel border), at the painter's origin, as drawing the whole
// pixmap would. When every pixel inside the border is `opaqueInside` away
// from the corners (background and focus ring), that band is copied rather
// than blended: the same pixels at a fraction of the cost (a shelf paints a
// screenful of faces at a time).
void drawCardFace(QPainter &painter, const QPixmap &face, int radius, bool opaqueInside);

// What the model holds back of the app's actions, as the card rules read it.
CardRules::Holds holdsFor(const AppModel &model, const QString &bundleId);

// A menu item that offers an action the model may hold back: enabled when it
// would take it, and its help saying why not meanwhile.
class QAction;
void setHeldBack(QAction *item, const std::optional<QString> &hold);

// A card's context menu, named after the card's app, so that a screen reader
// tells whose items ("Update Mode", "Re-install", …) follow as it opens.
class QMenu;
QMenu *appContextMenu(const AppRecord &app, QWidget *parent);

// The checkable "Update Mode" menu (the checkmark on the effective mode) and,
// while the in-app updater rule holds, "Check for Update in App": the first
// items of both cards' context menus.
void addUpdateModeItems(QMenu *menu, AppModel *model, const AppRecord &app);

// What choosing a card does: selects the app in the model, then opens its
// provenance (on a copy of the record: the model may replace it meanwhile).
void openProvenanceOf(AppModel *model, const AppRecord &app, const ShowProvenance &showProvenance);
