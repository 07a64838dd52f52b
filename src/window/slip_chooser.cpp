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
    static SlipChooser chooser{[](QWidget* parent, const QString& caption, const QString& start) {
                                   return QFileDialog::getExistingDirectory(parent, caption, start);
                               },
                               [](QWidget* parent, const QString& caption, const QString& start) {
                                   return QFileDialog::getOpenFileNames(
                                       parent, caption, start,
                                       QObject::tr("Packing slips (*.txt);;All files (*)"));
                               }};
    return chooser;
}

QStringList rememberedSlips() {
    return QSettings(organisation, application).value(rememberedKey).toStringList();
}

void rememberSlips(const QStringList& slips) {
    QSettings(organisation, application).setValue(rememberedKey, slips);
}
