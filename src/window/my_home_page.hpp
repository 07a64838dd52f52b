// The home screen: the program's one window.
#pragma once

#include <QString>
#include <QWidget>

// Carries the window's title and the content that its state builds. It opens at a size that
// fits the screen it is on.
class MyHomePage : public QWidget {
    Q_OBJECT

  public:
    explicit MyHomePage(const QString& title, QWidget* parent = nullptr);

    const QString& title() const { return title_; }

  private:
    class MyHomePageState; // builds the content and runs the pass at each press

    const QString title_;
};
