// The desktop program's browsing features beyond the menus, offscreen: sortable report columns, the
// filter box, the counts in the status bar.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <cstring>
#include <memory>

#include "operations/Preview.h"
#include "support/ArchiveBuilder.h"
#include "support/Assets.h"
#include "support/FakeServices.h"
#include "ui/HexView.h"
#include "ui/MainWindow.h"
#include "ui/PreviewPane.h"
#include "ui/WindowFixture.h"

using qm::Command;
using qm::testing::ArchiveBuilder;
using qm::testing::FakeServices;
using qm::testing::Local;

namespace {

// ROOT in table order: f10.BIN (3 B), f2.TXT (100 B), F1.png (50 B), g (empty entry), alpha.BIN (7 B); Sub/
// with x1.TXT. Data positions grow in table order; g and alpha share one.
bool WriteArchive(const QString& path) {
    // Entries are added in the order that position sorting and list mode must show. The empty g
    // takes no data bytes, so alpha starts where g does, and the sort tests get a real tie in
    // position. The sizes add up to 3 + 100 + 50 + 0 + 7 = 160 bytes, the total the status bar
    // test expects; changing a name, size or the order here breaks expectations in several tests.
    ArchiveBuilder b;
    b.AddFile(ArchiveBuilder::kRoot, "f10", "BIN", std::string(3, 'a'));
    b.AddFile(ArchiveBuilder::kRoot, "f2", "TXT", std::string(100, 'b'));
    b.AddFile(ArchiveBuilder::kRoot, "F1", "png", std::string(50, 'c'));
    b.AddFile(ArchiveBuilder::kRoot, "g", "", std::string_view());
    b.AddFile(ArchiveBuilder::kRoot, "alpha", "BIN", std::string(7, 'd'));
    const auto sub = b.AddDir(ArchiveBuilder::kRoot, "Sub");
    b.AddFile(sub, "x1", "TXT", std::string_view("x"));
    return b.Write(Local(path));
}

QByteArray Picture(const char* format) {
    // The pixels of a new QImage are uninitialised, so they are filled before encoding. The 3 x 2
    // size is what previewKinds expects from the decoded picture.
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    // QBuffer writes straight into the byte array, so the encoded file is complete in bytes once
    // save has run.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

std::string_view View(const QByteArray& b) {
    // The view owns nothing and keeps embedded zero bytes, because the length is passed along. The
    // QByteArray must outlive it: a temporary passed in an AddFile call lives until the end of
    // that statement.
    return std::string_view(b.constData(), static_cast<std::size_t>(b.size()));
}

// ROOT: readme.TXT ("caf\xE9 au lait"), notes (text without a type), pic.png, pic.bmp, blob.BIN (100 KiB of
// binary bytes), caf\xE9.X, pic.tga.
bool WriteKinds(const QString& path) {
    // The row numbers in previewKinds and encodingsReDecode index this order: readme is 0, notes
    // 1, the PNG 2, the BMP 3, blob 4, the accented name 5 and the TGA 6. Insert new entries at
    // the end, or renumber those rows.
    ArchiveBuilder b;
    // The space after the escape ends it; a letter from a to f or a digit there would be taken as
    // part of the hex number.
    b.AddFile(ArchiveBuilder::kRoot, "readme", "TXT", std::string_view("caf\xE9 au lait\n"));
    b.AddFile(ArchiveBuilder::kRoot, "notes", "", std::string_view("plain words\n"));
    b.AddFile(ArchiveBuilder::kRoot, "pic", "png", View(Picture("PNG")));
    b.AddFile(ArchiveBuilder::kRoot, "pic", "bmp", View(Picture("BMP")));
    std::string blob(100 * 1024, '\0');
    // The cast keeps the low 8 bits, so the pattern repeats after 256 bytes: byte 36 is 252, byte
    // 37 is 259 - 256 = 3. Any line of the hex view can thus be worked out from its offset alone,
    // which is how the expected first and last lines are made.
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 7);
    b.AddFile(ArchiveBuilder::kRoot, "blob", "BIN", blob);
    b.AddFile(ArchiveBuilder::kRoot, "caf\xE9", "X", std::string_view("x"));
    // Qt's TGA reader (the image formats plugin) cannot write one: a 3x2 uncompressed true-colour image
    // with the version 2 footer that the reader asks for.
    std::string tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 24, 0x20};
    // Six pixels of three bytes follow the 18-byte header, matching the width 3 at byte 12, the
    // height 2 at byte 14 and the 24 bits per pixel at byte 16.
    tga.append(3 * 2 * 3, '\x7f');
    // The footer's two four-byte offsets are zero, meaning that the file has no extension or
    // developer area.
    tga.append(8, '\0');
    // The text has 17 characters; a length of 18 also copies the literal's terminating zero, which
    // belongs to the footer's signature.
    tga.append("TRUEVISION-XFILE.", 18);
    b.AddFile(ArchiveBuilder::kRoot, "pic", "tga", tga);
    return b.Write(Local(path));
}

