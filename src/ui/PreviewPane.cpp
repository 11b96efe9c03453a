#include "ui/PreviewPane.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <array>
#include <string_view>

#include "operations/Preview.h"

namespace qm {

namespace {

bool IsTextType(const QString& type) {
    static const std::array<const char*, 14> kTypes = {"txt", "ini", "cfg",  "xml", "json", "lua", "csv",
                                                       "log", "htm", "html", "md",  "inf",  "bat", "sh"};
    for (const char* t : kTypes)
        if (type == QLatin1String(t)) return true;
    return false;
}

// No control bytes besides tab, line feed, carriage return and form feed.
bool LooksLikeText(const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t b : bytes)
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f') || b == 0x7F) return false;
    return true;
}

bool IsImageType(const QString& type) {
    if (type.isEmpty()) return false;
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    return formats.contains(type.toLatin1()) || (type == QLatin1String("jpg") && formats.contains("jpeg"));
}

}  // namespace

QString HexDump(const std::uint8_t* data, std::size_t size) {
    static const char* const kDigits = "0123456789abcdef";
    QString out;
    out.reserve(static_cast<qsizetype>(size / 16 + 1) * 78);
    for (std::size_t line = 0; line < size; line += 16) {
        out += QStringLiteral("%1  ").arg(static_cast<qulonglong>(line), 8, 16, QLatin1Char('0'));
        for (std::size_t i = line; i < line + 16; ++i) {
            if (i < size) {
                out += QLatin1Char(kDigits[data[i] >> 4]);
                out += QLatin1Char(kDigits[data[i] & 15]);
                out += QLatin1Char(' ');
            } else {
                out += QStringLiteral("   ");
            }
        }
        out += QStringLiteral(" |");
        for (std::size_t i = line; i < line + 16 && i < size; ++i)
            out += data[i] >= 0x20 && data[i] < 0x7F ? QLatin1Char(static_cast<char>(data[i])) : QLatin1Char('.');
        out += QStringLiteral("|\n");
    }
    return out;
}

PreviewPane::PreviewPane(QWidget* parent)
    : QStackedWidget(parent), text_(new QPlainTextEdit(this)), scroll_(new QScrollArea(this)), image_(new QLabel) {
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    image_->setAlignment(Qt::AlignCenter);
    scroll_->setWidget(image_);
    scroll_->setWidgetResizable(true);
    scroll_->setAlignment(Qt::AlignCenter);
    addWidget(text_);
    addWidget(scroll_);
    ShowText({}, false);
}

void PreviewPane::ShowText(const QString& text, bool monospace) {
    text_->setFont(monospace ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont());
    text_->setPlainText(text);
    setCurrentWidget(text_);
}

void PreviewPane::ShowItem(const AppState& app, std::int32_t itemIndex) {
    image_->clear();
    if (itemIndex < 1 || itemIndex > app.table.Count() || !app.table.At(itemIndex).IsFile()) {
        kind_ = Kind::None;
        ShowText({}, false);
        return;
    }
    const ItemView item = app.table.At(itemIndex);
    const QString type = QString::fromStdString(app.encoding.ToUtf8(item.typeText)).toLower();
    const std::int64_t size = std::max<std::int32_t>(item.fileRecord().dataSize, 0);
    if (IsImageType(type) && size <= kPreviewImageLimit) {
        const ItemHead head = ReadItemHead(app, itemIndex, kPreviewImageLimit);
        QByteArray bytes(reinterpret_cast<const char*>(head.bytes.data()), static_cast<qsizetype>(head.bytes.size()));
        QBuffer buffer(&bytes);
        // The type names the format: some (TGA) carry no signature that content detection could find.
        QImageReader reader(&buffer, type == QLatin1String("jpg") ? QByteArray("jpeg") : type.toLatin1());
        const QImage picture = reader.read();
        if (!picture.isNull()) {
            kind_ = Kind::Image;
            image_->setPixmap(QPixmap::fromImage(picture));
            setCurrentWidget(scroll_);
            return;
        }
    }
    const ItemHead head = ReadItemHead(app, itemIndex, kPreviewHead);
    if (!head.cause.empty()) {
        kind_ = Kind::None;
        ShowText(QString::fromStdString(head.cause), false);
        return;
    }
    if (IsTextType(type) || (!head.bytes.empty() && LooksLikeText(head.bytes))) {
        kind_ = Kind::Text;
        const std::string_view raw(reinterpret_cast<const char*>(head.bytes.data()), head.bytes.size());
        ShowText(QString::fromStdString(app.encoding.ToUtf8(raw)), false);
        return;
    }
    kind_ = Kind::Hex;
    ShowText(HexDump(head.bytes.data(), head.bytes.size()), true);
}

}  // namespace qm
