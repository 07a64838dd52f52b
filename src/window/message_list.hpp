// The list of the last press's console lines, which the operator can scroll and copy.
#pragma once

#include <QListView>

class MessageListModel;

// Every selected line is copied with Ctrl+C, one per line; its context menu has Copy and Copy
// all. It takes the keyboard focus with Tab and scrolls with the usual keys.
class MessageList : public QListView {
  public:
    explicit MessageList(QWidget* parent = nullptr);

    MessageListModel& messages() { return *model_; }

    void copySelection() const;
    void copyAll() const;

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    MessageListModel* model_;
};
