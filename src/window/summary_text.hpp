// The text of the summary: read-only, selectable and copyable by mouse and by keyboard.
#pragma once

#include <QTextEdit>

// Wraps between words, and inside a long path where it must, so that nothing is cut off at
// any width; is as tall as its text at its width, up to a limit set where the screen has no
// more room, beyond which it scrolls. Tab moves on to the next part of the window.
class SummaryText : public QTextEdit {
  public:
    explicit SummaryText(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return toPlainText(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The height it takes at `width`: its text's, or the limit where that is less.
    int shownHeightForWidth(int width) const;
    // At most `limit` pixels tall (0: no limit); the rest scrolls.
    void setHeightLimit(int limit);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void fitHeight();
    int limit_ = 0;
};
