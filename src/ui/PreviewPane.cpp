/*
 * Presents one archive item as text, a picture, hex rows or a sound, on a stack of pages beneath a
 * bar of details and controls. ShowItem drops what the last item left, lets DescribePreview choose
 * the kind, and passes the data to the matching page. The bar follows from the current kind, the
 * details text and the player's state, so these are set before UpdateControls runs. A text item's
 * bytes are kept, so that another encoding can be chosen without describing the item again.
 */
#include "ui/PreviewPane.h"

#include <QBuffer>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "desktop/Captions.h"
#include "ui/HexView.h"
#include "ui/SoundPlayer.h"

namespace qm {

namespace {

// RGBA8 rows over a checkerboard, so that alpha shows.
QPixmap OnCheckerboard(const preview::Picture& picture) {
    // The image borrows the picture's bytes instead of copying them; they need to last only until
    // the drawing below has put them into the pixmap. Rows are tightly packed, four bytes to a
    // pixel.
    const QImage image(picture.rgba.data(), picture.width, picture.height, picture.width * 4, QImage::Format_RGBA8888);
    QPixmap out(picture.width, picture.height);
    QPainter painter(&out);
    constexpr int kCell = 8;
    // x and y are multiples of the cell size, so the sum divided by 8 is the cell's column plus
    // its row: (8, 0) gives 1 and is grey, (8, 8) gives 2 and is white. Cells that reach past the
    // right or bottom edge are clipped.
    for (int y = 0; y < picture.height; y += kCell)
        for (int x = 0; x < picture.width; x += kCell)
            painter.fillRect(x, y, kCell, kCell, ((x + y) / kCell) % 2 ? QColor(0xCC, 0xCC, 0xCC) : Qt::white);
    painter.drawImage(0, 0, image);
    return out;
}

// A format Qt's image readers take, named by the file's type (lower case); empty when none does.
QByteArray QtImageFormat(std::string_view type) {
    const QByteArray format = type == "jpg" ? QByteArray("jpeg") : QByteArray(type.data(), qsizetype(type.size()));
    // The comparison is exact, so "PNG" in capitals would find no reader.
    return !format.isEmpty() && QImageReader::supportedImageFormats().contains(format) ? format : QByteArray();
}

// Qt's image readers, which take more formats than the system's common ones.
class QtImages final : public ImageReader {
public:
    bool ReadsType(std::string_view type) const override { return !QtImageFormat(type).isEmpty(); }
    bool Read(std::string_view type, std::span<const std::uint8_t> file) override {
        const QByteArray format = QtImageFormat(type);
        if (format.isEmpty()) return false;
        // QBuffer works on this array by pointer, so the array has to outlive the reader.
        QByteArray bytes(reinterpret_cast<const char*>(file.data()), static_cast<qsizetype>(file.size()));
        QBuffer buffer(&bytes);
        // The type names the format: some carry no signature that content detection could find.
        QImageReader reader(&buffer, format);
        // The size is asked for before the pixels are decoded, so an oversized picture is refused
        // without the cost. The product is taken in 64 bits: 65536 by 65536 would overflow an int.
        const QSize size = reader.size();
        if (size.isValid() && static_cast<std::uint64_t>(size.width()) * size.height() > kPreviewMaxPixels)
            return false;
        picture = reader.read();
        return !picture.isNull();
    }
    // The result of the last Read, null when decoding failed; ShowItem takes it from here after
    // DescribePreview returns.
    QImage picture;
};

QString StateText(SoundPlayer::State state) {
    switch (state) {
        case SoundPlayer::State::Playing:
            return QString::fromUtf8(text::kPreviewPlaying);
        case SoundPlayer::State::Stopped:
            return QString::fromUtf8(text::kPreviewStopped);
        case SoundPlayer::State::NoDevice:
            return QString::fromUtf8(text::kPreviewNoAudioDevice);
        case SoundPlayer::State::Failed:
            return QString::fromUtf8(text::kPreviewSoundRefused);
        case SoundPlayer::State::Empty:
            break;
    }
    return {};
}

}  // namespace

PreviewPane::PreviewPane(QWidget* parent)
    : QWidget(parent),
      bar_(new QWidget(this)),
      details_(new QLabel(bar_)),
      encoding_(new QComboBox(bar_)),
      play_(new QPushButton(QString::fromUtf8(text::kPreviewPlay), bar_)),
      stop_(new QPushButton(QString::fromUtf8(text::kPreviewStop), bar_)),
      stack_(new QStackedWidget(this)),
      text_(new QPlainTextEdit(stack_)),
      scroll_(new QScrollArea(stack_)),
      image_(new QLabel),
      hex_(new HexView(stack_)),
      soundState_(new QLabel(stack_)),
      player_(new SoundPlayer(this)) {
    auto* bar = new QHBoxLayout(bar_);
    bar->setContentsMargins(4, 2, 2, 2);
    bar->addWidget(details_, 1);
    bar->addWidget(encoding_);
    bar->addWidget(play_);
    bar->addWidget(stop_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar_);
    layout->addWidget(stack_, 1);
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Entries are added in table order, so a box index is also an index into
    // TextEncodingChoices().
    for (const TextEncodingChoice& choice : TextEncodingChoices())
        encoding_->addItem(QString::fromUtf8(choice.caption));
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    image_->setAlignment(Qt::AlignCenter);
    // The scroll area takes ownership of the label, which was made without a parent for that
    // reason.
    scroll_->setWidget(image_);
    scroll_->setWidgetResizable(true);
    scroll_->setAlignment(Qt::AlignCenter);
    soundState_->setAlignment(Qt::AlignCenter);
    soundState_->setWordWrap(true);
    for (QWidget* page : {static_cast<QWidget*>(text_), static_cast<QWidget*>(scroll_), static_cast<QWidget*>(hex_),
                          static_cast<QWidget*>(soundState_)})
        stack_->addWidget(page);
    // activated comes only from the user's choice, so the setCurrentIndex in ChooseTextEncoding
    // does not call back into it.
    connect(encoding_, &QComboBox::activated, this, [this](int at) { ChooseTextEncoding(at); });
    connect(play_, &QPushButton::clicked, this, [this] { player_->Play(); });
    connect(stop_, &QPushButton::clicked, this, [this] { player_->Stop(); });
    player_->OnStateChanged([this] { UpdateControls(); });
    stack_->setCurrentWidget(text_);
    UpdateControls();
}

void PreviewPane::UpdateControls() {
    const SoundPlayer::State state = player_->CurrentState();
    const bool sound = kind_ == Kind::Sound;
    encoding_->setVisible(kind_ == Kind::Text);
    play_->setVisible(sound);
    stop_->setVisible(sound);
    // Play stays enabled after a failure or without a device, so it can be tried again.
    play_->setEnabled(sound && state != SoundPlayer::State::Empty);
    stop_->setEnabled(state == SoundPlayer::State::Playing);
    soundState_->setText(StateText(state));
    // With no details and neither text nor sound, the bar would be blank, so it gives its room to
    // the page.
    bar_->setVisible(!details_->text().isEmpty() || kind_ == Kind::Text || sound);
}

void PreviewPane::ShowDetails(const std::vector<std::string>& lines) {
    QStringList joined;
    for (const std::string& line : lines) joined << QString::fromStdString(line);
    details_->setText(joined.join(QStringLiteral("   ")));
}

// An index outside the table, such as -1, falls back to the first entry. The choice outlives the
// item: made while something else is shown, it applies to the next text.
void PreviewPane::ChooseTextEncoding(int choice) {
    textChoice_ = choice >= 0 && static_cast<std::size_t>(choice) < TextEncodingChoices().size() ? choice : 0;
    encoding_->setCurrentIndex(textChoice_);
    if (kind_ == Kind::Text) ShowItemText();
}

void PreviewPane::ShowItemText() {
    // No item has been shown yet, so there is no name encoding to decode with.
    if (!names_) return;
    const PreviewText text =
        DecodePreviewText(textBytes_, TextEncodingChoices()[static_cast<std::size_t>(textChoice_)], *names_);
    // Replaces the details that ShowItem set, since they depend on the encoding chosen.
    ShowDetails({TextDetails(text)});
    text_->setPlainText(QString::fromStdString(text.utf8));
    stack_->setCurrentWidget(text_);
    UpdateControls();
}

void PreviewPane::ShowPicture(const QPixmap& pixmap) {
    kind_ = Kind::Image;
    image_->setPixmap(pixmap);
    stack_->setCurrentWidget(scroll_);
    UpdateControls();
}

void PreviewPane::ShowHex(std::unique_ptr<HexRows> rows) {
    kind_ = Kind::Hex;
    hex_->SetRows(std::move(rows));
    stack_->setCurrentWidget(hex_);
    UpdateControls();
}

void PreviewPane::ShowItem(const AppState& app, std::int32_t itemIndex) {
    player_->Clear();
    image_->clear();
    hex_->SetRows(nullptr);
    text_->clear();
    textBytes_.clear();
    // A pointer, not a copy: the app must outlive its use here, and a later decode sees the
    // encoding of that moment.
    names_ = &app.encoding;
    // Stays None for an item that has only a message, which keeps the encoding box hidden although
    // the text page is used.
    kind_ = Kind::None;
    QtImages images;
    PreviewShown shown = DescribePreview(app, itemIndex, images);
    ShowDetails(shown.details);
    switch (shown.kind) {
        case PreviewKind::None:
            text_->setPlainText(QString::fromStdString(shown.message));
            stack_->setCurrentWidget(text_);
            return UpdateControls();
        case PreviewKind::Text:
            kind_ = Kind::Text;
            textBytes_ = std::move(shown.text);
            return ShowItemText();
        case PreviewKind::Image:
            return ShowPicture(QPixmap::fromImage(images.picture));
        case PreviewKind::Texture:
            return ShowPicture(OnCheckerboard(*shown.texture));
        case PreviewKind::Sound:
            kind_ = Kind::Sound;
            player_->SetSound(*shown.sound);
            stack_->setCurrentWidget(soundState_);
            return UpdateControls();
        case PreviewKind::Hex:
            return ShowHex(std::move(shown.hex));
    }
}

}  // namespace qm
