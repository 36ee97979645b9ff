// Menu entries.
#include "menuitem.h"

#include "framebuffer.h"
#include "gxfont.h"
#include "image.h"
#include "linebreak.h"
#include "textcut.h"

#include <stdlib.h>
#include <string.h>

namespace {
// Keeps a null text null, which strdup could not take. The copies are released with free, not
// delete.
char* copyText(const char* t) { return t ? strdup(t) : nullptr; }
} // namespace

// Makes an entry from a text and a code alone; the second text, the tag and the flags stay zero.
gxMenuItem::gxMenuItem(const char* text, gxImage* image, unsigned char code) : gxWidget(0, 0, 0, 0) {
    memset(&ext, 0, sizeof ext);
    flags |= GX_WF_SELECTABLE;
    ext.code = code;
    picture = image;
    ext.text = copyText(text);
}

// A null record gives an empty entry, and the name is then ignored as well.
gxMenuItem::gxMenuItem(MENU_ITEM_EXT* e, gxImage* image, const char* name) : gxWidget(0, 0, 0, 0) {
    // Zeroed first, so the destructor can free both texts even when none was set.
    memset(&ext, 0, sizeof ext);
    flags |= GX_WF_SELECTABLE;
    picture = image;
    if (e) {
        // Both texts are duplicated, so the caller's record may be temporary. The tag and user
        // values are copied as they are.
        ext.text = copyText(e->text);
        ext.text2 = copyText(e->text2);
        ext.tag = e->tag;
        ext.user = e->user;
        ext.select = e->select;
        ext.code = e->code;
        ext.noWrap = e->noWrap;
        if (name) SetName(name);
    }
}

gxMenuItem::~gxMenuItem() {
    free(const_cast<char*>(ext.text));
    free(const_cast<char*>(ext.text2));
}

_GX_TypeObject gxMenuItem::GetType() { return GX_TYPE_MENUITEM; }
MENU_ITEM_EXT* gxMenuItem::GetExtData() { return &ext; }

unsigned short gxMenuItem::GetLine(unsigned short start, unsigned short& next, unsigned short maxChars) {
    return gxBreakLine(ext.text, ext.noWrap, start, next, maxChars);
}

// Walks the caption line by line until there is no following line. The count goes up before each
// split, so an empty caption still gives 1, and a caption with one break gives 2.
unsigned short gxMenuItem::CountLines(unsigned short maxChars) {
    unsigned short n = 0, position = 0, length;
    do {
        n++;
        length = GetLine(position, position, maxChars);
    } while (length != 0 && position != 0);
    return n;
}

unsigned short gxMenuItem::GetImageHeight() { return picture ? picture->GetHeight() : 0; }
unsigned short gxMenuItem::GetImageWidth() { return picture ? picture->GetWidth() : 0; }
const char* gxMenuItem::GetText() { return ext.text; }
void gxMenuItem::SetImage(gxImage* image) { replaceImage(picture, image); }

// The copy is made before the old text is freed, so the argument may point into the present
// caption, for example a pointer from GetText.
void gxMenuItem::SetText(const char* text) {
    if (!text) return;
    char* copy = strdup(text);
    free(const_cast<char*>(ext.text));
    ext.text = copy;
}

void gxMenuItem::SetTag(intptr_t tag) { ext.tag = tag; }
void gxMenuItem::SelectOnReset() { ext.select = 1; }
void gxMenuItem::UnSelectOnReset() { ext.select = 0; }

