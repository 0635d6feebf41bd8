#pragma once

// Properties of a file on a volume that is not mounted: what its base record says of it, read
// by the content reader (platform/file_content.h) rather than by a file manager, which cannot
// reach a file that no mount shows. Read-only; the text can be selected and copied.

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/file_content.h"

class QPlainTextEdit;

namespace bf::ui {

// The facts as lines of text: record, full path `path`, names (one line per $FILE_NAME, with
// the folder that holds it, named by `folderName` when it knows the record), the times of
// $STANDARD_INFORMATION and of each $FILE_NAME in the program's date format, the sizes of the
// data, the attribute flags, every stream with its sizes and how it is stored, the reparse tag.
QString fileFactsText(const platform::FileFacts& facts, const std::string& path,
                      const std::function<std::string(std::int64_t record)>& folderName = {});

// The names of the set flags, as the Attributes dialog calls them ("Archive, Compressed").
std::string attributeNames(std::uint32_t flags);

class FilePropertiesDialog final : public QDialog {
    Q_OBJECT
public:
    FilePropertiesDialog(const QString& title, const QString& text, QWidget* parent = nullptr);
    QString text() const;

private:
    QPlainTextEdit* m_text = nullptr;
};

}  // namespace bf::ui
