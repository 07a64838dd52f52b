// The desktop program's application object.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class MyHomePage;
class OpenedFiles;
class QApplication;

// Sets up the application's title and icon, and shows the home screen. The window draws in
// the Fusion style, which follows the desktop's palette (light, dark or high contrast)
// faithfully, unless the user named a style of their own.
class MyApp {
  public:
    static inline const QString title = QStringLiteral("QUOREL - verwijder verwerkte items");

    // `userChoseStyle`: the command line or the environment names a style; it is kept.
    // `slips`: a folder, or a done and a new slip, from the command line (see MyHomePage).
    explicit MyApp(QApplication& application, bool userChoseStyle = false,
                   const QStringList& slips = {});
    ~MyApp();

    QWidget& homeWindow();
    // Slips or a folder (full paths) that a later start of the program handed over: taken as
    // "Open with" takes them, and the window brought forward; none brings it forward alone.
    void openSlips(const QStringList& paths);

    // Whether the command line (-style) or the environment (QT_STYLE_OVERRIDE) names a style,
    // read before Qt takes its own options out of the command line.
    static bool styleChosenByUser(int argc, char** argv);

  private:
    std::unique_ptr<MyHomePage> home_;
    // "Open with" and drops on the Dock icon, taken by the home window.
    std::unique_ptr<OpenedFiles> openedFiles_;
};
