// "Save messages…".
#include "message_saving.hpp"

#include "message_store.hpp"
#include "slip_chooser.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QWidget>

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace {

// Free functions have no class to give a translation context, so texts are looked up under
// "Press"; one without a translation there comes back as written.
QString tr(const char* text) {
    return QCoreApplication::translate("Press", text);
}

} // namespace

// The store's text goes to the chosen file piece by piece, inside saveFile's callback. A cancelled
// choice ends silently, while a std::exception from the saving ends in a message box.
void saveMessages(QWidget* owner, QWidget* home, const MessageStore& store,
                  const slip_cleaning::SlipPaths& slips, const QString& folder) {
    const QString start = QDir(folder).filePath(tr("slip cleaner messages.txt"));
    const QString target = slipChooser().saveAs(owner, tr("Save the messages as"), start);
    // Comes before the empty check, so the focus moves to `home` after a cancelled choice too.
    home->setFocus();
    if (target.isEmpty()) {
        return;
    }
    // Written as the cleaned slip is: in one step, never through a link that someone else
    // may have put in a shared folder, never over a slip.
    const std::filesystem::path neverWritten[] = {slips.doneSlip, slips.newSlip};
    try {
        slip_cleaning::saveFile(
            slip_cleaning::utf8Path(QFile::encodeName(target).toStdString()),
            [&](const slip_cleaning::ByteWriter& write) {
                const bool whole = store.writeAll([&](std::string_view piece) {
                    write(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
                    return true;
                });
                // Throwing inside the callback keeps a partial read from passing as a finished
                // save.
                if (!whole) {
                    throw std::runtime_error("the messages kept for saving could not be read back");
                }
            },
            neverWritten);
    } catch (const std::exception& error) {
        QMessageBox box(
            QMessageBox::Warning, tr("Save messages"),
            tr("The messages could not be saved: %1").arg(QString::fromUtf8(error.what())),
            QMessageBox::Close, owner);
        // Without this, an error text holding something like "<b>" could be taken for rich text
        // and lose those characters.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
}
