// The preview pane offscreen: sounds from the sample played and stopped, the hex view's reads, the text's
// encoding chosen in the pane.
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <utility>
#include <vector>

#include "desktop/Captions.h"
#include "preview/Texture.h"
#include "support/ArchiveBuilder.h"
#include "ui/HexView.h"
#include "ui/PreviewPane.h"
#include "ui/SoundPlayer.h"
#include "ui/WindowFixture.h"

using qm::PreviewPane;
using qm::SoundPlayer;
using qm::testing::ArchiveBuilder;
using qm::testing::Local;

namespace {

// A DDS header that claims 16384 x 16384 pixels in a few bytes.
const std::string kBrokenDds = [] {
    // Starts from a std::string so that zero bytes can follow the text; the literal below is given
    // its length of 16, as it would otherwise end at its first zero. The bytes 00 40 00 00 read
    // little-endian as 0x4000, which is 16384, once for each side.
    std::string dds = "DDS ";
    dds += std::string("\x7c\0\0\0\x07\x10\0\0\0\x40\0\0\0\x40\0\0", 16);
    // Padded to 160 bytes, which is ten hex lines of 16; refusedTextureIsHex counts on that
    // number.
    dds.resize(160, '\0');
    return dds;
}();

}  // namespace

// Drives a real window through the fixture's window, app and fake. QtTest calls initTestCase once,
// then init and cleanup around each test row, so rows share the files in dir but not a window.
// Tests that use texts.rez only read it; the one that replaces an item works on a copy.
class PreviewPaneTest : public QObject, private qm::testing::WindowFixture {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString texts;

    // Asked of the window anew at each call, because init makes another window for each row.
    PreviewPane* Pane() { return window->Preview(); }

    /// Selects the file "name.type" (any case) wherever it lies in the open archive.
    bool SelectFile(const QString& nameDotType) {
        // Visits the tree's nodes in turn and looks through the list of each. When nothing
        // matches, the tree is left on the last node and the result is false, which the callers
        // turn into a failed check.
        for (std::int32_t node = 0; node < window->Tree().NodeCount(); ++node) {
            window->Tree().SetSelectedNode(node);
            window->List().Publish();
            for (std::int32_t row = 0; row < window->List().RowCount(); ++row) {
                const qm::ItemView item = app->table.At(window->List().RowData(row));
                const QString name = QString::fromStdString(std::string(item.name) + "." + std::string(item.typeText));
                if (!item.IsFile() || name.compare(nameDotType, Qt::CaseInsensitive) != 0) continue;
                // The other rows are deselected first so that the found row ends as the only
                // selection; replacedItemShowsItsNewData takes the front of SelectedRows as its
                // item.
                for (std::int32_t other : window->List().SelectedRows()) window->List().DeselectRow(other);
                window->List().SelectRow(row);
                return true;
            }
        }
        return false;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        texts = dir.filePath("texts.rez");
        ArchiveBuilder b;
        // E9 is an accented e in Windows-1252 but not valid UTF-8 here, since a space follows it
        // instead of a continuation byte. The rows of textEncodingChoice rely on that difference.
        b.AddFile(ArchiveBuilder::kRoot, "latin", "TXT", std::string_view("caf\xE9 au lait\n"));
        // The length is explicit because of the zero bytes. FF FE is the little-endian UTF-16 byte
        // order mark, followed by h and i at two bytes each, 6 in all.
        b.AddFile(ArchiveBuilder::kRoot, "wide", "TXT", std::string_view("\xFF\xFEh\0i\0", 6));
        // One word without spaces, so it can wrap only by breaking inside the word.
        b.AddFile(ArchiveBuilder::kRoot, "long", "TXT", std::string(300, 'w'));
        b.AddFile(ArchiveBuilder::kRoot, "broken", "DDS", kBrokenDds);
        QVERIFY(b.Write(Local(texts)));
    }

    void init() { QVERIFY(NewWindow()); }

    // QtTest runs this even when a check has made the test return early.
    void cleanup() { CloseWindow(); }

