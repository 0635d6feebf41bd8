/*
 * Turns the facts read from a file's base record into one block of plain text and shows that text
 * in a read-only dialog. fileFactsText does the formatting with the small helpers of the unnamed
 * namespace, going through names, times, sizes, attributes, streams and reparse tag in a fixed
 * order. The dialog knows nothing of the facts: it takes the finished text, so the text has to be
 * made before the dialog is constructed.
 */
#include "ui/file_properties_dialog.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <array>
#include <cstdio>
#include <utility>

#include "platform/file_attributes.h"
#include "platform/locale_format.h"
#include "search/result_rows.h"

namespace bf::ui {

namespace {

// An NTFS file reference keeps the record number in its low 48 bits and a sequence number in the
// 16 above them. Masked, 0x0005000000000005 gives record 5.
constexpr std::uint64_t kRecordMask = 0x0000FFFFFFFFFFFF;

// The flags in the order and with the names of the Attributes dialog's boxes.
constexpr std::array<std::pair<std::uint32_t, const char*>, 16> kFlagNames{{
    {platform::file_attribute::kReadOnly, "Read-only"},
    {platform::file_attribute::kHidden, "Hidden"},
    {platform::file_attribute::kSystem, "System"},
    {platform::file_attribute::kDirectory, "Unknown"},
    {platform::file_attribute::kArchive, "Archive"},
    {platform::file_attribute::kDevice, "Device"},
    {platform::file_attribute::kNormal, "Normal"},
    {platform::file_attribute::kTemporary, "Temporary"},
    {platform::file_attribute::kSparseFile, "Sparse File"},
    {platform::file_attribute::kReparsePoint, "Reparse Point"},
    {platform::file_attribute::kCompressed, "Compressed"},
    {platform::file_attribute::kOffline, "Offline"},
    {platform::file_attribute::kNotContentIndexed, "Not Content Indexed"},
    {platform::file_attribute::kEncrypted, "Encrypted"},
    {platform::file_attribute::kDirectoryIndex, "Directory"},
    {platform::file_attribute::kViewIndex, "Index View"},
}};

// The value goes through a double, which is exact up to 2^53 bytes. Just the value 1 takes the
// singular; 0 gives "0 bytes".
std::string bytes(std::int64_t value) {
    return platform::formatGroupedNumber(static_cast<double>(value)) +
           (value == 1 ? " byte" : " bytes");
}

std::string nameSpaceText(std::uint8_t space) {
    switch (space) {
        case 0:
            return "POSIX";
        case 1:
            return "Win32";
        case 2:
            return "DOS";
        case 3:
            return "Win32 and DOS";
        default:
            // std::to_string promotes the 8-bit value to int, so it prints as a number and not as
            // a character.
            return "name space " + std::to_string(space);
    }
}

// "(not set)" in place of an empty date: a time of zero, or one with no calendar date.
std::string timeText(std::uint64_t time) {
    // A zero time is caught before the formatter sees it, so it cannot come out as the calendar's
    // first day.
    const std::string text = time == 0 ? std::string() : FormatFileTime(time);
    return text.empty() ? "(not set)" : text;
}

// The text needs 11 bytes with its terminator, well within the buffer; 0x1A gives "0x0000001A".
std::string hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// How a stream's data lies on the volume: "resident", or its extents and what they hold.
std::string storageText(const platform::StreamFacts& s) {
    if (s.resident) return "resident";
    // Three extents of a compressed stream give "non-resident, 3 extents (fragmented),
    // compressed". The flags are independent, so several may follow one another.
    std::string text =
        "non-resident, " + std::to_string(s.extents) + (s.extents == 1 ? " extent" : " extents");
    if (s.extents > 1) text += " (fragmented)";
    if (s.compressed) text += ", compressed";
    if (s.sparse) text += ", sparse";
    if (s.encrypted) text += ", encrypted";
    return text;
}

}  // namespace

// Walks the table, so the names follow its order and not that of the bits. Bits without an entry
// are left out, and flags that match nothing give an empty string.
std::string attributeNames(std::uint32_t flags) {
    std::string text;
    for (const auto& [flag, name] : kFlagNames) {
        if ((flags & flag) == 0) continue;
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

QString fileFactsText(const platform::FileFacts& facts, const std::string& path,
                      const std::function<std::string(std::int64_t record)>& folderName) {
    std::string t;
    const auto line = [&t](const std::string& label, const std::string& value) {
        t += label;
        t += ": ";
        t += value;
        t += '\n';
    };
    line("Path", path);
    line("Record", std::to_string(facts.record) + " (sequence " + std::to_string(facts.sequence) +
                       ")" + (facts.directory ? ", a folder" : ""));
    t += "Names:\n";
    for (const platform::FileNameFacts& n : facts.names) {
        const auto parent = static_cast<std::int64_t>(n.parent & kRecordMask);
        // Calling an empty std::function throws, so it is tested first. An absent lookup and one
        // that finds no name then take the same path: "folder record 5" instead of "NAME (record
        // 5)".
        std::string folder = folderName ? folderName(parent) : std::string();
        folder = folder.empty() ? "folder record " + std::to_string(parent)
                                : folder + " (record " + std::to_string(parent) + ")";
        t += "  " + n.name + " (" + nameSpaceText(n.nameSpace) + "), in " + folder + '\n';
    }
    line("Created", timeText(facts.created));
    line("Altered", timeText(facts.altered));
    line("Record changed", timeText(facts.recordChanged));
    line("Read", timeText(facts.read));
    for (const platform::FileNameFacts& n : facts.names) {
        t += "Times of the name " + n.name + ": created " + timeText(n.created) + ", altered " +
             timeText(n.altered) + ", record changed " + timeText(n.recordChanged) + ", read " +
             timeText(n.read) + '\n';
    }
    // The unnamed $DATA comes first when the file has one.
    if (!facts.streams.empty() && facts.streams.front().name.empty()) {
        // A file without an unnamed stream gets none of these four lines; its other streams still
        // appear in the list below.
        const platform::StreamFacts& data = facts.streams.front();
        line("Size", bytes(data.dataSize));
        line("Allocated", bytes(data.allocatedSize));
        line("Initialized", bytes(data.initializedSize));
        line("Data", storageText(data));
    }
    std::string flags = attributeText(facts.attributes);
    // The parentheses are added when there is at least one name to put in them.
    if (const std::string names = attributeNames(facts.attributes); !names.empty()) {
        flags += " (" + names + ")";
    }
    line("Attributes", flags);
    t += "Streams:\n";
    if (facts.streams.empty()) t += "  none\n";
    // The unnamed stream is listed here again, beside the named ones, so this list is complete on
    // its own.
    for (const platform::StreamFacts& s : facts.streams) {
        t += "  " + (s.name.empty() ? std::string("(unnamed)") : s.name) + ": " +
             bytes(s.dataSize) + ", allocated " + bytes(s.allocatedSize) + ", initialized " +
             bytes(s.initializedSize) + ", " + storageText(s) + '\n';
    }
    line("Reparse tag", facts.reparseTag == 0 ? "none" : hex32(facts.reparseTag));
    return QString::fromStdString(t);
}

FilePropertiesDialog::FilePropertiesDialog(const QString& title, const QString& text,
                                           QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("FileProperties"));
    setWindowTitle(title);
    // The child widgets belong to the dialog through Qt's parent links, so nothing here deletes
    // them.
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("mmo_Properties"));
    m_text->setReadOnly(true);
    // Long paths and stream lines stay on one line each and are reached by scrolling sideways.
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setPlainText(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(buttons);
    resize(560, 420);
}

QString FilePropertiesDialog::text() const {
    return m_text->toPlainText();
}

}  // namespace bf::ui
