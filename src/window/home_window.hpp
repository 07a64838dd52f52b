// The desktop program's application object and its one window.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class QApplication;

// The application object: sets up the application's title, icon and light look, and shows the
// home screen.
class MyApp {
  public:
    static inline const QString title = QStringLiteral("QUOREL - verwijder verwerkte items");

    explicit MyApp(QApplication& application);
    ~MyApp();

    QWidget& homeWindow();

  private:
    std::unique_ptr<QWidget> home_;
};

// The home screen: a window that carries its title and the content that its state builds.
// It opens at a size that fits the screen it is on.
class MyHomePage : public QWidget {
    Q_OBJECT

  public:
    explicit MyHomePage(const QString& title, QWidget* parent = nullptr);

    const QString& title() const { return title_; }

  private:
    const QString title_;
};
