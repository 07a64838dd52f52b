// How the window asks for the slips, and where it keeps the last choice.
#include "slip_chooser.hpp"

#include <QFileDialog>
#include <QSettings>

namespace {

const QString rememberedKey = QStringLiteral("slips/lastChosen");
const QString organisation = QStringLiteral("Quorel");
const QString application = QStringLiteral("SlipCleaner");

} // namespace

SlipChooser& slipChooser() {
    static SlipChooser chooser = [] {
        SlipChooser desktops;
        desktops.folder = [](QWidget* parent, const QString& caption, const QString& start) {
            return QFileDialog::getExistingDirectory(parent, caption, start);
        };
        desktops.slips = [](QWidget* parent, const QString& caption, const QString& start) {
            return QFileDialog::getOpenFileNames(
                parent, caption, start, QObject::tr("Packing slips (*.txt);;All files (*)"));
        };
        desktops.saveAs = [](QWidget* parent, const QString& caption, const QString& start) {
            return QFileDialog::getSaveFileName(parent, caption, start,
                                                QObject::tr("Packing slips (*.txt)"));
        };
        return desktops;
    }();
    return chooser;
}

QStringList rememberedSlips() {
    return QSettings(organisation, application).value(rememberedKey).toStringList();
}

void rememberSlips(const QStringList& slips) {
    QSettings(organisation, application).setValue(rememberedKey, slips);
}
