#include "ui/HexView.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace qm {

namespace {

// The narrowest pane of the window at its designed size leaves this much for a line: the fixed font
// is made smaller until a whole line, its text column included, fits.
constexpr int kDesignedLineWidth = 440;
constexpr int kSmallestPointSize = 7;
constexpr int kMargin = 4;

// A whole line: every line of the view is as wide in the fixed font.
QString FullLine() { return QString::fromStdString(HexLine(0, std::vector<std::uint8_t>(kHexBytesPerLine, 0))); }

QFont HexFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QString line = FullLine();
    // Steps down by half a point and stops at the first size that fits: a system font of 10 points
    // is tried at 10, 9.5, 9 and so on. If none fits, the last size tried, here 7.5, stays.
    for (qreal size = font.pointSizeF(); size > kSmallestPointSize; size -= 0.5) {
        font.setPointSizeF(size);
        if (QFontMetrics(font).horizontalAdvance(line) <= kDesignedLineWidth) break;
    }
    return font;
}

}  // namespace

HexView::HexView(QWidget* parent) : QAbstractScrollArea(parent) {
    // The fixed font is chosen with the first rows: the view is made with the window, and looking the font
    // up and measuring it would add to the program's start.
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    UpdateScrollBars();
}

void HexView::SetRows(std::unique_ptr<HexRows> rows) {
    if (!fontChosen_) {
        setFont(HexFont());
        fontChosen_ = true;
    }
    rows_ = std::move(rows);
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    UpdateScrollBars();
    viewport()->update();
}

std::int64_t HexView::TopLine() const { return verticalScrollBar()->value(); }

// At least 1, since PageLines divides by it.
int HexView::LineHeight() const { return std::max(1, fontMetrics().lineSpacing()); }

int HexView::LineWidth() const { return fontMetrics().horizontalAdvance(FullLine()) + 2 * kMargin; }

int HexView::PageLines() const { return std::max(1, viewport()->height() / LineHeight()); }

void HexView::UpdateScrollBars() {
    // A data size is a 32-bit count of bytes, so its lines fit the scroll bar's int.
    const auto count = static_cast<int>(std::min<std::int64_t>(LineCount(), INT32_MAX));
    const int page = PageLines();
    // The last position puts the final line at the bottom: 100 lines with 20 to a page give 0 to
    // 80. Data shorter than a page gives 0 to 0, so nothing scrolls.
    verticalScrollBar()->setRange(0, std::max(0, count - page));
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setRange(0, std::max(0, LineWidth() - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(fontMetrics().horizontalAdvance(QLatin1Char('0')));
}

void HexView::ScrollToLine(std::int64_t line) {
    verticalScrollBar()->setValue(static_cast<int>(std::clamp<std::int64_t>(line, 0, verticalScrollBar()->maximum())));
}

QStringList HexView::ShownLines() {
    QStringList out;
    if (!rows_) return out;
    const std::int64_t top = TopLine();
    for (std::int64_t i = top; i <= top + PageLines() && i < LineCount(); ++i)
        out << QString::fromStdString(rows_->Line(i));
    return out;
}

void HexView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const QStringList lines = ShownLines();
    const int height = LineHeight();
    const int x = kMargin - horizontalScrollBar()->value();
    // drawText wants the baseline, hence the ascent added to the top of the line.
    for (int i = 0; i < lines.size(); ++i) painter.drawText(x, i * height + fontMetrics().ascent(), lines[i]);
}

void HexView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void HexView::scrollContentsBy(int, int) { viewport()->update(); }

void HexView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Home) {
        ScrollToLine(0);
    } else if (event->key() == Qt::Key_End) {
        // This is one past the last line; ScrollToLine clamps it to the last full page.
        ScrollToLine(LineCount());
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

}  // namespace qm
