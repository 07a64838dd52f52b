// One of the file lines: a name that may be longer than the window is wide.
#pragma once

#include <QLabel>

// Shows its text whole where it fits; where it doesn't, the start of the path gives way first
// ("Write as: …/Week 51/…Pakbon.txt"), so that the week's folder and the name stay in view and
// a long path never makes the window wider than the screen. The whole text stays its text and
// its tooltip. Plain text, selectable, and reachable by Tab.
class FileLine : public QLabel {
    Q_OBJECT

  public:
    explicit FileLine(QWidget* parent = nullptr);

    // `text` as shown; `spoken` what a screen reader says instead (the plain words: "Done
    // slip: …"), and `about` what the line is for, in words; both plain text.
    void setFullText(const QString& text, const QString& spoken = {}, const QString& about = {});
    QSize minimumSizeHint() const override;
    // The text as it shows in `width` pixels.
    QString elided(int width) const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool fits() const;
};
