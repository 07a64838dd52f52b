// The text of the summary.
#include "summary_text.hpp"

#include <QTextDocument>

#include <algorithm>
#include <cmath>

SummaryText::SummaryText(QWidget* parent) : QTextEdit(parent) {
    setObjectName("summary");
    setReadOnly(true);
    // Comes after setReadOnly, which sets the interaction flags itself and would drop selection by
    // keyboard.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTabChangesFocus(true);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false); // the panel's tint shows through
    setAutoFillBackground(false);
}

// Hides QTextEdit's own setText, which may read its input as rich text; here markup stays literal.
// The text goes in first because fitHeight measures toPlainText().
void SummaryText::setText(const QString& text) {
    setPlainText(text);
    updateGeometry();
    fitHeight();
}

int SummaryText::shownHeightForWidth(int width) const {
    const int full = heightForWidth(width);
    // A limit of zero or less leaves the full height.
    return limit_ > 0 ? std::min(full, limit_) : full;
}

void SummaryText::setHeightLimit(int limit) {
    if (limit != limit_) {
        limit_ = limit;
        updateGeometry();
        fitHeight();
    }
}

// setFixedHeight leads back here through resizeEvent; the second pass finds the height already
// right and stops. Measuring by the widget's whole width, not the viewport's, keeps a scroll bar
// that appears from changing the result.
void SummaryText::fitHeight() {
    const int full = heightForWidth(width());
    const int shown = shownHeightForWidth(width());
    setVerticalScrollBarPolicy(shown < full ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    if (height() != shown) {
        setFixedHeight(shown);
    }
}

int SummaryText::heightForWidth(int width) const {
    // The same text laid out at that width, apart from the one on screen.
    QTextDocument layout;
    layout.setDefaultFont(font());
    layout.setDocumentMargin(document()->documentMargin());
    layout.setDefaultTextOption(document()->defaultTextOption());
    layout.setPlainText(toPlainText());
    const int frame = 2 * frameWidth();
    // At least 1, since a negative text width would turn wrapping off in QTextDocument.
    layout.setTextWidth(std::max(1, width - frame));
    // Rounded up so that a fraction of a pixel doesn't cut the last line: 40.2 gives 41, plus the
    // frame.
    return static_cast<int>(std::ceil(layout.size().height())) + frame;
}

QSize SummaryText::sizeHint() const {
    return {QTextEdit::sizeHint().width(), shownHeightForWidth(width())};
}

QSize SummaryText::minimumSizeHint() const {
    return {80, shownHeightForWidth(width())};
}

void SummaryText::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    fitHeight();
}
