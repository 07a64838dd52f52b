// How the window asks for the slips, and where it keeps the last choice.
#include "slip_chooser.hpp"

#include "slip_cleaning/slip_cleaning.hpp"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTreeView>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace {

const QString rememberedKey = QStringLiteral("slips/lastChosen");
const QString organisation = QStringLiteral("Quorel");
const QString application = QStringLiteral("SlipCleaner");

} // namespace

void showWholeNames(QFileDialog& dialog) {
    // Qt's own dialog, where the desktop offers none: its name column is as wide as the names,
    // and the dialog as wide as the screen allows, up to what they need.
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (view == nullptr) {
        return;
    }
    view->setTextElideMode(Qt::ElideNone);
    view->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    int width = 900;
    if (const QScreen* screen = dialog.screen()) {
        width = std::min(width, screen->availableGeometry().width() * 9 / 10);
    }
    dialog.resize(std::max(dialog.width(), width), dialog.height());
}

namespace {

// A warning with Replace and Cancel, Cancel the default: Enter never replaces by accident.
bool confirm(QWidget* parent, const QString& caption, const QString& question) {
    QMessageBox box(QMessageBox::Warning, caption, question, QMessageBox::Yes | QMessageBox::Cancel,
                    parent);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(QObject::tr("&Replace"));
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Yes;
}

// The desktop's own dialog where there is one; otherwise Qt's, showing whole names.
QStringList ask(QWidget* parent, const QString& caption, const QString& start,
                QFileDialog::FileMode mode, QFileDialog::AcceptMode accept, const QString& filter) {
    QFileDialog dialog(parent, caption, start, filter);
    dialog.setFileMode(mode);
    dialog.setAcceptMode(accept);
    if (mode == QFileDialog::Directory) {
        dialog.setOption(QFileDialog::ShowDirsOnly);
    }
    showWholeNames(dialog);
    // The question before a file is replaced is asked here, so that it can say where a link
    // leads: the desktop's own says nothing of it.
    if (accept == QFileDialog::AcceptSave) {
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    }
    while (dialog.exec() == QDialog::Accepted) {
        const QStringList chosen = dialog.selectedFiles();
        const QString question = accept == QFileDialog::AcceptSave && !chosen.isEmpty()
                                     ? replaceQuestion(chosen.first())
                                     : QString();
        if (question.isEmpty()) {
            return chosen;
        }
        if (confirm(parent, caption, question)) {
            return chosen;
        }
    }
    return {};
}

} // namespace

QString replaceQuestion(const QString& target) {
    const QFileInfo file(target);
    if (!file.exists() && !file.isSymLink()) {
        return {};
    }
    const QString shown = QDir::toNativeSeparators(file.absoluteFilePath());
    if (const std::optional<std::filesystem::path> leadsTo = slip_cleaning::linkLeadsTo(
            slip_cleaning::utf8Path(QFile::encodeName(file.absoluteFilePath()).toStdString()))) {
        const QString there = QDir::toNativeSeparators(QFile::decodeName(leadsTo->c_str()));
        return QObject::tr("\"%1\" is a link to \"%2\". Replace \"%2\"?").arg(shown, there);
    }
    return QObject::tr("\"%1\" already exists. Replace it?").arg(shown);
}

SlipChooser& slipChooser() {
    static SlipChooser chooser = [] {
        SlipChooser desktops;
        desktops.folder = [](QWidget* parent, const QString& caption, const QString& start) {
            return ask(parent, caption, start, QFileDialog::Directory, QFileDialog::AcceptOpen, {})
                .value(0);
        };
        desktops.slips = [](QWidget* parent, const QString& caption, const QString& start) {
            return ask(parent, caption, start, QFileDialog::ExistingFiles, QFileDialog::AcceptOpen,
                       QObject::tr("Packing slips (*.txt);;All files (*)"));
        };
        desktops.saveAs = [](QWidget* parent, const QString& caption, const QString& start) {
            return ask(parent, caption, start, QFileDialog::AnyFile, QFileDialog::AcceptSave,
                       QObject::tr("Packing slips (*.txt)"))
                .value(0);
        };
        desktops.confirmReplace = confirm;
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
