// The round start button.
#include "start_button.hpp"

#include "window_colours.hpp"

#include <QPainter>

namespace {

// Room around the disc for the focus ring.
constexpr int ringWidth = 3;

} // namespace

StartButton::StartButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName("startButton");
    // What it does, and the sign it shows.
    setAccessibleName(tr("Clean the slips (+)"));
    setAccessibleDescription(
        tr("Cleans the new slip of the items that the done slip names, and writes the cleaned "
           "slip. Enter does the same anywhere in the window."));
    setToolTip(QStringLiteral("Increment"));
    setFixedSize(diameter, diameter);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Makes Qt repaint the button as the pointer enters and leaves, which the underMouse() tint in
    // paintEvent relies on.
    setAttribute(Qt::WA_Hover);
}

void StartButton::paintEvent(QPaintEvent*) {
    const window_colours::ButtonColours colours = window_colours::startButtonColours(palette());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (hasFocus()) {
        painter.setPen(QPen(colours.focusRing, ringWidth));
        painter.setBrush(Qt::NoBrush);
        // The pen is centred on its path, so half its width is taken off: on the left the ring
        // covers 0.5 to 3.5 and, one pixel further in, the disc runs from 4.5 to 51.5.
        painter.drawEllipse(
            bounds.adjusted(ringWidth / 2.0, ringWidth / 2.0, -ringWidth / 2.0, -ringWidth / 2.0));
    }
    QColor fill = colours.fill;
    // The first state that holds wins: a disabled button shows neither press nor hover, and a held
    // one no hover.
    if (!isEnabled()) {
        fill.setAlphaF(0.5f);
    } else if (isDown()) {
        fill = fill.darker(125);
    } else if (underMouse()) {
        fill = fill.lighter(110);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    const QRectF disc =
        bounds.adjusted(ringWidth + 1, ringWidth + 1, -ringWidth - 1, -ringWidth - 1);
    painter.drawEllipse(disc);
    painter.setPen(QPen(colours.glyph, 4, Qt::SolidLine, Qt::RoundCap));
    const QPointF centre = disc.center();
    const qreal arm = disc.width() / 4.5;
    painter.drawLine(centre - QPointF(0, arm), centre + QPointF(0, arm));
    painter.drawLine(centre - QPointF(arm, 0), centre + QPointF(arm, 0));
}

bool StartButton::hitButton(const QPoint& position) const {
    // The hit area is the whole 56-pixel circle, ring included. A press at (2, 2) is 26 off centre
    // each way, and 26² + 26² = 1352 exceeds 28² = 784, so it misses.
    const QPointF offset = QPointF(position) - QRectF(rect()).center();
    return offset.x() * offset.x() + offset.y() * offset.y() <= diameter * diameter / 4.0;
}
