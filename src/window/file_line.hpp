// One of the file lines: a name that may be longer than the window is wide.
#pragma once

#include <QLabel>

// Shows its text whole where it fits and elided in the middle where it doesn't, so that a long
// path ("/media/…/Week 51/…_NIEUW.txt") never makes the window wider than the screen; the
// whole text stays its text, its tooltip and what a screen reader hears. Plain text,
// selectable, and reachable by Tab.
class FileLine : public QLabel {
    Q_OBJECT

  public:
    explicit FileLine(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool fits() const;
};
