// The preview pane under the file list: a file item's data as text, as a picture, as a sound to play or
// as hex, with the details and controls of what it shows in a bar above.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "desktop/Preview.h"
#include "operations/App.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace qm {

class HexView;
class SoundPlayer;

class PreviewPane final : public QWidget {
public:
    enum class Kind { None, Text, Image, Hex, Sound };
    explicit PreviewPane(QWidget* parent = nullptr);

    /// Shows file item i (0: nothing) as the desktop layer's DescribePreview decides.
    void ShowItem(const AppState& app, std::int32_t itemIndex);
    Kind CurrentKind() const { return kind_; }
    /// The text view's encoding: a position in TextEncodingChoices() (0: detected).
    void ChooseTextEncoding(int choice);

    QPlainTextEdit* TextView() const { return text_; }
    QLabel* ImageView() const { return image_; }
    HexView* Hex() const { return hex_; }
    SoundPlayer* Player() const { return player_; }
    /// The line above the view: a texture's format, size and mip levels, a sound's format, duration,
    /// rate and channels, a text's encoding, or why a file is shown as hex.
    QLabel* Details() const { return details_; }
    QComboBox* EncodingChoice() const { return encoding_; }
    QPushButton* PlayButton() const { return play_; }
    QPushButton* StopButton() const { return stop_; }
    /// What the sound is doing, or why it cannot play.
    QLabel* SoundState() const { return soundState_; }

private:
    void ShowDetails(const std::vector<std::string>& lines);
    void ShowItemText();
    void ShowPicture(const QPixmap& pixmap);
    void ShowHex(std::unique_ptr<HexRows> rows);
    void UpdateControls();

    Kind kind_ = Kind::None;
    QWidget* bar_;
    QLabel* details_;
    QComboBox* encoding_;
    QPushButton* play_;
    QPushButton* stop_;
    QStackedWidget* stack_;
    QPlainTextEdit* text_;
    QScrollArea* scroll_;
    QLabel* image_;
    HexView* hex_;
    QLabel* soundState_;
    SoundPlayer* player_;
    std::vector<std::uint8_t> textBytes_;  // the first bytes of the text shown
    const NameEncoding* names_ = nullptr;
    int textChoice_ = 0;
};

}  // namespace qm
