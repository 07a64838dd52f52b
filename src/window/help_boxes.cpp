// The short help and the About box.
#include "help_boxes.hpp"

#include <QMessageBox>
#include <QPushButton>

namespace {

// A box that goes when it is closed, and does not stop the window meanwhile.
QMessageBox* openBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                     const QString& more, const char* name, QWidget* parent) {
    // The parent owns the box until it closes, so a null parent would leave only the closing to
    // free it.
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Close, parent);
    box->setObjectName(name);
    // Closing deletes the box, so the returned pointer is good only while the box is open. Without
    // this, each box opened would stay in memory as long as its parent.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(more);
    // Returns at once, where exec() would wait here for the box to close; that lets showHelp()
    // still add a button to the box it gets back.
    box->open();
    return box;
}

} // namespace

// A short help, and from it the About box.
void showHelp(QWidget* parent) {
    QMessageBox* help = openBox(
        QMessageBox::Information, QObject::tr("Help"),
        QObject::tr("This program cleans a packing slip of the items already processed."),
        QObject::tr(
            "1. Put the done slip (\"<name>_GEDAAN.txt\") and the new slip (\"<name>_NIEUW.txt\") "
            "in one folder, and pick it with \"Choose folder…\", or pick the two slips with "
            "\"Choose slips…\". The three lines at the top say what will be read and written.\n"
            "2. Press the round + button, or Enter.\n"
            "3. The window says what happened. The cleaned slip is \"<name>.txt\" beside the "
            "slips; the slips themselves are never changed, and a failed press leaves an "
            "earlier cleaned slip as it was. Undo puts back the cleaned slip that the last "
            "press replaced.\n\n"
            "Keys: Enter presses the button, Tab moves between the parts, Ctrl+Z undoes the last "
            "press, F1 shows this help, Ctrl+W or Ctrl+Q closes the window."),
        "helpBox", parent);
    QPushButton* about = help->addButton(QObject::tr("About…"), QMessageBox::ActionRole);
    about->setObjectName("aboutButton");
    // The About box gets the window as its parent, not the help box: a click on any button closes
    // the help box, which then deletes itself and would take a child box with it. The window is
    // also the connection's context, so it must not be null, and the connection ends if the window
    // goes first.
    QObject::connect(about, &QPushButton::clicked, parent, [parent] { showAbout(parent); });
}

// SLIP_CLEANER_VERSION has to be a string literal, because QStringLiteral builds its data at
// compile time. It is filled in after tr(), so a translation must keep the %1.
void showAbout(QWidget* parent) {
    openBox(QMessageBox::NoIcon, QObject::tr("About"),
            QObject::tr("QUOREL - verwijder verwerkte items, version %1")
                .arg(QStringLiteral(SLIP_CLEANER_VERSION)),
            QObject::tr("Removes the items already processed from an EDI packing slip: the "
                        "three-line group of every item that the done slip names is removed from "
                        "the new slip, and the rest is written as the cleaned slip.\n\nLicence: "
                        "proprietary, © Quorel. The same pass runs without a window as "
                        "slip-clean."),
            "aboutBox", parent);
}
