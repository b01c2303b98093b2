/*
 * Turns file-name extensions into one Qt name filter through the MIME database and runs a modal
 * open dialog with it. chooseFiles uses fileTypeFilter, so an empty filter leaves the dialog
 * unfiltered.
 */
#include "core/widgets/FileChooser.h"

#include <QFileDialog>
#include <QMimeDatabase>
#include <QStringList>

namespace kivo {

// Each extension is resolved to its MIME type, and all of that type's glob patterns are added, not
// only the given extension. The contains check keeps out patterns that two extensions share.
std::string fileTypeFilter(const std::vector<std::string>& extensions) {
    QMimeDatabase database;
    QStringList patterns;
    for (const auto& extension : extensions) {
        if (extension.empty()) continue;
        auto type = database.mimeTypeForFile(QStringLiteral("file.") + QString::fromStdString(extension),
                                             QMimeDatabase::MatchExtension);
        // Only types of file content: an unknown extension gives the generic default type, and folder
        // types are not files.
        if (!type.isValid() || type.isDefault() || type.name().startsWith(QStringLiteral("inode/"))) continue;
        for (const auto& pattern : type.globPatterns())
            if (!patterns.contains(pattern)) patterns << pattern;
    }
    // No usable extension gives an empty string, which chooseFiles takes as no filter.
    if (patterns.isEmpty()) return {};
    return ("Files (" + patterns.join(' ') + ")").toStdString();
}

std::vector<std::filesystem::path> chooseFiles(const std::vector<std::string>& extensions, bool multiple) {
    QFileDialog dialog;
    dialog.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (auto filter = fileTypeFilter(extensions); !filter.empty()) dialog.setNameFilter(QString::fromStdString(filter));
    std::vector<std::filesystem::path> chosen;
    // Cancelling or closing the dialog returns an empty list.
    if (dialog.exec() != QDialog::Accepted) return chosen;
    for (const auto& file : dialog.selectedFiles()) chosen.emplace_back(file.toStdString());
    return chosen;
}

} // namespace kivo
