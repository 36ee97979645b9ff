// Key schemes: the symbols each digit key produces when pressed repeatedly
// (multi-tap entry). Up to 16 schemes in one process-wide table; scheme 0 is the
// built-in default. A scheme table is 12 string pointers: rows of the keys '0'
// to '9', then two rows kept but never looked up.
#pragma once

enum { GX_KEYSCHEME_SLOTS = 16, GX_KEYSCHEME_ROWS = 12 };

// A pending multi-tap symbol is committed once this long has passed since the
// last press of its key.
enum { GX_MULTITAP_MS = 800 };

class gxKeySchemeItem {
public:
    // Copies every non-empty row; null or empty rows (or a null table) stay null.
    explicit gxKeySchemeItem(const char** table);
    virtual ~gxKeySchemeItem();
    char** get() { return rows; }

private:
    char** rows; // GX_KEYSCHEME_ROWS owned strings or nulls
};

class gxKeyScheme {
public:
    static gxKeyScheme* handle;
    static const char* defKeysScheme[GX_KEYSCHEME_ROWS];

    gxKeyScheme();
    virtual ~gxKeyScheme();

    static gxKeyScheme* Init();
    static void Done();
    // Replaces (or with a null table removes) the scheme at index.
    static void setScheme(unsigned short index, const char** table);
    static void setDefaultScheme(unsigned short index);
    // Row of a digit key, null when there is none.
    static const char* getKeyScheme(unsigned short index, unsigned char key);
    // Symbol of the count-th press (from 0), wrapping round the row; 0 when none.
    static unsigned char getKeySymbol(unsigned short index, unsigned char key, unsigned char count);

private:
    gxKeySchemeItem* slots[GX_KEYSCHEME_SLOTS];
};
