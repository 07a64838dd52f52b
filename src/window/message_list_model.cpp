// The console lines of the last press, for the message list.
#include "message_list_model.hpp"

#include <algorithm>
#include <iterator>

namespace {

// The length is passed along, so a null character inside a line doesn't cut it short.
QString fromUtf16(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// A reset makes the views drop their selection and current line; appendLines() leaves both as they
// are.
void MessageListModel::setLines(std::vector<std::u16string> lines) {
    beginResetModel();
    lines_ = std::move(lines);
    endResetModel();
}

void MessageListModel::appendLines(std::vector<std::u16string> lines) {
    if (lines.empty()) {
        return;
    }
    const int first = rowCount();
    // The last row is inclusive: 3 lines added to 5 give rows 5 to 7. No lines would give 5 to 4,
    // an invalid range, hence the early return above.
    beginInsertRows({}, first, first + static_cast<int>(lines.size()) - 1);
    if (lines_.empty()) {
        lines_ = std::move(lines);
    } else {
        lines_.insert(lines_.end(), std::make_move_iterator(lines.begin()),
                      std::make_move_iterator(lines.end()));
    }
    endInsertRows();
}

void MessageListModel::setErrorColour(const QColor& colour) {
    if (colour == errorColour_) {
        return;
    }
    errorColour_ = colour;
    if (!lines_.empty()) {
        // Only the colour role is announced, so views repaint without taking the text as changed.
        emit dataChanged(index(0), index(rowCount() - 1), {Qt::ForegroundRole});
    }
}

int MessageListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const std::u16string& line = lines_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) {
        return fromUtf16(line);
    }
    // Until a valid colour is set, error lines get no colour of their own and the view draws them
    // like the others.
    if (role == Qt::ForegroundRole && line.starts_with(u"Error: ") && errorColour_.isValid()) {
        return errorColour_;
    }
    return {};
}

QString MessageListModel::textOfRows(std::vector<int> rows) const {
    std::sort(rows.begin(), rows.end());
    QString text;
    for (int row : rows) {
        if (row >= 0 && row < rowCount()) {
            text += fromUtf16(lines_[static_cast<std::size_t>(row)]);
            text += QLatin1Char('\n');
        }
    }
    return text;
}
