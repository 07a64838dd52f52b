// The slip cleaner's desktop program: starts the application and shows its window.
#include "window/my_app.hpp"
#include "window/single_instance.hpp"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Without a display Qt fails with a long message about platform plug-ins; say it plainly.
bool displayAvailable(int argc, char** argv) {
#if defined(__linux__)
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0) {
            return true;
        }
    }
    return std::getenv("QT_QPA_PLATFORM") || std::getenv("DISPLAY") ||
           std::getenv("WAYLAND_DISPLAY");
#else
    (void)argc;
    (void)argv;
    return true;
#endif
}

} // namespace

int main(int argc, char** argv) {
    if (!displayAvailable(argc, argv)) {
        std::fputs("No display found: start the program from a desktop session.\n", stderr);
        return 1;
    }
    const bool userChoseStyle = MyApp::styleChosenByUser(argc, argv);
    QApplication application(argc, argv); // takes Qt's own options out of the arguments
    // What is left names the slips: a folder, or a done and a new slip ("Open with"). Where
    // the program runs already, its window takes them: one window, never two on one folder.
    QStringList slips = application.arguments().mid(1);
    for (QString& slip : slips) {
        slip = QFileInfo(slip).absoluteFilePath();
    }
    SingleInstance instance(SingleInstance::socketForThisSession());
    if (instance.handOver(slips)) {
        return 0;
    }
    MyApp app(application, userChoseStyle, slips);
    instance.listen();
    QObject::connect(&instance, &SingleInstance::opened, &application,
                     [&app](const QStringList& handed) { app.openSlips(handed); });
    app.homeWindow().show();
    return application.exec();
}
