// The preview pane under the file list: a file item's data as text, as an image, or as hex.
#pragma once

#include <QStackedWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "operations/App.h"

class QLabel;
class QPlainTextEdit;
class QScrollArea;

namespace qm {

/// Images larger than this are shown as hex: an image is decoded whole, so it is read whole.
inline constexpr std::int64_t kPreviewImageLimit = 32 * 1024 * 1024;

class PreviewPane final : public QStackedWidget {
public:
    enum class Kind { None, Text, Image, Hex };
    explicit PreviewPane(QWidget* parent = nullptr);

    /// Shows file item i (0: nothing). Text is decoded in the encoding its data shows (a byte order mark,
    /// valid UTF-8, else the archive's name encoding).
    void ShowItem(const AppState& app, std::int32_t itemIndex);
    Kind CurrentKind() const { return kind_; }
    QPlainTextEdit* TextView() const { return text_; }
    QLabel* ImageView() const { return image_; }

    /// The line above a picture: a texture's format, size and mip levels.
    QLabel* Details() const { return details_; }

private:
    void ShowText(const QString& text, bool monospace);
    void ShowPicture(const QPixmap& pixmap, const std::vector<std::string>& details);

    Kind kind_ = Kind::None;
    QPlainTextEdit* text_;
    QScrollArea* scroll_;
    QLabel* image_;
    QLabel* details_;
};

/// "00000000  41 42 ...  |AB..|" lines, 16 bytes each.
QString HexDump(const std::uint8_t* data, std::size_t size);

}  // namespace qm
