// The text of the summary: read-only, selectable and copyable by mouse and by keyboard.
#pragma once

#include <QTextEdit>

// Wraps between words, and inside a long path where it must, so that nothing is cut off at
// any width; shows no scroll bars and is always as tall as its text at its width. Tab moves on
// to the next part of the window.
class SummaryText : public QTextEdit {
  public:
    explicit SummaryText(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return toPlainText(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
};
