// The magnetic-stripe reader over the OS card-reader functions.
#include "msr.h"

#include "text_helpers.h"
#include "xml_helpers.h"

#include <string.h>

namespace {

// Set by a successful Msr_Open and cleared by Msr_Close; while it is false, Msr_Poll returns
// before it asks the OS reader anything.
bool readerOpen = false;
// Owned here from Msr_Poll until Msr_AttachResult hands it to a tree or DropPending deletes it, so
// at most one swipe waits.
mxml_node_t* pending = nullptr;

void DropPending() {
    if (pending) mxmlDelete(pending);
    pending = nullptr;
}

} // namespace

int Msr_Open() {
    DropPending();
    int r = OsMsrOpen();
    if (r == 0) {
        OsMsrReset();
        readerOpen = true;
    }
    return r;
}

void Msr_Close() {
    OsMsrClose();
    DropPending();
    readerOpen = false;
}

int Msr_TrackToXml(mxml_node_t* parent, const char* name, const ST_MSR_TRACK* track) {
    if (!parent || !name || !track) return -1;
    mxml_node_t* e = mxmlNewElement(parent, name);
    if (!e) return -1;
    mxmlElementSetAttrf(e, "err", "%i", (int)track->status);
    int len = track->len;
    // The reported length is capped at the field size, from which raw and utf8 are dimensioned.
    if (len > (int)sizeof track->data) len = (int)sizeof track->data;
    if (len > 0) {
        char raw[sizeof track->data + 1];
        memcpy(raw, track->data, (size_t)len);
        raw[len] = 0;
        // One CP1251 character takes up to three bytes in UTF-8, hence the factor.
        char utf8[sizeof track->data * 3 + 1];
        Xml_Cp1251ToUtf8(raw, utf8, sizeof utf8);
        mxmlNewOpaque(e, utf8);
        // The copies on the stack held card data.
        explicit_bzero(raw, sizeof raw);
        explicit_bzero(utf8, sizeof utf8);
    }
    return track->status;
}

int Msr_Poll() {
    if (!readerOpen || OsMsrSwiped() <= 0) return 0;
    ST_MSR_TRACK tracks[3];
    memset(tracks, 0, sizeof tracks);
    DropPending();
    pending = mxmlNewElement(MXML_NO_PARENT, "MSR");
    int r = OsMsrRead(&tracks[0], &tracks[1], &tracks[2]);
    int result = 1;
    if (r != 0) {
        // A failed read puts the OS code on "MSR" itself, which then has no track children.
        mxmlElementSetAttrf(pending, "err", "%i", r);
        result = -1;
    } else {
        for (unsigned i = 0; i < 3; i++) {
            char name[8];
            Str_Format(name, sizeof name, "TRACK%u", i + 1);
            // A bad track does not end the loop: the remaining tracks are still stored.
            if (Msr_TrackToXml(pending, name, &tracks[i]) != 0) result = -1;
        }
    }
    explicit_bzero(tracks, sizeof tracks);
    OsBeep(result == 1 ? 4 : 1, 200);
    return result;
}

void Msr_AttachResult(mxml_node_t* parent) {
    if (!parent || !pending) return;
    mxmlAdd(parent, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, pending);
    // The parent's tree owns the element now; a kept pointer would let DropPending delete it under
    // that tree.
    pending = nullptr;
}
