// Option words the program gives its forms and menus, made of the toolkit's bits.
#pragma once

#include "form.h"
#include "menu.h"

enum : uint16_t {
    // The program's menus (those of the menu description too): Enter chooses, Escape leaves, the close box
    // ignores touches, and with up to nine entries the digits choose and show.
    UI_MENU_OPTIONS = GX_FORM_ENTER | GX_FORM_ESCAPE | GX_FORM_NO_CLOSEBOX | GX_MENU_DIGITS | GX_MENU_DIGIT_MARKS,
    // Escape closes the form and the close box ignores touches; with GX_FORM_ENTER
    // cleared as well, Escape is the one way out (a wait form the operator may
    // cancel, a note shown until Escape).
    UI_CLOSE_BY_ESCAPE = GX_FORM_ESCAPE | GX_FORM_NO_CLOSEBOX,
};