// The mean is taken over the colour channels and shows a picture that is off as a whole, while the
// largest difference shows a single wrong pixel that the mean would hide.
struct PixelError {
    double mean = 0;
    int largest = 0;
};

// The channels' differences between what the pane shows and `pattern` over the pane's checkerboard
// (white and light grey cells of 8 pixels).
PixelError Compare(const QImage& shown, const qm::testing::Rgba& pattern) {
    // One fixed layout of three bytes per pixel, in the order red, green, blue, lets the loop
    // index a row without caring how the pixmap was stored.
    const QImage rgb = shown.convertToFormat(QImage::Format_RGB888);
    PixelError error;
    // A wrong size yields values above the limits the caller applies, so it fails there as an
    // ordinary mismatch and the loops don't read outside either picture.
    if (rgb.width() != pattern.width || rgb.height() != pattern.height) return {1e9, 255};
    long long sum = 0;
    for (int y = 0; y < pattern.height; ++y) {
        // Rows are fetched one at a time because QImage may pad them to a four-byte boundary; a
        // single running pointer would drift when 3 * width isn't a multiple of 4.
        const uchar* row = rgb.constScanLine(y);
        for (int x = 0; x < pattern.width; ++x) {
            const std::uint8_t* p = &pattern.pixels[(static_cast<std::size_t>(y) * pattern.width + x) * 4];
            // The cell's column and row numbers are added and their parity picks the shade: pixel
            // (8, 0) gives 1 and grey, pixel (8, 8) gives 2 and white.
            const int back = (x / 8 + y / 8) % 2 ? 0xCC : 0xFF;
            for (int c = 0; c < 3; ++c) {
                // The pattern's colour is blended over the background by its alpha, and the added
                // 127 rounds to the nearest value. Channel 0 with alpha 3 over grey 204 gives 204
                // * 252 = 51408, or 201.6 after division, which becomes 202. At alpha 255 the
                // background drops out and the colour itself is expected.
                const int expected = (p[c] * p[3] + back * (255 - p[3]) + 127) / 255;
                const int d = std::abs(row[x * 3 + c] - expected);
                sum += d;
                error.largest = std::max(error.largest, d);
            }
        }
    }
    error.mean = static_cast<double>(sum) / (3.0 * pattern.width * pattern.height);
    return error;
}

}  // namespace

// QtTest runs initTestCase once, then init and cleanup around each test row, so the tests share
// the two archives on disk but get a fresh window. QObject has to stay the first base class, since
// moc requires it. Most tests select a tree node, let the list publish and then compare what the
// models and labels report.
class FeaturesTest : public QObject, private qm::testing::WindowFixture {
    Q_OBJECT

private:
    // Removes the folder with the test object, and with it both archives and what the extraction
    // test writes.
    QTemporaryDir dir;
    QString archive;
    QString kinds;