    // A sound's details, then Play: playing where there is an audio output, else the message that there is
    // none; Stop returns at once and leaves nothing playing.
    void playSampleSound_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("details");
        QTest::newRow("wav") << "door_open.WAV" << QStringList{"0:00.30", "22050 Hz", "Mono"};
        QTest::newRow("ogg") << "chime.OGG" << QStringList{"0:00.50", "22050 Hz", "Mono"};
    }
    void playSampleSound() {
        QFETCH(QString, file);
        QFETCH(QStringList, details);
        window->OpenArchive(Local(QStringLiteral(QM_SAMPLE_ARCHIVE)));
        window->PreviewAction()->trigger();
        QVERIFY(SelectFile(file));
        // Compared as int so that a mismatch prints both values.
        QCOMPARE(int(Pane()->CurrentKind()), int(PreviewPane::Kind::Sound));
        // The mouse clicks below aim at the middle of the button, so it needs its size first; the
        // wait lets events run until the layout has given it one.
        QTRY_VERIFY(Pane()->PlayButton()->height() > 0);  // laid out
        for (const QString& part : details)
            QVERIFY2(Pane()->Details()->text().contains(part), qPrintable(Pane()->Details()->text()));
        QVERIFY(Pane()->PlayButton()->isVisible() && Pane()->PlayButton()->isEnabled());
        QCOMPARE(Pane()->SoundState()->text(), QString::fromUtf8(qm::text::kPreviewStopped));

        QTest::mouseClick(Pane()->PlayButton(), Qt::LeftButton);
        // Read once, so that the check and the branch judge the same state even if the short sound
        // ends meanwhile.
        const SoundPlayer::State state = Pane()->Player()->CurrentState();
        QVERIFY2(state == SoundPlayer::State::Playing || state == SoundPlayer::State::NoDevice,
                 qPrintable(Pane()->SoundState()->text()));
        if (state == SoundPlayer::State::NoDevice) {
            QCOMPARE(Pane()->SoundState()->text(), QString::fromUtf8(qm::text::kPreviewNoAudioDevice));
            QVERIFY(!Pane()->StopButton()->isEnabled());
        } else {
            QCOMPARE(Pane()->SoundState()->text(), QString::fromUtf8(qm::text::kPreviewPlaying));
            // The state is compared right after the click without waiting, so Stop has to take
            // effect before the click returns.
            QTest::mouseClick(Pane()->StopButton(), Qt::LeftButton);
            QCOMPARE(Pane()->Player()->CurrentState(), SoundPlayer::State::Stopped);
            // Played to its end, it stops by itself.
            QTest::mouseClick(Pane()->PlayButton(), Qt::LeftButton);
            // The wait runs the event loop. The sounds last 0.30 and 0.50 seconds, so ten seconds
            // leaves ample room on a slow machine.
            QTRY_COMPARE_WITH_TIMEOUT(Pane()->Player()->CurrentState(), SoundPlayer::State::Stopped, 10000);
            QCOMPARE(Pane()->SoundState()->text(), QString::fromUtf8(qm::text::kPreviewStopped));
        }
        // Another file stops the sound and forgets it.
        QVERIFY(SelectFile("readme.TXT"));
        QCOMPARE(Pane()->Player()->CurrentState(), SoundPlayer::State::Empty);
        QVERIFY(!Pane()->PlayButton()->isVisible());
    }

    // A view over a file of several windows reads only the windows of the lines it shows, each once while
    // it stays among the last two used.
    void hexReadsWindows() {
        // The file ends 4 bytes into a line: 4100 is 256 full lines of 16 and 4 bytes over.
        constexpr std::int64_t kSize = 3 * qm::kHexWindowBytes + 4100;  // the last page within the last window
        std::vector<std::pair<std::int64_t, std::int64_t>> reads;
        // The result is cut to its low 8 bits. With at * 13 alone the bytes would repeat every
        // 256, and windows would look alike; the at / 251 term shifts the pattern along the file.
        const auto byteAt = [](std::int64_t at) { return static_cast<std::uint8_t>(at * 13 + at / 251); };
        qm::HexView view;
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The reader records each request before answering it, and reads is what the test judges.
        // It holds references to reads and byteAt, which are declared before the view and so
        // outlive it.
        view.SetRows(std::make_unique<qm::HexRows>(kSize, [&](std::int64_t offset, std::int64_t length) {
            reads.emplace_back(offset, length);
            std::vector<std::uint8_t> out(static_cast<std::size_t>(length));
            for (std::int64_t i = 0; i < length; ++i) out[static_cast<std::size_t>(i)] = byteAt(offset + i);
            return out;
        }));
        // Rounded up, so the last 4 bytes get a line of their own.
        QCOMPARE(view.LineCount(), (kSize + 15) / 16);
        const QStringList first = view.ShownLines();
        QVERIFY(first.size() > 2);
        QVERIFY2(first[1].startsWith("00000010  d0 dd ea f7"), qPrintable(first[1]));

        // One past the last line index; the view is expected to stop with the last line at the
        // bottom.
        view.ScrollToLine(view.LineCount());
        const QStringList last = view.ShownLines();
        std::vector<std::uint8_t> tail(4);
        for (std::int64_t i = 0; i < 4; ++i) tail[static_cast<std::size_t>(i)] = byteAt(kSize - 4 + i);
        QCOMPARE(last.last(), QString::fromStdString(qm::HexLine(kSize - 4, tail)));
        QVERIFY(last.last().startsWith("00031000  "));
        // Repainting at both ends makes painting count too: it must be served from the windows
        // already held, adding no reads.
        view.viewport()->repaint();
        view.ScrollToLine(0);
        view.viewport()->repaint();
        const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {{0, qm::kHexWindowBytes},
                                                                             {3 * qm::kHexWindowBytes, 4100}};
        QCOMPARE(reads, expected);

        // Scrolling back a line across a window's edge reads the window before it, and no more.
        view.ScrollToLine(qm::kHexWindowBytes / 16);
        view.ShownLines();
        view.ScrollToLine(qm::kHexWindowBytes / 16 - 1);
        view.ShownLines();
        QCOMPARE(reads.size(), std::size_t{3});
        QCOMPARE(reads.back(), std::make_pair(qm::kHexWindowBytes, qm::kHexWindowBytes));
    }

    // The encoding box decodes the text again; the choice stays for the next text, and Automatic goes back
    // to what the data shows.
    void textEncodingChoice_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("details");
        QTest::newRow("latin, detected") << "latin.TXT"
                                         << "Automatic"
                                         << "caf\u00E9 au lait"
                                         << "Windows-1252";
        // The lone E9 cannot be decoded and becomes U+FFFD, while the text around it survives.
        QTest::newRow("latin as UTF-8") << "latin.TXT"
                                        << "UTF-8"
                                        << "caf\uFFFD au lait"
                                        << "UTF-8";
        // The bytes pair up high byte first: 63 61 gives U+6361 and 66 E9 gives U+66E9. Only the
        // start of the text is compared.
        QTest::newRow("latin as UTF-16 BE") << "latin.TXT"
                                            << "UTF-16 BE"
                                            << "\u6361\u66E9"
                                            << "UTF-16 BE";
        QTest::newRow("wide, detected") << "wide.TXT"
                                        << "Automatic"
                                        << "hi"
                                        << "UTF-16 LE";
        // Read one byte at a time, the byte order mark turns into two letters, FF and FE. The
        // expected text stops before the zero byte after h.
        QTest::newRow("wide as the names") << "wide.TXT"
                                           << "Name encoding"
                                           << "\u00FF\u00FEh"
                                           << "Windows-1252";
    }
    void textEncodingChoice() {
        QFETCH(QString, file);
        QFETCH(QString, choice);
        QFETCH(QString, text);
        QFETCH(QString, details);
        window->OpenArchive(Local(texts));
        window->PreviewAction()->trigger();
        QVERIFY(SelectFile(file));
        QCOMPARE(int(Pane()->CurrentKind()), int(PreviewPane::Kind::Text));
        QComboBox* box = Pane()->EncodingChoice();
        QVERIFY(box->isVisible());
        const int at = box->findText(choice);
        QVERIFY(at >= 0);
        box->setCurrentIndex(at);
        // QComboBox sends activated only for a choice made by the user, so setCurrentIndex alone
        // would not pass for one.
        emit box->activated(at);
        QVERIFY2(Pane()->TextView()->toPlainText().startsWith(text), qPrintable(Pane()->TextView()->toPlainText()));
        QVERIFY2(Pane()->Details()->text().startsWith(details), qPrintable(Pane()->Details()->text()));
        // The choice holds for the next text shown.
        QVERIFY(SelectFile("long.TXT"));
        QCOMPARE(box->currentText(), choice);
    }

    // A texture its decoder refuses is shown as hex, the reason above it.
    void refusedTextureIsHex() {
        window->OpenArchive(Local(texts));
        window->PreviewAction()->trigger();
        QVERIFY(SelectFile("broken.DDS"));
        QCOMPARE(int(Pane()->CurrentKind()), int(PreviewPane::Kind::Hex));
        QCOMPARE(Pane()->Hex()->LineCount(), 10);
        qm::preview::Picture picture;
        qm::preview::Refusal problem;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(kBrokenDds.data());
        // The same bytes are decoded directly to get the refusal's own wording, so the test need
        // not repeat the message.
        QVERIFY(!qm::preview::DecodeDds(std::span(bytes, kBrokenDds.size()), picture, problem));
        QCOMPARE(Pane()->Details()->text(), QString::fromStdString(problem.Text()));
        // Two empty texts would also compare equal, so the reason must have some content.
        QVERIFY(!Pane()->Details()->text().isEmpty());
    }

    // After Replace the pane shows the new data and the row its new position and size, in the view too.
    void replacedItemShowsItsNewData() {
        const QString copy = dir.filePath("replaced.rez"), chosen = dir.filePath("new.txt");
        // QFile::copy does not overwrite an existing file.
        QFile::remove(copy);
        QVERIFY(QFile::copy(texts, copy));
        QFile file(chosen);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("brand new text\n");
        // Closing writes out the buffered text before Replace reads the file.
        file.close();
        window->OpenArchive(Local(copy));
        window->Action(qm::Command::ViewTable)->trigger();
        window->PreviewAction()->trigger();
        QVERIFY(SelectFile("latin.TXT"));
        QVERIFY(Pane()->TextView()->toPlainText().startsWith("caf"));
        const std::int32_t row = window->List().SelectedRows().front();
        const QString oldPos = QString::fromStdString(std::string(window->List().Model().Cell(row, 2)));

        // The answer is queued before the command is triggered, because the command asks for the
        // file while it runs.
        fake->fileAnswers.push_back(Local(chosen));
        window->Action(qm::Command::Replace)->trigger();
        QCOMPARE(fake->Messages(), (std::vector<std::string>{"message|Message|64|Successfully"}));
        QVERIFY2(Pane()->TextView()->toPlainText().startsWith("brand new text"),
                 qPrintable(Pane()->TextView()->toPlainText()));
        // row counts in the model's own order, so ViewRow translates it to where the view shows it
        // before the index is made.
        const QModelIndex shown = window->List().Model().index(window->List().Model().ViewRow(row), 3);
        // The new text is 14 characters and a newline.
        QCOMPARE(shown.data().toString(), QString("15 B"));
        QVERIFY(shown.siblingAtColumn(2).data().toString() != oldPos);
    }

    // Long lines wrap at the pane's width.
    void longLinesWrap() {
        window->OpenArchive(Local(texts));
        window->PreviewAction()->trigger();
        QVERIFY(SelectFile("long.TXT"));
        QPlainTextEdit* view = Pane()->TextView();
        QTRY_VERIFY(view->viewport()->width() > 50);
        // A maximum of 0 means nothing reaches past the right edge.
        QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
        // The text is a single block, so more than one layout line can come only from wrapping.
        QVERIFY(view->document()->firstBlock().layout()->lineCount() > 1);
    }
};

QTEST_MAIN(PreviewPaneTest)
#include "preview_pane_test.moc"
