// The desktop program's application object.
#include "my_app.hpp"

#include <QUrl>

#include "my_home_page.hpp"
#include "opened_files.hpp"

#include <QApplication>
#include <QIcon>

#include <cstring>

namespace {

// The program's icon in every size it is drawn in, built into the program.
QIcon applicationIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        // The number is part of the file name, so 16 loads nl.quorel.SlipCleaner-16.png; a size
        // added to the list needs a resource of that name.
        icon.addFile(QStringLiteral(":/icons/nl.quorel.SlipCleaner-%1.png").arg(size),
                     QSize(size, size));
    }
    return icon;
}

} // namespace

MyApp::MyApp(QApplication& application, bool userChoseStyle, const QStringList& slips) {
    QApplication::setApplicationName(title);
    QApplication::setApplicationDisplayName(title);
    QApplication::setDesktopFileName(QStringLiteral("nl.quorel.SlipCleaner"));
    QApplication::setWindowIcon(applicationIcon());
    if (!userChoseStyle) {
        application.setStyle(QStringLiteral("Fusion"));
    }
    home_ = std::make_unique<MyHomePage>(title, slips);
    // The callback holds a bare pointer to the window: openedFiles_ is declared after home_, so it
    // is destroyed first and goes before the window does.
    openedFiles_ = std::make_unique<OpenedFiles>(
        application, [home = home_.get()](const QList<QUrl>& opened) { home->openSlips(opened); });
}

// Defined here, where MyHomePage and OpenedFiles are complete types: the header only declares
// them, and unique_ptr can't delete an incomplete type.
MyApp::~MyApp() = default;

QWidget& MyApp::homeWindow() {
    return *home_;
}

void MyApp::openSlips(const QStringList& paths) {
    QList<QUrl> opened;
    for (const QString& path : paths) {
        opened << QUrl::fromLocalFile(path);
    }
    home_->openSlips(opened);
}

bool MyApp::styleChosenByUser(int argc, char** argv) {
    if (!qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE")) {
        return true;
    }
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"-style", "--style"}) {
            const std::size_t length = std::strlen(option);
            // The character after the option decides: "-style" and "-style=Fusion" match, while
            // "-stylesheet" goes on with an "s" and doesn't.
            if (std::strncmp(argv[i], option, length) == 0 &&
                (argv[i][length] == '\0' || argv[i][length] == '=')) {
                return true;
            }
        }
    }
    return false;
}
