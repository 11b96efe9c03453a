#include "ui/PreviewPane.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <array>
#include <string_view>

#include "desktop/Preview.h"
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

// RGBA8 rows over a checkerboard, so that alpha shows.
QPixmap OnCheckerboard(const preview::Picture& picture) {
    const QImage image(picture.rgba.data(), picture.width, picture.height, picture.width * 4, QImage::Format_RGBA8888);
    QPixmap out(picture.width, picture.height);
    QPainter painter(&out);
    constexpr int kCell = 8;
    for (int y = 0; y < picture.height; y += kCell)
        for (int x = 0; x < picture.width; x += kCell)
            painter.fillRect(x, y, kCell, kCell, ((x + y) / kCell) % 2 ? QColor(0xCC, 0xCC, 0xCC) : Qt::white);
    painter.drawImage(0, 0, image);
    return out;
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
    : QStackedWidget(parent),
      text_(new QPlainTextEdit(this)),
      scroll_(new QScrollArea),
      image_(new QLabel),
      details_(new QLabel) {
    auto* picturePage = new QWidget(this);
    auto* layout = new QVBoxLayout(picturePage);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(details_);
    layout->addWidget(scroll_, 1);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    image_->setAlignment(Qt::AlignCenter);
    scroll_->setWidget(image_);
    scroll_->setWidgetResizable(true);
    scroll_->setAlignment(Qt::AlignCenter);
    addWidget(text_);
    addWidget(picturePage);
    ShowText({}, false);
}

void PreviewPane::ShowText(const QString& text, bool monospace) {
    text_->setFont(monospace ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont());
    text_->setPlainText(text);
    setCurrentWidget(text_);
}

void PreviewPane::ShowPicture(const QPixmap& pixmap, const std::vector<std::string>& details) {
    QStringList lines;
    for (const std::string& line : details) lines << QString::fromStdString(line);
    details_->setText(lines.join(QStringLiteral("   ")));
    details_->setVisible(!lines.isEmpty());
    kind_ = Kind::Image;
    image_->setPixmap(pixmap);
    setCurrentWidget(scroll_->parentWidget());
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
    // Textures through the core's decoders: Qt has no DDS reader.
    if (PreviewKindOf(type.toStdString(), size, {}) == PreviewKind::Texture) {
        const ItemHead whole = ReadItemHead(app, itemIndex, kPreviewDecodeBytes);
        preview::Picture picture;
        preview::Refusal problem;
        if (whole.cause.empty() && DecodeTexture(type.toStdString(), whole.bytes, picture, problem)) {
            ShowPicture(OnCheckerboard(picture), TextureDetails(picture));
            return;
        }
    }
    if (IsImageType(type) && size <= kPreviewImageLimit) {
        const ItemHead head = ReadItemHead(app, itemIndex, kPreviewImageLimit);
        QByteArray bytes(reinterpret_cast<const char*>(head.bytes.data()), static_cast<qsizetype>(head.bytes.size()));
        QBuffer buffer(&bytes);
        // The type names the format: some (TGA) carry no signature that content detection could find.
        QImageReader reader(&buffer, type == QLatin1String("jpg") ? QByteArray("jpeg") : type.toLatin1());
        const QImage picture = reader.read();
        if (!picture.isNull()) {
            ShowPicture(QPixmap::fromImage(picture), {});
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
        // The encoding from the data: a byte order mark, else UTF-8 when valid, else the names' encoding.
        const ItemHead text = size > kPreviewHead ? ReadItemHead(app, itemIndex, kPreviewTextBytes) : head;
        ShowText(QString::fromStdString(DecodePreviewText(text.bytes, std::nullopt, app.encoding).utf8), false);
        return;
    }
    kind_ = Kind::Hex;
    ShowText(HexDump(head.bytes.data(), head.bytes.size()), true);
}

}  // namespace qm
