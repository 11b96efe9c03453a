// The preview's hex view: offsets, hex and text columns over a whole file, painted a screenful at a
// time from the rows the desktop layer reads in windows.
#pragma once

#include <QAbstractScrollArea>
#include <QStringList>
#include <cstdint>
#include <memory>

#include "desktop/Preview.h"

namespace qm {

class HexView final : public QAbstractScrollArea {
public:
    explicit HexView(QWidget* parent = nullptr);

    /// Shows `rows` from its first line; null shows nothing.
    void SetRows(std::unique_ptr<HexRows> rows);
    std::int64_t LineCount() const { return rows_ ? rows_->LineCount() : 0; }
    /// The first line shown.
    std::int64_t TopLine() const;
    void ScrollToLine(std::int64_t line);
    /// The lines the viewport shows now, the last one in part.
    QStringList ShownLines();
    /// The width of a full line in the view's font.
    int LineWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    int LineHeight() const;
    int PageLines() const;
    void UpdateScrollBars();

    std::unique_ptr<HexRows> rows_;
    bool fontChosen_ = false;
};

}  // namespace qm
