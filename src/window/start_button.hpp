// The round start button that floats over the window's lower right corner.
#pragma once

#include <QAbstractButton>

// A disc with a plus sign, in colours chosen against the window's palette: its edge stands
// out from the window, its sign from the disc, and a ring shows when it has the keyboard
// focus. Space presses it, as any button.
class StartButton : public QAbstractButton {
  public:
    static constexpr int diameter = 56;

    explicit StartButton(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {diameter, diameter}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;
};
