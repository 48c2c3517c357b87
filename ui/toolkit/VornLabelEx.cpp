/*
 * Paints a label by hand. SetText passes the text through Relayout into m_shown, the string
 * paintEvent draws; only a multi-line break-anywhere label changes it, inserting blanks so the
 * word wrapper finds places to break. Relayout runs again on each resize, because the cuts depend
 * on the width, and emits LineBreaksChanged only when the number of cuts differs from the last
 * layout.
 */
#include "ui/toolkit/VornLabelEx.h"

#include <QPainter>
#include <QTextLayout>

VornLabelEx::VornLabelEx(QWidget* parent, int options) : QWidget(parent), m_options(options) {}

void VornLabelEx::SetText(const QString& text) {
    m_text = text;
    // A one-line label's size hint follows its text width, so layouts must ask for it again.
    updateGeometry();
    Relayout();
    update();
}

QSize VornLabelEx::sizeHint() const {
    if (m_options & MULTI_LINE) {
        // Its window gives it its room; it wraps into what it has.
        return minimumSizeHint();
    }
    // The extra 4 and 2 pixels leave room for the 1-pixel offsets paintEvent draws the text at.
    return QSize(fontMetrics().horizontalAdvance(m_text) + 4, fontMetrics().height() + 2);
}

QSize VornLabelEx::minimumSizeHint() const {
    if (!(m_options & MULTI_LINE)) {
        return sizeHint();
    }
    // A multi-line label wraps (or breaks anywhere): one line's height at any width.
    return QSize(fontMetrics().averageCharWidth() * 4, fontMetrics().lineSpacing() + 4);
}

void VornLabelEx::SetColour(const QColor& colour) {
    m_colour = colour;
    update();
}

QString VornLabelEx::BreakAnywhere(const QString& text, const QFontMetrics& metrics, int width, int& breaks) {
    // A piece ends with the character that brings it to the limit or past it. At a width of 18 or
    // less the limit is zero or below, so every character becomes a piece of its own and breaks
    // equals the text's length.
    const int limit = width - 18;
    QString result;
    QString piece;
    breaks = 0;
    for (QChar character : text) {
        piece += character;
        if (metrics.horizontalAdvance(piece) >= limit) {
            result += piece + QLatin1Char(' ');
            piece.clear();
            ++breaks;
        }
    }
    return result + piece;
}

void VornLabelEx::Relayout() {
    int breaks = 0;
    if ((m_options & MULTI_LINE) && (m_options & BREAK_ANYWHERE)) {
        m_shown = BreakAnywhere(m_text, fontMetrics(), width(), breaks);
    } else {
        m_shown = m_text;
    }
    // The signal fires only when the count changes, not on every resize.
    if (breaks != m_lineBreaks) {
        m_lineBreaks = breaks;
        emit LineBreaksChanged(breaks);
    }
}

void VornLabelEx::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Relayout();
}

void VornLabelEx::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The whole area is filled first, since the text covers only part of it.
    painter.fillRect(rect(), palette().window());
    painter.setPen(m_colour);
    if (!(m_options & MULTI_LINE)) {
        int x = 1;
        if (m_options & CENTRED) {
            // When the text is wider than the label, x becomes negative and both ends are cut off.
            x = (width() - fontMetrics().horizontalAdvance(m_shown)) / 2;
        }
        painter.drawText(x, 1 + fontMetrics().ascent(), m_shown);
        return;
    }
    // Word-wrapped inside a 2-pixel margin; the last line that fits ends in an ellipsis when more follows.
    QRect area = rect().adjusted(2, 2, -2, -2);
    QTextLayout layout(m_shown, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int y = area.top();
    const int lineHeight = fontMetrics().lineSpacing();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(area.width());
        // True when text remains after this line.
        bool more = line.textStart() + line.textLength() < m_shown.size();
        // This is the last line when a following one would not fit. With a 40-pixel label the area
        // runs from 2 to 37 and, at a line spacing of 16, the line at y 18 fails 18 + 32 > 38, so
        // it shows the rest of the text elided.
        if (more && y + 2 * lineHeight > area.bottom() + 1) {
            QString rest = m_shown.mid(line.textStart());
            QString elided = fontMetrics().elidedText(rest, Qt::ElideRight, area.width());
            painter.drawText(area.left(), y + fontMetrics().ascent(), elided);
            break;
        }
        painter.drawText(QPoint(area.left(), y + fontMetrics().ascent()),
                         m_shown.mid(line.textStart(), line.textLength()));
        y += lineHeight;
    }
    layout.endLayout();
}
