// The list of the last press's console lines.
#include "message_list.hpp"

#include "message_list_model.hpp"
#include "window_colours.hpp"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>

#include <numeric>

// The list is a view over a model that it creates and owns as its child. The model has no palette,
// so the list hands it the error colour, here and again in changeEvent(). Ctrl+C and the menu's
// two actions end in copySelection() or copyAll(), which only gather row numbers and leave the
// text to the model.
MessageList::MessageList(QWidget* parent) : QListView(parent), model_(new MessageListModel(this)) {
    setObjectName("messages");
    setAccessibleName(tr("Messages"));
    setModel(model_);
    // The view measures one row and takes that height for the rest, which keeps a very long list
    // quick; it holds only while the rows are equally high.
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setFocusPolicy(Qt::StrongFocus);
    model_->setErrorColour(window_colours::errorTextColour(palette()));

    auto* copy = new QAction(tr("&Copy"), this);
    copy->setShortcut(QKeySequence::Copy);
    // Limits Ctrl+C to when the list itself has the focus, so it doesn't take the key from
    // selectable text elsewhere in the window.
    copy->setShortcutContext(Qt::WidgetShortcut);
    copy->setShortcutVisibleInContextMenu(true);
    connect(copy, &QAction::triggered, this, [this] { copySelection(); });
    auto* copyAllLines = new QAction(tr("Copy &all"), this);
    connect(copyAllLines, &QAction::triggered, this, [this] { copyAll(); });
    addAction(copy);
    addAction(copyAllLines);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void MessageList::copySelection() const {
    std::vector<int> rows;
    // These come in the order of selection, not of the list; textOfRows() sorts them.
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        rows.push_back(index.row());
    }
    // With nothing selected the current line is copied; with no current line either, the clipboard
    // is set to an empty text.
    if (rows.empty() && currentIndex().isValid()) {
        rows.push_back(currentIndex().row());
    }
    QGuiApplication::clipboard()->setText(model_->textOfRows(std::move(rows)));
}

void MessageList::copyAll() const {
    std::vector<int> rows(static_cast<std::size_t>(model_->rowCount()));
    std::iota(rows.begin(), rows.end(), 0);
    QGuiApplication::clipboard()->setText(model_->textOfRows(std::move(rows)));
}

// A scroll area's paintEvent() paints its viewport, while the frame's own paint event arrives
// here. The base class goes first, so that the ring lies over the frame it draws.
bool MessageList::event(QEvent* event) {
    const bool handled = QListView::event(event);
    if (event->type() == QEvent::Paint && hasFocus()) {
        // The style marks the current line only faintly: a ring on the frame shows the focus.
        QPainter painter(this);
        painter.setPen(QPen(window_colours::withContrast(palette().color(QPalette::Highlight),
                                                         palette().color(QPalette::Window),
                                                         window_colours::markContrast),
                            2));
        // The pen is 2 wide and centred on its line, so moving in by 1 keeps the ring whole: at
        // the left edge it covers 0 to 2.
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    return handled;
}

void MessageList::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    update();
}

void MessageList::focusOutEvent(QFocusEvent* event) {
    QListView::focusOutEvent(event);
    // Repaints the frame too; hasFocus() is false by now, so event() leaves the ring out.
    update();
}

void MessageList::keyPressEvent(QKeyEvent* event) {
    // The list view's own Ctrl+C copies the current line alone.
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void MessageList::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        model_->setErrorColour(window_colours::errorTextColour(palette()));
    }
    QListView::changeEvent(event);
}
