// The console lines of the last press, for the message list.
#pragma once

#include <QAbstractListModel>
#include <QColor>

#include <string>
#include <vector>

// Holds the lines as the pass printed them and hands them to the view row by row: a hundred
// thousand lines show at once and scroll smoothly, where appending them to a text widget one
// by one does not. Error lines are drawn in the error colour.
class MessageListModel : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;

    void setLines(std::vector<std::u16string> lines);
    // Adds lines at the end, as a running pass prints them.
    void appendLines(std::vector<std::u16string> lines);
    void setErrorColour(const QColor& colour);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The lines of `rows`, in the order they stand in the list, one per line.
    QString textOfRows(std::vector<int> rows) const;

  private:
    std::vector<std::u16string> lines_;
    QColor errorColour_;
};