    /// The captions the views show, top to bottom (list mode: "name.type"; report mode: the name).
    QStringList Shown() {
        // Reads the view's model, so the result reflects the sort and the filter. RowCount and
        // RowData of the list itself don't follow them, and the tests use the difference between
        // the two.
        QStringList out;
        auto& m = window->List().Model();
        for (int r = 0; r < m.rowCount(); ++r) out << m.data(m.index(r, 0), Qt::DisplayRole).toString();
        return out;
    }
    std::vector<std::int32_t> SelectedItems() {
        // Translates selected rows into item numbers of the archive's table. Those stay the same
        // whatever order the view shows, so a test can tell that the same file is still selected
        // after sorting.
        std::vector<std::int32_t> out;
        for (std::int32_t row : window->List().SelectedRows()) out.push_back(window->List().RowData(row));
        return out;
    }

private slots:
    void initTestCase() {
        // A failed check here makes QtTest skip the test functions, so none of them runs against a
        // missing archive.
        QVERIFY(dir.isValid());
        archive = dir.filePath("features.rez");
        QVERIFY(WriteArchive(archive));
        kinds = dir.filePath("kinds.rez");
        QVERIFY(WriteKinds(kinds));
    }

    // The check stops a test from running without its window: when init fails, QtTest doesn't call
    // the test function.
    void init() { QVERIFY(NewWindow()); }

    // QtTest calls this after a failed test too, so a window isn't left over for the next one.
    void cleanup() { CloseWindow(); }

