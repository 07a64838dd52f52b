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

void FileLine::setFullText(const QString& text, const QString& spoken, const QString& about) {
    setText(text);
    // A tooltip is shown as rich text whenever it looks like some ("a<u>Week 41<!--"): the
    // name goes in escaped, so it shows as written; what the line is for below it.
    QString tip = QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
    if (!about.isEmpty()) {
        tip += QStringLiteral("<p>%1</p>").arg(about.toHtmlEscaped());
    }
    setToolTip(tip);
    setAccessibleName(spoken.isEmpty() ? text : spoken);
    setAccessibleDescription(about);
}

QString FileLine::elided(int width) const {
    const QFontMetrics metrics = fontMetrics();
    const QString whole = text();
    // The caption ("Write as: ") and the file name stay; folders go from the start of the path.
    const qsizetype pathStart = whole.indexOf(QStringLiteral(": ")) + 2;
    const qsizetype nameStart = whole.lastIndexOf(QLatin1Char('/')) + 1;
    if (pathStart >= 2 && nameStart > pathStart) {
        const QString caption = whole.left(pathStart);
        QString folders = whole.mid(pathStart, nameStart - pathStart);
        const QString name = whole.mid(nameStart);
        while (!folders.isEmpty()) {
            const QString tried = caption + QStringLiteral("…/") + folders + name;
            if (metrics.horizontalAdvance(tried) <= width) {
                return tried;
            }
            const qsizetype next = folders.indexOf(QLatin1Char('/'));
            folders = next < 0 ? QString() : folders.mid(next + 1);
        }
        if (const QString tried = caption + QStringLiteral("…/") + name;
            metrics.horizontalAdvance(tried) <= width) {
            return tried;
        }
    }
    return metrics.elidedText(whole, Qt::ElideMiddle, width);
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
                          elided(room.width()), foregroundRole());
}
