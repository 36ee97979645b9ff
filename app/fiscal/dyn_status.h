// The controller's dynamic status word as the floors above read it: the bits the
// program tests, and the one test of an open shift on the cached word.
#pragma once

// Bits of the dynamic status word the program reads.
enum {
    KFN_DYN_DOCUMENT_OPEN = 0x0007,  // any of them: a document is open
    KFN_DYN_DOCUMENT_STATE = 0x0007, // as a number: the open document's state, 0 none
    KFN_DYN_SHIFT_OVER_24H = 0x0010, // the shift has been open longer than 24 hours
    KFN_DYN_SESSION = 0x0100,
    KFN_DYN_SHIFT_OPEN = 0x0800,
    KFN_DYN_EXCHANGE_BY_FN = 0x2000, // the FN exchanges with the marking and key servers itself
    KFN_DYN_FN_FULL = 0x8000,
};

// True while the cached dynamic status shows an open shift.
bool Common_ShiftIsOpen();
