// The 17 built-in one-bit icons. Each is painted once, by the code below, into a
// constant table (width byte, height byte, rows) that memory icons then use in place.
#include "image.h"

#include <math.h>
#include <string.h>

namespace {

struct IconSize {
    int w, h;
};
const IconSize sizes[GX_ICON_COUNT] = {
    {36, 36}, {36, 36}, {36, 24}, {32, 24}, {18, 12}, {32, 24}, {36, 24}, {40, 40}, {40, 40},
    {40, 40}, {40, 40}, {4, 4},   {22, 20}, {18, 22}, {24, 18}, {20, 16}, {22, 22},
};

// Largest icon: 40 x 40 -> 5 bytes x 40 rows.
enum { MAX_ICON_BYTES = 2 + 5 * 40 };

// A one-bit canvas over one icon's table entry.
class Canvas {
public:
    Canvas(unsigned char* data, int w, int h) : d(data), w(w), h(h) {
        memset(d, 0, MAX_ICON_BYTES);
        d[0] = (unsigned char)w;
        d[1] = (unsigned char)h;
    }
    void dot(int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        d[2 + y * ((w + 7) / 8) + x / 8] |= (unsigned char)(0x80 >> (x % 8));
    }
    void fill(int x0, int y0, int x1, int y1) { // inclusive corners
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++) dot(x, y);
    }
    void frame(int x0, int y0, int x1, int y1, int t) {
        fill(x0, y0, x1, y0 + t - 1);
        fill(x0, y1 - t + 1, x1, y1);
        fill(x0, y0, x0 + t - 1, y1);
        fill(x1 - t + 1, y0, x1, y1);
    }
    // A line t pixels thick: every pixel whose centre is within t/2 of the segment.
    void line(double x0, double y0, double x1, double y1, double t) {
        double vx = x1 - x0, vy = y1 - y0, len2 = vx * vx + vy * vy;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                double px = x - x0, py = y - y0;
                double k = len2 > 0 ? (px * vx + py * vy) / len2 : 0;
                if (k < 0) k = 0;
                if (k > 1) k = 1;
                double ex = px - k * vx, ey = py - k * vy;
                if (ex * ex + ey * ey <= t * t / 4) dot(x, y);
            }
    }
    // Pixels whose centre lies between radius r0 and r1 from (cx, cy).
    void ring(double cx, double cy, double r0, double r1) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                double r = hypot(x - cx, y - cy);
                if (r >= r0 && r <= r1) dot(x, y);
            }
    }
    // A filled triangle (inside or on the edges).
    void triangle(double ax, double ay, double bx, double by, double cx, double cy) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                double d1 = (x - bx) * (ay - by) - (ax - bx) * (y - by);
                double d2 = (x - cx) * (by - cy) - (bx - cx) * (y - cy);
                double d3 = (x - ax) * (cy - ay) - (cx - ax) * (y - ay);
                bool neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
                if (!(neg && pos)) dot(x, y);
            }
    }

private:
    unsigned char* d;
    int w, h;
};

void paint(int n, Canvas& c) {
    switch (n) {
    case GX_ICON_CLOSE:
        c.frame(0, 0, 35, 35, 2);
        c.line(9, 9, 26, 26, 3.2);
        c.line(26, 9, 9, 26, 3.2);
        break;
    case GX_ICON_RING:
        c.frame(0, 0, 35, 35, 2);
        c.ring(17.5, 17.5, 8.5, 11.5);
        break;
    case GX_ICON_BATTERY:
        c.frame(0, 0, 31, 23, 2);
        c.fill(32, 7, 35, 16);
        break;
    case GX_ICON_BATTERY_LEVEL:
        c.fill(0, 0, 31, 23);
        break;
    case GX_ICON_PLUG:
        c.fill(0, 5, 3, 6);   // cable
        c.fill(4, 1, 10, 10); // body
        c.fill(11, 2, 17, 3); // prongs
        c.fill(11, 8, 17, 9);
        break;
    case GX_ICON_NET_LEVEL:
        for (int i = 0; i < 5; i++) {
            int x0 = i * 6 + 1, top = 23 - (i + 1) * 24 / 5 + 1;
            c.fill(x0, top, x0 + 4, 23);
        }
        break;
    case GX_ICON_NET_NONE:
        c.line(7, 1, 28, 22, 3.2);
        c.line(28, 1, 7, 22, 3.2);
        break;
    case GX_ICON_CHECK_OFF:
        c.frame(0, 0, 39, 39, 3);
        break;
    case GX_ICON_CHECK_ON:
        c.frame(0, 0, 39, 39, 3);
        c.line(9, 20, 17, 29, 4.2);
        c.line(17, 29, 31, 10, 4.2);
        break;
    case GX_ICON_RADIO_OFF:
        c.ring(19.5, 19.5, 16.5, 19.6);
        break;
    case GX_ICON_RADIO_ON:
        c.ring(19.5, 19.5, 16.5, 19.6);
        c.ring(19.5, 19.5, 0, 9.5);
        break;
    case GX_ICON_DOT:
        c.fill(1, 0, 2, 3);
        c.fill(0, 1, 3, 2);
        break;
    case GX_ICON_KB_SHIFT:
        // "S": three bars joined left-top and right-bottom.
        c.fill(1, 2, 9, 3);
        c.fill(1, 9, 9, 10);
        c.fill(1, 16, 9, 17);
        c.fill(0, 3, 1, 9);
        c.fill(9, 10, 10, 16);
        // "h": a stem and an arch.
        c.fill(13, 2, 14, 17);
        c.fill(14, 9, 20, 10);
        c.fill(20, 10, 21, 17);
        break;
    case GX_ICON_KB_CAPS:
        c.triangle(9, 0, 0, 9, 17, 9); // head, pointing up
        c.fill(6, 9, 11, 16);          // shaft
        c.fill(2, 19, 15, 21);         // the bar it stands on
        break;
    case GX_ICON_KB_BACKSPACE:
        c.fill(0, 0, 2, 17);             // bar at the left end
        c.triangle(3, 9, 12, 0, 12, 17); // head, pointing left at the bar
        c.fill(12, 6, 23, 11);           // shaft
        break;
    case GX_ICON_KB_ENTER:
        c.fill(16, 0, 19, 10);           // up on the right
        c.fill(6, 7, 19, 10);            // back to the left
        c.triangle(0, 8.5, 7, 2, 7, 15); // head, pointing left
        break;
    case GX_ICON_KB_CLOSE:
        c.frame(0, 0, 21, 21, 2);
        c.line(6, 6, 15, 15, 2.6);
        c.line(15, 6, 6, 15, 2.6);
        break;
    }
}

struct IconTable {
    unsigned char data[GX_ICON_COUNT][MAX_ICON_BYTES];
    IconTable() {
        for (int n = 0; n < GX_ICON_COUNT; n++) {
            Canvas c(data[n], sizes[n].w, sizes[n].h);
            paint(n, c);
        }
    }
};

} // namespace

const unsigned char* gxBuiltinIconData(_GX_TypeMemIcon icon) {
    // Painted on first use; C++ makes the first use thread-safe.
    static const IconTable table;
    if ((unsigned)icon >= GX_ICON_COUNT) return nullptr;
    return table.data[icon];
}