// Draws the background, then the picture and the caption, and the frame last so that it lies on
// top. Returns -4 without a frame buffer; other negative results are passed on and positive ones
// become 0.
int gxMenuItem::DrawMenuItem(gxFrameBuffer* fb, gxViewPort* vp, unsigned short textOffset, short x, short y,
                             unsigned short w, unsigned short h, unsigned short lines, unsigned char type) {
    // The selection picks the colour pair; the front colour serves the text, the picture and the
    // frame alike.
    const bool selected = IsSelect() != 0;
    const unsigned long colour = selected ? activeFront : passiveFront;
    if (!fb) return -4;
    gxFont* font = fb->GetFont(fontIndex);
    int r = 0;
    // A transparent entry leaves what is already in the cell as its background.
    if (!IsTransparency()) r = fb->Fill(vp, x, y, w, h, selected ? activeBack : passiveBack, 0);
    const char* text = ext.text;
    if (type == 0) {
        // A text with neither a digit mark nor a picture before it keeps off the
        // row's frame.
        int textX = textOffset > 0 ? textOffset : GX_TEXT_MARGIN;
        if (picture) {
            int ih = picture->GetHeight();
            // Centres the picture in the row; one that is taller than the row starts at its top.
            int iy = ih < h ? (h - ih) / 2 : 0;
            picture->SetColor(colour);
            r = picture->Draw(fb, vp, 0, 0, (short)(x + textOffset + 1), (short)(y + iy),
                              (unsigned short)(w - textOffset - 1), (unsigned short)(h - iy));
            // With an offset of 12 and a picture 16 wide, the picture covers columns 13 to 28 and
            // the text starts at 30.
            textX = textOffset + picture->GetWidth() + 2;
        }
        // When the picture uses up the row the text is left out, which also keeps the remaining
        // width below positive.
        if (text && font && textX < w) {
            const int fh = font->GetHeight();
            if (lines == 1) {
                const int tw = font->GetWidth() * (int)strlen(text);
                // The reports do not change the drawing; the string is drawn in either case.
                if (*text && (tw > w - textX || fh > h)) gxTextCutReport(GX_CUT_WIDE, text, 0, tw, w - textX);
                else if (*text && (textX < GX_TEXT_MARGIN || w - textX - tw < GX_TEXT_MARGIN))
                    gxTextCutReport(GX_CUT_TIGHT, text, 0, tw + 2 * GX_TEXT_MARGIN, w); // on the row's frame
                int cy = fh < h ? (h - fh) / 2 : 0;
                r = font->DrawString(fb, vp, text, 0, 0, 0, (short)(x + textX), (short)(y + cy),
                                     (unsigned short)(w - textX), h, colour);
            } else if (font->GetWidth() > 0) {
                // Whole characters that fit beside the picture; a remaining width of 100 at 8
                // pixels each gives 12.
                unsigned short chars = (unsigned short)((w - textX) / font->GetWidth());
                gxReportLineCuts(text, ext.noWrap, chars, lines);
                // The lines are centred as one block: two lines of 12 in a row of 40 start 8
                // pixels down.
                int blockY = lines * fh < h ? (h - lines * fh) / 2 : 0;
                unsigned short start = 0, next = 0;
                int lineY = y + blockY;
                for (unsigned n = 0; n < lines; n++) {
                    unsigned short len = GetLine(start, next, chars);
                    if (len == 0) break;
                    r = font->DrawString(fb, vp, text + start, len, 0, 0, (short)(x + textX), (short)lineY,
                                         (unsigned short)(w - textX), h, colour);
                    // A next of 0 marks the last line; going on from it would start the caption
                    // again.
                    if (r < 0 || next == 0) break;
                    start = next;
                    lineY += fh;
                }
            }
        }
    } else if (type == 1 && font) {
        const int fh = font->GetHeight(), fw = font->GetWidth();
        int top = 0;
        if (picture) {
            int iw = picture->GetWidth(), ih = picture->GetHeight();
            int ix = iw < w ? (w - iw) / 2 : 0;
            // Picture and caption are centred together. In a cell 60 high with one line of 12 and
            // a picture of 32, iy is 6 and the caption starts at 40.
            int iy = ih < h - lines * fh - 2 ? (h - lines * fh - ih - 4) / 2 : 0;
            if (iy < h) {
                picture->SetColor(colour);
                r = picture->Draw(fb, vp, 0, 0, (short)(x + ix), (short)(y + iy), (unsigned short)(w - ix),
                                  (unsigned short)(h - iy));
            }
            top = ih + iy + 2;
        }
        if (text && fw > 0) {
            unsigned short chars = (unsigned short)(w / fw);
            gxReportLineCuts(text, ext.noWrap, chars, lines);
            // Without a picture, or when the caption would run past the bottom, it is placed to
            // end one pixel above the lower edge: at 47 in the same cell.
            if (top == 0 || top > h - lines * fh - 1) top = h - lines * fh - 1;
            unsigned short start = 0, next = 0;
            for (unsigned n = 0; n < lines; n++) {
                unsigned short len = GetLine(start, next, chars);
                if (len == 0) break;
                // Each line is centred by its own length, so five characters of 8 pixels in a
                // width of 80 start at 20.
                int lx = len * fw < w ? (w - len * fw) / 2 : 0;
                r = font->DrawString(fb, vp, text + start, len, 0, 0, (short)(x + lx), (short)(y + top), w, h,
                                     colour);
                if (r < 0 || next == 0) break;
                start = next;
                top += fh;
            }
        }
        // A selected grid cell is framed even when the entry has no border of its own.
        if (selected) r = fb->Border(vp, x, y, w, h, colour);
    }
    if (IsBorder()) r = fb->Border(vp, x, y, w, h, colour);
    return r < 0 ? r : 0;
}
