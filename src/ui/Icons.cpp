/*
 * Draws a folder and a document with QPainter paths, so no image files are needed. Both drawings
 * are laid out on a 16 x 16 grid and scaled to the size asked for, and the icon functions wrap the
 * resulting pixmaps. QPixmap needs a QGuiApplication, so the icons can be made only once that
 * exists.
 */
#include "ui/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace qm {

namespace {

QPixmap Folder(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Pixels per grid unit: at size 48 this is 3, and the pen of 1/3 unit comes out one pixel
    // wide.
    const qreal s = size / 16.0;
    p.scale(s, s);
    p.setPen(QPen(QColor(0xB0, 0x80, 0x10), 1.0 / s * 1.0));
    // The tab and the back.
    QPainterPath back;
    back.moveTo(1.5, 3.5);
    back.lineTo(6.0, 3.5);
    back.lineTo(7.5, 5.0);
    back.lineTo(14.5, 5.0);
    back.lineTo(14.5, 13.5);
    back.lineTo(1.5, 13.5);
    back.closeSubpath();
    p.setBrush(QColor(0xE8, 0xB8, 0x30));
    p.drawPath(back);
    // The front flap.
    QPainterPath front;
    // Drawn after the back, whose lower part it covers.
    front.moveTo(1.5, 13.5);
    front.lineTo(3.0, 7.0);
    front.lineTo(15.5, 7.0);
    front.lineTo(14.5, 13.5);
    front.closeSubpath();
    p.setBrush(QColor(0xFF, 0xD8, 0x50));
    p.drawPath(front);
    return pm;
}

QPixmap Document(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size / 16.0;
    p.scale(s, s);
    p.setPen(QPen(QColor(0x60, 0x60, 0x70), 1.0 / s));
    QPainterPath page;
    page.moveTo(3.5, 1.5);
    page.lineTo(9.5, 1.5);
    page.lineTo(12.5, 4.5);
    page.lineTo(12.5, 14.5);
    page.lineTo(3.5, 14.5);
    page.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(page);
    p.setBrush(QColor(0xD8, 0xD8, 0xE0));
    QPainterPath corner;
    corner.moveTo(9.5, 1.5);
    corner.lineTo(9.5, 4.5);
    corner.lineTo(12.5, 4.5);
    corner.closeSubpath();
    p.drawPath(corner);
    p.setPen(QPen(QColor(0x80, 0x90, 0xB0), 1.0 / s));
    // Three lines of text, at 7, 9.5 and 12.
    for (qreal y = 7.0; y <= 12.0; y += 2.5) p.drawLine(QPointF(5.0, y), QPointF(11.0, y));
    return pm;
}

}  // namespace

QIcon DocumentIcon() { return QIcon(Document(16)); }
QIcon FolderIcon() { return QIcon(Folder(16)); }

QIcon ProgramIcon() {
    // With three sizes on hand Qt can pick a close one instead of scaling a single picture.
    QIcon icon(Folder(48));
    icon.addPixmap(Folder(16));
    icon.addPixmap(Folder(32));
    return icon;
}

}  // namespace qm
