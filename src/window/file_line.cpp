// One of the file lines.
#include "file_line.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QScreen>
#include <QStyle>

#include <algorithm>

namespace {

// The widest a line asks to be, in average characters: the usual names fit whole.
constexpr int widestLine = 96;

} // namespace

FileLine::FileLine(QWidget* parent) : QLabel(parent) {
    setObjectName("fileLine");
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignHCenter);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::TabFocus);
    setContentsMargins(24, 2, 24, 2);
}

void FileLine::setFullText(const QString& text) {
    setText(text);
    // A tooltip is shown as rich text whenever it looks like some ("a<u>Week 41<!--"): the
    // name goes in escaped, so it shows as written.
    setToolTip(QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped()));
    setAccessibleName(text);
}

// The whole text where it is not unusually long and the screen holds it; otherwise less, and
// the middle of the name gives way.
QSize FileLine::minimumSizeHint() const {
    const QSize whole = sizeHint();
    const QMargins margins = contentsMargins();
    int room = fontMetrics().averageCharWidth() * widestLine + margins.left() + margins.right();
    if (const QScreen* shownOn = screen()) {
        room = std::min(room, shownOn->availableGeometry().width() - 48);
    }
    return {std::min(whole.width(), room), whole.height()};
}

bool FileLine::fits() const {
    return fontMetrics().horizontalAdvance(text()) <= contentsRect().width();
}

// Whole, and selectable, where it fits; elided in the middle where it doesn't.
void FileLine::paintEvent(QPaintEvent* event) {
    if (fits()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect room = contentsRect();
    style()->drawItemText(&painter, room, Qt::AlignHCenter | Qt::AlignTop, palette(), isEnabled(),
                          fontMetrics().elidedText(text(), Qt::ElideMiddle, room.width()),
                          foregroundRole());
}
