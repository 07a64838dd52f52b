// The short help and the About box.
#include "help_boxes.hpp"

#include <QMessageBox>
#include <QPushButton>

// A short help, and from it the About box; neither stops the window.
void showHelp(QWidget* parent) {
    auto* help =
        new QMessageBox(QMessageBox::Information, QObject::tr("Help"),
                        QObject::tr("This program cleans a packing slip of the items already "
                                    "processed."),
                        QMessageBox::Close, parent);
    help->setObjectName("helpBox");
    help->setAttribute(Qt::WA_DeleteOnClose);
    help->setInformativeText(QObject::tr(
        "1. Put the done slip (\"<name>_GEDAAN.txt\") and the new slip (\"<name>_NIEUW.txt\") "
        "in one folder, and pick it with \"Choose folder…\", or pick the two slips with "
        "\"Choose slips…\". The three lines at the top say what will be read and written.\n"
        "2. Press the round + button, or Enter.\n"
        "3. The window says what happened. The cleaned slip is \"<name>.txt\" beside the "
        "slips; the slips themselves are never changed, and a failed press leaves an "
        "earlier cleaned slip as it was. Undo puts back the cleaned slip that the last "
        "press replaced.\n\n"
        "Keys: Enter presses the button, Tab moves between the parts, Ctrl+Z undoes the last "
        "press, F1 shows this help, Ctrl+W or Ctrl+Q closes the window."));
    QPushButton* about = help->addButton(QObject::tr("About…"), QMessageBox::ActionRole);
    about->setObjectName("aboutButton");
    QObject::connect(about, &QPushButton::clicked, parent, [parent] { showAbout(parent); });
    help->open();
}

void showAbout(QWidget* parent) {
    auto* about = new QMessageBox(QMessageBox::NoIcon, QObject::tr("About"),
                                  QObject::tr("QUOREL - verwijder verwerkte items, version %1")
                                      .arg(QStringLiteral(SLIP_CLEANER_VERSION)),
                                  QMessageBox::Close, parent);
    about->setObjectName("aboutBox");
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->setInformativeText(QObject::tr(
        "Removes the items already processed from an EDI packing slip: the three-line group "
        "of every item that the done slip names is removed from the new slip, and the rest "
        "is written as the cleaned slip.\n\nLicence: proprietary, © Quorel. The same pass "
        "runs without a window as slip-clean."));
    about->open();
}
