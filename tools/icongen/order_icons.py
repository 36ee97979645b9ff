#!/usr/bin/python3
"""Draws the icons of the order screens (state of an order, kind and state of an
order line) as B16 pictures: a 54-byte header (bytes 10-11 non-zero, width at 18,
height at 22, transparent flag at 46, transparent colour at 48, little-endian),
then width x height 32-bit 0x00RRGGBB pixels. Run it to make them again:

    /usr/bin/python3 tools/icongen/order_icons.py res/
"""
import struct
import sys

SIZE = 20
CLEAR = 0xFF00FF  # transparent colour

BLUE, GREEN, RED, ORANGE, YELLOW, GREY, BROWN, PURPLE, WHITE, BLACK = (
    0x1E64C8, 0x20A040, 0xD02828, 0xF08C00, 0xF0C800, 0x808080, 0xA0642D, 0x8040B0, 0xFFFFFF, 0x101010)


class Canvas:
    def __init__(self):
        self.px = [[CLEAR] * SIZE for _ in range(SIZE)]

    def put(self, x, y, c):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c, fill=True):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                if fill or x in (x0, x1) or y in (y0, y1):
                    self.put(x, y, c)

    def disc(self, cx, cy, r, c):
        for y in range(SIZE):
            for x in range(SIZE):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.put(x, y, c)

    def line(self, x0, y0, x1, y1, c, w=1):
        n = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(n + 1):
            x = x0 + (x1 - x0) * i / n
            y = y0 + (y1 - y0) * i / n
            for dx in range(w):
                for dy in range(w):
                    self.put(int(round(x)) + dx, int(round(y)) + dy, c)

    def b16(self):
        header = bytearray(54)
        struct.pack_into("<H", header, 10, 54)
        struct.pack_into("<H", header, 18, SIZE)
        struct.pack_into("<H", header, 22, SIZE)
        header[46] = 1
        struct.pack_into("<I", header, 48, CLEAR)
        body = b"".join(struct.pack("<I", c) for row in self.px for c in row)
        return bytes(header) + body


# ---- base pictures
def document(c, colour):  # an order sheet
    c.rect(3, 1, 14, 18, WHITE)
    c.rect(3, 1, 14, 18, colour, fill=False)
    for y in (5, 8, 11, 14):
        c.line(5, y, 12, y, colour)


def returned(c, colour):  # a sheet with a back arrow
    document(c, colour)
    c.line(6, 9, 11, 9, colour, 2)
    c.line(6, 9, 8, 7, colour, 2)
    c.line(6, 9, 8, 11, colour, 2)


def box(c, colour):  # goods
    c.rect(3, 6, 16, 17, colour)
    c.rect(3, 6, 16, 17, BLACK, fill=False)
    c.line(3, 6, 6, 2, colour, 1)
    c.line(16, 6, 13, 2, colour, 1)
    c.line(6, 2, 13, 2, colour, 1)
    c.line(9, 6, 9, 12, WHITE, 2)


def service(c, colour):  # a gear-like disc
    c.disc(9, 9, 7, colour)
    c.disc(9, 9, 3, WHITE)
    for (x, y) in ((9, 1), (9, 17), (1, 9), (17, 9)):
        c.rect(x - 1, y - 1, x + 1, y + 1, colour)


def coin(c, colour):
    c.disc(9, 9, 8, colour)
    c.disc(9, 9, 5, YELLOW)
    c.line(9, 6, 9, 12, colour, 1)


def star(c, colour):
    pts = [(9, 1), (11, 7), (18, 7), (12, 11), (15, 18), (9, 14), (3, 18), (6, 11), (0, 7), (7, 7), (9, 1)]
    for (a, b) in zip(pts, pts[1:]):
        c.line(a[0], a[1], b[0], b[1], colour, 2)
    c.disc(9, 10, 3, colour)


# ---- badges in the lower right corner
def badge_cancel(c):
    c.disc(15, 15, 4, RED)
    c.line(13, 13, 17, 17, WHITE)
    c.line(17, 13, 13, 17, WHITE)


def badge_check(c):
    c.disc(15, 15, 4, GREEN)
    c.line(13, 15, 14, 17, WHITE)
    c.line(14, 17, 17, 13, WHITE)


def badge_edit(c):
    c.disc(15, 15, 4, YELLOW)
    c.line(13, 17, 17, 13, BLACK)


def badge_warn(c):
    c.disc(15, 15, 4, ORANGE)
    c.line(15, 12, 15, 16, WHITE)
    c.put(15, 18, WHITE)


def badge_mark(c):
    c.rect(11, 12, 19, 19, WHITE)
    for x in (12, 14, 15, 17, 18):
        c.line(x, 13, x, 18, BLACK)


def badge_nofiscal(c):
    c.disc(15, 15, 4, GREY)
    c.line(13, 15, 17, 15, WHITE)


def make(base, colour, *badges):
    c = Canvas()
    base(c, colour)
    for b in badges:
        b(c)
    return c.b16()


ICONS = {
    # orders (their state)
    "order_sale.b16": make(document, BLUE),
    "order_rev.b16": make(returned, PURPLE),
    "order_sale_paid.b16": make(document, BLUE, badge_check),
    "order_rev_reversed.b16": make(returned, PURPLE, badge_check),
    "order_sale_cancel.b16": make(document, BLUE, badge_cancel),
    "order_rev_cancel.b16": make(returned, PURPLE, badge_cancel),
    "order_sale_nofiscal.b16": make(document, BLUE, badge_nofiscal),
    "order_rev_nofiscal.b16": make(returned, PURPLE, badge_nofiscal),
    "order_salem_warn.b16": make(document, BLUE, badge_warn),
    # order lines
    "order_good.b16": make(box, BROWN),
    "order_good_cancel.b16": make(box, BROWN, badge_cancel),
    "order_good_edit.b16": make(box, BROWN, badge_edit),
    "order_good_warn.b16": make(box, BROWN, badge_warn),
    "order_goodm.b16": make(box, BROWN, badge_mark),
    "order_goodm_cancel.b16": make(box, BROWN, badge_mark, badge_cancel),
    "order_goodm_warn.b16": make(box, BROWN, badge_mark, badge_warn),
    "order_service.b16": make(service, BLUE),
    "order_service_cancel.b16": make(service, BLUE, badge_cancel),
    "order_service_edit.b16": make(service, BLUE, badge_edit),
    "order_service_warn.b16": make(service, BLUE, badge_warn),
    "order_payment.b16": make(coin, GREEN),
    "order_bonus.b16": make(star, ORANGE),
}

if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else "res"
    for name, data in ICONS.items():
        with open(f"{folder.rstrip('/')}/{name}", "wb") as f:
            f.write(data)