    void sortingOrder_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<QStringList>("expected");
        // Digits compare as numbers and case is ignored: f2 comes before f10, and F1 before f2.
        QTest::newRow("name, natural") << 0 << 1 << QStringList{"alpha", "F1", "f2", "f10", "g"};
        QTest::newRow("name reversed") << 0 << 2 << QStringList{"g", "f10", "f2", "F1", "alpha"};
        // An untyped file sorts first, then BIN, png and TXT without regard to case. The two BIN
        // files are ordered by name, so alpha precedes f10 although it comes later in the table.
        QTest::newRow("type, then name") << 1 << 1 << QStringList{"g", "alpha", "f10", "F1", "f2"};
        QTest::newRow("position, ties in table order") << 2 << 1 << QStringList{"f10", "f2", "F1", "g", "alpha"};
        QTest::newRow("size") << 3 << 1 << QStringList{"g", "f10", "alpha", "F1", "f2"};
        QTest::newRow("size reversed") << 3 << 2 << QStringList{"f2", "F1", "alpha", "f10", "g"};
        // The files lie in one volume, so this column has nothing but ties and a sort that isn't
        // stable would show here.
        QTest::newRow("volume: ties keep table order") << 4 << 1 << QStringList{"f10", "f2", "F1", "g", "alpha"};
        QTest::newRow("three clicks: ascending again") << 0 << 3 << QStringList{"alpha", "F1", "f2", "f10", "g"};
    }
    void sortingOrder() {
        QFETCH(int, column);
        QFETCH(int, clicks);
        QFETCH(QStringList, expected);
        OpenOnRoot(archive);
        window->Action(Command::ViewTable)->trigger();
        QHeaderView* header = window->List().ReportView()->header();
        // Clicks go to the header's viewport, 5 pixels into the section, so the header's own mouse
        // handling does the sorting. An odd number of clicks ends ascending, an even number
        // descending.
        for (int i = 0; i < clicks; ++i)
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
        QCOMPARE(Shown(), expected);
        QCOMPARE(header->sortIndicatorSection(), column);
    }

    // The sort stays through refills and keeps the selection; list mode shows table order.
    void sortSurvivesRefillAndListModeKeepsTableOrder() {
        OpenOnRoot(archive);
        window->Action(Command::ViewTable)->trigger();
        window->List().Publish();
        // SelectRow counts rows in the order of the fill, so row 1 means f2 even when a sort shows
        // it elsewhere.
        window->List().SelectRow(1);  // f2
        window->List().SortBy(3);
        QCOMPARE(Shown(), (QStringList{"g", "f10", "alpha", "F1", "f2"}));
        // After sorting by size f2 has moved to the last place shown, yet the selection still
        // names item 2.
        QCOMPARE(SelectedItems(), std::vector<std::int32_t>{2});
        // Leaving ROOT and coming back forces two fills; the order checked afterwards must come
        // from the kept sort, as nothing sorts again in between.
        window->Tree().SetSelectedNode(window->Tree().NodeCount() - 1);  // Sub
        window->Tree().SetSelectedNode(0);
        window->List().Publish();
        QCOMPARE(Shown(), (QStringList{"g", "f10", "alpha", "F1", "f2"}));
        window->Action(Command::ViewList)->trigger();
        window->List().Publish();
        QCOMPARE(Shown(), (QStringList{"f10.BIN", "f2.TXT", "F1.png", "g", "alpha.BIN"}));
        // The operations still see the rows in the order of the fill.
        QCOMPARE(window->List().RowData(0), 1);
    }

    void filterResults_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        // The text may match anywhere in "name.type" and case is ignored: f10.BIN and F1.png
        // contain "f1", f2.TXT does not.
        QTest::newRow("folded like the search") << "f1" << QStringList{"f10.BIN", "F1.png"};
        QTest::newRow("the type is part of the name") << ".bin" << QStringList{"f10.BIN", "alpha.BIN"};
        QTest::newRow("nothing") << "zzz" << QStringList{};
        QTest::newRow("empty shows all") << "" << QStringList{"f10.BIN", "f2.TXT", "F1.png", "g", "alpha.BIN"};
    }
    void filterResults() {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        OpenOnRoot(archive);
        window->List().FilterBox()->setText(text);
        QCOMPARE(Shown(), expected);
        // Operations work on these rows, so a filter must not renumber or drop them.
        QCOMPARE(window->List().RowCount(), 5);  // the list's rows stay; the views show fewer
    }

    // A file dragged onto the filter box is refused there (only the list takes drops): the box keeps its
    // text and the list its rows.
    void filterBoxTakesNoDrops() {
        OpenOnRoot(archive);
        QLineEdit* box = window->List().FilterBox();
        QVERIFY(!box->acceptDrops());
        // The events hold a plain pointer to this object and don't own it, so it is declared first
        // and outlives them.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(archive)});
        // Plain text is what a QLineEdit would insert from a drop. With the URL alone the box
        // could stay empty for another reason than refusing.
        mime.setText(archive);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box, &enter);
        QVERIFY(!enter.isAccepted());
        // Sent even though the drag was refused, so the text and row checks cover the drop as well
        // as the enter event.
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box, &drop);
        QCOMPARE(box->text(), QString());
        QCOMPARE(Shown().size(), 5);
    }

    // The filter works with the sort, stays for the next directory, and a search match that it hides is shown.
    void filterWithSortRefillAndSearch() {
        OpenOnRoot(archive);
        window->Action(Command::ViewTable)->trigger();
        window->List().SortBy(0);
        window->List().FilterBox()->setText("F");
        QCOMPARE(Shown(), (QStringList{"F1", "f2", "f10"}));
        // The filter is set while ROOT is shown and not touched again, so finding x1 in Sub proves
        // that it carried over.
        window->List().FilterBox()->setText("x");
        window->Tree().SetSelectedNode(window->Tree().NodeCount() - 1);
        window->List().Publish();
        QCOMPARE(Shown(), (QStringList{"x1"}));

        window->Tree().SetSelectedNode(0);
        window->List().Publish();
        window->List().FilterBox()->setText("alpha");
        // The answer has to be queued before the action is triggered, because the search takes its
        // text from there. With "alpha" in the box f2 is hidden, and the search must empty the box
        // to show its match.
        fake->inputAnswers.push_back(std::string("f2"));
        window->Action(Command::SearchItem)->trigger();
        QCOMPARE(window->List().FilterBox()->text(), QString());
        QCOMPARE(SelectedItems(), std::vector<std::int32_t>{2});
    }

    void previewKinds_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("start");
        QTest::newRow("text in the archive's encoding") << 0 << int(qm::PreviewPane::Kind::Text) << "caf\u00E9 au lait";
        QTest::newRow("text without a type") << 1 << int(qm::PreviewPane::Kind::Text) << "plain words";
        QTest::newRow("png") << 2 << int(qm::PreviewPane::Kind::Image) << "";
        QTest::newRow("bmp") << 3 << int(qm::PreviewPane::Kind::Image) << "";
        QTest::newRow("tga") << 6 << int(qm::PreviewPane::Kind::Image) << "";
        // Byte i holds i * 7, so the line begins 00 07 0e. The first five values lie below the
        // printable range and appear as dots; 23 is the first printable one and appears as "#".
        QTest::newRow("hex over the whole file")
            << 4 << int(qm::PreviewPane::Kind::Hex)
            << "00000000  00 07 0e 15 1c 23 2a 31 38 3f 46 4d 54 5b 62 69  |.....#*18?FMT[bi|";
    }
    void previewKinds() {
        QFETCH(int, row);
        QFETCH(int, kind);
        QFETCH(QString, start);
        window->OpenArchive(Local(kinds));
        window->Tree().SetSelectedNode(0);
        window->List().Publish();
        // The pane starts hidden and the action shows it, before any row is selected, so the
        // selection that follows has to fill a visible pane.
        QVERIFY(!window->Preview()->isVisible());
        window->PreviewAction()->trigger();
        QVERIFY(window->Preview()->isVisible());
        window->List().SelectRow(row);
        QCOMPARE(int(window->Preview()->CurrentKind()), kind);
        if (kind == int(qm::PreviewPane::Kind::Hex)) {
            // Every line of the 100 KiB file, the last one reached by scrolling, the text column in view
            // at the window's designed size.
            qm::HexView* hex = window->Preview()->Hex();
            // Waits for the layout, since ShownLines depends on the viewport's height and a view
            // not yet laid out would have too few lines to check.
            QTRY_VERIFY(hex->viewport()->height() > hex->fontMetrics().lineSpacing() * 2);
            QCOMPARE(hex->LineCount(), 100 * 1024 / 16);
            QCOMPARE(hex->ShownLines().value(0), start);
            QCOMPARE(hex->horizontalScrollBar()->maximum(), 0);
            QTest::keyClick(hex, Qt::Key_End);
            // The file has 102400 / 16 = 6400 lines, so the last starts at 6399 * 16 = 102384,
            // which is 18ff0 in hex. Its bytes are 0x90 and above, outside printable ASCII, hence
            // the row of dots.
            QCOMPARE(hex->ShownLines().last(),
                     QString("00018ff0  90 97 9e a5 ac b3 ba c1 c8 cf d6 dd e4 eb f2 f9  |................|"));
            QTest::keyClick(hex, Qt::Key_PageUp);
            // The right side is the top line of the last full page; Page Up must have moved above
            // it.
            QVERIFY(hex->TopLine() < hex->LineCount() - hex->ShownLines().size());
            return;
        }
        const QString text = window->Preview()->TextView()->toPlainText();
        QVERIFY2(text.startsWith(start), qPrintable(text.left(80)));
        if (kind == int(qm::PreviewPane::Kind::Image))
            QCOMPARE(window->Preview()->ImageView()->pixmap().size(), QSize(3, 2));
    }

    // The sample's DDS and TGA files through the core's decoders, at the size their headers give, with
    // the texture's details above and the pixels it holds.
    void previewSampleTextures() {
        window->OpenArchive(Local(QStringLiteral(QM_SAMPLE_ARCHIVE)));
        window->PreviewAction()->trigger();
        QStringList shown;
        for (std::int32_t node = 0; node < window->Tree().NodeCount(); ++node) {
            window->Tree().SetSelectedNode(node);
            window->List().Publish();
            for (std::int32_t row = 0; row < window->List().RowCount(); ++row) {
                const std::int32_t item = window->List().RowData(row);
                // Directories have rows in the list too and hold no data to preview.
                if (!app->table.At(item).IsFile()) continue;
                const QString type = QString::fromStdString(std::string(app->table.At(item).typeText)).toLower();
                if (type != QLatin1String("dds") && type != QLatin1String("tga")) continue;
                // SelectRow adds to the selection instead of replacing it, so earlier rows are
                // dropped first to leave one file for the pane to show.
                for (std::int32_t other : window->List().SelectedRows()) window->List().DeselectRow(other);
                window->List().SelectRow(row);
                const qm::ItemHead head = qm::ReadItemHead(*app, item, 32);
                // The size fields read below end before byte 20. Checking the length first keeps
                // the reader from indexing past a short head.
                QCOMPARE(head.bytes.size(), std::size_t{32});
                const bool dds = type == QLatin1String("dds");
                // Reads a little-endian number by starting at its highest byte: 40 01 gives 1,
                // then 1 * 256 + 64 = 320.
                const auto u = [&](int at, int bytes) {
                    int v = 0;
                    for (int i = bytes - 1; i >= 0; --i) v = v * 256 + head.bytes[static_cast<std::size_t>(at + i)];
                    return v;
                };
                // A DDS header stores the height at 12 ahead of the width at 16, while TGA has the
                // width at 12 and the height at 14. The expected size thus comes from the file and
                // not from the decoder under test.
                const QSize size = dds ? QSize(u(16, 4), u(12, 4)) : QSize(u(12, 2), u(14, 2));
                QCOMPARE(int(window->Preview()->CurrentKind()), int(qm::PreviewPane::Kind::Image));
                QCOMPARE(window->Preview()->ImageView()->pixmap().size(), size);
                const QString details = window->Preview()->Details()->text();
                QVERIFY2(details.contains(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())) &&
                             details.contains(QStringLiteral("mip level")),
                         qPrintable(details));
                // The generator's pattern: exact from TGA, within block compression's error from DDS.
                const qm::ItemHead header = qm::ReadItemHead(*app, item, 128);
                QCOMPARE(header.bytes.size(), std::size_t{128});
                // Tells whether the pattern was stored with alpha: DXT5 does in a DDS file, 32
                // bits per pixel does in a TGA file. Without this the expected blend over the
                // checkerboard would be wrong.
                const bool alpha = dds ? std::memcmp(header.bytes.data() + 84, "DXT5", 4) == 0 : header.bytes[16] == 32;
                const PixelError error = Compare(window->Preview()->ImageView()->pixmap().toImage(),
                                                 qm::testing::TestPattern(size.width(), size.height(), alpha));
                // Block compression loses detail, so DDS is allowed a small mean and a bounded
                // peak. TGA stores the pixels as they are and gets one step of tolerance per
                // channel.
                QVERIFY2(
                    dds ? error.mean < 4.0 && error.largest <= 24 : error.largest <= 1,
                    qPrintable(QStringLiteral("%1: mean %2, largest %3").arg(type).arg(error.mean).arg(error.largest)));
                shown << type;
            }
        }
        // Without this the test would pass having compared nothing, if the sample held no texture
        // of one type.
        QVERIFY2(shown.contains(QLatin1String("dds")) && shown.contains(QLatin1String("tga")),
                 qPrintable(shown.join(',')));
    }

    // The View menu's choice re-decodes the shown names, the preview's text and what the operations use.
    void encodingsReDecode() {
        window->OpenArchive(Local(kinds));
        window->Tree().SetSelectedNode(0);
        window->List().Publish();
        auto& m = window->List().Model();
        QCOMPARE(m.data(m.index(5, 0), Qt::DisplayRole).toString(), QString("caf\u00E9.X"));
        window->List().SelectRow(5);
        window->EncodingAction("UTF-8")->trigger();
        QCOMPARE(app->encoding.Name(), std::string("UTF-8"));
        // In UTF-8 the byte E9 opens a three-byte sequence, but the name ends there, so the
        // replacement character stands in for it.
        QCOMPARE(m.data(m.index(5, 0), Qt::DisplayRole).toString(), QString("caf\uFFFD.X"));
        // Re-decoding must not lose the selection; the extraction further down relies on row 5
        // still being selected.
        QCOMPARE(window->List().SelectedRows(), std::vector<std::int32_t>{5});
        QVERIFY(window->EncodingAction("UTF-8")->isChecked());
        QVERIFY(!window->EncodingAction("")->isChecked());
        window->EncodingAction("WINDOWS-1251")->trigger();
        // The same byte E9 is the Cyrillic letter U+0439 in Windows-1251. The stored name hasn't
        // changed, only its reading.
        QCOMPARE(m.data(m.index(5, 0), Qt::DisplayRole).toString(), QString("caf\u0439.X"));
        // Extraction writes the name as shown.
        const QString out = dir.filePath("by-1251");
        QDir().mkpath(out);
        fake->folderAnswers.push_back(Local(out));
        window->Run(Command::ExtractSelected);
        QVERIFY(QFile::exists(out + "/caf\u0439.X"));
        window->EncodingAction("")->trigger();
        QCOMPARE(m.data(m.index(5, 0), Qt::DisplayRole).toString(), QString("caf\u00E9.X"));
        // The tree's captions must come through the changes of encoding as well as the list's.
        QCOMPARE(window->Tree().Model().data(window->Tree().Model().IndexOf(0), Qt::DisplayRole).toString(),
                 QString("ROOT"));
    }

    void propertiesAreTheInfoLines() {
        // A fresh window has no archive open, and the lines are empty then.
        QVERIFY(window->PropertiesLines().empty());
        window->OpenArchive(Local(kinds));
        const std::vector<std::string> lines = window->PropertiesLines();
        // Guards the fixed indexes below; a shorter list would be read out of bounds.
        QVERIFY(lines.size() >= 7);
        QCOMPARE(QString::fromStdString(lines[0]), "Archive: " + kinds);
        QCOMPARE(lines[2], std::string("Items: 7"));
        // The root itself isn't counted: the archive has seven files and no directory below it.
        QCOMPARE(lines[3], std::string("Directories: 0"));
        QCOMPARE(lines[4], std::string("Files: 7"));
        QVERIFY(QString::fromStdString(lines[5]).startsWith("Volume 0: " + kinds + " (present, "));
        QCOMPARE(lines.back(), std::string("Encoding: default"));
    }

    void counts() {
        OpenOnRoot(archive);
        // The sum is 3 + 100 + 50 + 0 + 7 bytes over the files; the Sub directory in the same list
        // counts neither as a file nor by its content.
        QCOMPARE(window->StatusLabel()->text(), QString("5 files, 160 B"));
        window->List().SelectRow(1);
        window->List().SelectRow(2);
        // Rows 1 and 2 are f2 and F1, 100 + 50 bytes.
        QCOMPARE(window->StatusLabel()->text(), QString("5 files, 160 B; 2 selected, 150 B"));
        window->List().FilterBox()->setText("f");
        // Three names contain "f" in either case. The total and the selection keep their figures,
        // since the filter changes the view alone.
        QCOMPARE(window->StatusLabel()->text(), QString("5 files, 160 B; 3 shown; 2 selected, 150 B"));
        window->List().FilterBox()->clear();
        window->Tree().SetSelectedNode(window->Tree().NodeCount() - 1);
        // One file is written in the singular, and the part about the selection is gone because
        // the new directory starts with nothing selected.
        QCOMPARE(window->StatusLabel()->text(), QString("1 file, 1 B"));
        window->Run(Command::CloseArchive);
        QCOMPARE(window->StatusLabel()->text(), QString());
    }
};

// Supplies main with a QApplication. The moc file is included below because the class with
// Q_OBJECT is defined in a source file and its generated code needs that definition.
QTEST_MAIN(FeaturesTest)
#include "features_test.moc"
